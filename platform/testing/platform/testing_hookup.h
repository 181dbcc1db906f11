// Test controls of the open-handler registry, the CAD-manager server, the
// process kind, and the item model behind a dataset's application data.
#pragma once

#include "platform/open_handlers.h"
#include "platform/types.h"

#include <string>

namespace pt {

// Registers an open handler for (type, tool); NULLTAG as the tool serves
// every tool of the type. 0 or the code.
int register_open_handler(tag_t type, tag_t tool, DmiOpenHandler::Action action, void* userData = nullptr);

// This process's kind (CAD manager, API server) and its auto-login switch.
void set_process_kind(bool kxManager, bool apiServer);
void set_auto_login(bool on);

// The CAD-manager server's state.
struct CadServer {
    bool connected;
    bool loggedIn;
    std::string serverId;
    tag_t rule;
};
CadServer cad_server();

// A saved item with one saved revision linked to it.
struct ItemAndRevision {
    tag_t item;
    tag_t revision;
};
ItemAndRevision make_item(const char* itemId, const char* revisionId, const char* name = nullptr);
// A saved relation of the named type (made as a relation type when missing)
// from `primary` to `secondary`; its tag.
tag_t relate(tag_t primary, tag_t secondary, const char* relationType);
// A saved "RevisionRule" of that name.
tag_t make_revision_rule(const char* name);
// A saved "Folder" of that name.
tag_t make_folder(const char* name);

}  // namespace pt
