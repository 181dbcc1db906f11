// Test controls of the open handlers, the CAD-manager server, the process
// kind and the item model.

#include "platform/testing_hookup.h"

#include "internal/platform_objects.h"
#include "platform/cad_manager.h"
#include "platform/folders.h"
#include "platform/items.h"
#include "platform/relations.h"
#include "platform/types_service.h"

namespace pt {

int register_open_handler(tag_t type, tag_t tool, DmiOpenHandler::Action action, void* userData) {
    return DmiOpenHandler::registerHandler(type, tool, action, userData);
}

void set_process_kind(bool kxManager, bool apiServer) { EIMProcess::setProcessKind(kxManager, apiServer); }
void set_auto_login(bool on) { EIMProcess::setAutoLogin(on); }

namespace {
// Makes, names and saves a workspace object of `cls` built as T; `fill`
// sets its own values first. NULLTAG on failure.
template <class T, class Fill>
tag_t make_saved(const char* cls, const char* name, Fill fill) {
    POMClass* def = nullptr;
    if (!POMObject::restorePomDefinition(cls, &def).ok()) return NULLTAG;
    T* o = new T;
    o->pomDefinition(def);
    // A failed create() is undone with a plain delete, whereas every failure after it goes through
    // destroy().
    if (!o->create().ok()) {
        delete o;
        return NULLTAG;
    }
    // The chain stops at the first failure, so its order matters: the name is set, then `fill`
    // adds its values, and only then does save() write them. unlock() comes last, so a returned
    // tag names an object that is both saved and unlocked.
    if (!o->initialize(name, nullptr).ok() || !fill(o) || !o->save().ok() || !o->unlock().ok()) {
        o->destroy();
        return NULLTAG;
    }
    return o->tag();
}
}  // namespace

CadServer cad_server() {
    CadServer s{false, false, std::string(), NULLTAG};
    platform_internal::cad_server_state(&s.connected, &s.loggedIn, &s.serverId);
    // The result is not checked, so `rule` starts as NULLTAG to have a defined value if the call
    // writes nothing.
    PDI_ask_config_rule(&s.rule);
    return s;
}

ItemAndRevision make_item(const char* itemId, const char* revisionId, const char* name) {
    ItemAndRevision out{NULLTAG, NULLTAG};
    out.item = make_saved<Item>("Item", name ? name : itemId, [&](Item* i) { return i->id(itemId).ok(); });
    // Without an item there is nothing to link, so both tags are NULLTAG. If only the revision
    // fails, the saved item is still returned, so check both fields.
    if (!out.item) return out;
    out.revision = make_saved<ItemRevision>("ItemRevision", name ? name : itemId, [&](ItemRevision* r) {
        return r->revId(revisionId).ok() && r->item(out.item).ok();
    });
    return out;
}

tag_t relate(tag_t primary, tag_t secondary, const char* relationType) {
    tag_t type = NULLTAG;
    // A non-zero code is a failure, while zero with `type` still NULLTAG means the name is unknown
    // and the type is made below.
    if (REL_find_relation_type(relationType, &type) != 0) return NULLTAG;
    if (!type) {
        IxarType* t = nullptr;
        if (!IxarType::create(relationType, "IxarRelation", &t).ok() || !t->save().ok() || !t->unlock().ok())
            return NULLTAG;
        type = t->tag();
    }
    IxarRelation* r = new IxarRelation;
    if (!r->create(primary, secondary, type).ok()) {
        delete r;
        return NULLTAG;
    }
    if (!r->save().ok() || !r->unlock().ok()) return NULLTAG;
    return r->tag();
}

tag_t make_revision_rule(const char* name) {
    // `fill` has nothing to set here, but it must return true, since false would make make_saved
    // destroy the object.
    return make_saved<WorkspaceObject>("RevisionRule", name, [](WorkspaceObject*) { return true; });
}

tag_t make_folder(const char* name) {
    return make_saved<Folder>("Folder", name, [](Folder*) { return true; });
}

}  // namespace pt
