// The API server: the connection to the CAD-manager server, its two slots,
// the automatic-login check and the registration of the API-server process.
#include "ae/hookup.h"

#include "ae/kxprocessdata.h"
#include "platform/environment.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/session.h"

#include <cstdio>
#include <cstring>

namespace {

// Holds up to two API server connections, one for interactive work and one for printing, and
// remembers which slot was started last. HOOKUP_start_apiserver picks the slot from the action,
// builds an APIServer, whose constructor initialises PDI and logs in, and stores it if the status
// is 0. HOOKUP_current_server then hands it to callers, and HOOKUP_kill_apiserver empties the
// slot. The constructor also puts the server's process id text into the environment, where
// HOOKUP_create_kxprocessdata and the kill read it back, so registration has to follow a start or
// an inherited variable.
APIServer* HOOKUP_interactive_server = nullptr;
APIServer* HOOKUP_print_server = nullptr;
// Points at a slot, not at a server, so emptying the slot makes HOOKUP_current_server return null
// instead of a deleted object. It is null until a start has chosen a slot.
APIServer** currentSlot = nullptr;
// While nonzero, a second interactive start succeeds with the server already there, and an
// interactive kill leaves that server running. The print slot does not look at it.
int reusable = 0;
int HOOKUP_apiserver_registered = 0;
bool autoLoginComputed = false;
bool autoLoginResult = false;

const char* const kApiServerPid = "APISERVER_PID";

bool interactive(int action) { return action == 3 || action == 4; }
bool printing(int action) { return action == 2 || action == 9; }

// Returns the code it stores, so a caller can report and return in one statement.
int display(int code) {
    HOOKUP_display_error(code);
    return code;
}

}  // namespace

// ---- APIServer ----

APIServer::APIServer(int* status) {
    int dummy = 0;
    if (!status) status = &dummy;
    *status = 0;
    char id[SS_GETENV_MAX + 1] = "";
    // An id already in the environment is taken over. Otherwise this process's own id is written
    // as eight hex digits, so pid 4660 becomes "00001234", and published for later readers.
    if (SS_getenv_bounded(kApiServerPid, id, sizeof id) != 0) {
        SS_pid pid;
        int handle = SS_getpid(&pid);
        if (handle != 0) {
            EMH_get_err_code(handle, status);
            EMH_destroy_error(handle);
            // A failed SS_getpid must not leave status 0, since the caller would then keep a
            // server that never logged in.
            if (*status == 0) *status = 30020;
            return;
        }
        std::snprintf(id, sizeof id, "%08x", static_cast<unsigned int>(pid.id));
        SS_setenv(kApiServerPid, id);
    }
    *status = PDI_init_server(id, 0, 3, 0, 0, 0);
    if (*status != 0) return;
    // The || is evaluated before the ?:, so either of the two process kinds logs in with a null
    // application name, and other processes name the workspace.
    const char* application =
        EIMProcess::isKxManager() || EIMProcess::isAPIServer() ? nullptr : "IXAR_WORKSPACE";
    *status = PDI_login(nullptr, nullptr, nullptr, 0, application);
}

APIServer::~APIServer() = default;

const char* APIServer::className() const { return "APIServer"; }

int APIServer::areYouA(const int* id) const { return EIMObject::areYouA(id); }

int APIServer::areYouA(const char* cls) const {
    if (cls && std::strcmp(cls, "APIServer") == 0) return 1;
    return EIMObject::areYouA(cls);
}

#if AE_EARLIER_BUILD
unsigned char APIServer::areYouA(const int* id) {
    return static_cast<const APIServer*>(this)->areYouA(id) ? 1 : 0;
}

unsigned char APIServer::areYouA(const char* cls) {
    return static_cast<const APIServer*>(this)->areYouA(cls) ? 1 : 0;
}
#endif

