// The launch of the CAD application and of the plot batch for the generic
// shell, and their exit callbacks.
#include "ae/hookup.h"
#include "cad/hookup_internal.h"
#include "frame/database_bound.h"

#include "ae/dataset.h"
#include "ae/generic_shell.h"
#include "ae/hookup_dirs.h"
#include "ae/tool.h"
#include "ae/tool_itk.h"
#include "platform/environment.h"
#include "platform/error_store.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/persistence.h"
#include "platform/pom_schema.h"
#include "platform/wsom.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The variable that idText reads, and sets when it has no value yet.
const char* const kApiServerPid = "APISERVER_PID";
const char* const kRolePrefix = "KXII V10-";
// Must stay equal to the length of the prefix above, since it serves both for the comparison and
// for skipping to the role.
const size_t kRolePrefixLength = 9;

// The process records handed to the process manager: one CAD application
// and one plot batch run at a time (their slots see to that).
unsigned char sessionRecord[PM_PROCESS_RECORD_SIZE];
// Kept apart from the session's record, so that a plot started during a session does not write
// over it.
unsigned char plotRecord[PM_PROCESS_RECORD_SIZE];

// The fallback is used when the lookup reports a failure; a null fallback becomes "".
std::string envValue(const char* name, const char* fallback) {
    char value[SS_GETENV_MAX + 1] = "";
    if (SS_getenv_bounded(name, value, sizeof value) != 0) return fallback ? fallback : "";
    return value;
}

// The API-server id text; "%04x" of this process's id when unset, which is
// then set as well.
std::string idText() {
    char value[SS_GETENV_MAX + 1] = "";
    if (SS_getenv_bounded(kApiServerPid, value, sizeof value) == 0) return value;
    SS_pid pid;
    int handle = SS_getpid(&pid);
    if (handle != 0) {
        EMH_destroy_error(handle);
        return "";
    }
    char text[16];
    // Four digits are a minimum, not a limit: 26 gives "001a", and 0x12345 gives "12345". The
    // buffer has room for all eight digits of a 32-bit value.
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned int>(pid.id));
    // Later calls now take the first return and get the same text, which child processes can
    // inherit as well.
    SS_setenv(kApiServerPid, text);
    return text;
}

// The size counts the terminator. HOOKUP_plot_ended relies on this when it checks that the last
// byte is zero.
void putText(PM_args* list, const std::string& text) {
    PM_put_args(text.c_str(), static_cast<int>(text.size() + 1), list);
}

// Passes the raw bytes of a value. For a pointer these are the address alone, so what it points to
// must still exist when the exit handler reads the list.
template <typename T>
void putValue(PM_args* list, const T& value) {
    PM_put_args(&value, static_cast<int>(sizeof value), list);
}

// Has plot_dwg prepare the request first and starts the batch only if that worked. Each failure
// shuts the server down here, because without a running batch HOOKUP_plot_ended will not be called
// to do it.
status_t startPlot(Dataset* dataset, const char* datasetString) {
    std::string plotter = envValue("IXAR_KX_PLOTTER", "HP");
    std::string drawing = envValue("IXAR_KX_DRAWING", "DWG1");
    std::string program = SS_join_path(envValue("IXAR_BIN", "").c_str(), "kxmgr_plot_dwg");
    char name[WSO_name_size_c + 1] = "";
    WSOM_ask_name(dataset ? dataset->tag() : NULLTAG, name);
    char request[HOOKUP_KXMGR_STRING_SIZE];
    std::snprintf(request, sizeof request, "%s", datasetString);

    int outcome = 0;
    if (plot_dwg(request, program.c_str(), plotter.c_str(), drawing.c_str(), name, &outcome) != 0) {
        // The outcome selects only the message shown: 1 and 2 give 30033, 3 and 4 give 30031, and
        // other values show none. The stored code is 30031 in every case.
        if (outcome == 1 || outcome == 2) HOOKUP_display_error(30033);
        if (outcome == 3 || outcome == 4) HOOKUP_display_error(30031);
        HOOKUP_kill_apiserver(2);
        ERROR_store(3, 30031);
        return status_t::NOT_OK;
    }

    PM_args args;
    // The order of these arguments is what the batch file receives, so additions and removals here
    // must be matched there.
    putText(&args, HOOKUP_can_auto_login() ? std::string("own_server") : idText());
    putText(&args, "-dev=NULL");
    putText(&args, program);
    putText(&args, request);
    PM_args* handlers = new PM_args();
    // The exit callback gets the request text and deletes the file it names once the plot has
    // ended.
    putText(handlers, request);
    int c = PM_start_process("%IXAR_BIN%\\kxmgr_trellbatch.bat", &args, HOOKUP_plot_ended, handlers, plotRecord);
    if (c != 0) {
        // Freed here only when the start failed. After a successful start the list belongs to the
        // exit callback's side and must not be deleted.
        delete handlers;
        HOOKUP_display_error(30019);
        HOOKUP_kill_apiserver(2);
        ERROR_store(3, c);
        return status_t::NOT_OK;
    }
    std::fputs("Started Trellbatch to plot drawing\n", stderr);
    return status_t::OK;
}

