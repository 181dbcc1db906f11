// The operations of Dataset that belong to the families of saving,
// refreshing and locking, deletion, exchange, copying, status changes,
// ownership, descriptions and named references. Until each family brings its
// own work, an override answers as the workspace object does, and an
// operation that the class introduces stores 26003 with its name and fails.
//
// The plain save writes the dataset and, first, a new or changed anchor of
// its chain, so that a new dataset and its new anchor are saved together.
#include "ae/dataset.h"

#include "ae/revisionanchor.h"
#include "frame/class_startup.h"
#include "platform/error_store.h"

namespace {

template <class T>
T* noObject(const char* operation) {
    ae::handlerNotAvailable(operation);
    return nullptr;
}

}  // namespace

const char* Dataset::name() const { return WorkspaceObject::name(); }
const char* Dataset::name(const char* newName) { return WorkspaceObject::name(newName); }

status_t Dataset::okToModify() const { return WorkspaceObject::okToModify(); }
status_t Dataset::exportThis(Bier* transfer) { return WorkspaceObject::exportThis(transfer); }
status_t Dataset::import(Bier* transfer) { return WorkspaceObject::import(transfer); }
status_t Dataset::updateArchived(Bier* transfer) { return WorkspaceObject::updateArchived(transfer); }
// Loading takes the chain's anchor tag, so that the texts naming a version
// know the chain from the start.
status_t Dataset::load(int lockIt) {
    status_t s = WorkspaceObject::load(lockIt);
    if (s.ok() && anchorCache.tag() == NULLTAG) anchorCache = rev_chain_anchor.getValue();
    return s;
}
status_t Dataset::unload() { return WorkspaceObject::unload(); }
status_t Dataset::getInfo(WSO_descriptor_s* desc) { return WorkspaceObject::getInfo(desc); }
status_t Dataset::setInfo(WSO_descriptor_s* desc) { return WorkspaceObject::setInfo(desc); }
status_t Dataset::freeInfo(WSO_descriptor_s* desc) { return WorkspaceObject::freeInfo(desc); }
status_t Dataset::addInfo(WSO_descriptor_s* desc) { return WorkspaceObject::addInfo(desc); }
status_t Dataset::modifiedSinceLastExport(Bier* transfer, TagList& modified) {
    return WorkspaceObject::modifiedSinceLastExport(transfer, modified);
}
bool Dataset::isReserved() const { return WorkspaceObject::isReserved(); }
status_t Dataset::setDescription(const String& text) { return WorkspaceObject::setDescription(text); }
