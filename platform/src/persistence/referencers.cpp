// Referencer queries: who refers to an object, the count without export
// records, and the where-referenced report. They see the same referencers
// that make a delete refuse: saved back pointers and this process's new or
// changed cached objects whose unsaved values refer to the object.

#include "internal.h"

#include "internal/core.h"
#include "internal/objects.h"
#include "platform/error_store.h"
#include "platform/pom_object.h"

#include <set>

namespace pi = platform_internal;

namespace pom_internal {
namespace {

// Looks only at the values held in memory, so unsaved changes count. A class-less entry refers to
// nothing, and a reference attribute with no value in the image is skipped.
bool refers_to(const Entry* x, tag_t t) {
    if (!x->cls) return false;
    for (const AttrDef* a : x->cls->all) {
        if (!is_ref(a->kind)) continue;
        auto it = x->st.image.find(a->id);
        if (it == x->st.image.end()) continue;
        const Value& v = it->second;
        // A single tag counts only while its set flag is on; list elements are compared without
        // that flag.
        if (a->kind == Kind::Tag && v.set && v.i == static_cast<int64_t>(t)) return true;
        for (int64_t el : v.il)
            if (el == static_cast<int64_t>(t)) return true;
    }
    return false;
}

// 0 and the referencers' tags, or the code (stored).
int referencers(tag_t t, std::set<tag_t>* out) {
    if (!require_db()) return POM_no_database;
    int code = 0;
    Entry* e = live_entry(t, &code);
    if (!e) return code;
    std::set<int64_t> from;
    sqlite3_stmt* q = stmt("SELECT DISTINCT from_uid FROM POM_BACKPOINTER WHERE to_uid = ? AND from_uid <> ?");
    if (!q) return POM_database_error;
    sqlite3_bind_int64(q, 1, e->puid);
    sqlite3_bind_int64(q, 2, e->puid);
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) from.insert(sqlite3_column_int64(q, 0));
    sqlite3_reset(q);
    if (rc != SQLITE_DONE) return db_error("where referenced");
    // Only new and modified entries can refer to it without a back pointer.
    for (Entry* x : dirty_entries())
        if (x != e && refers_to(x, e->tag)) from.insert(x->puid);
    for (int64_t p : from) out->insert(tag_for_puid(p));
    return 0;
}

}  // namespace
}  // namespace pom_internal

namespace pom = pom_internal;

status_t POMObject::pomWhereReferenced(tag_t tag, TagList& out) {
    out.clear();
    if (pi::fault_fails("POMObject::pomWhereReferenced", tag)) return status_t::NOT_OK;
    std::set<tag_t> refs;
    if (pom::referencers(tag, &refs)) return status_t::NOT_OK;
    for (tag_t r : refs) out.add(r);
    return status_t::OK;
}

// A null n is accepted, and a failed call leaves *n at 0. With three referencers, one of them an
// IxarExportRecord, the answer is 2.
status_t POMObject::noOfReferencersIgnoringIXRs(tag_t tag, int* n) {
    if (n) *n = 0;
    if (pi::fault_fails("POMObject::noOfReferencersIgnoringIXRs", tag)) return status_t::NOT_OK;
    std::set<tag_t> refs;
    if (pom::referencers(tag, &refs)) return status_t::NOT_OK;
    int count = 0;
    for (tag_t r : refs)
        if (!pi::is_instance_of(r, "IxarExportRecord")) ++count;
    if (n) *n = count;
    return status_t::OK;
}

status_t POMObject::whereReferencedToError() const {
    if (pi::fault_fails("POMObject::whereReferencedToError", tag())) return status_t::NOT_OK;
    std::set<tag_t> refs;
    if (pom::referencers(tag(), &refs)) return status_t::NOT_OK;
    const int shown = 20;
    int i = 0;
    for (tag_t r : refs) {
        // The test sees the index before the increment, so entries 0 to 19 are reported and the
        // 21st ends the loop.
        if (i++ == shown) break;
        std::string name;
        bool set = false;
        pi::read_string_attr(r, "object_name", &name, &set);
        pom::Entry* x = pom::entry_of(r);
        std::string uid = x ? std::to_string(x->puid) : std::string();
        ERROR_store(1, POM_where_referenced, uid.c_str(), pi::class_name_of(r).c_str(), name.c_str());
    }
    // With 23 referencers this adds one closing entry carrying "3"; with exactly 20 it adds none.
    // The comparison also keeps the unsigned subtraction from wrapping.
    if (static_cast<int>(refs.size()) > shown)
        ERROR_store(1, POM_where_referenced, std::to_string(refs.size() - shown).c_str());
    return status_t::OK;
}
