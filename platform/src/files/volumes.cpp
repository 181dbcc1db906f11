// Volumes: saved "IxarVolume" objects over directories, and the process's
// current volume.

#include "platform/volumes.h"

#include "internal/core.h"
#include "internal/objects.h"
#include "internal/platform_objects.h"
#include "persistence/internal.h"
#include "platform/error_store.h"
#include "platform/files.h"

#include <sys/stat.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace pi = platform_internal;
namespace pom = pom_internal;

namespace {
const char* kVolume = "IxarVolume";
struct VolumeState {
    tag_t current = NULLTAG;
    bool secure = false;
};
VolumeState& vs() {
    static VolumeState* s = new VolumeState;  // never destroyed: usable from exit handlers
    return *s;
}
pi::ResetHook volumeReset([]() { vs() = VolumeState(); });
POMObject* make_volume() { return new IxarVolume; }

// A live volume object. Asks nothing that can be made to fail, so that the
// current volume can always be kept and put back.
bool is_volume(tag_t t) { return t && pi::is_instance_of(t, kVolume); }

// An absolute form of a directory path (the host form of the path helper).
std::string absolute_dir(const char* dir) {
    std::string p = SS_host_path(dir);
    if (!p.empty() && p[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd)) p = std::string(cwd) + "/" + p;
    }
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}
}  // namespace

namespace platform_internal {

int files_database_opened() {
    auto& f = pom::state().factories;
    f[kVolume] = make_volume;
    if (!classDefined(kVolume)) {
        POMClass* c = definePOMClass(kVolume, "POM_application_object", 0, "POM");
        if (!c || !definePOMString("volume_name", c, 32, 0) || !definePOMString("directory", c, 240, 0) ||
            !savePOMClass(c).ok())
            return last_code_or_internal();
    }
    register_file_factory();
    // The first saved volume of the database is current until one is chosen.
    vs().current = NULLTAG;
    std::vector<tag_t> all = instances_with_new(kVolume);
    if (!all.empty()) vs().current = all.front();
    return 0;
}

void set_volumes_secure(bool on) { vs().secure = on; }

}  // namespace platform_internal

IxarVolume::IxarVolume() {
    pi::bind_holder(volumeName_, kVolume, "volume_name", this);
    pi::bind_holder(directory_, kVolume, "directory", this);
}
IxarVolume::~IxarVolume() = default;
const char* IxarVolume::className() const { return "IxarVolume"; }
int IxarVolume::areYouA(const char* cls) const {
    return (cls && std::strcmp(cls, "IxarVolume") == 0) || POMAppObject::areYouA(cls);
}
const char* IxarVolume::volumeName() const { return volumeName_.getValue(); }
const char* IxarVolume::directory() const { return directory_.getValue(); }
int IxarVolume::secure() { return vs().secure ? 1 : 0; }

extern "C" {

int VM_create_volume(const char* name, const char* directory, tag_t* volume) {
    if (volume) *volume = NULLTAG;
    if (int rc = pi::fault_rc("VM_create_volume")) return rc;
    if (!pom::require_db()) return POM_no_database;
    if (!name || !*name || !directory || !*directory) {
        ERROR_store(3, VM_bad_volume, name ? name : "");
        return VM_bad_volume;
    }
    tag_t existing = NULLTAG;
    if (int rc = VM_find_volume(name, &existing)) return rc;
    if (existing) { ERROR_store(3, VM_bad_volume, name); return VM_bad_volume; }
    std::string dir = absolute_dir(directory);
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT || ::mkdir(dir.c_str(), 0700) != 0) {
            ERROR_store(3, IMF_io_error, dir.c_str(), std::strerror(errno));
            return IMF_io_error;
        }
    } else if (!S_ISDIR(st.st_mode)) {
        ERROR_store(3, IMF_io_error, dir.c_str(), "not a directory");
        return IMF_io_error;
    }
    IxarVolume* v = new IxarVolume;
    v->pomDefinition(pi::saved_class(kVolume));
    if (!v->create().ok()) { delete v; return ERROR_store_ask_last_ifail(); }
    POMString n, d;
    pi::bind_holder(n, kVolume, "volume_name", v);
    pi::bind_holder(d, kVolume, "directory", v);
    if (!n.assign(name).ok() || !d.assign(dir.c_str()).ok() || !v->save().ok() || !v->unlock().ok()) {
        int rc = ERROR_store_ask_last_ifail();
        v->destroy();
        return rc ? rc : POM_internal_error;
    }
    if (!is_volume(vs().current)) vs().current = v->tag();
    if (volume) *volume = v->tag();
    pi::log_call("volumes", std::string("create ") + name + " " + dir);
    return 0;
}

tag_t VM_ask_current_volume(void) {
    if (!POM_database_is_open() || !is_volume(vs().current)) return NULLTAG;
    return vs().current;
}

int VM_set_current_volume(tag_t volume, const char* name) {
    if (int rc = pi::fault_rc("VM_set_current_volume", volume)) return rc;
    if (!pom::require_db()) return POM_no_database;
    tag_t v = volume;
    if (!v) {
        if (int rc = VM_find_volume(name, &v)) return rc;
    } else if (!is_volume(v)) {
        v = NULLTAG;
    }
    if (!v) {
        ERROR_store(3, VM_no_volume, name ? name : std::to_string(volume).c_str());
        return VM_no_volume;
    }
    vs().current = v;
    pi::log_call("volumes", "current " + std::to_string(v));
    return 0;
}

int VM_find_volume(const char* name, tag_t* volume) {
    if (volume) *volume = NULLTAG;
    if (int rc = pi::fault_rc("VM_find_volume")) return rc;
    if (!pom::require_db()) return POM_no_database;
    if (!name) return 0;
    int code = 0;
    tag_t t = pi::find_by_string(kVolume, "volume_name", name, &code);
    if (code) return code;
    if (volume) *volume = t;
    return 0;
}

}  // extern "C"
