// The object export and import engine: the Bier the hooks receive, the walk
// of an export, the rows written into the transfer's object file, and the
// import that makes or updates objects by uid in one markpoint.

#include "platform/bier.h"

#include "exchange/transfer.h"
#include "internal/core.h"
#include "internal/files.h"
#include "internal/objects.h"
#include "internal/platform_objects.h"
#include "persistence/internal.h"
#include "platform/error_store.h"
#include "platform/ixar_file.h"
#include "platform/markpoint.h"
#include "platform/memory.h"
#include "platform/records.h"
#include "platform/session.h"
#include "platform/sites.h"
#include "platform/volumes.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pi = platform_internal;
namespace pom = pom_internal;
namespace bi = bier_internal;

namespace {

// Classes found at the receiving site by a key attribute instead of their uid.
struct MatchKey {
    std::string attr;
    bool make;  // made at the receiving site when missing (users, groups, roles)
};
std::map<std::string, MatchKey>& match_keys() {
    static std::map<std::string, MatchKey> keys;
    return keys;
}
void default_keys() {
    auto& k = match_keys();
    k["POMUser"] = {"user_name", true};
    k["POMGroup"] = {"name", true};
    k["POMRole"] = {"name", true};
    k["POM_imc"] = {"site_id", true};
    k["IxarType"] = {"type_name", false};
}

// The key of a class (or its nearest ancestor with one); null when none.
const MatchKey* key_of(const pom::ClassData* c, std::string* cls) {
    if (match_keys().empty()) default_keys();
    for (; c; c = c->parent) {
        auto it = match_keys().find(c->name);
        if (it != match_keys().end()) {
            *cls = c->name;
            return &it->second;
        }
    }
    return nullptr;
}

// Attributes the engine writes from the row's own columns (owning site,
// owner, group), and those that stay the receiving site's own (a file's
// name in its volume and the volume).
bool own_column(const std::string& a) { return a == "owning_site" || a == "owning_user" || a == "owning_group"; }
bool local_file_attr(const std::string& a) { return a == "file_name" || a == "volume_tag"; }

int store(int code, const std::string& a = std::string(), const std::string& b = std::string()) {
    if (a.empty()) ERROR_store(3, code);
    else if (b.empty()) ERROR_store(3, code, a.c_str());
    else ERROR_store(3, code, a.c_str(), b.c_str());
    return code;
}

int last_code() {
    int rc = ERROR_store_ask_last_ifail();
    return rc ? rc : POM_internal_error;
}

const pom::Value& value_of(const pom::Entry* e, const pom::AttrDef* a) {
    auto it = e->st.image.find(a->id);
    return it == e->st.image.end() ? pom::unset_value() : it->second;
}

std::string name_attr(tag_t t, const char* attr) {
    std::string s;
    bool set = false;
    if (t && pi::read_string_attr(t, attr, &s, &set) && set) return s;
    return std::string();
}

// SQL text of the object file; the layout is in docs/platform.md.
const char* kObjectSchema =
    "CREATE TABLE bier_object (uid INTEGER PRIMARY KEY, seq INTEGER NOT NULL, class TEXT NOT NULL,"
    " owning_site INTEGER NOT NULL, owner TEXT, owning_group TEXT, last_modified INTEGER, file TEXT);"
    "CREATE TABLE bier_value (uid INTEGER NOT NULL, attr TEXT NOT NULL, pos INTEGER NOT NULL,"
    " kind INTEGER NOT NULL, value, PRIMARY KEY (uid, attr, pos));"
    "CREATE TABLE bier_external (uid INTEGER PRIMARY KEY, class TEXT NOT NULL, key_attr TEXT, key_value TEXT);";

struct Db {
    sqlite3* db = nullptr;
    ~Db() {
        if (db) sqlite3_close_v2(db);
    }
};

struct Stmt {
    sqlite3_stmt* q = nullptr;
    Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &q, nullptr); }
    ~Stmt() { sqlite3_finalize(q); }
};

}  // namespace

// ---- the engine's state ----

struct Bier::Impl {
    // Export: the objects taken in, in order; those whose rows are written.
    std::vector<tag_t> order;
    std::set<tag_t> members, excluded, rows;
    std::deque<tag_t> pending;

    // Import: the transfer's rows and the local objects they became.
    struct Val {
        int kind;
        int64_t i = 0;
        std::string s;
        bool isNull = false;
    };
    struct Row {
        int64_t uid = 0;
        std::string cls;
        int site = 0;
        std::string owner, group, file;
        std::map<std::string, std::map<int64_t, Val>> values;  // attribute -> pos -> value
        pom::ClassData* cd = nullptr;
        bool existed = false;
    };
    struct External {
        std::string cls, keyAttr, keyValue;
    };
    std::string dir;
    std::vector<Row> rowsIn;
    std::map<int64_t, size_t> byUid;
    std::map<int64_t, External> externals;
    std::map<int64_t, tag_t> local;      // uid -> local tag
    std::map<tag_t, size_t> rowOfTag;
    std::set<tag_t> imported, lockedHere;
    std::map<std::string, std::string> fileOfName;
    // Import: the checked copies of the transfer's files staged in the
    // volume (manifest name -> temporary; emptied when taken), where a
    // taken copy now lies, and the directories to sync before the commit.
    std::map<std::string, std::string> staged, placed;
    std::set<std::string> unsyncedDirs;
    std::set<tag_t> filled;  // new file objects made on their staged copy
};

Bier::Bier(unsigned options, const std::vector<tag_t>& targetSites)
    : options_(options), targets_(targetSites), dataFile_(this), impl_(new Impl) {}
Bier::~Bier() { delete impl_; }

bool Bier::transferring() const {
    return option(BIER_OPT_TRANSFER_OWNERSHIP) || option(BIER_OPT_REMOTE_CHECKOUT) || option(BIER_OPT_REMOTE_CHECKIN);
}

status_t Bier::isRemoteCheckout(tag_t object, bool* answer) const {
    if (answer) *answer = false;
    if (pi::fault_fails("Bier::isRemoteCheckout", object)) return status_t::NOT_OK;
    int code = 0;
    pom::Entry* e = pom::live_entry(object, &code);
    if (!e) return status_t::NOT_OK;
    bool local = false;
    if (!POMObject::isLocal(object, &local).ok()) return status_t::NOT_OK;
    int site = 0;
    if (POM_ask_local_site(nullptr, &site) != 0) return status_t::NOT_OK;
    if (answer) *answer = local && (e->puid >> POM_SITE_UID_SHIFT) != site;
    return status_t::OK;
}

status_t Bier::askTargetSites(TagList& sites) const {
    sites.clear();
    if (pi::fault_fails("Bier::askTargetSites")) return status_t::NOT_OK;
    for (tag_t t : targets_) sites.add(t);
    return status_t::OK;
}

bool Bier::contains(tag_t object) const {
    if (!object) return false;
    if (exporting_) return impl_->members.count(object) > 0;
    return impl_->rowOfTag.count(object) > 0;
}

