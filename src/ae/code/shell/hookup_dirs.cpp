// Work-directory naming of the CAD shell: the base taken from a dataset's
// name, the unique name, the table of names handed out and the export path.
#include "ae/hookup_dirs.h"

#include "ae/generic_shell.h"

#include "platform/environment.h"
#include "platform/error_store.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/processes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

const int kBadArgument = 26003;
const int kBaseChars = 23;
const int kBaseInName = 20;
const int kLastCounter = 999;
const char* const kDefaultBase = "kx_manager";

char HOOKUP_base_dir_name[HOOKUP_BASE_NAME_SIZE] = "";
char HOOKUP_export_dir[HOOKUP_EXPORT_DIR_SIZE] = "";

// The names handed out: the first HOOKUP_USED_DIR_NAMES in the table, every
// later one beside it, so no name is handed out twice in a process.
struct UsedNames {
    char names[HOOKUP_USED_DIR_NAMES][HOOKUP_DIR_NAME_SIZE];
    int count = 0;
    int freeEntry = -1;
    std::set<std::string> beyond;
};
UsedNames HOOKUP_used_dir_names;

bool nameChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The id text: "APISERVER_PID" read as hexadecimal and written with "%04x",
// else this process's id. False when it cannot be had.
bool idText(char* out, size_t size) {
    char value[SS_GETENV_MAX + 1];
    if (SS_getenv_bounded("APISERVER_PID", value, sizeof value) == 0 && value[0]) {
        // A value that is no hexadecimal number of 32 bits gives no id text.
        char* end = nullptr;
        errno = 0;
        unsigned long long id = std::strtoull(value, &end, 16);
        if (errno != 0 || *end != '\0' || id > 0xffffffffULL || value[0] == '-') return false;
        return std::snprintf(out, size, "%04x", static_cast<unsigned int>(id)) < static_cast<int>(size);
    }
    SS_pid pid;
    int handle = SS_getpid(&pid);
    if (handle != 0) {
        EMH_destroy_error(handle);
        return false;
    }
    return std::snprintf(out, size, "%04x", static_cast<unsigned int>(pid.id)) < static_cast<int>(size);
}

bool recorded(const char* name) {
    for (int i = 0; i < HOOKUP_used_dir_names.count; ++i) {
        if (std::strcmp(HOOKUP_used_dir_names.names[i], name) == 0) return true;
    }
    return HOOKUP_used_dir_names.beyond.count(name) != 0;
}

// False when the name cannot be kept (no memory): it is then not handed out.
bool record(const char* name) {
    UsedNames& used = HOOKUP_used_dir_names;
    if (used.freeEntry >= 1) {
        std::snprintf(used.names[used.freeEntry], HOOKUP_DIR_NAME_SIZE, "%s", name);
        used.freeEntry = -1;
    } else if (used.count < HOOKUP_USED_DIR_NAMES) {
        std::snprintf(used.names[used.count++], HOOKUP_DIR_NAME_SIZE, "%s", name);
    } else {
        try {
            used.beyond.insert(name);
        } catch (...) {
            return false;
        }
    }
    return true;
}

enum class Check { Taken, Free, Failed };

// Whether `name` is free: not handed out by this process and no directory of
// that name in the current directory. Its full path becomes the export path.
Check check(const char* name) {
    if (recorded(name)) return Check::Taken;
    char* path = SS_CFI_dpath(name, 2);
    if (!path) return Check::Failed;
    size_t length = std::strlen(path);
    if (length >= sizeof HOOKUP_export_dir) {
        SM_free(path);
        HOOKUP_export_dir[0] = '\0';
        return Check::Failed;
    }
    std::memcpy(HOOKUP_export_dir, path, length + 1);
    SM_free(path);
    int absent = 0;
    int handle = SS_dexists(HOOKUP_export_dir, 2, &absent);
    if (handle != 0) {
        EMH_destroy_error(handle);
        return Check::Taken;
    }
    return absent ? Check::Free : Check::Taken;
}

// Rewrites the last three characters of the name with the counter.
void setNumber(char* name, int counter) {
    size_t length = std::strlen(name);
    std::snprintf(name + length - 3, 4, "%03x", static_cast<unsigned int>(counter));
}

}  // namespace

