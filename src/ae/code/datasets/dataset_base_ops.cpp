// The overrides of Dataset that answer as the workspace object does: the
// modification check, the exchange between sites (the platform has no
// export and import engine), loading (which also takes the chain's anchor
// tag) and unloading.
#include "ae/dataset.h"

#include "ae/revisionanchor.h"
#include "frame/class_startup.h"
#include "platform/error_store.h"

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
status_t Dataset::modifiedSinceLastExport(Bier* transfer, TagList& modified) {
    return WorkspaceObject::modifiedSinceLastExport(transfer, modified);
}
bool Dataset::isReserved() const { return WorkspaceObject::isReserved(); }
