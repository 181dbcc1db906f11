// The tool-operation toolkit: flat functions through which a program reads
// and edits the tool data of a dataset type without touching its classes:
// the named references and parameters of one tool's operation (or of every
// operation the type has registered), and the pre-action and post-action of
// an operation with their parameters.
//
// Common arguments: `type` is a dataset type and `tool` a tool (loaded with a
// class check; the tool's name is the tool name of the tool data);
// `operation` is an action code turned into an operation name by the
// operation table: 2 "Print", 3 "Open", 4 "Open...", 9 "Print...", 12 "send";
// any other code has no operation.
//
// Each function returns 0 or a failure code; unless said otherwise the code
// is the one last stored on the error store (a tag that does not load, a
// refused addition or removal, a missing entry: 9130). The functions change
// the type's tool data in the object cache only: the caller saves the type,
// which writes its descriptor file. An edited entry is never changed in
// place: a copy is edited and takes the stored entry's place at the end of
// the tool data; when that fails the stored entry stays as it was.
//
// Arrays handed out are SM blocks (SM_alloc_persistent): the caller frees
// each string, then the array. Journalled functions record their outputs only
// when they return 0; otherwise they record the return value alone.
#pragma once

#include "ae/export.h"
#include "platform/types.h"

// Adds the reference (with its export flag) to the tool's entry of every
// operation the type has registered (print, open, openusing, printusing,
// send), in that order; each entry is rebuilt from its parameter description
// and moves to the end (a pre- or post-action it carried is not kept).
// 9083 when the type declares named references and none has this name.
// When the type's actions cannot be read, prints "\nError actionRegistered
// function failed\n" on standard output and returns the stored code. A
// refused reference (outside 1 to 32 characters) stops the walk with its
// code; operations handled before keep their change. Not journalled.
AE_FLAT int AE_add_tool_ref(tag_t type, tag_t tool, const char* referenceName, int exportFlag);
// The same for a parameter (1 to 132 characters), with no declaration check.
AE_FLAT int AE_add_tool_param(tag_t type, tag_t tool, const char* parameter);

// Adds the reference to the tool's entry of one operation (made when the tool
// has none), rebuilt as above. 9083 (after the declared names are written to
// the platform log) when the type declares references and none has this
// name; 9135 when the code has no operation. Not journalled.
AE_FLAT int AE_add_tool_oper_ref(tag_t type, tag_t tool, int operation, const char* referenceName, int exportFlag);
// The same for a parameter, with no declaration check. Not journalled.
AE_FLAT int AE_add_tool_oper_param(tag_t type, tag_t tool, int operation, const char* parameter);

// The references of the tool's entry of the operation: their count, names and
// export flags in order (count 0 and null arrays when there are none). The
// outputs are cleared first. 9135: no operation; 9130: no entry; 1023: an
// array cannot be allocated (nothing is handed out).
AE_FLAT int AE_ask_tool_oper_refs(tag_t type, tag_t tool, int operation, int* count, char*** names,
                                  int** exportFlags);
// The parameters of the tool's entry of the operation, as above.
AE_FLAT int AE_ask_tool_oper_params(tag_t type, tag_t tool, int operation, int* count, char*** parameters);

// Removes the reference (or parameter) from the tool's entry of the
// operation, keeping the entry's actions. 9135 (references) or 9150
// (parameters) when the code has no operation; 9130 when the tool has no
// entry for it; 9083 or 9081 when the entry does not hold it.
AE_FLAT int AE_remove_tool_oper_ref(tag_t type, tag_t tool, int operation, const char* referenceName);
AE_FLAT int AE_remove_tool_oper_param(tag_t type, tag_t tool, int operation, const char* parameter);

// Pre- and post-actions. The entry of the tool and operation is found with
// the operation name compared without regard to case (an entry whose name
// matches exactly is preferred); 9135 when the code has no operation, 9130
// when there is no such entry. Storing the changed entry replaces the stored
// entry of exactly the operation's name: when there is none (the entry found
// differs in case only), 9134 and nothing changes.

// Names `actionTool` (loaded as a Tool) as the operation's pre-action; the
// action's parameters stay.
AE_FLAT int AE_add_oper_preaction(tag_t type, tag_t tool, int operation, tag_t actionTool);
AE_FLAT int AE_add_oper_postaction(tag_t type, tag_t tool, int operation, tag_t actionTool);
// The saved tool named as the pre-action (the null tag when there is none or
// no saved tool has that name). *actionTool is left as given on failure.
AE_FLAT int AE_ask_oper_preaction(tag_t type, tag_t tool, int operation, tag_t* actionTool);
AE_FLAT int AE_ask_oper_postaction(tag_t type, tag_t tool, int operation, tag_t* actionTool);
// Clears the pre-action's name; its parameters stay in the entry.
AE_FLAT int AE_remove_oper_preaction(tag_t type, tag_t tool, int operation);
AE_FLAT int AE_remove_oper_postaction(tag_t type, tag_t tool, int operation);
// Adds a parameter to the pre-action. 9078 when no pre-action tool is named;
// 9081 when the parameter is refused (the entry is then unchanged).
AE_FLAT int AE_add_oper_preaction_param(tag_t type, tag_t tool, int operation, const char* parameter);
AE_FLAT int AE_add_oper_postaction_param(tag_t type, tag_t tool, int operation, const char* parameter);
// Removes a parameter from the pre-action. 9076 when the action has no
// parameters at all; 9081 when it does not hold this one.
AE_FLAT int AE_remove_oper_preaction_param(tag_t type, tag_t tool, int operation, const char* parameter);
AE_FLAT int AE_remove_oper_postaction_param(tag_t type, tag_t tool, int operation, const char* parameter);
// The pre-action's parameters. *count is set to 0 first; *parameters is set
// only when there is at least one (otherwise it keeps the caller's value). An
// action without parameters gives 0 and none; its stored code (9076) when its
// parameters were left unreadable by a failed read of the descriptor file;
// 1023 when the array cannot be allocated.
AE_FLAT int AE_ask_oper_preaction_params(tag_t type, tag_t tool, int operation, int* count, char*** parameters);
AE_FLAT int AE_ask_oper_postaction_params(tag_t type, tag_t tool, int operation, int* count, char*** parameters);