status_t Bier::addNamedReferenceFile(tag_t file) {
    if (pi::fault_fails("Bier::addNamedReferenceFile", file)) return status_t::NOT_OK;
    if (!file) { ERROR_store(3, POM_null_tag); return status_t::NOT_OK; }
    if (!exporting_) return status_t::OK;
    impl_->excluded.erase(file);
    return include(file);
}

status_t Bier::addOptionalFile(tag_t file) {
    if (file) optional_.insert(file);
    return status_t::OK;
}

status_t Bier::askOptional(tag_t object, bool* optional) const {
    if (optional) *optional = false;
    if (pi::fault_fails("Bier::askOptional", object)) return status_t::NOT_OK;
    if (optional) *optional = optional_.count(object) > 0;
    return status_t::OK;
}

status_t Bier::excludeObjects(const Collection& objects) {
    if (pi::fault_fails("Bier::excludeObjects")) return status_t::NOT_OK;
    for (int i = 0; i < objects.count(); ++i) {
        EIMObject* o = objects.at(i);
        tag_t t = o ? o->objectTag() : NULLTAG;
        if (t && !impl_->members.count(t)) impl_->excluded.insert(t);
    }
    return status_t::OK;
}

int Bier::pushIncludedReplicaTagReferences(const Collection& objects) {
    int position = static_cast<int>(replicaRefs_.size());
    for (int i = 0; i < objects.count(); ++i) {
        EIMObject* o = objects.at(i);
        if (o && o->objectTag()) replicaRefs_.push_back(o->objectTag());
    }
    return position;
}

void Bier::popIncludedReplicaTagReferences(int position) {
    if (position >= 0 && position < static_cast<int>(replicaRefs_.size())) replicaRefs_.resize(position);
}

bool Bier::isIncludedReplicaTagReference(tag_t object) const {
    for (tag_t t : replicaRefs_)
        if (t == object) return true;
    return false;
}

void Bier::addToReport(tag_t object, int code, bool optional, const char* text) {
    report_.push_back({object, code, optional, text ? text : ""});
}

status_t Bier::addToModifiedSinceLastExportList(tag_t object) {
    if (pi::fault_fails("Bier::addToModifiedSinceLastExportList", object)) return status_t::NOT_OK;
    if (object && !modified_.contains(object)) modified_.add(object);
    return status_t::OK;
}

void Bier::setArchive(const char* info, date_s date) {
    archiveInfo_ = info ? info : "";
    archiveDate_ = date;
}

status_t POMFile::add(tag_t object) {
    if (pi::fault_fails("POMFile::add", object)) return status_t::NOT_OK;
    if (!object) { ERROR_store(3, POM_null_tag); return status_t::NOT_OK; }
    if (!owner_->exporting()) return status_t::OK;
    owner_->impl_->excluded.erase(object);
    if (!owner_->include(object).ok()) return status_t::NOT_OK;
    return owner_->wantRow(object);
}

// ---- export ----

status_t Bier::include(tag_t object) {
    if (!object) return status_t::OK;
    if (exporting_) {
        Impl& x = *impl_;
        if (x.members.count(object) || x.excluded.count(object)) return status_t::OK;
        x.members.insert(object);
        x.order.push_back(object);
        x.pending.push_back(object);
        return status_t::OK;
    }
    // Import: an object the transfer carries is imported now, once.
    if (!impl_->rowOfTag.count(object) || impl_->imported.count(object)) return status_t::OK;
    impl_->imported.insert(object);
    POMObject* o = nullptr;
    if (!Tag(object).object(&o).ok() || !o) return status_t::NOT_OK;
    return o->import(this);
}

status_t Bier::wantRow(tag_t object) {
    if (!object) return status_t::OK;
    impl_->rows.insert(object);
    return status_t::OK;
}

status_t POMObject::exportThis(Bier* transfer) {
    if (pi::fault_fails("POMObject::exportThis", tag())) return status_t::NOT_OK;
    pi::log_call("export", "export " + std::to_string(tag()));
    if (!transfer || !transfer->exporting()) return status_t::OK;
    pom::Entry* e = pom::Access::entry(this);
    if (!e || !e->cls) return status_t::OK;
    if (int rc = pom::ensure_image(e)) { ERROR_store(3, rc); return status_t::NOT_OK; }
    transfer->wantRow(tag());
    // References that travel with their object; a relation takes the objects
    // it relates.
    bool relation = areYouA("IxarRelation");
    for (const pom::AttrDef* a : e->cls->all) {
        if (!pom::is_ref(a->kind) || own_column(a->name)) continue;
        bool travels = (a->flags & BIER_EXPORTED_ATTRIBUTE) != 0 ||
                       (relation && (a->name == "primary_object" || a->name == "secondary_object"));
        if (!travels) continue;
        const pom::Value& v = value_of(e, a);
        if (a->kind == pom::Kind::Tag) {
            if (v.set && !transfer->include(static_cast<tag_t>(v.i)).ok()) return status_t::NOT_OK;
        } else {
            for (int64_t t : v.il)
                if (!transfer->include(static_cast<tag_t>(t)).ok()) return status_t::NOT_OK;
        }
    }
    return status_t::OK;
}

// A tag attribute exported or imported with the exported-attribute mode takes
// the object it names along, either way of the transfer.
static status_t includeTag(const char* call, Bier* transfer, int mode, tag_t value) {
    if (pi::fault_fails(call)) return status_t::NOT_OK;
    if (!transfer || !(mode & BIER_EXPORTED_ATTRIBUTE)) return status_t::OK;
    return transfer->include(value);
}

// The same for every object a tag-list attribute names.
static status_t includeTags(const char* call, Bier* transfer, int mode, const POMTagList& list) {
    if (pi::fault_fails(call)) return status_t::NOT_OK;
    if (!transfer || !(mode & BIER_EXPORTED_ATTRIBUTE)) return status_t::OK;
    TagList all;
    list.getValues(all);
    for (tag_t t : all.tags())
        if (!transfer->include(t).ok()) return status_t::NOT_OK;
    return status_t::OK;
}

status_t POMTag::exportThis(Bier* transfer, int mode) {
    return includeTag("POMTag::exportThis", transfer, mode, getValue());
}

status_t POMTagList::exportThis(Bier* transfer, int mode) {
    return includeTags("POMTagList::exportThis", transfer, mode, *this);
}

status_t POMTag::import(Bier* transfer, int mode) {
    return includeTag("POMTag::import", transfer, mode, getValue());
}

status_t POMTagList::import(Bier* transfer, int mode) {
    return includeTags("POMTagList::import", transfer, mode, *this);
}

namespace {

struct ExportRun {
    Bier& b;
    std::string tmp;
    bi::Manifest m;
    sqlite3* db = nullptr;
    std::map<int64_t, bool> externalsDone;
    // The files copied and not synced yet.
    bi::PendingSyncs unsynced;

    int sql_fail(const char* what) {
        return store(IMF_io_error, tmp + "/" + bi::kObjects, std::string(what) + ": " + sqlite3_errmsg(db));
    }

