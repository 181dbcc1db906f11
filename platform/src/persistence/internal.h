// Internals of the persistence layer shared by its sources and by the test
// controls: class and attribute metadata, cache entries, the database
// connection with its statement cache, transactions and markpoints.
#pragma once

#include "platform/persistence.h"

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pom_internal {

// How long a statement waits for another process's write lock.
constexpr int kBusyTimeoutMs = 5000;
// Whether statements wait (up to kBusyTimeoutMs) for another process's lock.
void wait_when_busy(bool on);

enum class Kind { String = 1, Int, Date, Tag, Logical, StringList, IntList, TagList };
inline bool is_list(Kind k) { return k == Kind::StringList || k == Kind::IntList || k == Kind::TagList; }
inline bool is_ref(Kind k) { return k == Kind::Tag || k == Kind::TagList; }

// One attribute value of an object's image. Scalars use `set` with s/i/d;
// lists use sl (strings) or il (integers and tags).
struct Value {
    bool set = false;
    std::string s;
    int64_t i = 0;
    date_s d{};
    std::vector<std::string> sl;
    std::vector<int64_t> il;
};
const Value& unset_value();

struct ClassData;

struct AttrDef {
    int id = 0;
    std::string name;
    Kind kind = Kind::Int;
    int maxLen = 0;
    unsigned int flags = 0;
    int refKind = 0;
    int target = 0;
    int valueType = 0;
    bool initialLogical = false;
    ClassData* owner = nullptr;
    std::string column;     // column in the owner's table (scalars)
    std::string listTable;  // table of a list attribute
    POMAttribute* handle = nullptr;  // the definition handed out by definePOM*
    std::string sqlListDelete, sqlListInsert, sqlListSelect;
};

struct ClassData {
    int id = 0;
    std::string name;
    ClassData* parent = nullptr;
    unsigned int flags = 0;
    std::string schema;
    bool saved = false;
    std::string table;
    std::vector<AttrDef*> own;   // in definition order
    POMClass* face = nullptr;
    // Filled when the class is saved or loaded: root first.
    std::vector<ClassData*> path;
    std::vector<AttrDef*> all;   // every attribute on the path, root first
    // SQL of the save path, one per class on the path (built once).
    std::vector<std::string> insertSql, updateSql, selectSql;
    // The data of a closed database's class, kept while a definition handed
    // out (its face, its attribute handles) still points at it.
    bool orphan = false;
    // Attribute handles handed out for an earlier database's class of this
    // name, waiting for the attribute of their name and kind.
    struct Pending {
        POMAttribute* handle;
        Kind kind;
    };
    std::map<std::string, Pending> pendingHandles;
};

// The part of a cache entry that a markpoint rollback restores.
struct EntryState {
    bool alive = false;        // in the cache (false: never created, or rolled away)
    bool imageLoaded = false;  // the attribute image is cached
    bool isNew = false;
    bool modified = false;
    bool lockModify = false;
    bool lockDelete = false;
    bool deleted = false;
    bool frozen = false;
    bool archived = false;
    int64_t lmd = 0;           // last save, microseconds since the epoch
    // The write transaction (its serial) in which the image was read or
    // written; 0 when none was open.
    int64_t currentIn = 0;
    std::unordered_map<int, Value> image;
};

struct Entry {
    tag_t tag = 0;
    int64_t puid = 0;
    ClassData* cls = nullptr;  // null until the class is known
    POMObject* obj = nullptr;  // the C++ object, owned by the cache
    bool importing = false;
    EntryState st;
};

// The cache's entries by tag. Tags are handed out one after the other from
// the first of the open (`base`), so the table is a vector indexed by the
// tag's distance from it: a lookup is one index, not a hash probe (saves
// look up every version of a chain several times).
class EntryTable {
public:
    Entry* find(tag_t t) const { return t >= base_ && t - base_ < slots_.size() ? slots_[t - base_] : nullptr; }
    void put(Entry* e) {
        size_t i = e->tag - base_;
        if (i >= slots_.size()) slots_.resize(i + 1, nullptr);
        if (!slots_[i]) ++count_;
        slots_[i] = e;
    }
    void erase(tag_t t) {
        if (!find(t)) return;
        slots_[t - base_] = nullptr;
        --count_;
    }
    // Empties the table for an open whose tags start at `base`.
    void clear(tag_t base) {
        std::vector<Entry*>().swap(slots_);
        base_ = base;
        count_ = 0;
    }
    size_t size() const { return count_; }
    template <class F>
    void each(F f) const {
        for (Entry* e : slots_)
            if (e) f(e);
    }

private:
    std::vector<Entry*> slots_;
    tag_t base_ = 0;
    size_t count_ = 0;
};

struct UndoItem {
    enum Type { Snapshot, Bytes, Action } type;
    Entry* entry = nullptr;
    EntryState state;
    void* addr = nullptr;
    std::vector<unsigned char> bytes;
    std::function<void()> action;
};

struct Markpoint {
    int id;
    std::string savepoint;
    bool outer = false;  // owns the transaction (BEGIN IMMEDIATE), else a savepoint
    bool begun = false;  // its BEGIN or SAVEPOINT has been issued (at the first write under it)
    std::vector<UndoItem> undo;
    std::unordered_set<Entry*> snapped;
    bool inDestroy = false;  // placed while a destroy was running
};

struct State {
    sqlite3* db = nullptr;
    std::string path;
    POM_session_t session = 0;
    std::map<int, ClassData*> classes;
    std::map<std::string, ClassData*> byLower;
    std::map<int, AttrDef*> attrs;
    std::set<std::string> tablesLower;
    EntryTable entries;
    std::unordered_map<int64_t, tag_t> byPuid;
    // Destroyed objects whose deletion committed, waiting to be let go at
    // the start of the next outermost markpoint placed while no destroy
    // runs (release_destroyed).
    std::vector<Entry*> graveyard;
    // Destroys running: Tag::destroy around the virtual call, and the
    // platform classes' own destroy members (DestroyRunning).
    int destroying = 0;
    std::vector<const Entry*> tagDestroys;  // the objects of the Tag::destroy calls running
    // The uids of the objects let go, by tag (index tag - deadBase; 0 for a
    // tag not let go): a tag is never reused and still answers "deleted"
    // with its uid, for 8 bytes a tag. Their uids leave byPuid (a row of
    // that uid brought back later gets a new tag).
    std::vector<int64_t> deadUids;
    tag_t deadBase = 0;  // the first tag of this open (no dead tag is lower)
    // Entries that are, or since the last pruning were, new or modified: the
    // lookups that must see this session's cached values search only these.
    std::unordered_set<Entry*> dirty;
    bool readTxn = false;  // a read transaction of ReadTxn is open
    tag_t nextTag = 1;
    int64_t puidNext = 0, puidEnd = 0;
    std::unordered_map<std::string, sqlite3_stmt*> stmts;
    std::map<std::string, POMObject* (*)()> factories;
    std::vector<Markpoint> marks;
    int nextMark = 1;
    int txnDepth = 0;
    std::unordered_set<tag_t> heldByOther;  // test control
    int lockFd = -1;                         // the lock file (locks.cpp); -1 for ":memory:"
    std::unordered_set<int64_t> heldLocks;   // puids this process has locked in the kernel
    std::unordered_set<int64_t> pendingLocks;  // changed inside markpoints, settled at the end
    std::vector<POMObject*> detached;  // unloaded C++ objects, deleted at close
    tag_t lastLoaded = 0;
    int64_t clockShift = 0;  // test control, seconds
    bool trace = false;
    std::vector<std::string> sqlLog;
    const char* synchronous = "FULL";
    bool schemaReady = false;  // the open finished its schema
    // Moves on at every commit and rollback of a transaction: a write
    // transaction is known by the serial it began under.
    int64_t txnSerial = 1;
    long statements = 0;       // statements started (test control)
    long killAtStatement = 0;  // test control: SIGKILL at the start of that statement
    // Test control: run by the recovery of volume names before it lists a
    // volume (another process may then make and commit files).
    std::function<void()> beforeVolumeListing;
    // Test control: run when a session has made its marker file, before it
    // locks it (another process may then open the database).
    std::function<void()> beforeMarkerLock;
};
State& state();

struct Access {
    static Entry* entry(const POMObject* o);
    static void link(POMObject* o, Entry* e);
    static void unlink(POMObject* o);
    // The class data of a definition; null for a class the open database lacks.
    static ClassData* data(const POMClass* c) { return c && c->d_ && !c->d_->orphan ? c->d_ : nullptr; }
    static ClassData* anyData(const POMClass* c) { return c ? c->d_ : nullptr; }
    static void setData(POMClass* c, ClassData* d) { c->d_ = d; }
    static POMClass* makeFace(ClassData* d) { return new POMClass(d); }
    static void deleteFace(POMClass* c) { delete c; }
    static const AttrDef* def(const POMAttribute& a) { return a.def_; }
    static void setDef(POMAttribute& a, const AttrDef* d, POMClass* c) { a.def_ = d; a.cls_ = c; }
    static POMObject* holderObject(const POMAttribute& a) { return a.obj_; }
};

// --- database (database.cpp) ---
bool require_db();  // stores POM_no_database when closed
// A prepared statement from the cache, reset and with bindings cleared.
sqlite3_stmt* stmt(const std::string& sql);
// Stores POM_database_error with SQLite's message; returns the code.
int db_error(const char* what);
// Runs SQL without parameters (DDL, transaction control). 0 or the code.
int exec(const std::string& sql);
std::string quote_ident(const std::string& name);
std::string lower(const std::string& s);
bool is_identifier(const char* s);
int64_t now_micros();
date_s micros_to_date(int64_t us);
int64_t date_to_int(const date_s& d);
date_s int_to_date(int64_t v);
int64_t alloc_puid();
// Makes a missing platform class, completes one left under definition, and
// refuses (POM_schema_damaged, stored) a saved one that lacks its table or an
// attribute.
int ensure_platform_classes();
// COMMIT or RELEASE of a transaction or markpoint; "POM_commit" injected makes
// it fail as SQLite's refusal would (515408 stored). 0 or the code.
int commit_step(const std::string& sql);
// ROLLBACK of the transaction when one is still open.
void rollback_transaction();
// The serial of the write transaction open on the connection; 0 when none
// is (no other process can write while one is).
int64_t write_txn_serial();

// A transaction: BEGIN IMMEDIATE outside markpoints, else a savepoint.
class Txn {
public:
    Txn();
    ~Txn();
    bool ok() const { return ok_; }
    int commit();
private:
    bool ok_ = false, done_ = false, savepoint_ = false, resumeRead_ = false;
    std::string name_;
};

// --- schema (schema.cpp) ---
ClassData* find_class(const char* name);  // case ignored; no store
ClassData* class_by_id(int id);
AttrDef* attr_by_id(int id);
const AttrDef* find_attr(const ClassData* c, const char* name);  // own or inherited, exact
void finish_class(ClassData* c);
POMClass* face_of(ClassData* c);  // builds path, all and the SQL
int load_metadata();  // 0 or the code (stored)
void free_metadata();
bool descends(const ClassData* c, const ClassData* ancestor);

// --- objects (objects.cpp) ---
Entry* entry_of(tag_t t);  // any entry, dead or alive; null when unknown
// A live entry for a tag or the code (stored when `store`).
Entry* live_entry(tag_t t, int* code, bool store = true);
Entry* entry_for_puid(int64_t puid);  // makes a stub entry when new
tag_t tag_for_puid(int64_t puid);
int ensure_image(Entry* e);           // reads the image when not cached
int read_image(Entry* e);             // re-reads it from the database
// What a refresh reads: the image again, unless it is known to be the
// row's (read or written in the write transaction still open, unchanged
// since, the row's stamp its own). 0 or the code.
int refresh_image(Entry* e);
int write_entry(Entry* e, int64_t* lmd);  // inside a transaction
// The stamp (plmd) of the object's saved row: 0, POM_object_deleted (not
// stored) when it has none, or the stored error.
int row_stamp(Entry* e, int64_t* lmd);
// Whether the cached image is the saved row's current one: 0 (also for new
// objects, images not read and databases no other process can open),
// POM_stale_image or POM_object_deleted (neither stored), or the stored error.
int image_currency(Entry* e);
void after_write(Entry* e, int64_t lmd);
int delete_entry(Entry* e);
int build_object(Entry* e, bool runLoad);  // factory (+ virtual load)
void touch(Entry* e);                 // records e's state for rollback
void free_objects();
// Lets go of the destroyed objects whose deletion has committed: their C++
// objects, images and entries (the tag stays known as deleted). Runs only
// while no markpoint is open (no undo log can name them) and no destroy
// runs (its own object, or one it destroyed, may still be in its hands).
void release_destroyed();
// Counts a destroy as running for its lifetime: each destroy member of the
// platform's classes, and Tag::destroy around the whole virtual call of its
// object (`viaTag`).
struct DestroyRunning {
    explicit DestroyRunning(const Entry* viaTag = nullptr) : viaTag_(viaTag) {
        ++state().destroying;
        if (viaTag_) state().tagDestroys.push_back(viaTag_);
    }
    ~DestroyRunning() {
        --state().destroying;
        if (viaTag_) state().tagDestroys.pop_back();
    }
    DestroyRunning(const DestroyRunning&) = delete;
    DestroyRunning& operator=(const DestroyRunning&) = delete;
private:
    const Entry* viaTag_;
};
void reset_registry();  // the constructor registry
Value* writable(Entry* e, const AttrDef* d, int* code);
int set_state_flag(Entry* e, bool frozenFlag, bool value);  // frozen or archived, written at once

// --- keyed lookups, read transactions, set-based loads (lookups.cpp) ---
inline void note_dirty(Entry* e) { state().dirty.insert(e); }
// The live entries that are new or modified (a markpoint rollback that
// restores either state notes the entry again).
std::vector<Entry*> dirty_entries();
// Makes the index `name` on `a` (on `pvalu_0` of a list attribute's table)
// and records it in POM_INDEX, inside the caller's transaction; nothing when
// an index recorded for the class has `a` as its first column. 0 or the code.
int make_equality_index(AttrDef* a, const std::string& name);
// The platform's search indexes (every attribute its services look objects
// up by), made when missing; run by the open after the services' classes
// are defined. 0 or the code (stored).
int ensure_search_indexes();
// Holds one read transaction for a run of reads (none when a transaction or
// markpoint is already open). A write transaction or markpoint started
// meanwhile ends it first; the write resumes it afterwards.
class ReadTxn {
public:
    ReadTxn();
    ~ReadTxn();
    ReadTxn(const ReadTxn&) = delete;
    ReadTxn& operator=(const ReadTxn&) = delete;
private:
    bool own_ = false;
};
// Ends the read transaction of a ReadTxn, if one is open; true when it did.
bool suspend_read_txn();
void resume_read_txn();
// Reads the images of the entries not yet read, with a few statements per
// exact class instead of several per object. Entries whose rows are
// incomplete are left for the per-object read. 0 or the code (stored).
int preload_images(ClassData* cls, const std::vector<Entry*>& entries);

// --- locks (locks.cpp) ---
int open_lock_file(const std::string& dbPath);  // 0 or the stored code
void close_lock_file();                         // drops every lock of this open
// 0 when this process may change the object, else the stored code
// (POM_locked_by_other, or a failed lock check).
int lock_refusal(Entry* e);
// Column `col` of a row read into an attribute's value (NULL leaves it
// unset), and one list element appended to a list attribute's value.
void read_value(sqlite3_stmt* q, int col, const AttrDef* a, Value& v);
void read_list_element(sqlite3_stmt* q, int col, const AttrDef* a, Value& v);
// A lock of a saved object hands out its current image (see locks.cpp);
// `rereads`: the caller reads the image again itself (a refresh).
int take_lock(Entry* e, bool forDelete, bool rereads = false);
// Issues the deferred BEGIN IMMEDIATE / SAVEPOINT of every placed markpoint
// not begun yet, outermost first. Every write runs it first (Txn does).
int begin_markpoints();  // 0 or the stored code
int release_lock(Entry* e);
int take_creator_lock(Entry* e);  // a new object's lock, at its first save
void drop_kernel_lock(int64_t puid);  // kept until the outermost markpoint ends
void settle_locks();  // after the outermost markpoint ends

// --- owners and write access (access.cpp) ---
// The session's user and group (NULLTAG when they cannot be had; 0 or the
// code), installed by the session service.
typedef int (*SessionOwnersFn)(tag_t* user, tag_t* group);
void set_session_owners_hook(SessionOwnersFn fn);
// The owners a new object of class `c` starts with: the session's user and
// group for an application object, NULLTAG otherwise. 0 or the code.
int creation_owners(ClassData* c, tag_t* user, tag_t* group);
// Writes the owners into a new entry's image.
void give_creation_owners(Entry* e, tag_t user, tag_t group);
// A copy's image: every attribute of the source's but the owners, which
// stay the copy's maker's.
void copy_image_keeping_owners(Entry* copy, const Entry* source);
// 0 when the session may write the object by the access rule on its stored
// owners, else AM_no_write_access (stored when `store`) or a read failure.
int write_access(Entry* e, bool store);
// write_access for a write about to happen: 0 at once for a new object and
// for one this process holds locked.
int write_refusal(Entry* e);
// While one lives, the access rule lets every write through (the test
// controls' direct writes, the platform's own records).
struct AccessLift {
    AccessLift();
    ~AccessLift();
    AccessLift(const AccessLift&) = delete;
    AccessLift& operator=(const AccessLift&) = delete;
};

// --- markpoints (markpoints.cpp) ---
void undo_action(std::function<void()> fn);  // no effect outside markpoints
void clear_markpoints();

// --- work after the commit (commit_hooks.cpp) ---
// Runs fn once what is written now has committed: at once outside markpoints
// and transactions, else when the outermost markpoint is forgotten; a
// rollback past the call drops it.
void after_commit(std::function<void()> fn);
void run_after_commit();   // called when the outermost markpoint is forgotten
void drop_after_commit();  // at close and reset

// --- enquiries (enquiries.cpp) ---
void drop_session_enquiries();
void free_enquiries();

}  // namespace pom_internal
