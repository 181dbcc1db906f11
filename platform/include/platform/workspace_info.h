// The workspace-object information descriptor: the rows the platform shows
// for a workspace object (label, width, value text and two flags per row).
//
// WorkspaceObject::getInfo builds one: it allocates the entries, fills the
// workspace object's own rows and then calls the object's virtual addInfo,
// through which a subclass adds its rows (from entry 17 on) before passing
// the descriptor on to WorkspaceObject::addInfo. freeInfo releases what
// getInfo allocated; a subclass that allocated value texts releases them in
// its own freeInfo and passes on.
#pragma once

// The label field's size: at most 35 characters and the terminator.
#define WSO_label_size 36
// The rows that belong to the workspace object itself (entries 0 to 16).
#define WSO_own_rows 17

struct WSO_entry_s {
    char label[WSO_label_size];
    int width;          // the display width of the value
    char* value;        // the value text (owned by whoever filled the row)
    char marker;
    int first_flag;
    int second_flag;
};

struct WSO_descriptor_s {
    int count;              // the number of entries in use
    WSO_entry_s* entries;   // an SM array of at least `count` entries
};
