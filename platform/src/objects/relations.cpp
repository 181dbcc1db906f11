// Relations between objects and the relation types of a new database.

#include "platform/relations.h"

#include "internal/core.h"
#include "internal/objects.h"
#include "internal/platform_objects.h"
#include "persistence/internal.h"
#include "platform/error_store.h"
#include "platform/types_service.h"

#include <algorithm>
#include <cstring>

namespace pi = platform_internal;
namespace pom = pom_internal;

namespace {
const char* kRelation = "IxarRelation";
POMObject* make_relation() { return new IxarRelation; }
}  // namespace

namespace platform_internal {

// The relation types every database holds, made (and saved) when missing.
int relations_database_opened() {
    auto& f = pom::state().factories;
    if (!f.count(kRelation)) f[kRelation] = make_relation;
    static const char* const names[] = {"IXAR_based_on", "IXAR_Rendering", "IXAR_Drawing"};
    for (const char* n : names) {
        if (find_type_quietly(n)) continue;
        IxarType* t = nullptr;
        if (!IxarType::create(n, kRelation, &t).ok()) return last_code_or_internal();
        if (!t->save().ok() || !t->unlock().ok()) {
            int rc = last_code_or_internal();
            t->destroy();
            return rc;
        }
    }
    return 0;
}

}  // namespace platform_internal

IxarRelation::IxarRelation() {
    pi::bind_holder(primary_, kRelation, "primary_object", this);
    pi::bind_holder(secondary_, kRelation, "secondary_object", this);
    pi::bind_holder(relationType_, kRelation, "relation_type", this);
}
IxarRelation::~IxarRelation() = default;
const char* IxarRelation::className() const { return "IxarRelation"; }
int IxarRelation::areYouA(const char* cls) const {
    return (cls && std::strcmp(cls, "IxarRelation") == 0) || POMAppObject::areYouA(cls);
}

status_t IxarRelation::create(tag_t primary, tag_t secondary, tag_t relationType) {
    if (pi::fault_fails("IxarRelation::create")) return status_t::NOT_OK;
    if (!pi::is_instance_of(relationType, "IxarType")) {
        ERROR_store(3, REL_no_relation_type, std::to_string(relationType).c_str());
        return status_t::NOT_OK;
    }
    // A relation to nothing would leave a dangling tag in the database.
    for (tag_t end : {primary, secondary}) {
        int code = 0;
        if (!end || !pom::live_entry(end, &code, false)) {
            ERROR_store(3, REL_invalid_end, std::to_string(end).c_str());
            return status_t::NOT_OK;
        }
    }
    pomDefinition(pi::saved_class(kRelation));
    if (!POMAppObject::create().ok()) return status_t::NOT_OK;
    if (!primary_.assign(primary).ok() || !secondary_.assign(secondary).ok() || !relationType_.assign(relationType).ok()) {
        destroy();
        return status_t::NOT_OK;
    }
    pi::log_call("relations", "create " + std::to_string(tag()) + " " + std::to_string(primary) + " " +
                                  std::to_string(secondary) + " " + std::to_string(relationType));
    return status_t::OK;
}

namespace {
int ask_end(const IxarRelation* r, const char* call, const POMTag& holder, tag_t* out) {
    if (out) *out = NULLTAG;
    if (int rc = pi::fault_rc(call, r->tag())) return rc;
    if (!r->tag()) { ERROR_store(3, POM_not_created); return POM_not_created; }
    if (out) *out = holder.getValue();
    return 0;
}
}  // namespace

int IxarRelation::askPrimary(tag_t* primary) const {
    return ask_end(this, "IxarRelation::askPrimary", primary_, primary);
}
int IxarRelation::askSecondary(tag_t* secondary) const {
    return ask_end(this, "IxarRelation::askSecondary", secondary_, secondary);
}
int IxarRelation::askRelationType(tag_t* type) const {
    return ask_end(this, "IxarRelation::askRelationType", relationType_, type);
}

namespace {
// The relations with those ends and type (NULLTAG: any): the candidates come
// from the most selective end, the cached values decide.
int relations_where(tag_t primary, tag_t secondary, tag_t relationType, TagList& out) {
    out.clear();
    std::vector<tag_t> hits;
    const char* attr = primary ? "primary_object" : "secondary_object";
    if (int rc = pi::objects_with_tag(kRelation, attr, primary ? primary : secondary, &hits)) return rc;
    for (tag_t r : hits) {
        tag_t p = NULLTAG, s = NULLTAG, t = NULLTAG;
        if (!pi::read_tag_attr(r, "primary_object", &p) || !pi::read_tag_attr(r, "secondary_object", &s) ||
            !pi::read_tag_attr(r, "relation_type", &t))
            continue;
        if ((primary && p != primary) || (secondary && s != secondary) || (relationType && t != relationType)) continue;
        out.add(r);
    }
    return 0;
}
}  // namespace

int IxarRelation::findRelations(tag_t primary, tag_t secondary, tag_t relationType, TagList& out) {
    out.clear();
    if (int rc = pi::fault_rc("IxarRelation::findRelations")) return rc;
    return relations_where(primary, secondary, relationType, out);
}

int IxarRelation::listRelations(tag_t primary, tag_t secondary, tag_t relationType, TagList& out) {
    out.clear();
    if (int rc = pi::fault_rc("IxarRelation::listRelations")) return rc;
    return relations_where(primary, secondary, relationType, out);
}

status_t IxarRelation::listPrimaryRelations(tag_t primary, tag_t relationType, TagList& out) {
    out.clear();
    if (pi::fault_fails("IxarRelation::listPrimaryRelations", primary)) return status_t::NOT_OK;
    if (!primary) return status_t::OK;
    return relations_where(primary, NULLTAG, relationType, out) == 0 ? status_t::OK : status_t::NOT_OK;
}

status_t IxarRelation::listSecondaryRelations(tag_t secondary, tag_t relationType, TagList& out) {
    out.clear();
    if (pi::fault_fails("IxarRelation::listSecondaryRelations", secondary)) return status_t::NOT_OK;
    if (!secondary) return status_t::OK;
    return relations_where(NULLTAG, secondary, relationType, out) == 0 ? status_t::OK : status_t::NOT_OK;
}

extern "C" int REL_find_relation_type(const char* name, tag_t* type) {
    if (type) *type = NULLTAG;
    if (int rc = pi::fault_rc("REL_find_relation_type")) return rc;
    if (!pom::require_db()) return POM_no_database;
    tag_t t = name ? pi::find_type_quietly(name) : NULLTAG;
    std::string cls;
    bool set = false;
    if (t && pi::read_string_attr(t, "type_class", &cls, &set) && cls == kRelation && type) *type = t;
    return 0;
}
