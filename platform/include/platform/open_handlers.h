// The open-handler registry: an action the platform runs when a tool that
// opened a dataset of a given type has ended and its work has been taken
// back. A handler is registered for a (dataset type, tool) pair; the host
// (or a test, through the test controls) registers it, the library only
// finds and runs it.
#pragma once

#include "platform/foundation.h"
#include "platform/types.h"

class PLATFORM_API DmiOpenHandler {
public:
    // The action: (dataset, dataset type, tool, user data); 0 means success,
    // any other value is a failure code the caller reports.
    typedef int (*Action)(tag_t dataset, tag_t type, tag_t tool, void* userData);

    // The handler registered for the pair: the one registered for exactly
    // that type and tool, else the one registered for the type with NULLTAG
    // as its tool (it serves every tool of the type). OK with *handler null
    // when there is none. NOT_OK (stored) for a null output or when injected
    // ("DmiOpenHandler::find"). The handler is owned by the registry.
    static status_t find(tag_t type, tag_t tool, DmiOpenHandler** handler);

    // Registers (or replaces) the handler of the pair; the registry keeps it
    // until the next registration of the pair or a reset. 0; 26003 for a null
    // action or a NULLTAG type (stored).
    static int registerHandler(tag_t type, tag_t tool, Action action, void* userData);

    Action action() const { return action_; }
    void* userData() const { return userData_; }
    tag_t type() const { return type_; }
    tag_t tool() const { return tool_; }

    DmiOpenHandler(tag_t type, tag_t tool, Action action, void* userData)
        : type_(type), tool_(tool), action_(action), userData_(userData) {}

private:
    tag_t type_, tool_;
    Action action_;
    void* userData_;
};
