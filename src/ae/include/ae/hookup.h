// The CAD hookup: the connection of this process to the platform's
// CAD-manager server (APIServer) kept in two process-wide slots (one for
// interactive use of the CAD application, one for printing), the CAD dataset
// string that tells the CAD application which dataset to load, and the launch
// of the CAD application or of the plot batch for the generic shell.
//
// The slots, flags and the "APISERVER_PID" variable are process-wide and
// unguarded; the exit callbacks run in this process from the host's dispatch.
#pragma once

#include "ae/export.h"
#include "platform/cad_manager.h"
#include "platform/foundation.h"
#include "platform/processes.h"
#include "platform/types.h"

class Dataset;
class DatasetType;
class Tool;
class Collection;

// Room for a CAD dataset string with its terminator; the caller's buffer of
// HOOKUP_get_kxmgr_string holds this many bytes.
#define HOOKUP_KXMGR_STRING_SIZE 120
// The key=value form is at most this many characters long.
#define HOOKUP_KXMGR_FIELDS_MAX 118

// A connection of this process to the CAD-manager server, opened by the
// constructor. Deleting it closes nothing on the server's side.
class AE_API APIServer : public EIMObject {
public:
    // Connects to the API-server process named by "APISERVER_PID" (set to
    // "%08x" of this process's id when unset) and logs in, as the workspace
    // application unless this process is the CAD manager or an API server.
    // *status: 0, or the server's code.
    explicit APIServer(int* status);
    ~APIServer() override;

    const char* className() const override;  // "APIServer"
    int areYouA(const int* classIdentifier) const override;
    int areYouA(const char* classNameText) const override;
#if AE_EARLIER_BUILD
    // The earlier build answers the class's own callers with an unsigned
    // character (1 or 0); a call through the platform's root class keeps the
    // root's int answer. Both give the same answer.
    unsigned char areYouA(const int* classIdentifier);
    unsigned char areYouA(const char* classNameText);
#endif

    // The application data of `dataset` (PDI_ixar_find_appdata); NOT_OK with
    // appver->handle 0 when the server refuses.
    status_t appver_tag(tag_t dataset, char** AN, char** PN, char** PH, char** PRN, char** PRH, char** VN, char** RT,
                        char** AT, PDI_appdata_tag_s* appdata, PDI_appver_tag_s* appver);
    // Selects the configuration rule by name; NOT_OK when the server refuses.
    status_t configRule(const char* name);
    // Selects the configuration rule by tag; OK.
    status_t configRule(tag_t rule);
};

// Fills the slot of the action: 3 and 4 the interactive slot, 2 and 9 the
// print slot. 0; 30025 the interactive slot is filled (the server is never
// reused), 30026 the print slot is filled, 30027 the other slot is filled and
// the user does not log in automatically, 30020 another action or a
// connection that failed (the slot stays empty then). Each is also stored
// (displayed).
AE_FLAT int HOOKUP_start_apiserver(int action);
// Empties the action's slot (deleting its server); for the interactive slot
// also takes the registered API-server process out of the process registry.
AE_FLAT void HOOKUP_kill_apiserver(int action);
// Whether the interactive server may be reused (never set here: 0).
AE_FLAT int HOOKUP_is_apiserver_reusable(void);
AE_FLAT void HOOKUP_set_apiserver_reusable(int reusable);
// The server of the slot filled last, null when none or that slot is empty.
AE_FLAT APIServer* HOOKUP_current_server(void);
// Whether the user logs in automatically: the auto-login switch is on and
// the operating-system user name equals the user id (case ignored).
// Computed once per process.
AE_FLAT bool HOOKUP_can_auto_login(void);
// Registers this process (the API-server process, "APISERVER_PID") in the
// process registry once. 0; 26003 when "APISERVER_PID" is unset or no
// process id.
AE_FLAT int HOOKUP_create_kxprocessdata(void);
// Room for a tool's symbol or a dataset's format with its terminator.
#define HOOKUP_ATTRIBUTE_SIZE 33
// Finds the tool named `toolName` and copies its symbol ("symbol_name") into
// symbolName and the format ("format_used") of `dataset` into format (each
// HOOKUP_ATTRIBUTE_SIZE bytes; an unset value gives the empty text). 0; 9039
// (also stored) when no tool has the name; the search's or the persistence
// layer's code when either fails.
AE_FLAT int HOOKUP_ask_tool_symbol_and_format(const char* toolName, tag_t dataset, char* symbolName, char* format);
// Stores `code` with severity 3 and no texts; ERROR_store's result.
AE_FLAT int HOOKUP_display_error(int code);
// Writes "-eim=" and this process's id text into out (at least 14 bytes).
AE_FLAT void KXSM_get_kx_switch(char* out);

// The CAD dataset string of `dataset` into out (HOOKUP_KXMGR_STRING_SIZE
// bytes), from the application data of the current server: the legacy form
// "@DB/<item>/<revision>/<relation word>[/<dataset name>][/<revision number>]"
// for the latest version of a dataset of an item (or an older one when the
// preference "IXAR_KX_LEGACY_SPEC" is "false"), else the key=value form
// "%KXMGR=1b" with its fields and the blanks replaced. `escape` puts a
// backslash before the quotes of quoted values. 0; 30021 (also stored) when
// no server is current, the application data or a revision number cannot be
// had, or the legacy form does not fit.
AE_FLAT int HOOKUP_get_kxmgr_string(tag_t dataset, bool escape, char* out);

