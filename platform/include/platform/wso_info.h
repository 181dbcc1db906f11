// The workspace-object information descriptor: the rows (label, value and
// flags) that the platform shows for an object. WorkspaceObject::getInfo
// allocates the entries and fills rows 0 to 16; a derived class adds its own
// rows from 17 on in its addInfo; freeInfo releases what getInfo made.
#pragma once

#include "platform/types.h"

// Rows 0 to 16 belong to the workspace object.
enum { WSO_INFO_BASE_ROWS = 17, WSO_INFO_LABEL_SIZE = 36 };

struct WSO_description_entry_s {
    char label[WSO_INFO_LABEL_SIZE];  // terminated, at most 35 characters
    int width;                        // display width of the value
    char* value;                      // the value text
    char marker;
    int flag1;                        // 1: the row may be edited
    int flag2;                        // 1: the caller changed the value
};

struct WSO_descriptor_s {
    int count;                         // entries in use
    WSO_description_entry_s* entries;  // count entries (SM block), or null
};
