// The open-handler registry, process-wide and emptied by a reset.

#include "platform/open_handlers.h"

#include "internal/core.h"
#include "platform/error_store.h"

#include <map>
#include <memory>
#include <utility>

namespace pi = platform_internal;

namespace {
// Keeps one handler per pair of type and tool, filled by registration and read by find. A lookup
// tries the exact pair first and then the entry registered for the type with NULLTAG as its tool.
// The map owns the handlers, so a pointer given out by find is dead once its pair is registered
// again or a reset clears the map.
std::map<std::pair<tag_t, tag_t>, std::unique_ptr<DmiOpenHandler>>& registry() {
    static std::map<std::pair<tag_t, tag_t>, std::unique_ptr<DmiOpenHandler>>* r = new std::map<std::pair<tag_t, tag_t>, std::unique_ptr<DmiOpenHandler>>;  // never destroyed: usable from exit handlers
    return *r;
}
pi::ResetHook openHandlersReset([]() { registry().clear(); });
}  // namespace

status_t DmiOpenHandler::find(tag_t type, tag_t tool, DmiOpenHandler** handler) {
    if (handler) *handler = nullptr;
    if (pi::fault_fails("DmiOpenHandler::find", type)) return status_t::NOT_OK;
    if (!handler) { ERROR_store(3, 26003); return status_t::NOT_OK; }
    auto& r = registry();
    auto it = r.find({type, tool});
    // With entries (7, 3) and (7, NULLTAG), tool 3 gets the first and tool 5 the second.
    if (it == r.end()) it = r.find({type, NULLTAG});
    if (it != r.end()) *handler = it->second.get();
    pi::log_call("open_handlers", "find " + std::to_string(type) + " " + std::to_string(tool) + " -> " +
                                      (*handler ? "found" : "none"));
    // A miss is still OK; only the null handler tells it from a hit.
    return status_t::OK;
}

int DmiOpenHandler::registerHandler(tag_t type, tag_t tool, Action action, void* userData) {
    if (!action || type == NULLTAG) { ERROR_store(3, 26003); return 26003; }
    registry()[{type, tool}].reset(new DmiOpenHandler(type, tool, action, userData));
    return 0;
}
