// The tool toolkit: flat functions through which applications and scripts
// create, query and edit tools. Each returns 0 or a failure code (the code
// last stored on the error store unless said otherwise) and writes the
// platform's journal while journalling is on. Setters change the tool in the
// object cache only: the caller saves it.
#pragma once

#include "ae/export.h"
#include "platform/types.h"

// A new, unsaved tool; *tool is its tag, or null on failure (9057: a saved
// tool of the name exists).
AE_FLAT int AE_create_tool(const char* symbolName, const char* name, const char* version, const char* description,
                           tag_t* tool);
AE_FLAT int AE_initialize_tool(tag_t tool, const char* symbolName, const char* name, const char* version,
                               const char* description);
// The saved tool of the name, or the null tag with 0; 9039 when the search fails.
AE_FLAT int AE_find_tool(const char* name, tag_t* tool);

// String queries: copied into the caller's buffer (33 bytes or more), which
// keeps its value on failure; an unset attribute gives the last stored code.
AE_FLAT int AE_ask_tool_symbol_name(tag_t tool, char* name);
AE_FLAT int AE_ask_tool_version(tag_t tool, char* version);
AE_FLAT int AE_ask_tool_classification(tag_t tool, char* classification);
AE_FLAT int AE_ask_tool_vendor(tag_t tool, char* vendor);
// The installation date; a null date gives the last stored code.
AE_FLAT int AE_ask_tool_install_date(tag_t tool, date_s* date);
// The encapsulating shell tool; the null tag is a valid answer.
AE_FLAT int AE_ask_tool_shell(tag_t tool, tag_t* shell);
// The formats: the count and an SM array of SM strings (the caller frees
// each string, then the array); no formats gives the last stored code.
AE_FLAT int AE_ask_tool_input_formats(tag_t tool, int* count, char*** formats);
AE_FLAT int AE_ask_tool_output_formats(tag_t tool, int* count, char*** formats);
// The parameter names and their default values (SM arrays as above).
AE_FLAT int AE_ask_tool_parameters(tag_t tool, int* count, char*** parameters, char*** defaults);
AE_FLAT int AE_ask_tool_shell_flag(tag_t tool, logical* flag);

AE_FLAT int AE_set_tool_classification(tag_t tool, const char* text);
AE_FLAT int AE_set_tool_vendor(tag_t tool, const char* text);
AE_FLAT int AE_set_tool_install_date(tag_t tool, date_s date);
AE_FLAT int AE_set_tool_shell(tag_t tool, tag_t shell);
// Appends the format; a format already listed moves to the end.
AE_FLAT int AE_add_tool_input_format(tag_t tool, const char* format);
AE_FLAT int AE_add_tool_output_format(tag_t tool, const char* format);
AE_FLAT int AE_add_tool_parameter(tag_t tool, const char* name, const char* value);
AE_FLAT int AE_remove_tool_parameter(tag_t tool, const char* name, const char* value);
AE_FLAT int AE_set_tool_shell_flag(tag_t tool, logical flag);

// Every tool: the count and an array the caller frees with SM_free (null when
// there are none). The last stored code when the extent cannot be read.
AE_FLAT int AE_tool_extent(int* count, tag_t** tools);
