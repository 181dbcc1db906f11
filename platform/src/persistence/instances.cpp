// The flat calls on instances: bulk save, load, refresh, delete, the state
// questions, extents, attribute access by identifier and owners.

#include "persistence/internal.h"

#include "internal/core.h"
#include "platform/error_store.h"
#include "platform/memory.h"

#include <cstring>

using namespace pom_internal;

namespace {

// Serves calls on lists of instances by turning tags into cache entries and working on their
// cached images. Attribute changes go through writable() and stay in the cache until
// POM_save_instances writes them in one transaction. The helpers at the top check arguments, find
// the attribute and take locks, and the exported calls combine them. Results are 0 or an error
// code, and list calls stop at the first failure unless noted.
int bad_arg() {
    ERROR_store(3, POM_invalid_argument);
    return POM_invalid_argument;
}

// The live entries of a tag list, or the first code (stored).
int entries_of(int n, const tag_t* tags, std::vector<Entry*>& out) {
    // A count of 0 with a null array is accepted and gives an empty list; a negative count is not.
    if (n < 0 || (n > 0 && !tags)) return bad_arg();
    if (!require_db()) return POM_no_database;
    out.clear();
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        int code = 0;
        // One dead or unknown tag fails the whole list, so callers that resolve the list first
        // have changed nothing by then.
        Entry* e = live_entry(tags[i], &code);
        if (!e) return code;
        out.push_back(e);
    }
    return 0;
}

// Copies the tags into an SM_alloc array that the caller frees. An empty list is a success with
// count 0 and a null array.
int tags_out(const std::vector<tag_t>& v, int* n, tag_t** tags) {
    if (n) *n = 0;
    if (tags) *tags = nullptr;
    if (v.empty()) return 0;
    tag_t* arr = static_cast<tag_t*>(SM_alloc(v.size() * sizeof(tag_t)));
    if (!arr) return ERROR_store_ask_last_ifail();
    std::memcpy(arr, v.data(), v.size() * sizeof(tag_t));
    if (n) *n = static_cast<int>(v.size());
    if (tags) *tags = arr;
    else SM_free(arr);
    return 0;
}

// The attribute of an instance, with the instance's image in the cache.
int attr_of(tag_t tag, int attrId, Entry** e, const AttrDef** a) {
    int code = 0;
    *e = live_entry(tag, &code);
    if (!*e) return code;
    *a = attr_by_id(attrId);
    // The image is brought in before the class test below, which reads the entry's cls.
    if (int rc = ensure_image(*e)) { ERROR_store(3, rc); return rc; }
    // The attribute must be declared on the instance's class or an ancestor, so an id that is
    // valid for another class is reported as unknown here.
    if (!*a || !(*e)->cls || !descends((*e)->cls, (*a)->owner)) {
        ERROR_store(3, POM_unknown_attribute, std::to_string(attrId).c_str());
        return POM_unknown_attribute;
    }
    return 0;
}

// Returns a reference, in the usual case into the entry's image, so do not hold on to it across a
// change of that attribute.
const Value& value_of(Entry* e, const AttrDef* a) {
    auto it = e->st.image.find(a->id);
    return it == e->st.image.end() ? unset_value() : it->second;
}

int wrong_kind() {
    ERROR_store(3, POM_wrong_attribute_kind);
    return POM_wrong_attribute_kind;
}

// Shared by the attribute setters: assign gets the attribute and its writable value and returns 0
// or a code. Kinds must be equal, so the int setter refuses a logical. Objects handled before a
// failure keep their new value in the cache.
template <class F>
int set_attr(int n, const tag_t* tags, int attrId, Kind kind, F assign) {
    std::vector<Entry*> es;
    if (int rc = entries_of(n, tags, es)) return rc;
    for (Entry* e : es) {
        const AttrDef* a = nullptr;
        Entry* x = nullptr;
        if (int rc = attr_of(e->tag, attrId, &x, &a)) return rc;
        if (a->kind != kind) return wrong_kind();
        int code = 0;
        // Null means the object may not be changed now, with the reason in code.
        Value* v = writable(e, a, &code);
        if (!v) return code;
        if (int rc = assign(a, *v)) return rc;
    }
    return 0;
}