    int site_id_of(tag_t siteTag) {
        POMImc* s = nullptr;
        if (!Tag(siteTag).object<POMImc>("POM_imc", &s).ok() || !s) return -1;
        return s->siteId();
    }

    // The external row of a referenced object that does not travel.
    int external(tag_t t, int64_t puid) {
        if (externalsDone.count(puid)) return 0;
        externalsDone[puid] = true;
        pom::Entry* e = pom::entry_of(t);
        std::string cls, keyCls, keyValue;
        const MatchKey* key = nullptr;
        if (e && e->cls) {
            cls = e->cls->name;
            key = key_of(e->cls, &keyCls);
        }
        if (key) {
            if (key->attr == "site_id") {
                int id = site_id_of(t);
                keyValue = id > 0 ? std::to_string(id) : std::string();
            } else {
                keyValue = name_attr(t, key->attr.c_str());
            }
        }
        Stmt q(db, "INSERT INTO bier_external (uid, class, key_attr, key_value) VALUES (?, ?, ?, ?)");
        sqlite3_bind_int64(q.q, 1, puid);
        sqlite3_bind_text(q.q, 2, cls.c_str(), -1, SQLITE_TRANSIENT);
        if (key && !keyValue.empty()) {
            sqlite3_bind_text(q.q, 3, key->attr.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(q.q, 4, keyValue.c_str(), -1, SQLITE_TRANSIENT);
        }
        if (pi::fault_rc("Bier::write") || sqlite3_step(q.q) != SQLITE_DONE) return sql_fail("external");
        return 0;
    }

    int value_row(int64_t uid, const pom::AttrDef* a, int64_t pos, const pom::Value& v, size_t k) {
        Stmt q(db, "INSERT INTO bier_value (uid, attr, pos, kind, value) VALUES (?, ?, ?, ?, ?)");
        sqlite3_bind_int64(q.q, 1, uid);
        sqlite3_bind_text(q.q, 2, a->name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(q.q, 3, pos);
        sqlite3_bind_int(q.q, 4, static_cast<int>(a->kind));
        switch (a->kind) {
            case pom::Kind::String: sqlite3_bind_text(q.q, 5, v.s.c_str(), -1, SQLITE_TRANSIENT); break;
            case pom::Kind::StringList: sqlite3_bind_text(q.q, 5, v.sl[k].c_str(), -1, SQLITE_TRANSIENT); break;
            case pom::Kind::Date: sqlite3_bind_int64(q.q, 5, pom::date_to_int(v.d)); break;
            case pom::Kind::Tag:
            case pom::Kind::TagList: {
                tag_t t = static_cast<tag_t>(a->kind == pom::Kind::Tag ? v.i : v.il[k]);
                pom::Entry* r = t ? pom::entry_of(t) : nullptr;
                if (!r) {
                    sqlite3_bind_null(q.q, 5);
                    break;
                }
                sqlite3_bind_int64(q.q, 5, r->puid);
                if (!b.contains(t) || !b.impl()->rows.count(t))
                    if (int rc = external(t, r->puid)) return rc;
                break;
            }
            case pom::Kind::IntList: sqlite3_bind_int64(q.q, 5, v.il[k]); break;
            default: sqlite3_bind_int64(q.q, 5, v.i); break;
        }
        if (pi::fault_rc("Bier::write") || sqlite3_step(q.q) != SQLITE_DONE) return sql_fail("value");
        return 0;
    }

    int object_row(tag_t t, int seq) {
        int code = 0;
        pom::Entry* e = pom::live_entry(t, &code);
        if (!e) return code;
        if (int rc = pom::ensure_image(e)) return store(rc);
        POMObject* o = nullptr;
        if (!Tag(t).object(&o).ok() || !o) return last_code();
        int site = 0;
        if (POMImc* s = o->location()) site = s->siteId();
        else return last_code();
        std::string owner, group, file;
        if (const pom::AttrDef* a = pom::find_attr(e->cls, "owning_user")) {
            const pom::Value& v = value_of(e, a);
            if (v.set) owner = name_attr(static_cast<tag_t>(v.i), "user_name");
        }
        if (const pom::AttrDef* a = pom::find_attr(e->cls, "owning_group")) {
            const pom::Value& v = value_of(e, a);
            if (v.set) group = name_attr(static_cast<tag_t>(v.i), "name");
        }
        if (o->areYouA("IxarFile")) {
            std::string path = static_cast<IxarFile*>(o)->pathName();
            if (path.empty()) return store(IMF_no_file, pi::uid_text(t));
            bi::FileEntry f;
            f.name = "f" + std::to_string(e->puid);
            f.optional = false;
            int fd = -1;
            int err = bi::copy_hashed(path, tmp + "/" + f.name, &f.size, &f.sha256, &fd);
            if (err) return store(IMF_io_error, path, std::strerror(err));
            std::string failed;
            if (int e = unsynced.add(fd, f.name, &failed))
                return store(IMF_io_error, tmp + "/" + failed, std::strerror(e));
            m.files.push_back(f);
            file = f.name;
        }
        {
            Stmt q(db, "INSERT INTO bier_object (uid, seq, class, owning_site, owner, owning_group, last_modified, file)"
                       " VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
            sqlite3_bind_int64(q.q, 1, e->puid);
            sqlite3_bind_int(q.q, 2, seq);
            sqlite3_bind_text(q.q, 3, e->cls->name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(q.q, 4, site);
            if (!owner.empty()) sqlite3_bind_text(q.q, 5, owner.c_str(), -1, SQLITE_TRANSIENT);
            if (!group.empty()) sqlite3_bind_text(q.q, 6, group.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(q.q, 7, e->st.lmd);
            if (!file.empty()) sqlite3_bind_text(q.q, 8, file.c_str(), -1, SQLITE_TRANSIENT);
            if (pi::fault_rc("Bier::write") || sqlite3_step(q.q) != SQLITE_DONE) return sql_fail("object");
        }
        bool isFile = !file.empty();
        for (const pom::AttrDef* a : e->cls->all) {
            if (own_column(a->name) || (isFile && local_file_attr(a->name))) continue;
            const pom::Value& v = value_of(e, a);
            if (pom::is_list(a->kind)) {
                size_t n = a->kind == pom::Kind::StringList ? v.sl.size() : v.il.size();
                for (size_t k = 0; k < n; ++k)
                    if (int rc = value_row(e->puid, a, static_cast<int64_t>(k), v, k)) return rc;
            } else if (v.set) {
                if (int rc = value_row(e->puid, a, -1, v, 0)) return rc;
            }
        }
        return 0;
    }

    int write_objects() {
        std::string path = tmp + "/" + bi::kObjects;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            return sql_fail("open");
        // No journal: the file is new in a temporary directory that a
        // failure removes whole and that becomes the transfer only once
        // synced, so nothing ever rolls it back. The schema and every row go
        // in one transaction, whose commit syncs the file once.
        if (sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) !=
                SQLITE_OK ||
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_exec(db, kObjectSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
            return sql_fail("schema");
        int seq = 0;
        for (tag_t t : b.impl()->order)
            if (b.impl()->rows.count(t))
                if (int rc = object_row(t, seq++)) return rc;
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return sql_fail("commit");
        sqlite3_close_v2(db);
        db = nullptr;
        // The files' copies, written to the disk meanwhile, are synced now.
        std::string failed;
        if (int err = unsynced.drain(&failed)) return store(IMF_io_error, tmp + "/" + failed, std::strerror(err));
        // The object file (synced by its commit) is hashed as it lies on disk.
        if (int err = bi::hash_file(path, &m.objects.size, &m.objects.sha256))
            return store(IMF_io_error, path, std::strerror(err));
        m.objects.name = bi::kObjects;
        return 0;
    }

    ~ExportRun() {
        if (db) sqlite3_close_v2(db);
    }
};

// The export record of an object for a site: found and stamped, or made.
int stamp_export_record(tag_t object, tag_t site, date_s when) {
    TagList records;
    if (!IxarExportRecord::find(object, records).ok()) return last_code();
    for (tag_t r : records.tags()) {
        IxarExportRecord* x = nullptr;
        if (!Tag(r).object<IxarExportRecord>(&x).ok()) return last_code();
        if (x->targetSite() != site) continue;
        if (!x->lock(0).ok() || !x->setLastExportDate(when).ok() || !x->save().ok()) return last_code();
        x->unlock();
        return 0;
    }
    POMObject* o = pi::make_service_object("IxarExportRecord");
    if (!o) return last_code();
    IxarExportRecord* x = static_cast<IxarExportRecord*>(o);
    if (!x->setTargets(object, site).ok() || !x->setLastExportDate(when).ok() || !x->save().ok()) return last_code();
    x->unlock();
    return 0;
}

int run_export(Bier& b, const std::vector<tag_t>& roots, const std::vector<tag_t>& sites, const std::string& dir) {
    Bier::Impl& x = *b.impl();
    for (tag_t r : roots)
        if (!b.include(r).ok()) return last_code();
    while (!x.pending.empty()) {
        tag_t t = x.pending.front();
        x.pending.pop_front();
        POMObject* o = nullptr;
        if (!Tag(t).object(&o).ok() || !o) return last_code();
        TagList related;
        if (!o->askRelatedObjects(related).ok()) return last_code();
        for (tag_t r : related.tags())
            if (!b.include(r).ok()) return last_code();
        if (!o->exportThis(&b).ok()) return last_code();
    }
    if (b.option(BIER_OPT_ARCHIVE))
        for (tag_t r : roots) {
            POMObject* o = nullptr;
            if (!Tag(r).object(&o).ok() || !o->updateArchived(&b).ok()) return last_code();
        }

    // The transfer, under a temporary name beside its place.
    std::string tmpl = dir + ".tmp-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return store(IMF_io_error, dir, std::strerror(errno));
    ExportRun run{b, buf.data(), {}, nullptr, {}, {}};
    struct Cleanup {
        std::string path;
        bool keep = false;
        ~Cleanup() {
            if (!keep) bi::remove_tree(path);
        }
    } cleanup{run.tmp};
    POMImc* local = POMImc::local();
    if (!local) return last_code();
    run.m.sourceSite = local->siteId();
    run.m.sourceName = local->siteName() ? local->siteName() : "";
    run.m.options = b.options();
    for (tag_t s : sites) {
        int id = run.site_id_of(s);
        if (id <= 0) return store(POM_not_a_site, pi::uid_text(s));
        run.m.targets.push_back(id);
    }
    if (int rc = run.write_objects()) return rc;
    // Optional files are those the hooks marked.
    std::map<std::string, tag_t> fileTags;
    for (tag_t t : x.order)
        if (pom::Entry* e = pom::entry_of(t)) fileTags["f" + std::to_string(e->puid)] = t;
    for (bi::FileEntry& f : run.m.files) f.optional = b.isOptional(fileTags[f.name]);
    int err = bi::write_synced(run.tmp + "/" + bi::kManifest, bi::manifest_text(run.m));
    if (err) return store(IMF_io_error, run.tmp, std::strerror(err));
    if (int e = bi::fsync_dir_checked(run.tmp)) return store(IMF_io_error, run.tmp, std::strerror(e));

    // The records of the export and the move of ownership, committed only
    // once the transfer is in place.
    int mp = 0, depth = POM_markpoint_depth();
    if (POM_place_markpoint(&mp) != 0) return last_code();
    auto roll = [&](int rc) {
        POM_roll_to_markpoint(mp, nullptr);
        return rc;
    };
    date_s now = POM_current_date();
    for (tag_t t : x.order) {
        if (!x.rows.count(t)) continue;
        for (tag_t s : sites)
            if (int rc = stamp_export_record(t, s, now)) return roll(rc);
        if (b.transferring() && sites.size() == 1 && !pi::is_instance_of(t, "POM_imc"))
            if (POM_set_instance_location(t, sites[0]) != 0) return roll(last_code());
    }
    if (pi::fault_rc("Bier::rename") || ::rename(run.tmp.c_str(), dir.c_str()) != 0) {
        int e = errno;
        if (::access(dir.c_str(), F_OK) == 0) return roll(store(BIER_transfer_exists, dir));
        return roll(store(IMF_io_error, dir, std::strerror(e ? e : EIO)));
    }
    pi::sync_directory(pi::directory_of(dir));
    if (POM_forget_markpoint(mp) != 0) {
        int rc = last_code();
        if (POM_markpoint_depth() > depth) POM_roll_to_markpoint(mp, nullptr);
        bi::remove_tree(dir);
        cleanup.keep = true;
        return rc;
    }
    cleanup.keep = true;
    return 0;
}

}  // namespace

int BIER_export_with(int n, const tag_t* roots, int nSites, const tag_t* sites, unsigned options, const char* dir,
                     const char* archiveInfo, date_s archiveDate, int* reportCount) {
    if (reportCount) *reportCount = 0;
    if (int rc = pi::fault_rc("BIER_export")) return rc;
    if (!pom::require_db()) return POM_no_database;
    if (n <= 0 || !roots || nSites <= 0 || !sites || !dir || !*dir)
        return store(BIER_invalid_argument, "export");
    struct stat st {};
    if (::lstat(dir, &st) == 0) return store(BIER_transfer_exists, dir);
    std::vector<tag_t> r(roots, roots + n), s(sites, sites + nSites);
    Bier b(options, s);
    b.setArchive(archiveInfo, archiveDate);
    int rc = run_export(b, r, s, dir);
    if (reportCount) *reportCount = static_cast<int>(b.report().size());
    return rc;
}

int BIER_export(int n, const tag_t* roots, int nSites, const tag_t* sites, unsigned options, const char* dir) {
    return BIER_export_with(n, roots, nSites, sites, options, dir, nullptr, date_s{}, nullptr);
}

int BIER_set_match_key(const char* cls, const char* attr) {
    if (!cls || !*cls || !attr || !*attr) return store(BIER_invalid_argument, "match key");
    if (match_keys().empty()) default_keys();
    match_keys()[cls] = {attr, false};
    return 0;
}

// ---- import ----

namespace {

struct ImportRun {
    Bier& b;
    Bier::Impl& x;
    bi::Manifest m;
    int localSite = 0;

    int bad(const std::string& why) { return store(BIER_bad_object_file, why); }

    // Reads the object file whole into x.
    int read_objects() {
        std::string path = x.dir + "/" + bi::kObjects;
        {
            // An SQLite file starts with its magic text; anything else is refused
            // before SQLite reads it.
            char head[16] = {0};
            FILE* f = std::fopen(path.c_str(), "rb");
            size_t got = f ? std::fread(head, 1, sizeof head, f) : 0;
            if (f) std::fclose(f);
            if (got != sizeof head || std::memcmp(head, "SQLite format 3", 16) != 0) return bad("not an SQLite file");
        }
        Db d;
        std::string uri = "file:" + path + "?immutable=1";
        if (sqlite3_open_v2(uri.c_str(), &d.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK)
            return bad(d.db ? sqlite3_errmsg(d.db) : "open");
        {
            Stmt q(d.db, "SELECT uid, class, owning_site, owner, owning_group, file FROM bier_object ORDER BY seq");
            if (!q.q) return bad(sqlite3_errmsg(d.db));
            int rc;
            while ((rc = sqlite3_step(q.q)) == SQLITE_ROW) {
                Bier::Impl::Row r;
                r.uid = sqlite3_column_int64(q.q, 0);
                const unsigned char* c = sqlite3_column_text(q.q, 1);
                r.cls = c ? reinterpret_cast<const char*>(c) : "";
                r.site = sqlite3_column_int(q.q, 2);
                if (const unsigned char* o = sqlite3_column_text(q.q, 3)) r.owner = reinterpret_cast<const char*>(o);
                if (const unsigned char* g = sqlite3_column_text(q.q, 4)) r.group = reinterpret_cast<const char*>(g);
                if (const unsigned char* f = sqlite3_column_text(q.q, 5)) r.file = reinterpret_cast<const char*>(f);
                if (r.uid <= 0 || x.byUid.count(r.uid)) return bad("uid");
                x.byUid[r.uid] = x.rowsIn.size();
                x.rowsIn.push_back(std::move(r));
            }
            if (rc != SQLITE_DONE) return bad(sqlite3_errmsg(d.db));
        }
        {
            Stmt q(d.db, "SELECT uid, attr, pos, kind, value FROM bier_value ORDER BY uid, attr, pos");
            if (!q.q) return bad(sqlite3_errmsg(d.db));
            int rc;
            while ((rc = sqlite3_step(q.q)) == SQLITE_ROW) {
                auto it = x.byUid.find(sqlite3_column_int64(q.q, 0));
                if (it == x.byUid.end()) return bad("value of no object");
                const unsigned char* a = sqlite3_column_text(q.q, 1);
                if (!a) return bad("attribute");
                Bier::Impl::Val v;
                v.kind = sqlite3_column_int(q.q, 3);
                v.isNull = sqlite3_column_type(q.q, 4) == SQLITE_NULL;
                if (sqlite3_column_type(q.q, 4) == SQLITE_TEXT) {
                    v.s = reinterpret_cast<const char*>(sqlite3_column_text(q.q, 4));
                } else {
                    v.i = sqlite3_column_int64(q.q, 4);
                }
                x.rowsIn[it->second].values[reinterpret_cast<const char*>(a)][sqlite3_column_int64(q.q, 2)] = v;
            }
            if (rc != SQLITE_DONE) return bad(sqlite3_errmsg(d.db));
        }
        {
            Stmt q(d.db, "SELECT uid, class, key_attr, key_value FROM bier_external");
            if (!q.q) return bad(sqlite3_errmsg(d.db));
            int rc;
            while ((rc = sqlite3_step(q.q)) == SQLITE_ROW) {
                Bier::Impl::External e;
                auto text = [&](int col) {
                    const unsigned char* t = sqlite3_column_text(q.q, col);
                    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
                };
                e.cls = text(1);
                e.keyAttr = text(2);
                e.keyValue = text(3);
                x.externals[sqlite3_column_int64(q.q, 0)] = e;
            }
            if (rc != SQLITE_DONE) return bad(sqlite3_errmsg(d.db));
        }
        return 0;
    }

    // The local object of a uid at this site: 0 with *t set, or NULLTAG when
    // the site has none. The code of a failed read.
    int at_site(int64_t uid, tag_t* t) {
        *t = NULLTAG;
        auto& byPuid = pom::state().byPuid;
        auto it = byPuid.find(uid);
        if (it != byPuid.end()) {
            pom::Entry* e = pom::entry_of(it->second);
            if (!e || !e->st.alive || e->st.deleted) return 0;
            int rc = pom::ensure_image(e);
            if (rc == POM_object_deleted) return 0;
            if (rc) return rc;
            *t = e->tag;
            return 0;
        }
        sqlite3_stmt* q = pom::stmt("SELECT 1 FROM \"POM_object\" WHERE puid = ?");
        if (!q) return POM_database_error;
        sqlite3_bind_int64(q, 1, uid);
        int rc = sqlite3_step(q);
        sqlite3_reset(q);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return pom::db_error("import lookup");
        if (rc != SQLITE_ROW) return 0;
        pom::Entry* e = pom::entry_for_puid(uid);
        int read = pom::ensure_image(e);
        if (read == POM_object_deleted) return 0;
        if (read) return read;
        *t = e->tag;
        return 0;
    }

    // Finds (and for users, groups, roles and sites makes) the local object
    // an external reference names. NULLTAG when the site has none.
    int resolve_external(int64_t uid, const Bier::Impl::External& ex, bool make, tag_t* out) {
        *out = NULLTAG;
        if (int rc = at_site(uid, out)) return rc;
        if (*out) return 0;
        if (ex.keyAttr.empty() || ex.keyValue.empty()) return 0;
        if (ex.keyAttr == "site_id") {
            int id = std::atoi(ex.keyValue.c_str());
            if (id == localSite) { *out = POMImc::localTag(); return 0; }
            if (!make) { *out = 1; return 0; }  // made at the apply
            std::string name = "site " + ex.keyValue;
            return POM_create_site(name.c_str(), id, out);
        }
        int code = 0;
        *out = pi::find_by_string(ex.cls.c_str(), ex.keyAttr.c_str(), ex.keyValue.c_str(), &code);
        if (code) return code;
        if (*out && !pi::is_instance_of(*out, ex.cls.c_str())) *out = NULLTAG;
        if (*out) return 0;
        std::string keyCls;
        pom::ClassData* c = pom::find_class(ex.cls.c_str());
        const MatchKey* k = c ? key_of(c, &keyCls) : nullptr;
        if (!k || !k->make) return 0;
        if (!make) { *out = 1; return 0; }  // made at the apply
        return make_named(ex.cls, ex.keyAttr, ex.keyValue, out);
    }

    int make_named(const std::string& cls, const std::string& attr, const std::string& value, tag_t* out) {
        POMObject* o = nullptr;
        auto& f = pom::state().factories;
        auto it = f.find(cls);
        o = it != f.end() && it->second ? it->second() : nullptr;
        if (!o) return store(BIER_unknown_class, cls);
        o->pomDefinition(pi::saved_class(cls.c_str()));
        if (!o->create().ok()) {
            delete o;
            return last_code();
        }
        POMString holder;
        pi::bind_holder(holder, cls.c_str(), attr.c_str(), o);
        if (!holder.assign(value.c_str()).ok() || !o->save().ok()) return last_code();
        *out = o->tag();
        return 0;
    }

    int site_tag(int id, tag_t* out) {
        *out = NULLTAG;
        if (id == localSite || id <= 0) return 0;
        return POM_create_site(("site " + std::to_string(id)).c_str(), id, out);
    }

    // Every row's class and attributes known here, every reference resolvable.
    int check_rows() {
        for (Bier::Impl::Row& r : x.rowsIn) {
            pom::ClassData* c = pom::find_class(r.cls.c_str());
            if (!c || !c->saved || c->name != r.cls) return store(BIER_unknown_class, r.cls);
            r.cd = c;
            if (r.site <= 0 || r.site >= (1 << 23)) return bad("owning site");
            for (auto& kv : r.values) {
                const pom::AttrDef* a = pom::find_attr(c, kv.first.c_str());
                if (!a || own_column(a->name)) return store(BIER_unknown_attribute, r.cls, kv.first);
                for (auto& pv : kv.second) {
                    if (pv.second.kind != static_cast<int>(a->kind)) return store(BIER_unknown_attribute, r.cls, kv.first);
                    if ((pv.first < 0) == pom::is_list(a->kind)) return bad("position of " + kv.first);
                    if (pom::is_ref(a->kind) && !pv.second.isNull) {
                        int64_t uid = pv.second.i;
                        if (x.byUid.count(uid)) continue;
                        auto ex = x.externals.find(uid);
                        tag_t t = NULLTAG;
                        if (ex != x.externals.end()) {
                            if (int rc = resolve_external(uid, ex->second, false, &t)) return rc;
                            // An object the sender kept back arrives as a null reference.
                            if (!t && ex->second.keyAttr.empty()) continue;
                        } else if (int rc = at_site(uid, &t)) {
                            return rc;
                        }
                        if (!t) return store(BIER_unknown_reference, std::to_string(uid));
                    }
                }
            }
            bool isFile = false;
            for (pom::ClassData* p = c; p; p = p->parent) isFile = isFile || p->name == "IxarFile";
            if (isFile) {
                bool listed = false;
                for (const bi::FileEntry& f : m.files) listed = listed || f.name == r.file;
                if (!listed) return bad("file of " + std::to_string(r.uid));
            } else if (!r.file.empty()) {
                return bad("file of " + std::to_string(r.uid));
            }
            tag_t here = NULLTAG;
            if (int rc = at_site(r.uid, &here)) return rc;
            if (here) {
                pom::Entry* e = pom::entry_of(here);
                if (!e || !e->cls || e->cls != c) return store(BIER_unknown_class, r.cls, "another class here");
            }
        }
        return 0;
    }

    // A new object of the row's class with the row's uid, in the cache.
    pom::Entry* new_entry(pom::ClassData* c, int64_t uid) {
        pom::State& s = pom::state();
        auto old = s.byPuid.find(uid);
        if (old != s.byPuid.end()) s.byPuid.erase(old);  // a dead entry of an earlier try
        pom::Entry* e = new pom::Entry;
        e->tag = s.nextTag++;
        e->puid = uid;
        e->cls = c;
        s.entries.put(e);
        s.byPuid[uid] = e->tag;
        pom::touch(e);
        e->st.alive = true;
        e->st.isNew = true;
        e->st.imageLoaded = true;
        e->st.modified = true;
        e->st.lockModify = true;
        pom::note_dirty(e);
        for (const pom::AttrDef* a : c->all)
            if (a->kind == pom::Kind::Logical) {
                pom::Value& v = e->st.image[a->id];
                v.set = true;
                v.i = a->initialLogical ? 1 : 0;
            }
        tag_t t = e->tag;
        pom::undo_action([uid, t]() {
            auto& m = pom::state().byPuid;
            auto i = m.find(uid);
            if (i != m.end() && i->second == t) m.erase(i);
        });
        return e;
    }

    // A new file object: a file in the current volume, then the row's uid.
    int new_file(const Bier::Impl::Row& r, tag_t* out) {
        std::string name = "imported";
        auto it = r.values.find("original_file_name");
        if (it != r.values.end() && it->second.count(-1) && !it->second.at(-1).s.empty()) name = it->second.at(-1).s;
        IxarFile* f = nullptr;
        // The checked copy of its content, when staged in the volume, becomes
        // its file.
        std::string* copy = nullptr;
        if (!r.file.empty() && !x.placed.count(r.file)) {
            auto st = x.staged.find(r.file);
            if (st != x.staged.end() && !st->second.empty()) copy = &st->second;
        }
        if (!pi::create_file_with_copy(4096, name.c_str(), copy, &f).ok()) return last_code();
        if (copy && copy->empty()) {
            std::string path = f->pathName();
            if (path.empty()) return store(IMF_no_file, pi::uid_text(f->tag()));
            x.placed[r.file] = path;
            x.filled.insert(f->tag());
            x.unsyncedDirs.insert(pi::directory_of(path));
        }
        pom::Entry* e = pom::Access::entry(f);
        pom::State& s = pom::state();
        auto old = s.byPuid.find(r.uid);
        if (old != s.byPuid.end()) s.byPuid.erase(old);
        int64_t madePuid = e->puid;
        s.byPuid.erase(madePuid);
        e->puid = r.uid;
        s.byPuid[r.uid] = e->tag;
        tag_t t = e->tag;
        int64_t uid = r.uid;
        pom::undo_action([uid, t]() {
            auto& m = pom::state().byPuid;
            auto i = m.find(uid);
            if (i != m.end() && i->second == t) m.erase(i);
        });
        *out = t;
        return 0;
    }

    // Makes or finds the object of every row.
    int prepare() {
        for (Bier::Impl::Row& r : x.rowsIn) {
            tag_t t = NULLTAG;
            if (int rc = at_site(r.uid, &t)) return store(rc);
            if (t) {
                r.existed = true;
                POMObject* o = nullptr;
                if (!Tag(t).object(&o).ok() || !o) return last_code();
                // The engine's own lock on the row it writes (not the class's
                // locking protocol, which the hooks run themselves).
                if (!o->isLocked()) {
                    if (!o->POMObject::lock(0).ok()) return last_code();
                    x.lockedHere.insert(t);
                }
            } else if (r.cd->name == "IxarFile" || pom::descends(r.cd, pom::find_class("IxarFile"))) {
                if (int rc = new_file(r, &t)) return rc;
                x.lockedHere.insert(t);
            } else {
                t = new_entry(r.cd, r.uid)->tag;
                x.lockedHere.insert(t);
            }
            x.local[r.uid] = t;
            x.rowOfTag[t] = x.byUid[r.uid];
        }
        for (auto& kv : x.externals) {
            if (x.byUid.count(kv.first)) continue;
            tag_t t = NULLTAG;
            if (int rc = resolve_external(kv.first, kv.second, true, &t)) return rc;
            x.local[kv.first] = t;
        }
        return 0;
    }

    tag_t local_of(int64_t uid) {
        auto it = x.local.find(uid);
        if (it != x.local.end()) return it->second;
        tag_t t = NULLTAG;
        at_site(uid, &t);
        return t;
    }
};

ImportRun* current_import = nullptr;

}  // namespace

// The content of a file object from the transfer's file `name`: a new file
// object made on its staged copy has it already; for an existing one the
// copy the check staged in the volume is renamed into place (the directory
// is synced once, before the commit); a copy already taken, or one staged
// elsewhere, is copied in; without a staged copy, the transfer's file is.
static status_t place_file(Bier::Impl& x, IxarFile* file, const std::string& name) {
    if (pi::fault_fails("Bier::placeFile", file->tag())) return status_t::NOT_OK;
    if (x.filled.count(file->tag())) return status_t::OK;
    auto placed = x.placed.find(name);
    if (placed != x.placed.end()) return file->copyIn(placed->second.c_str());
    auto staged = x.staged.find(name);
    if (staged == x.staged.end() || staged->second.empty())
        return file->copyIn((x.dir + "/" + name).c_str());
    std::string target = file->pathName();
    if (target.empty() || pi::directory_of(target) != pi::directory_of(staged->second))
        return file->copyIn(staged->second.c_str());  // the copy goes at the end of the import
    std::string copy;
    copy.swap(staged->second);
    if (pi::install_volume_copy(file, target, copy, false) != 0) return status_t::NOT_OK;
    x.placed[name] = target;
    x.unsyncedDirs.insert(pi::directory_of(target));
    return status_t::OK;
}

status_t Bier::applyRow(tag_t object) {
    if (exporting_ || !current_import) return status_t::OK;
    auto it = impl_->rowOfTag.find(object);
    if (it == impl_->rowOfTag.end()) return status_t::OK;
    const Impl::Row& r = impl_->rowsIn[it->second];
    ImportRun& run = *current_import;
    int code = 0;
    pom::Entry* e = pom::live_entry(object, &code);
    if (!e) return status_t::NOT_OK;
    for (const pom::AttrDef* a : e->cls->all) {
        if (own_column(a->name)) continue;
        bool isFile = pom::descends(e->cls, pom::find_class("IxarFile"));
        if (isFile && local_file_attr(a->name)) continue;
        pom::Value* v = pom::writable(e, a, &code);
        if (!v) return status_t::NOT_OK;
        *v = pom::Value();
        auto vit = r.values.find(a->name);
        if (vit == r.values.end()) {
            if (a->kind == pom::Kind::Logical) {
                v->set = true;
                v->i = a->initialLogical ? 1 : 0;
            }
            continue;
        }
        for (const auto& pv : vit->second) {
            const Impl::Val& in = pv.second;
            switch (a->kind) {
                case pom::Kind::String: v->set = true; v->s = in.s; break;
                case pom::Kind::StringList: v->sl.push_back(in.s); break;
                case pom::Kind::Date: v->set = true; v->d = pom::int_to_date(in.i); break;
                case pom::Kind::Tag:
                    v->i = in.isNull ? 0 : run.local_of(in.i);
                    v->set = v->i != 0;
                    break;
                case pom::Kind::TagList: v->il.push_back(in.isNull ? 0 : run.local_of(in.i)); break;
                case pom::Kind::IntList: v->il.push_back(in.i); break;
                default: v->set = true; v->i = in.i; break;
            }
        }
    }
    // Owners: the same names are the same user and group here; an existing
    // object keeps its own with the keep-owners option.
    if (!(r.existed && option(BIER_OPT_KEEP_OWNERS))) {
        const char* attrs[] = {"owning_user", "owning_group"};
        const char* classes[] = {"POMUser", "POMGroup"};
        const char* keys[] = {"user_name", "name"};
        const std::string* names[] = {&r.owner, &r.group};
        for (int i = 0; i < 2; ++i) {
            const pom::AttrDef* a = pom::find_attr(e->cls, attrs[i]);
            if (!a) continue;
            tag_t who = NULLTAG;
            if (!names[i]->empty()) {
                int c = 0;
                who = pi::find_by_string(classes[i], keys[i], names[i]->c_str(), &c);
                if (c) return status_t::NOT_OK;
                if (!who && run.make_named(classes[i], keys[i], *names[i], &who) != 0) return status_t::NOT_OK;
            }
            pom::Value* v = pom::writable(e, a, &code);
            if (!v) return status_t::NOT_OK;
            v->set = who != NULLTAG;
            v->i = who;
        }
    }
    // The owning site: the sender's, or this site when ownership moves here.
    if (const pom::AttrDef* a = pom::find_attr(e->cls, "owning_site")) {
        tag_t site = NULLTAG;
        if (!transferring() && run.site_tag(r.site, &site) != 0) return status_t::NOT_OK;
        pom::Value* v = pom::writable(e, a, &code);
        if (!v) return status_t::NOT_OK;
        v->set = site != NULLTAG;
        v->i = site;
    }
    // A file's content comes from the transfer (a rollback puts the old back).
    if (!r.file.empty()) {
        POMObject* o = nullptr;
        if (!Tag(object).object(&o).ok() || !o->areYouA("IxarFile")) return status_t::NOT_OK;
        if (!place_file(*impl_, static_cast<IxarFile*>(o), r.file).ok()) return status_t::NOT_OK;
    }
    return status_t::OK;
}

status_t POMObject::import(Bier* transfer) {
    if (pi::fault_fails("POMObject::import", tag())) return status_t::NOT_OK;
    pi::log_call("export", "import " + std::to_string(tag()));
    if (!transfer) return status_t::OK;
    return transfer->applyRow(tag());
}

int BIER_import(const char* dir, unsigned options, int* count, tag_t** objects) {
    if (count) *count = 0;
    if (objects) *objects = nullptr;
    if (int rc = pi::fault_rc("BIER_import")) return rc;
    if (!pom::require_db()) return POM_no_database;
    if (!dir || !*dir) return store(BIER_invalid_argument, "import");
    int localSite = 0;
    if (int rc = POM_ask_local_site(nullptr, &localSite)) return rc;
    // The files are staged in the current volume while they are checked.
    std::string stageDir;
    if (tag_t vol = VM_ask_current_volume()) {
        ErrorStoreProtectMark mark;
        IxarVolume* v = nullptr;
        if (Tag(vol).object<IxarVolume>("IxarVolume", &v).ok() && v && v->directory()) stageDir = v->directory();
    }
    bi::Manifest m;
    std::map<std::string, std::string> staged;
    if (int rc = bi::check_transfer(dir, localSite, &m, stageDir, &staged)) return rc;
    // The import works with the transfer's options and its own.
    Bier b(m.options | options, {POMImc::localTag()});
    b.setImporting();
    ImportRun run{b, *b.impl(), m, localSite};
    run.x.dir = dir;
    run.x.staged.swap(staged);
    // Staged copies no object took go on every way out.
    struct Unstage {
        std::map<std::string, std::string>& staged;
        ~Unstage() {
            for (auto& kv : staged)
                if (!kv.second.empty()) ::unlink(kv.second.c_str());
        }
    } unstage{run.x.staged};
    if (int rc = run.read_objects()) return rc;
    if (int rc = run.check_rows()) return rc;

    // The import writes the sender's objects whoever owns them here (a
    // replica is not the local user's): it runs with the bypass privilege,
    // granted when not held and given back at the end. A failed query or
    // grant leaves the access rule to decide.
    logical held = 0;
    bool granted = false;
    {
        ErrorStoreProtectMark mark;
        granted = loginUser::isByPassPrivilege(&held) == 0 && !held && loginUser::grantByPassPrivilege() == 0;
    }
    struct Revoke {
        bool on;
        ~Revoke() {
            if (!on) return;
            try {
                loginUser::revokeByPassPrivilege();
            } catch (...) {
            }
        }
    } revoke{granted};

    int mp = 0, depth = POM_markpoint_depth();
    if (POM_place_markpoint(&mp) != 0) return last_code();
    ImportRun* outer = current_import;
    current_import = &run;
    struct Restore {
        ImportRun* prev;
        ~Restore() { current_import = prev; }
    } restore{outer};
    auto roll = [&](int rc) {
        POM_roll_to_markpoint(mp, nullptr);
        return rc ? rc : POM_internal_error;
    };
    try {
        if (int rc = run.prepare()) return roll(rc);
        for (const Bier::Impl::Row& r : run.x.rowsIn)
            if (!b.include(run.x.local[r.uid]).ok()) return roll(last_code());
        std::vector<tag_t> touched;
        for (const Bier::Impl::Row& r : run.x.rowsIn) {
            tag_t t = run.x.local[r.uid];
            pom::Entry* e = pom::entry_of(t);
            if (e && e->st.alive && !e->st.deleted && (e->st.isNew || e->st.modified)) touched.push_back(t);
        }
        if (!touched.empty() && POM_save_instances(static_cast<int>(touched.size()), touched.data(), 0) != 0)
            return roll(last_code());
        // The locks the import took are given back (after the saves, so the
        // saved rows are no longer new).
        for (tag_t t : run.x.lockedHere) {
            pom::Entry* e = pom::entry_of(t);
            if (e && e->st.alive && !e->st.deleted)
                if (int rc = pom::release_lock(e)) return roll(rc);
        }
        // The names of the files put in place are on disk before the commit
        // that references them: one sync per directory.
        for (const std::string& d : run.x.unsyncedDirs)
            if (int err = bi::fsync_dir_checked(d)) return roll(store(IMF_io_error, d, std::strerror(err)));
        if (POM_forget_markpoint(mp) != 0) {
            // A refused commit rolls back by itself; a refusal before it did not.
            int rc = last_code();
            if (POM_markpoint_depth() > depth) POM_roll_to_markpoint(mp, nullptr);
            return rc;
        }
    } catch (...) {
        POM_roll_to_markpoint(mp, nullptr);
        throw;
    }
    int n = static_cast<int>(run.x.rowsIn.size());
    if (count) *count = n;
    if (objects && n > 0) {
        *objects = static_cast<tag_t*>(SM_alloc(sizeof(tag_t) * static_cast<size_t>(n)));
        if (*objects)
            for (int i = 0; i < n; ++i) (*objects)[i] = run.x.local[run.x.rowsIn[static_cast<size_t>(i)].uid];
    }
    return 0;
}

// ---- archiving ----

namespace {

// The archive record of an object (NULLTAG when none). 0 or the code.
int archive_record(tag_t object, tag_t* record) {
    *record = NULLTAG;
    std::vector<tag_t> hits;
    if (int rc = pi::objects_with_tag("IxarArchiveRecord", "archived_object", object, &hits)) return rc;
    if (!hits.empty()) *record = hits.front();
    return 0;
}

}  // namespace

status_t POMObject::updateArchivedAttr(Bier*, Collection* archived) {
    if (pi::fault_fails("POMObject::updateArchivedAttr", tag())) return status_t::NOT_OK;
    int code = 0;
    pom::Entry* e = e_ ? pom::live_entry(e_->tag, &code) : nullptr;
    if (!e) return status_t::NOT_OK;
    if (int rc = pom::set_state_flag(e, false, true)) {
        ERROR_store(3, rc);
        return status_t::NOT_OK;
    }
    if (archived) archived->add(new CollectibleTag(tag()));
    return status_t::OK;
}

status_t POMObject::updateArchiveInfo(const char* info, date_s date) {
    if (pi::fault_fails("POMObject::updateArchiveInfo", tag())) return status_t::NOT_OK;
    tag_t r = NULLTAG;
    if (archive_record(tag(), &r)) return status_t::NOT_OK;
    POMObject* o = nullptr;
    if (r) {
        if (!Tag(r).object(&o).ok() || !o->lock(0).ok()) return status_t::NOT_OK;
    } else if (!(o = pi::make_service_object("IxarArchiveRecord"))) {
        return status_t::NOT_OK;
    }
    POMTag of;
    POMString text;
    POMDate when;
    pi::bind_holder(of, "IxarArchiveRecord", "archived_object", o);
    pi::bind_holder(text, "IxarArchiveRecord", "archive_info", o);
    pi::bind_holder(when, "IxarArchiveRecord", "archive_date", o);
    std::string t = info ? std::string(info).substr(0, 240) : std::string();
    if (!of.assign(tag()).ok() || !text.assign(t.c_str()).ok() || !when.assign(date).ok() || !o->save().ok()) {
        if (o->isNew()) o->destroy();
        return status_t::NOT_OK;
    }
    o->unlock();
    return status_t::OK;
}

status_t POMObject::askArchiveInfo(std::string& info, date_s& date) const {
    info.clear();
    date = date_s{};
    tag_t r = NULLTAG;
    if (archive_record(tag(), &r)) return status_t::NOT_OK;
    if (!r) return status_t::OK;
    bool set = false;
    pi::read_string_attr(r, "archive_info", &info, &set);
    POMObject* o = nullptr;
    if (!Tag(r).object(&o).ok()) return status_t::NOT_OK;
    POMDate when;
    pi::bind_holder(when, "IxarArchiveRecord", "archive_date", o);
    date = when.getValue();
    return status_t::OK;
}

status_t POMObject::deleteArchived(Collection* archived) {
    if (pi::fault_fails("POMObject::deleteArchived", tag())) return status_t::NOT_OK;
    pi::log_call("export", "deleteArchived " + std::to_string(tag()) + " " +
                               std::to_string(archived ? archived->count() : 0));
    return status_t::OK;
}
