// The CAD-manager server that CAD hookups talk to, as this stand-in offers
// it in-process: a connection (PDI_init_server) to the API-server process
// named by its process id text, a login, the application data of a dataset
// (the item, item revision and relation that tie the dataset into the
// product structure), the configuration rule, and drawing-plot requests.
// Also the kind of this process (CAD manager, API server), its auto-login
// switch, and the case-insensitive comparison the hookups use.
//
// The model behind the application data: a dataset belongs to an item
// revision through a relation (platform/relations.h) whose primary is an
// "ItemRevision" and whose secondary is the dataset; the relation type's name
// says how it belongs ("has shape", "has manifestation", ...). The revision
// links to its "Item" (platform/items.h).
//
// Every call returns 0 or a code that is also stored (severity 3).
#pragma once

#include "platform/types.h"

#include <cstdint>

#define PDI_no_server 515470       // the server id text names no running process (text: the id)
#define PDI_not_connected 515471   // no connection (PDI_init_server) or no login
#define PDI_login_refused 515472   // a user other than the session's (text: the user)
#define PDI_no_rule 515473         // no revision rule of that name or tag (text: the name or uid)
#define PDI_bad_request 515474     // a plot request that is empty or holds a line break
#define PDI_not_a_dataset 515475   // the tag is not a workspace object (text: its uid)

// The application-data handle of a dataset: its item revision's tag (0 when
// the dataset belongs to none).
struct PDI_appdata_tag_s {
    uint32_t handle;
};
// The application-version handle: the dataset's own tag.
struct PDI_appver_tag_s {
    uint32_t handle;
};

// Outcomes of plot_dwg.
enum {
    PDI_PLOT_OK = 0,
    PDI_PLOT_NOT_CONNECTED = 1,   // no login
    PDI_PLOT_BAD_REQUEST = 2,     // empty request, or a line break in a value
    PDI_PLOT_WRITE_FAILED = 3,    // the request file could not be written
    PDI_PLOT_NO_DEVICE = 4        // empty plotter or drawing
};
// Room the request buffer of plot_dwg must offer for the request file's name.
#define PDI_PLOT_REQUEST_NAME_SIZE 40

extern "C" {

// Connects to the API-server process whose id text (hexadecimal, as
// SS_pid_to_ascii writes it, or shorter) is `serverId`. The process must be
// running. A second call connects anew (a login is kept). The five further
// arguments are recorded. 0; PDI_no_server.
PLATFORM_API int PDI_init_server(const char* serverId, int flags, int mode, int port, int timeout, int reserved);
// Logs in on the connection: `user` null means the session's user; another
// user than the session's (case ignored) is refused. The password is
// neither checked nor kept; group, flag and application are recorded.
// 0; PDI_not_connected, PDI_login_refused.
PLATFORM_API int PDI_login(const char* user, const char* password, const char* group, int flag,
                           const char* application);
// The application data of a dataset (a workspace object): AN its name, PN
// the item id, PH the item's uid text, PRN the revision id, PRH the
// revision's uid text, VN the dataset's revision number as decimal text, RT
// the relation type's name, AT the dataset's object type. The first relation
// (ascending tag) with the dataset as secondary and an item revision as
// primary gives PN, PH, PRN, PRH and RT; without one they are null. Texts
// are owned by the server and stay valid until the next call (the caller
// does not free them); any output may be null. 0; PDI_not_connected,
// PDI_not_a_dataset, or the load's code.
PLATFORM_API int PDI_ixar_find_appdata(tag_t dataset, char** AN, char** PN, char** PH, char** PRN, char** PRH,
                                       char** VN, char** RT, char** AT, PDI_appdata_tag_s* appdata,
                                       PDI_appver_tag_s* appver);
// Makes the revision rule named `name` (a "RevisionRule" workspace object,
// exact name) the rule of the connection; `flag` is recorded. 0;
// PDI_not_connected, PDI_no_rule.
PLATFORM_API int PDI_set_configuration_rule(const char* name, logical flag);
// The same by the rule's tag. 0; PDI_not_connected, PDI_no_rule.
PLATFORM_API int PDI_ixar_set_config_rule(tag_t rule, int flag);
// The rule of the connection (NULLTAG when none). 0.
PLATFORM_API int PDI_ask_config_rule(tag_t* rule);
// Ends the login and the connection. 0.
PLATFORM_API int PDI_logout(void);

// A drawing-plot request: writes a request file in the current directory
// (lines "request=", "program=", "plotter=", "drawing=", "dataset=" with the
// arguments, mode 0600, a fresh name "plot_<pid>_<n>.req") and rewrites
// `request` (which must hold at least PDI_PLOT_REQUEST_NAME_SIZE bytes) with
// that file's name. *outcome gets PDI_PLOT_OK or the reason of a failure.
// 0; PDI_not_connected, PDI_bad_request, IMF_io_error.
PLATFORM_API int plot_dwg(char* request, const char* program, const char* plotter, const char* drawing,
                          const char* datasetName, int* outcome);

// ASCII case-insensitive comparison: negative, 0 or positive as strcmp; a
// null text counts as "".
PLATFORM_API int STR_compare_i(const char* a, const char* b);

}  // extern "C"

// The kind of this process and its auto-login switch. A process is an
// ordinary workspace process unless the host (or a test) says otherwise.
class PLATFORM_API EIMProcess {
public:
    // This process is the CAD-manager process.
    static bool isKxManager();
    // This process is an API server.
    static bool isAPIServer();
    // Non-zero when the user logs in automatically (a query; it sets nothing).
    static int setAutoLoginFlag();
    // Set by the host at start-up (tests use them through the test controls).
    static void setProcessKind(bool kxManager, bool apiServer);
    static void setAutoLogin(bool on);
};