// All or nothing: when one object cannot be locked, the locks this call
// took are given back (the stored code stays the refusal's).
int take_all_locks(const std::vector<Entry*>& es, bool rereads = false) {
    std::vector<Entry*> taken;
    for (Entry* e : es) {
        // Locks held before the call must survive its failure. If A was already locked, B is
        // locked here and C is refused, then B alone is released.
        bool had = e->st.isNew || e->st.lockModify;
        if (int rc = take_lock(e, false, rereads)) {
            for (Entry* t : taken) release_lock(t);
            return rc;
        }
        if (!had) taken.push_back(e);
    }
    return 0;
}

}  // namespace

extern "C" {

// Writes the objects in one transaction and commits. 0 or the code.
static int save_in_one_transaction(const std::vector<Entry*>& es) {
    // Refusals that need no transaction are found first, for all objects, before the database is
    // touched.
    for (Entry* e : es)
        if (int rc = write_refusal(e)) return rc;
    // The writes count once commit() succeeds; the early returns below leave without reaching it.
    Txn t;
    if (!t.ok()) return POM_database_error;
    // The lock checks ask the kernel (or nothing, for objects this process
    // has locked), inside the write transaction.
    for (Entry* e : es)
        if (int rc = lock_refusal(e)) return rc;
    // The write results are set aside until the commit. after_write runs in a second loop, so a
    // failed write or commit leaves no entry treated as saved.
    std::vector<int64_t> lmds(es.size());
    for (size_t i = 0; i < es.size(); ++i)
        if (int rc = write_entry(es[i], &lmds[i])) return rc;
    if (int rc = t.commit()) return rc;
    for (size_t i = 0; i < es.size(); ++i) after_write(es[i], lmds[i]);
    return 0;
}

int POM_save_instances(int n, const tag_t* tags, int unload) {
    // The fault check runs before the arguments are validated, so it must guard tags[0] itself.
    if (int rc = platform_internal::fault_rc("POM_save_instances", n > 0 && tags ? tags[0] : 0)) return rc;
    std::vector<Entry*> es;
    if (int rc = entries_of(n, tags, es)) return rc;
    std::string list;
    for (Entry* e : es) {
        if (!list.empty()) list += " ";
        list += std::to_string(e->tag);
        // Images have to be in the cache before the save, and loading them here keeps those reads
        // out of the write transaction.
        if (int rc = ensure_image(e)) { ERROR_store(3, rc); return rc; }
    }
    platform_internal::log_call("save", list);
    int rc = save_in_one_transaction(es);
    // A first save that failed gives back the creators' locks it took.
    settle_locks();
    if (rc) return rc;
    // The save is already committed at this point, so the call returns 0 whatever the unload
    // answers.
    if (unload) POM_unload_instances(n, tags);
    return 0;
}

int POM_load_instances(int n, const tag_t* tags, int classId, int lock) {
    if (int rc = platform_internal::fault_rc("POM_load_instances", n > 0 && tags ? tags[0] : 0)) return rc;
    std::vector<Entry*> es;
    if (int rc = entries_of(n, tags, es)) return rc;
    // Class id 0 means that instances of every class are accepted.
    ClassData* c = classId ? class_by_id(classId) : nullptr;
    if (classId && !c) { ERROR_store(3, POM_unknown_class); return POM_unknown_class; }
    for (Entry* e : es) {
        if (int rc = ensure_image(e)) { ERROR_store(3, rc); return rc; }
        if (c && !descends(e->cls, c)) { ERROR_store(3, POM_wrong_class); return POM_wrong_class; }
    }
    // Locks come last, after all images are loaded and all classes checked, so a wrong class
    // leaves no new lock behind.
    return lock ? take_all_locks(es) : 0;
}

int POM_unload_instances(int n, const tag_t* tags) {
    if (int rc = platform_internal::fault_rc("POM_unload_instances", n > 0 && tags ? tags[0] : 0)) return rc;
    std::vector<Entry*> es;
    if (int rc = entries_of(n, tags, es)) return rc;
    // Objects before the failing one stay unloaded.
    for (Entry* e : es)
        if (!Tag(e->tag).unload().ok()) return ERROR_store_ask_last_ifail();
    return 0;
}

int POM_delete_instances(int n, const tag_t* tags) {
    if (int rc = platform_internal::fault_rc("POM_delete_instances", n > 0 && tags ? tags[0] : 0)) return rc;
    if (n < 0 || (n > 0 && !tags)) return bad_arg();
    // destroy() is called tag by tag without resolving the list first, so objects ahead of a bad
    // tag are already destroyed when the code comes back.
    for (int i = 0; i < n; ++i)
        if (int rc = Tag(tags[i]).destroy()) return rc;
    return 0;
}

// Rereads the images of saved objects. With a lock mode all objects are locked first; without one
// their locks are given back. classId reaches the log only and does not limit the call.
int POM_refresh_instances(int n, const tag_t* tags, int classId, int lockMode) {
    if (int rc = platform_internal::fault_rc("POM_refresh_instances", n > 0 && tags ? tags[0] : 0)) return rc;
    platform_internal::log_call("pom", "refresh_instances class " + std::to_string(classId) + " lock " +
                                           std::to_string(lockMode));
    std::vector<Entry*> es;
    if (int rc = entries_of(n, tags, es)) return rc;
    if (lockMode)
        if (int rc = take_all_locks(es, true)) return rc;
    for (Entry* e : es) {
        // A new object has no saved row to reread, and its lock is left alone too.
        if (e->st.isNew) continue;
        if (int rc = refresh_image(e)) { ERROR_store(3, rc); return rc; }
        // An object never built in this process gets its C++ object now, so
        // that Tag::objectJustLoaded hands out what the refresh brought in.
        if (!e->obj)
            if (int rc = build_object(e, true)) return rc;
        if (!lockMode)
            if (int rc = release_lock(e)) return rc;
        // After the loop this names the last saved object of the list.
        state().lastLoaded = e->tag;
    }
    return 0;
}

int POM_refresh_instances_any_class(int n, const tag_t* tags, int lockMode) {
    return POM_refresh_instances(n, tags, 0, lockMode);
}

// Answers from the current state and does not try to take a lock: 1 for a new object or one locked
// for change here.
int POM_modifiable(tag_t tag, logical* answer) {
    if (answer) *answer = 0;
    if (int rc = platform_internal::fault_rc("POM_modifiable", tag)) return rc;
    int code = 0;
    Entry* e = live_entry(tag, &code);
    if (!e) return code;
    if (answer) *answer = (e->st.isNew || e->st.lockModify) ? 1 : 0;
    return 0;
}

int POM_is_newly_created(tag_t tag, logical* answer) {
    if (answer) *answer = 0;
    if (int rc = platform_internal::fault_rc("POM_is_newly_created", tag)) return rc;
    int code = 0;
    Entry* e = live_entry(tag, &code);
    if (!e) return code;
    if (answer) *answer = e->st.isNew ? 1 : 0;
    return 0;
}

int POM_is_loaded(tag_t tag, logical* answer) {
    if (answer) *answer = 0;
    if (int rc = platform_internal::fault_rc("POM_is_loaded", tag)) return rc;
    if (!require_db()) return POM_no_database;
    Entry* e = entry_of(tag);
    // Uses the plain entry lookup, so an unknown or deleted tag answers 0 and is not an error.
    // Either a cached image or a built C++ object counts as loaded.
    if (answer) *answer = (e && e->st.alive && !e->st.deleted && (e->st.imageLoaded || e->obj)) ? 1 : 0;
    return 0;
}

// The code of a call that answered NOT_OK: the last stored one, or 26003
// (stored) when it stored none, so that a failure never reads as 0.
static int failed_code() {
    int code = ERROR_store_ask_last_ifail();
    if (code) return code;
    ERROR_store(3, POM_internal_error);
    return POM_internal_error;
}

// Takes a class id, while extent() wants the name, so the id is translated first and an unknown id
// is an error of its own.
int POM_instances_of_class(int classId, int* n, tag_t** tags) {
    if (n) *n = 0;
    if (tags) *tags = nullptr;
    if (int rc = platform_internal::fault_rc("POM_instances_of_class")) return rc;
    if (!require_db()) return POM_no_database;
    ClassData* c = class_by_id(classId);
    if (!c) { ERROR_store(3, POM_unknown_class); return POM_unknown_class; }
    TagList l;
    if (!POMObject::extent(c->name.c_str(), l).ok()) return failed_code();
    return tags_out(l.tags(), n, tags);
}

int POM_load_class_extent(const char* cls, int* n, tag_t** tags, int) {
    if (n) *n = 0;
    if (tags) *tags = nullptr;
    if (int rc = platform_internal::fault_rc("POM_load_class_extent")) return rc;
    // One read transaction for the whole load, and the images read a class
    // at a time; each object's own load hook still runs, one by one.
    ReadTxn reads;
    TagList l;
    if (!POMObject::extent(cls, l).ok()) return failed_code();
    std::vector<Entry*> entries;
    for (tag_t t : l.tags())
        if (Entry* e = entry_of(t)) entries.push_back(e);
    // Has to come before the loop below, so that each object finds its image already cached. Tags
    // without an entry are not preloaded but still go through the loop.
    if (int rc = preload_images(find_class(cls), entries)) return rc;
    for (tag_t t : l.tags()) {
        // The pointer is not used; asking for the object is what builds it and runs its hook.
        POMObject* o = nullptr;
        if (!Tag(t).object(&o).ok()) return ERROR_store_ask_last_ifail();
    }
    return tags_out(l.tags(), n, tags);
}

// Tells null from empty: an unset value gives isNull 1, isEmpty 1 and no text, while a stored
// empty text gives 0, 1 and an empty copy. The copy belongs to the caller.
int POM_ask_attr_string(tag_t tag, int attrId, char** value, logical* isNull, logical* isEmpty) {
    if (value) *value = nullptr;
    if (int rc = platform_internal::fault_rc("POM_ask_attr_string", tag)) return rc;
    Entry* e = nullptr;
    const AttrDef* a = nullptr;
    if (int rc = attr_of(tag, attrId, &e, &a)) return rc;
    if (a->kind != Kind::String) return wrong_kind();
    const Value& v = value_of(e, a);
    if (isNull) *isNull = v.set ? 0 : 1;
    if (isEmpty) *isEmpty = (!v.set || v.s.empty()) ? 1 : 0;
    if (value && v.set) *value = SM_string_copy(v.s.c_str());
    return 0;
}

int POM_set_attr_string(int n, const tag_t* tags, int attrId, const char* value) {
    if (int rc = platform_internal::fault_rc("POM_set_attr_string", n > 0 && tags ? tags[0] : 0)) return rc;
    return set_attr(n, tags, attrId, Kind::String, [value](const AttrDef* a, Value& v) {
        // A maxLen of 0 or less means no limit. The length is counted in bytes: with maxLen 32, 32
        // bytes pass and 33 are refused.
        if (value && a->maxLen > 0 && std::strlen(value) > static_cast<size_t>(a->maxLen)) {
            ERROR_store(3, POM_value_too_long, a->name.c_str());
            return POM_value_too_long;
        }
        // A null pointer unsets the attribute; the old text is cleared as well, so none of it is
        // left behind the flag.
        v.set = value != nullptr;
        v.s = value ? value : "";
        return 0;
    });
}

int POM_ask_attr_int(tag_t tag, int attrId, int* value, logical* isNull, logical* isEmpty) {
    if (value) *value = 0;
    if (int rc = platform_internal::fault_rc("POM_ask_attr_int", tag)) return rc;
    Entry* e = nullptr;
    const AttrDef* a = nullptr;
    if (int rc = attr_of(tag, attrId, &e, &a)) return rc;
    if (a->kind != Kind::Int && a->kind != Kind::Logical) return wrong_kind();
    const Value& v = value_of(e, a);
    if (isNull) *isNull = v.set ? 0 : 1;
    if (isEmpty) *isEmpty = v.set ? 0 : 1;
    // An unset attribute yields POM_unset_int; the 0 written at the top is what remains after a
    // failure. Logical attributes can be read here as well.
    if (value) *value = v.set ? static_cast<int>(v.i) : POM_unset_int;
    return 0;
}

int POM_set_attr_int(int n, const tag_t* tags, int attrId, int value) {
    if (int rc = platform_internal::fault_rc("POM_set_attr_int", n > 0 && tags ? tags[0] : 0)) return rc;
    return set_attr(n, tags, attrId, Kind::Int, [value](const AttrDef*, Value& v) {
        // There is no way to unset an integer through this call.
        v.set = true;
        v.i = value;
        return 0;
    });
}

int POM_ask_attr_tag(tag_t tag, int attrId, tag_t* value, logical* isNull, logical* isEmpty) {
    if (value) *value = NULLTAG;
    if (int rc = platform_internal::fault_rc("POM_ask_attr_tag", tag)) return rc;
    Entry* e = nullptr;
    const AttrDef* a = nullptr;
    if (int rc = attr_of(tag, attrId, &e, &a)) return rc;
    if (a->kind != Kind::Tag) return wrong_kind();
    const Value& v = value_of(e, a);
    // A stored 0 counts as unset, the same rule the enquiries use for new objects.
    bool set = v.set && v.i != 0;
    if (isNull) *isNull = set ? 0 : 1;
    if (isEmpty) *isEmpty = set ? 0 : 1;
    if (value) *value = set ? static_cast<tag_t>(v.i) : NULLTAG;
    return 0;
}

int POM_set_attr_tag(int n, const tag_t* tags, int attrId, tag_t value) {
    if (int rc = platform_internal::fault_rc("POM_set_attr_tag", n > 0 && tags ? tags[0] : 0)) return rc;
    return set_attr(n, tags, attrId, Kind::Tag, [value](const AttrDef*, Value& v) {
        // Setting NULLTAG unsets the reference.
        v.set = value != NULLTAG;
        v.i = value;
        return 0;
    });
}

int POM_remove_from_attr(int n, const tag_t* tags, int attrId, int start, int count) {
    if (int rc = platform_internal::fault_rc("POM_remove_from_attr", n > 0 && tags ? tags[0] : 0)) return rc;
    // Nothing to remove is a success, even before the tags are looked at.
    if (count <= 0) return 0;
    std::vector<Entry*> es;
    if (int rc = entries_of(n, tags, es)) return rc;
    for (Entry* e : es) {
        Entry* x = nullptr;
        const AttrDef* a = nullptr;
        if (int rc = attr_of(e->tag, attrId, &x, &a)) return rc;
        if (!is_list(a->kind)) return wrong_kind();
        const Value& cur = value_of(e, a);
        size_t len = a->kind == Kind::StringList ? cur.sl.size() : cur.il.size();
        // With 5 elements, start 3 and count 2 reach exactly 5 and pass; count 3 reaches 6 and is
        // refused. The sign is tested before the cast, and adding as size_t avoids int overflow.
        if (start < 0 || static_cast<size_t>(start) + static_cast<size_t>(count) > len) {
            ERROR_store(3, POM_index_out_of_range);
            return POM_index_out_of_range;
        }
        int code = 0;
        // Asked for after the range check, so a bad range requests no write access to this object.
        // Objects earlier in the list have already lost their elements in the cache.
        Value* v = writable(e, a, &code);
        if (!v) return code;
        if (a->kind == Kind::StringList) v->sl.erase(v->sl.begin() + start, v->sl.begin() + start + count);
        else v->il.erase(v->il.begin() + start, v->il.begin() + start + count);
    }
    return 0;
}

int POM_class_of_instance(tag_t tag, int* classId) {
    if (classId) *classId = 0;
    if (int rc = platform_internal::fault_rc("POM_class_of_instance", tag)) return rc;
    int code = 0;
    Entry* e = live_entry(tag, &code);
    if (!e) return code;
    // Loads the image first because cls is read right after it.
    if (int rc = ensure_image(e)) { ERROR_store(3, rc); return rc; }
    if (classId) *classId = e->cls->id;
    return 0;
}

// Gives the uid as decimal text, which POM_string_to_tag reads back. NULLTAG becomes "0" and a tag
// without an entry an empty text; the caller frees the copy.
char* POM_tag_to_string(tag_t tag) {
    if (tag == NULLTAG) return SM_string_copy("0");
    Entry* e = entry_of(tag);
    return SM_string_copy(e ? std::to_string(e->puid).c_str() : "");
}

int POM_string_to_tag(const char* uid, tag_t* tag) {
    if (tag) *tag = NULLTAG;
    if (int rc = platform_internal::fault_rc("POM_string_to_tag")) return rc;
    if (!uid) return bad_arg();
    if (!require_db()) return POM_no_database;
    char* end = nullptr;
    long long v = std::strtoll(uid, &end, 10);
    // Text that is not a plain positive number is not an error: "12x", "-5" and "0" all return 0
    // with NULLTAG. So test the tag, not just the code.
    if (end == uid || *end || v <= 0) return 0;
    if (tag) *tag = tag_for_puid(v);
    return 0;
}

int POM_ask_owner(tag_t tag, tag_t* owner, tag_t* group) {
    if (owner) *owner = NULLTAG;
    if (group) *group = NULLTAG;
    if (int rc = platform_internal::fault_rc("POM_ask_owner", tag)) return rc;
    int uid = 0, gid = 0;
    // Ownership is two ordinary tag attributes declared on POM_application_object. For an instance
    // of a class outside it, the attribute check reports an unknown attribute.
    if (int rc = POM_attr_id_of_attr("owning_user", "POM_application_object", &uid)) return rc;
    if (int rc = POM_attr_id_of_attr("owning_group", "POM_application_object", &gid)) return rc;
    if (int rc = POM_ask_attr_tag(tag, uid, owner, nullptr, nullptr)) return rc;
    return POM_ask_attr_tag(tag, gid, group, nullptr, nullptr);
}

int POM_set_owners(int n, const tag_t* tags, tag_t owner, tag_t group) {
    if (int rc = platform_internal::fault_rc("POM_set_owners", n > 0 && tags ? tags[0] : 0)) return rc;
    int uid = 0, gid = 0;
    if (int rc = POM_attr_id_of_attr("owning_user", "POM_application_object", &uid)) return rc;
    if (int rc = POM_attr_id_of_attr("owning_group", "POM_application_object", &gid)) return rc;
    // The owner is set on all objects before the group, so a failure in the second call leaves the
    // owners changed in the cache. Nothing reaches the database until a save.
    if (int rc = POM_set_attr_tag(n, tags, uid, owner)) return rc;
    return POM_set_attr_tag(n, tags, gid, group);
}

// Both archive calls do the same work here and differ just in the name passed to the fault check.
static int archive_null(tag_t tag, const char* call) {
    if (int rc = platform_internal::fault_rc(call, tag)) return rc;
    int code = 0;
    Entry* e = live_entry(tag, &code);
    if (!e) return code;
    if (int rc = set_state_flag(e, false, false)) { ERROR_store(3, rc); return rc; }
    return 0;
}

int POM_set_archive_date_null(tag_t tag) { return archive_null(tag, "POM_set_archive_date_null"); }
int POM_set_archive_info_null(tag_t tag) { return archive_null(tag, "POM_set_archive_info_null"); }

}  // extern "C"