status_t startSession(Tool* tool, Dataset* dataset, Collection* records, const char* text, const char* workDir,
                      void* context, void* folderMap, const char* originalDir, int mode,
                      const char* datasetString) {
    PM_args args;
    putText(&args, idText());
    putText(&args, std::string("-retrieve=") + datasetString);
    const char* toolName = tool ? tool->name() : nullptr;
    // The name must be longer than the prefix, so a bare prefix adds no role. "KXII V10-Design"
    // gives "-role=Design".
    if (toolName && std::strlen(toolName) > kRolePrefixLength &&
        std::strncmp(toolName, kRolePrefix, kRolePrefixLength) == 0) {
        putText(&args, std::string("-role=") + (toolName + kRolePrefixLength));
    }

    // The generic shell's handler list: what its exit handler takes back.
    PM_args* handlers = new PM_args();
    // Entries have no names, so the reader depends on their order. Missing values are therefore
    // written as NULLTAG or "" and not left out, which would shift those that follow.
    putValue(handlers, dataset ? dataset->tag() : NULLTAG);
    putValue(handlers, tool ? tool->tag() : NULLTAG);
    putText(handlers, workDir ? workDir : "");
    putValue(handlers, records);
    putText(handlers, text ? text : "");
    unsigned char block[32] = {0};
    // The context must point to at least 32 readable bytes. Without one the block goes out as
    // zeros.
    if (context) std::memcpy(block, context, sizeof block);
    PM_put_args(block, static_cast<int>(sizeof block), handlers);
    putValue(handlers, folderMap);
    putText(handlers, originalDir ? originalDir : "");
    putValue(handlers, mode);
    PM_add_hookupargs_to_list(handlers);

    int c = PM_start_process("%IXAR_BIN%\\start_kxraf.bat", &args, HOOKUP_session_ended, handlers, sessionRecord);
    if (c != 0) {
        delete handlers;
        HOOKUP_display_error(30019);
        HOOKUP_kill_apiserver(3);
        ERROR_store(3, c);
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

}  // namespace

// Starts the server, builds the dataset string and then branches on the action: 2 plots, 3 and 4
// open a session. Any other action shuts the server down again and fails.
status_t HOOKUP_start_kxraf(Tool* tool, const char*, Dataset* dataset, DatasetType*, int action, Collection* records,
                            const char* text, const char* workDir, void* context, void* folderMap,
                            const char* originalDir, int mode) {
    if (HOOKUP_start_apiserver(action) != 0) {
        HOOKUP_reset_export_dir();
        ERROR_store(3, 30020);
        return status_t::NOT_OK;
    }
    char datasetString[HOOKUP_KXMGR_STRING_SIZE] = "";
    // The dataset string is asked for unescaped for actions 2 and 9, and escaped for the rest.
    bool escape = !(action == 2 || action == 9);
    if (HOOKUP_get_kxmgr_string(dataset ? dataset->tag() : NULLTAG, escape, datasetString) != 0) {
        HOOKUP_kill_apiserver(action);
        ERROR_store(3, 30021);
        return status_t::NOT_OK;
    }
    // Called for its side effect: the variable is set before anything is launched. A plot with
    // automatic login passes "own_server" and would otherwise not set it.
    idText();
    if (action == 2) return startPlot(dataset, datasetString);
    if (action == 3 || action == 4) {
        return startSession(tool, dataset, records, text, workDir, context, folderMap, originalDir, mode,
                            datasetString);
    }
    HOOKUP_kill_apiserver(9);
    return status_t::NOT_OK;
}

// Runs when the session's process has ended: the server is shut down first, then the handler list
// built in startSession goes to the generic shell.
int HOOKUP_session_ended(PM_args* list) {
    HOOKUP_kill_apiserver(3);
    GS_open_handler(list);
    return 1;
}

int HOOKUP_plot_ended(PM_args* list) {
    int size = 0;
    const char* request = static_cast<const char*>(PM_view_args(0, list, &size));
    // The entry is used as a C string only if its last byte is a terminator; a missing or empty
    // entry leaves no file to delete.
    if (request && size > 0 && request[size - 1] == '\0') {
        OSFile file(request, 2, OSFILE_TEXT);
        file.deleteFile();
    }
    OSFile log("batchplot.log", 2, OSFILE_TEXT);
    if (log.open(1) == status_t::OK) {
        std::fputs("\nPlot status:\n", stderr);
        for (;;) {
            // A line without its line break; the log ends at the first empty line.
            char* line = log.freadLine();
            size_t n = line ? std::strlen(line) : 0;
            // A line that holds just a line break shrinks to length 0 and ends the loop, as does
            // the null line at the end of the log.
            if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
            if (n == 0) {
                delete[] line;
                break;
            }
            std::fprintf(stderr, "%s\n", line);
            delete[] line;
        }
        // Closed before it is deleted, since Windows commonly refuses to delete a file that is
        // still open.
        log.close();
        log.deleteFile();
    } else {
        // A log that cannot be opened is reported to the user, and the server is still shut down
        // below.
        HOOKUP_display_error(30032);
    }
    HOOKUP_kill_apiserver(2);
    return 1;
}

namespace {

// The attribute identifiers of the tool's symbol and the dataset's format,
// looked up at the first call with each open database.
bool formatAttributesKnown = false;
ae::DatabaseBound formatAttributesBound;
int symbolNameAttribute = 0;
int formatUsedAttribute = 0;

// Copies the string attribute of `object` into out (HOOKUP_ATTRIBUTE_SIZE
// bytes; an unset value gives the empty text). 0 or the persistence code.
int copyStringAttribute(tag_t object, int attribute, char* out) {
    char* value = nullptr;
    int rc = POM_ask_attr_string(object, attribute, &value, nullptr, nullptr);
    if (rc == 0 && out) {
        std::snprintf(out, HOOKUP_ATTRIBUTE_SIZE, "%s", value ? value : "");
    }
    SM_free(value);
    return rc;
}

}  // namespace

int HOOKUP_ask_tool_symbol_and_format(const char* toolName, tag_t dataset, char* symbolName, char* format) {
    if (symbolName) *symbolName = '\0';
    if (format) *format = '\0';
    tag_t tool = NULLTAG;
    if (int rc = AE_find_tool(toolName, &tool)) return rc;
    if (tool == NULLTAG) {
        ERROR_store(3, 9039, toolName ? toolName : "NULL");
        return 9039;
    }
    if (!formatAttributesBound.current()) formatAttributesKnown = false;
    if (!formatAttributesKnown) {
        int symbol = 0, formatUsed = 0;
        int rc = POM_attr_id_of_attr("symbol_name", "Tool", &symbol);
        if (rc == 0) rc = POM_attr_id_of_attr("format_used", "Dataset", &formatUsed);
        if (rc != 0) return rc;
        symbolNameAttribute = symbol;
        formatUsedAttribute = formatUsed;
        formatAttributesKnown = true;
    }
    if (int rc = copyStringAttribute(tool, symbolNameAttribute, symbolName)) return rc;
    return copyStringAttribute(dataset, formatUsedAttribute, format);
}
