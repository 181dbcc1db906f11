/*
 * Offers the tool operations as C functions that return an int code. Each call opens a frame under
 * its journal name, declares its arguments to it and does the work in a lambda handed to the
 * frame, which runs it directly or with the Tool that the tag stands for; the frame's answer is
 * the return value. Failures reach the frame through check or fail. Three helpers carry the calls
 * that differ only in the Tool method used.
 */
#include "ae/tool_itk.h"

#include "ae/tool.h"
#include "platform/dates.h"
#include "platform/error_store.h"
#include "frame/toolkit_frame.h"

#include <algorithm>

namespace {

const int kFindFailed = 9039;

// A string query: the caller's buffer keeps its value unless the load and the
// query succeed; a null answer gives the last stored code.
int askString(const char* journalName, const char* label, tag_t tool, char* buffer,
              const char* (Tool::*getter)() const) {
    ae::ToolkitCall frame(journalName);
    frame.tagIn(tool).keptStringOut(label, buffer);
    return frame.onObject<Tool>(tool, "Tool", [&](Tool* t) {
        const char* value = (t->*getter)();
        if (value)
            ae::copyOut(buffer, value);
        else
            frame.failFromStore();
    });
}

// A setter or other operation returning a status, with one text argument.
int withText(const char* journalName, tag_t tool, const char* text, status_t (Tool::*op)(const char*)) {
    ae::ToolkitCall frame(journalName);
    frame.tagIn(tool).stringIn(text);
    return frame.onObject<Tool>(tool, "Tool", [&](Tool* t) { frame.check((t->*op)(text)); });
}

int askFormats(const char* journalName, const char* label, tag_t tool, int* count, char*** formats,
               status_t (Tool::*op)(int*, char***)) {
    ae::ToolkitCall frame(journalName);
    // Set to null before the tool is looked up, so a tag that does not load as a Tool leaves no
    // stale array pointer with the caller.
    if (formats) *formats = nullptr;
    frame.tagIn(tool).keptIntOut("format_count", count).keptStringArrayOut(label, count, formats);
    return frame.onObject<Tool>(tool, "Tool", [&](Tool* t) {
        if (!frame.check((t->*op)(count, formats))) return;
        // An empty list is answered with the last stored code as it is: 0
        // when nothing failed.
        if (!count || *count == 0) frame.fail(ERROR_store_ask_last_ifail());
    });
}

}  // namespace