int HOOKUP_set_base_dir_name(const char* name) {
    HOOKUP_base_dir_name[0] = '\0';
    if (!name) return kBadArgument;
    int i = 0;
    for (; i < kBaseChars && name[i]; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        HOOKUP_base_dir_name[i] = nameChar(c) ? static_cast<char>(c) : '_';
    }
    HOOKUP_base_dir_name[i] = '\0';
    return 0;
}

int HOOKUP_set_dir_name(int* counter, char* out) {
    if (!out || !counter) return kBadArgument;
    char id[16];
    if (!idText(id, sizeof id)) return kBadArgument;
    if (*counter < 0 || *counter > kLastCounter) *counter = 0;
    const char* base = HOOKUP_base_dir_name[0] ? HOOKUP_base_dir_name : kDefaultBase;
    char name[HOOKUP_DIR_NAME_SIZE];
    int n = std::snprintf(name, sizeof name, "%.*s_%s_%03x", kBaseInName, base, id, static_cast<unsigned int>(*counter));
    HOOKUP_base_dir_name[0] = '\0';
    if (n < 0 || n >= static_cast<int>(sizeof name)) return kBadArgument;

    for (;;) {
        Check c = check(name);
        if (c == Check::Failed) return kBadArgument;
        if (c == Check::Free) break;
        if (++*counter > kLastCounter) {
            // Every number of this base is taken: the default base with the
            // counter's value (3e8), then 001 upwards.
            n = std::snprintf(name, sizeof name, "%s_%s_%03x", kDefaultBase, id, static_cast<unsigned int>(*counter));
            if (n < 0 || n >= static_cast<int>(sizeof name)) return kBadArgument;
            *counter = 0;
            for (;;) {
                c = check(name);
                if (c == Check::Failed) return kBadArgument;
                if (c == Check::Free) break;
                if (++*counter > kLastCounter) return kBadArgument;
                setNumber(name, *counter);
            }
            break;
        }
        setNumber(name, *counter);
    }
    if (!record(name)) return kBadArgument;
    std::memcpy(out, name, std::strlen(name) + 1);
    return 0;
}

int HOOKUP_reset_export_dir(void) {
    HOOKUP_export_dir[0] = '\0';
    return 0;
}

int HOOKUP_take_export_dir(char** out) {
    if (!out) return 0;
    *out = nullptr;
    if (HOOKUP_export_dir[0]) {
        size_t length = std::strlen(HOOKUP_export_dir) + 1;
        char* copy = static_cast<char*>(SM_alloc_persistent(length));
        if (copy) std::memcpy(copy, HOOKUP_export_dir, length);
        *out = copy;
    }
    HOOKUP_export_dir[0] = '\0';
    return 0;
}

int HOOKUP_release_dir_name(const char* workDir, const char* originalDir, int reused) {
    if (!workDir || !originalDir) return ERROR_store(3, kBadArgument);
    OSDir work(workDir, 2);
    OSDir original(originalDir, 2);
    if (work.chdir() != status_t::OK) return ERROR_store_ask_last_ifail();
    if (GS_abort_cleanup(&work, &original, reused) != status_t::OK) {
        int code = ERROR_store_ask_last_ifail();
        return code ? code : ERROR_store(3, kBadArgument);
    }
    // The directory's name is free again: its table entry is the next one filled.
    const char* slash = std::strrchr(work.pathName(), '/');
    const char* name = slash ? slash + 1 : work.pathName();
    UsedNames& used = HOOKUP_used_dir_names;
    for (int i = 0; i < used.count; ++i) {
        if (std::strcmp(used.names[i], name) == 0) {
            used.names[i][0] = '\0';
            used.freeEntry = i;
            return 0;
        }
    }
    used.beyond.erase(name);
    return 0;
}

int HOOKUP_return_to_original_dir(void) {
    char path[GS_ORIGINAL_DIR_SIZE];
    GS_original_dir(path);
    if (!path[0]) return 0;
    OSDir original(path, 2);
    return original.chdir() == status_t::OK ? 0 : ERROR_store_ask_last_ifail();
}