status_t APIServer::appver_tag(tag_t dataset, char** AN, char** PN, char** PH, char** PRN, char** PRH, char** VN,
                               char** RT, char** AT, PDI_appdata_tag_s* appdata, PDI_appver_tag_s* appver) {
    if (PDI_ixar_find_appdata(dataset, AN, PN, PH, PRN, PRH, VN, RT, AT, appdata, appver) != 0) {
        // Clears the handle on failure so the caller cannot go on with one left from earlier use.
        if (appver) appver->handle = 0;
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

status_t APIServer::configRule(const char* name) {
    return PDI_set_configuration_rule(name, false) == 0 ? status_t::OK : status_t::NOT_OK;
}

status_t APIServer::configRule(tag_t rule) {
    PDI_ixar_set_config_rule(rule, 1);
    return status_t::OK;
}

// ---- Slots ----

int HOOKUP_start_apiserver(int action) {
    if (interactive(action)) {
        if (HOOKUP_interactive_server) {
            // With reuse on, the existing server counts as a successful start and nothing is
            // constructed.
            if (HOOKUP_is_apiserver_reusable()) return 0;
            return display(30025);
        }
        // A second connection beside the other slot's is allowed only when automatic login works;
        // otherwise the start is refused before currentSlot moves.
        if (HOOKUP_print_server && !HOOKUP_can_auto_login()) return display(30027);
        currentSlot = &HOOKUP_interactive_server;
    } else if (printing(action)) {
        if (HOOKUP_print_server) return display(30026);
        if (HOOKUP_interactive_server && !HOOKUP_can_auto_login()) return display(30027);
        currentSlot = &HOOKUP_print_server;
    } else {
        ERROR_note("kxmsghandler", 2361, "Unrecognised action specified.");
        return 30020;
    }
    int status = 0;
    APIServer* server = new APIServer(&status);
    if (status != 0 || !server) {
        // A server that could not connect does not keep its slot, so that
        // the next open may try again.
        delete server;
        *currentSlot = nullptr;
        return display(30020);
    }
    *currentSlot = server;
    return 0;
}

void HOOKUP_kill_apiserver(int action) {
    if (printing(action)) {
        delete HOOKUP_print_server;
        HOOKUP_print_server = nullptr;
    } else if (interactive(action)) {
        if (HOOKUP_interactive_server && !HOOKUP_is_apiserver_reusable()) {
            delete HOOKUP_interactive_server;
            HOOKUP_interactive_server = nullptr;
            if (HOOKUP_apiserver_registered) {
                char id[SS_GETENV_MAX + 1] = "";
                SS_pid pid;
                std::memset(&pid, 0, sizeof pid);
                if (SS_getenv_bounded(kApiServerPid, id, sizeof id) == 0) {
                    int handle = SS_ascii_to_pid(id, &pid);
                    if (handle == 0) {
                        KxProcessData::RemoveKxProcess(&pid);
                    } else {
                        EMH_destroy_error(handle);
                    }
                }
                // Cleared even when the id could not be read or parsed, so a later
                // HOOKUP_create_kxprocessdata registers again instead of returning early.
                HOOKUP_apiserver_registered = 0;
            }
        }
    }
}

int HOOKUP_is_apiserver_reusable(void) { return reusable; }

void HOOKUP_set_apiserver_reusable(int value) { reusable = value; }

APIServer* HOOKUP_current_server(void) { return currentSlot ? *currentSlot : nullptr; }

bool HOOKUP_can_auto_login(void) {
    if (autoLoginComputed) return autoLoginResult;
    // Set before the check runs, so the first outcome holds for the life of the process. A failed
    // user lookup is remembered as false and not tried again.
    autoLoginComputed = true;
    if (EIMProcess::setAutoLoginFlag() != 0) {
        char* userId = nullptr;
        if (POM_get_user_id(&userId) == 0) {
            autoLoginResult = STR_compare_i(MACH_ask_username(), userId) == 0;
        }
        SM_free(userId);
    }
    return autoLoginResult;
}

// Calling this again while registered does nothing and returns 0. A missing id and one that cannot
// be parsed both give 26003.
int HOOKUP_create_kxprocessdata(void) {
    if (HOOKUP_apiserver_registered) return 0;
    char id[SS_GETENV_MAX + 1] = "";
    if (SS_getenv_bounded(kApiServerPid, id, sizeof id) != 0) return 26003;
    SS_pid pid;
    int handle = SS_ascii_to_pid(id, &pid);
    if (handle != 0) {
        EMH_destroy_error(handle);
        return 26003;
    }
    char dir[] = "zz__yy01__34xu0";
    // The pointer is not kept: HOOKUP_kill_apiserver later removes the entry by process id.
    new KxProcessData(&pid, dir, 0, 0);
    HOOKUP_apiserver_registered = 1;
    return 0;
}

int HOOKUP_display_error(int code) { return ERROR_store(3, code); }

// The caller's buffer must hold 5 + SS_PID_TEXT_SIZE bytes, the 5 being the length of "-eim=". If
// the process id cannot be had, the switch is written with nothing after the equals sign.
void KXSM_get_kx_switch(char* out) {
    if (!out) return;
    char text[SS_PID_TEXT_SIZE] = "";
    SS_pid pid;
    int handle = SS_getpid(&pid);
    if (handle == 0) handle = SS_pid_to_ascii(&pid, text);
    if (handle != 0) EMH_destroy_error(handle);
    // Replaces the first blank, so an id text "12 34" gives "-eim=12#34", which stays one argument
    // on a command line.
    if (char* blank = std::strchr(text, ' ')) *blank = '#';
    std::snprintf(out, 5 + SS_PID_TEXT_SIZE, "-eim=%s", text);
}
