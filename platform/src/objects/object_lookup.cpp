// Lookups shared by the object services: the objects whose reference
// attribute names a given object, the definition of a service's class, and
// the making of a service object.

#include "internal/core.h"
#include "internal/objects.h"
#include "internal/platform_objects.h"
#include "persistence/internal.h"
#include "platform/error_store.h"

#include <memory>
#include <set>

namespace pi = platform_internal;
namespace pom = pom_internal;

namespace platform_internal {

int objects_with_tag(const char* cls, const char* attr, tag_t target, std::vector<tag_t>* out) {
    out->clear();
    if (!pom::require_db()) return POM_no_database;
    pom::ClassData* c = pom::find_class(cls);
    if (!c || !c->saved) { ERROR_store(3, POM_unknown_class, cls); return POM_unknown_class; }
    const pom::AttrDef* a = pom::find_attr(c, attr);
    if (!a || a->kind != pom::Kind::Tag) { ERROR_store(3, POM_unknown_attribute, attr); return POM_unknown_attribute; }
    std::set<tag_t> candidates;
    std::string sql = "SELECT puid FROM " + pom::quote_ident(a->owner->table);
    pom::Entry* te = target ? pom::entry_of(target) : nullptr;
    if (target && !te) return 0;  // a tag never handed out is named by nothing
    if (target) sql += " WHERE " + pom::quote_ident(a->column) + " = ?";
    sqlite3_stmt* q = pom::stmt(sql);
    if (!q) return POM_database_error;
    if (target) sqlite3_bind_int64(q, 1, te->puid);
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) candidates.insert(pom::tag_for_puid(sqlite3_column_int64(q, 0)));
    sqlite3_reset(q);
    if (rc != SQLITE_DONE) return pom::db_error("lookup");
    // The cached values decide: a changed object may name the target only in
    // the cache, or no longer name it there.
    for (pom::Entry* e : pom::dirty_entries())
        if (e->cls && pom::descends(e->cls, c)) candidates.insert(e->tag);
    for (tag_t t : candidates) {
        pom::Entry* e = pom::entry_of(t);
        if (!e || e->st.deleted || !is_instance_of(t, cls)) continue;
        tag_t v = NULLTAG;
        if (!read_tag_attr(t, attr, &v) || (target && v != target)) continue;
        out->push_back(t);
    }
    return 0;
}

int define_service_class(const char* cls, const char* parent, const std::vector<ServiceAttr>& attrs) {
    if (classDefined(cls)) return 0;
    // A class left under definition by an open that did not finish is handed
    // back by definePOMClass, each attribute already defined as well.
    POMClass* c = definePOMClass(cls, parent, 0, "POM");
    if (!c) return last_code_or_internal();
    for (const ServiceAttr& a : attrs) {
        POMAttribute* d = nullptr;
        switch (a.kind) {
            case 1: d = definePOMString(a.name, c, a.maxLen, 0); break;
            case 2: d = definePOMInteger(a.name, c, 0); break;
            case 3: d = definePOMDate(a.name, c, 0); break;
            default: d = definePOMTag(a.name, c, POM_untyped_reference, 0, 0); break;
        }
        if (!d) return last_code_or_internal();
    }
    if (!savePOMClass(c).ok()) return last_code_or_internal();
    return 0;
}

POMObject* make_service_object(const char* cls) {
    auto& f = pom::state().factories;
    auto it = f.find(cls);
    // Owned here until create() hands it to the cache (also when it throws).
    std::unique_ptr<POMObject> o(it != f.end() ? it->second() : new POMObject);
    if (!o) { ERROR_store(3, POM_internal_error, "out of memory"); return nullptr; }
    o->pomDefinition(saved_class(cls));
    if (!o->create().ok()) return nullptr;
    return o.release();
}

}  // namespace platform_internal
