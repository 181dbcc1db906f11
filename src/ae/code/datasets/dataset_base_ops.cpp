// The overrides of Dataset for the exchange between sites: they answer as the
// workspace object does (the platform has no export and import engine).
#include "ae/dataset.h"


status_t Dataset::exportThis(Bier* transfer) { return WorkspaceObject::exportThis(transfer); }
status_t Dataset::import(Bier* transfer) { return WorkspaceObject::import(transfer); }
status_t Dataset::updateArchived(Bier* transfer) { return WorkspaceObject::updateArchived(transfer); }
status_t Dataset::modifiedSinceLastExport(Bier* transfer, TagList& modified) {
    return WorkspaceObject::modifiedSinceLastExport(transfer, modified);
}
