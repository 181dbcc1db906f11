// The in-process CAD-manager server: connection, login, application data,
// configuration rule and plot requests; the process kind and auto-login
// switch; STR_compare_i.

#include "platform/cad_manager.h"

#include "internal/core.h"
#include "internal/objects.h"
#include "internal/platform_objects.h"
#include "persistence/internal.h"
#include "platform/error_store.h"
#include "platform/items.h"
#include "platform/processes.h"
#include "platform/relations.h"
#include "platform/session.h"
#include "platform/volumes.h"
#include "platform/wsom.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace pi = platform_internal;
namespace pom = pom_internal;

namespace {

struct ServerState {
    bool connected = false;
    bool loggedIn = false;
    std::string serverId;
    tag_t rule = NULLTAG;
    unsigned plotCounter = 0;
    // The texts handed out by the last PDI_ixar_find_appdata.
    std::vector<std::string> texts = std::vector<std::string>(8);
    std::vector<bool> present = std::vector<bool>(8, false);
    bool kxManager = false, apiServer = false, autoLogin = false;
};

ServerState& ss() {
    static ServerState* s = new ServerState;  // never destroyed: usable from exit handlers
    return *s;
}
pi::ResetHook cadReset([]() { ss() = ServerState(); });

int fail(int code, const std::string& text = std::string()) {
    if (text.empty()) ERROR_store(3, code);
    else ERROR_store(3, code, text.c_str());
    return code;
}

// True when a process of that id runs (or exists but belongs to another user).
bool process_runs(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

bool has_line_break(const char* s) { return s && (std::strchr(s, '\n') || std::strchr(s, '\r')); }

}  // namespace

extern "C" {

int PDI_init_server(const char* serverId, int flags, int mode, int port, int timeout, int reserved) {
    if (int rc = pi::fault_rc("PDI_init_server")) return rc;
    ServerState& s = ss();
    std::string id = serverId ? serverId : "";
    pi::log_call("cad_manager", "init " + id + " " + std::to_string(flags) + " " + std::to_string(mode) + " " +
                                    std::to_string(port) + " " + std::to_string(timeout) + " " + std::to_string(reserved));
    SS_pid pid{};
    ErrorStoreProtectMark mark;
    int parsed = serverId ? SS_ascii_to_pid(serverId, &pid) : 1;
    mark.clear();
    if (parsed != 0 || !process_runs(pid.id)) {
        s.connected = false;
        return fail(PDI_no_server, id);
    }
    s.connected = true;
    s.serverId = id;
    return 0;
}

int PDI_login(const char* user, const char* /*password*/, const char* group, int flag, const char* application) {
    if (int rc = pi::fault_rc("PDI_login")) return rc;
    ServerState& s = ss();
    pi::log_call("cad_manager", std::string("login ") + (user ? user : "<session>") + " " + (group ? group : "") +
                                    " " + std::to_string(flag) + " " + (application ? application : "<null>"));
    if (!s.connected) return fail(PDI_not_connected);
    if (user && STR_compare_i(user, pi::current_user_name().c_str()) != 0) return fail(PDI_login_refused, user);
    s.loggedIn = true;
    return 0;
}

int PDI_logout(void) {
    ss().loggedIn = false;
    ss().connected = false;
    ss().rule = NULLTAG;
    pi::log_call("cad_manager", "logout");
    return 0;
}

int PDI_ixar_find_appdata(tag_t dataset, char** AN, char** PN, char** PH, char** PRN, char** PRH, char** VN,
                          char** RT, char** AT, PDI_appdata_tag_s* appdata, PDI_appver_tag_s* appver) {
    char** outs[8] = {AN, PN, PH, PRN, PRH, VN, RT, AT};
    for (char** o : outs)
        if (o) *o = nullptr;
    if (appdata) appdata->handle = 0;
    if (appver) appver->handle = 0;
    if (int rc = pi::fault_rc("PDI_ixar_find_appdata", dataset)) return rc;
    ServerState& s = ss();
    if (!s.loggedIn) return fail(PDI_not_connected);
    WorkspaceObject* w = nullptr;
    if (dataset != NULLTAG && pom::entry_of(dataset) && !pi::is_instance_of(dataset, "WorkspaceObject")) {
        int code = 0;
        if (pom::live_entry(dataset, &code, false)) return fail(PDI_not_a_dataset, pi::uid_text(dataset));
    }
    if (!Tag(dataset).object<WorkspaceObject>("WorkspaceObject", &w).ok()) return pi::last_code_or_internal();

    std::vector<bool> present(8, false);
    std::vector<std::string> texts(8);
    auto set = [&](int i, const char* v) {
        if (v) { texts[i] = v; present[i] = true; }
    };
    set(0, w->WorkspaceObject::name());
    int rev = 0;
    if (WSOM_ask_revision(dataset, &rev) != 0) return pi::last_code_or_internal();
    set(5, std::to_string(rev).c_str());
    set(7, w->objectType().getValue());

    TagList relations;
    if (IxarRelation::findRelations(NULLTAG, dataset, NULLTAG, relations) != 0) return pi::last_code_or_internal();
    for (int i = 0; i < relations.count(); ++i) {
        IxarRelation* r = nullptr;
        if (!Tag(relations.at(i)).object<IxarRelation>("IxarRelation", &r).ok()) return pi::last_code_or_internal();
        tag_t primary = NULLTAG, type = NULLTAG;
        r->askPrimary(&primary);
        r->askRelationType(&type);
        if (!pi::is_instance_of(primary, "ItemRevision")) continue;
        ItemRevision* revision = nullptr;
        if (!Tag(primary).object<ItemRevision>("ItemRevision", &revision).ok()) return pi::last_code_or_internal();
        set(3, revision->revId() ? revision->revId() : "");
        set(4, pi::uid_text(primary).c_str());
        std::string typeName;
        bool typeSet = false;
        if (pi::read_string_attr(type, "type_name", &typeName, &typeSet) && typeSet) set(6, typeName.c_str());
        if (tag_t item = revision->item()) {
            Item* it = nullptr;
            if (!Tag(item).object<Item>("Item", &it).ok()) return pi::last_code_or_internal();
            set(1, it->id() ? it->id() : "");
            set(2, pi::uid_text(item).c_str());
        }
        if (appdata) appdata->handle = primary;
        break;
    }
    s.texts.swap(texts);
    s.present.swap(present);
    for (int i = 0; i < 8; ++i)
        if (outs[i] && s.present[i]) *outs[i] = &s.texts[i][0];
    if (appver) appver->handle = dataset;
    pi::log_call("cad_manager", "appdata " + std::to_string(dataset));
    return 0;
}

int PDI_set_configuration_rule(const char* name, logical flag) {
    if (int rc = pi::fault_rc("PDI_set_configuration_rule")) return rc;
    ServerState& s = ss();
    pi::log_call("cad_manager", std::string("rule ") + (name ? name : "<null>") + " " + std::to_string(flag));
    if (!s.loggedIn) return fail(PDI_not_connected);
    int code = 0;
    tag_t rule = name ? pi::find_by_string("RevisionRule", "object_name", name, &code) : NULLTAG;
    if (code) return code;
    if (!rule) return fail(PDI_no_rule, name ? name : "");
    s.rule = rule;
    return 0;
}

int PDI_ixar_set_config_rule(tag_t rule, int flag) {
    if (int rc = pi::fault_rc("PDI_ixar_set_config_rule", rule)) return rc;
    ServerState& s = ss();
    pi::log_call("cad_manager", "rule tag " + std::to_string(rule) + " " + std::to_string(flag));
    if (!s.loggedIn) return fail(PDI_not_connected);
    if (!pi::is_instance_of(rule, "RevisionRule")) return fail(PDI_no_rule, pi::uid_text(rule));
    s.rule = rule;
    return 0;
}

int PDI_ask_config_rule(tag_t* rule) {
    if (rule) *rule = ss().rule;
    return 0;
}

int plot_dwg(char* request, const char* program, const char* plotter, const char* drawing, const char* datasetName,
             int* outcome) {
    int dummy = 0;
    int& out = outcome ? *outcome : dummy;
    out = PDI_PLOT_OK;
    if (int rc = pi::fault_rc("plot_dwg")) {
        out = PDI_PLOT_WRITE_FAILED;
        return rc;
    }
    ServerState& s = ss();
    if (!s.loggedIn) {
        out = PDI_PLOT_NOT_CONNECTED;
        return fail(PDI_not_connected);
    }
    if (!request || !*request || has_line_break(request) || has_line_break(program) || has_line_break(plotter) ||
        has_line_break(drawing) || has_line_break(datasetName)) {
        out = PDI_PLOT_BAD_REQUEST;
        return fail(PDI_bad_request);
    }
    if (!plotter || !*plotter || !drawing || !*drawing) {
        out = PDI_PLOT_NO_DEVICE;
        return fail(PDI_bad_request);
    }
    std::string body = std::string("request=") + request + "\nprogram=" + (program ? program : "") +
                       "\nplotter=" + plotter + "\ndrawing=" + drawing + "\ndataset=" + (datasetName ? datasetName : "") +
                       "\n";
    char name[PDI_PLOT_REQUEST_NAME_SIZE];
    int fd = -1;
    for (int tries = 0; tries < 1000 && fd < 0; ++tries) {
        std::snprintf(name, sizeof name, "plot_%08x_%u.req", static_cast<unsigned>(::getpid()), s.plotCounter++);
        fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        out = PDI_PLOT_WRITE_FAILED;
        return fail(IMF_io_error, name);
    }
    bool written = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
    bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(name);
        out = PDI_PLOT_WRITE_FAILED;
        return fail(IMF_io_error, name);
    }
    std::strcpy(request, name);
    pi::log_call("cad_manager", std::string("plot ") + name);
    return 0;
}

int STR_compare_i(const char* a, const char* b) {
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a ? a : "");
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b ? b : "");
    for (;; ++x, ++y) {
        int cx = *x >= 'A' && *x <= 'Z' ? *x + 32 : *x;
        int cy = *y >= 'A' && *y <= 'Z' ? *y + 32 : *y;
        if (cx != cy || !cx) return cx - cy;
    }
}

}  // extern "C"

namespace platform_internal {
void cad_server_state(bool* connected, bool* loggedIn, std::string* serverId) {
    *connected = ss().connected;
    *loggedIn = ss().loggedIn;
    *serverId = ss().serverId;
}
}  // namespace platform_internal

bool EIMProcess::isKxManager() { return ss().kxManager; }
bool EIMProcess::isAPIServer() { return ss().apiServer; }
int EIMProcess::setAutoLoginFlag() { return ss().autoLogin ? 1 : 0; }
void EIMProcess::setProcessKind(bool kxManager, bool apiServer) {
    ss().kxManager = kxManager;
    ss().apiServer = apiServer;
}
void EIMProcess::setAutoLogin(bool on) { ss().autoLogin = on; }