extern "C" {

int AE_create_tool(const char* symbolName, const char* name, const char* version, const char* description,
                   tag_t* tool) {
    ae::ToolkitCall frame("AE_create_tool");
    frame.stringIn(symbolName).stringIn(name).stringIn(version).stringIn(description).tagOut("tool_tag", tool);
    return frame.run([&]() {
        Tool* created = nullptr;
        // createInstance sets its out pointer before it initializes the tool, so a non-null
        // pointer alone does not mean success. The check comes first, and the tag is handed out
        // only when it passes.
        if (frame.check(Tool::createInstance(symbolName, name, version, description, &created)) && created && tool)
            *tool = created->tag();
    });
}

int AE_initialize_tool(tag_t tool, const char* symbolName, const char* name, const char* version,
                       const char* description) {
    ae::ToolkitCall frame("AE_initialize_tool");
    frame.tagIn(tool).stringIn(symbolName).stringIn(name).stringIn(version).stringIn(description);
    // Runs the full initialization on a tool that exists, so earlier settings go too: vendor,
    // classification and shell are cleared and the install date becomes the current time.
    return frame.onObject<Tool>(tool, "Tool", [&](Tool* t) { frame.check(t->initialize(symbolName, name, version, description)); });
}

int AE_find_tool(const char* name, tag_t* tool) {
    ae::ToolkitCall frame("AE_find_tool");
    frame.stringIn(name).tagOut("tool_tag", tool);
    return frame.run([&]() {
        tag_t found = NULLTAG;
        // A name that is not found is no failure: the caller gets NULLTAG. A failed query is
        // answered with kFindFailed and not with the code that the query stored.
        if (Tool::find(name, &found) != status_t::OK)
            frame.fail(kFindFailed);
        else if (tool)
            *tool = found;
    });
}

int AE_ask_tool_symbol_name(tag_t tool, char* name) {
    return askString("AE_ask_tool_symbol_name", "symbol_name", tool, name, &Tool::symbolName);
}

int AE_ask_tool_version(tag_t tool, char* version) {
    return askString("AE_ask_tool_version", "tool_version", tool, version, &Tool::toolVersion);
}

int AE_ask_tool_classification(tag_t tool, char* classification) {
    return askString("AE_ask_tool_classification", "site_classification", tool, classification,
                     &Tool::siteClassification);
}

int AE_ask_tool_vendor(tag_t tool, char* vendor) {
    return askString("AE_ask_tool_vendor", "tool_vendor", tool, vendor, &Tool::vendorName);
}

int AE_ask_tool_install_date(tag_t tool, date_s* date) {
    ae::ToolkitCall frame("AE_ask_tool_install_date");
    frame.tagIn(tool).keptDateOut("install_date", date);
    return frame.onObject<Tool>(tool, "Tool", [&](Tool* t) {
        date_s value = t->installationDate();
        if (date) *date = value;
        // Starts at 1 so that a failed comparison does not pass for a match; 0 means the two dates
        // are equal. The date has been handed out by then, so a caller receives the null date
        // along with the code.
        int answer = 1;
        // A date never set is answered with the last stored code as it is.
        if (POM_compare_dates(value, POM_null_date(), &answer) == 0 && answer == 0)
            frame.fail(ERROR_store_ask_last_ifail());
    });
}

int AE_ask_tool_shell(tag_t tool, tag_t* shell) {
    ae::ToolkitCall frame("AE_ask_tool_shell");
    frame.tagIn(tool).keptTagOut("shell_tool", shell);
    return frame.onObject<Tool>(tool, "Tool", [&](Tool* t) {
        // Gives the stored tag without loading the shell; NULLTAG means that none is set.
        if (shell) *shell = t->shellToolTag();
    });
}

int AE_ask_tool_input_formats(tag_t tool, int* count, char*** formats) {
    return askFormats("AE_ask_tool_input_formats", "input_formats", tool, count, formats, &Tool::inputFormats);
}

int AE_ask_tool_output_formats(tag_t tool, int* count, char*** formats) {
    return askFormats("AE_ask_tool_output_formats", "output_formats", tool, count, formats, &Tool::outputFormats);
}

int AE_ask_tool_parameters(tag_t tool, int* count, char*** parameters, char*** defaults) {
    ae::ToolkitCall frame("AE_ask_tool_parameters");
    // The defaults are journalled with as many entries as were fetched, never
    // more than the parameters: the journal must not read past the array.
    int journalled = 0;
    // The frame gets the address of journalled and not its value, so the number set in the lambda
    // is the one it can see; an early return leaves it at 0.
    frame.tagIn(tool)
        .intOut("parameter_count", count)
        .stringArrayOut("parameters", count, parameters)
        .keptStringArrayOut("default_values", &journalled, defaults);
    return frame.onObject<Tool>(tool, "Tool", [&](Tool* t) {
        if (!frame.check(t->toolParameters(count, parameters))) return;
        int n = 0;
        char** values = nullptr;
        if (!frame.check(t->defaultValues(&n, &values))) return;
        if (defaults) *defaults = values;
        // Parameters with no defaults at all pass without a report. With 3 names and 2 defaults
        // the mismatch is reported, and min(2, 3) below gives 2 entries to journal.
        if (n != 0 && n != *count)
            ERROR_internal(__FILE__, __LINE__, "inconsistent n %d and parameterCount %d", n, *count);
        journalled = std::min(n, *count);
    });
}

int AE_ask_tool_shell_flag(tag_t tool, logical* flag) {
    ae::ToolkitCall frame("AE_ask_tool_shell_flag");
    frame.tagIn(tool).keptLogicalOut("shell_flag", flag);
    return frame.onObject<Tool>(tool, "Tool", [&](Tool* t) {
        // A translator answers 0 here, since only the stored value 1 counts as a shell.
        if (flag) *flag = t->isAShell() ? 1 : 0;
    });
}

int AE_set_tool_classification(tag_t tool, const char* text) {
    // Tool::siteClassification names both a getter and a setter; the parameter type of withText
    // picks the setter, as that of askString picks the getter.
    return withText("AE_set_tool_classification", tool, text, &Tool::siteClassification);
}

int AE_set_tool_vendor(tag_t tool, const char* text) {
    return withText("AE_set_tool_vendor", tool, text, &Tool::vendorName);
}

int AE_set_tool_install_date(tag_t tool, date_s date) {
    ae::ToolkitCall frame("AE_set_tool_install_date");
    frame.tagIn(tool).dateIn(date);
    return frame.onObject<Tool>(tool, "Tool", [&](Tool* t) { frame.check(t->installationDate(date)); });
}

int AE_set_tool_shell(tag_t tool, tag_t shell) {
    ae::ToolkitCall frame("AE_set_tool_shell");
    frame.tagIn(tool).tagIn(shell);
    // NULLTAG takes the shell off, being the value that Tool::shellTool reads as none.
    return frame.onObject<Tool>(tool, "Tool", [&](Tool* t) { frame.check(t->shellTool(shell)); });
}

int AE_add_tool_input_format(tag_t tool, const char* format) {
    ae::ToolkitCall frame("AE_add_tool_input_format");
    frame.tagIn(tool).stringIn(format);
    // Index -1 asks for the end of the list; a format already listed is moved there and not listed
    // twice.
    return frame.onObject<Tool>(tool, "Tool", [&](Tool* t) { frame.check(t->inputFormat(format, -1)); });
}

int AE_add_tool_output_format(tag_t tool, const char* format) {
    ae::ToolkitCall frame("AE_add_tool_output_format");
    frame.tagIn(tool).stringIn(format);
    return frame.onObject<Tool>(tool, "Tool", [&](Tool* t) { frame.check(t->outputFormat(format, -1)); });
}

int AE_add_tool_parameter(tag_t tool, const char* name, const char* value) {
    ae::ToolkitCall frame("AE_add_tool_parameter");
    frame.tagIn(tool).stringIn(name).stringIn(value);
    return frame.onObject<Tool>(tool, "Tool", [&](Tool* t) { frame.check(t->addParameter(name, value)); });
}

int AE_remove_tool_parameter(tag_t tool, const char* name, const char* value) {
    ae::ToolkitCall frame("AE_remove_tool_parameter");
    frame.tagIn(tool).stringIn(name).stringIn(value);
    // The value is declared to the frame, but the name alone decides which parameter goes, and its
    // default goes with it.
    return frame.onObject<Tool>(tool, "Tool", [&](Tool* t) { frame.check(t->removeParameter(name, value)); });
}

int AE_set_tool_shell_flag(tag_t tool, logical flag) {
    ae::ToolkitCall frame("AE_set_tool_shell_flag");
    frame.tagIn(tool).logicalIn(flag != 0);
    // Any nonzero flag marks a shell. Zero stores 0, which also ends a translator state, because
    // both states share one field.
    return frame.onObject<Tool>(tool, "Tool", [&](Tool* t) { frame.check(t->isAShell(flag != 0)); });
}

int AE_tool_extent(int* count, tag_t** tools) {
    ae::ToolkitCall frame("AE_tool_extent");
    frame.intOut("n_instances", count).tagArrayOut("instances", count, tools).announceOutputs();
    return frame.run([&]() {
        TagList extent;
        // The count and array are filled only after the extent was read without failure.
        if (frame.check(POMObject::extent("Tool", extent))) frame.check(extent.list(count, tools));
    });
}

}  // extern "C"
