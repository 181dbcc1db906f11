// User exits: next-id counters, file names and scripted dataset names.

#include "platform/user_exits.h"

#include "internal/core.h"
#include "internal/objects.h"
#include "persistence/internal.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/pom_object.h"

#include <cctype>
#include <cstring>
#include <string>

namespace pi = platform_internal;
namespace pom = pom_internal;

namespace {

// Creates named id counters, builds new and revised file names, and answers two dataset-name calls
// from scripts held in the objects control. Each call makes a fault check early and ends there
// when a fault is reported. New file names are also recorded in the control's fileNames list.
// Returned strings are copies made by SM_string_copy, so they stay valid apart from the local
// strings they were built from.
const char* kNextIdClass = "IxarNextId";

// Null counts as empty. Both kinds of slash are replaced, so "a/b\c" becomes "a_b_c" and a part
// cannot add a directory level.
std::string file_part(const char* s) {
    std::string out = s ? s : "";
    for (char& c : out)
        if (c == '/' || c == '\\') c = '_';
    return out;
}

int scripted_name(const char* call, const pi::NameScriptState& script, tag_t owner, tag_t object, tag_t relation,
                  const char* base, char** name, logical* modifiable) {
    // Cleared before the fault and script codes are looked at, so a failing call leaves a null
    // name. The modifiable flag is written only on success.
    if (name) *name = nullptr;
    pi::log_call("user_exit", std::string(call) + " " + std::to_string(owner) + " " + std::to_string(object) + " " +
                                  std::to_string(relation) + " " + (base ? base : "<null>"));
    if (int rc = pi::fault_rc(call, object)) return rc;
    if (script.code) {
        ERROR_store(3, script.code, call);
        return script.code;
    }
    if (modifiable) *modifiable = script.modifiable ? 1 : 0;
    // An answer other than 1 or 2 leaves the name null while the call still returns 0.
    if (name && script.answer == 1) *name = SM_string_copy("");
    if (name && script.answer == 2) *name = SM_string_copy(script.name.c_str());
    return 0;
}

}  // namespace

extern "C" {

int USER_create_id_counter(const char* name) {
    if (int rc = pi::fault_rc("USER_create_id_counter")) return rc;
    if (!pom::require_db()) return POM_no_database;
    pom::ClassData* c = pom::find_class(kNextIdClass);
    const pom::AttrDef* a = c ? pom::find_attr(c, "name") : nullptr;
    if (!c || !a) {
        ERROR_store(3, POM_unknown_class, kNextIdClass);
        return POM_unknown_class;
    }
    // The limit comes from the class definition, counted in bytes without the terminator; a name
    // of exactly maxLen bytes is accepted.
    if (!name || !*name || static_cast<int>(std::strlen(name)) > a->maxLen) {
        ERROR_store(3, USER_invalid_counter_name, name);
        return USER_invalid_counter_name;
    }
    int code = 0;
    if (pi::find_by_string(kNextIdClass, "name", name, &code)) {
        ERROR_store(3, USER_id_counter_exists, name);
        return USER_id_counter_exists;
    }
    // No match and a failed lookup both skip the block above; the code tells them apart, so a
    // failed lookup does not go on to create a duplicate.
    if (code) return code;
    POMAppObject* counter = new POMAppObject;
    if (!counter) {
        ERROR_store(3, POM_internal_error, "out of memory");
        return POM_internal_error;
    }
    counter->pomDefinition(pom::face_of(c));
    bool made = false;
    try {
        made = counter->create().ok();
    } catch (...) {
        delete counter;  // not in the cache yet: a thrown creation leaves nothing
        throw;
    }
    if (!made) {
        // A counter that was not created is simply deleted; once create() has succeeded, a failure
        // has to go through destroy() instead.
        delete counter;
        return ERROR_store_ask_last_ifail();
    }
    POMString holder;
    tag_t t = counter->tag();
    // The holder must be declared and then bound to the counter before assign can reach its
    // attribute. The first failing step stops the chain, so a half-set counter is not saved.
    if (!holder.pomDeclare(pom::face_of(c), "name").ok() || !holder.pomInstance(counter).ok() ||
        !holder.assign(name).ok() || !counter->save().ok()) {
        // Read before destroy(), which may store a code of its own.
        int rc = ERROR_store_ask_last_ifail();
        counter->destroy();
        return rc ? rc : POM_internal_error;
    }
    pi::log_call("user_exit", "USER_create_id_counter " + std::string(name) + " " + std::to_string(t));
    return 0;
}

char* USER_new_file_name(const char* name, const char* refName, const char* ext, int flag) {
    pi::Fault f;
    if (pi::fault_check("USER_new_file_name", 0, &f)) return nullptr;
    // The underscore is put in even when a part is empty: "part", "A" and "prt" give "part_A.prt",
    // while a null refName gives "part_.prt".
    std::string out = file_part(name) + "_" + file_part(refName);
    if (ext && *ext) out += "." + file_part(ext);
    pi::objects_control().fileNames.push_back(
        {name ? name : "", refName ? refName : "", ext ? ext : "", flag, out});
    pi::log_call("user_exit", "USER_new_file_name " + out + " flag " + std::to_string(flag));
    return SM_string_copy(out.c_str());
}

char* USER_rev_file_name(const char* oldName) {
    pi::Fault f;
    if (pi::fault_check("USER_rev_file_name", 0, &f)) return nullptr;
    if (!oldName) return nullptr;
    std::string s = oldName;
    size_t dot = s.rfind('.');
    // A leading dot does not start an extension: ".cfg" is all stem and becomes ".cfg_r1".
    if (dot == std::string::npos || dot == 0) dot = s.size();
    std::string stem = s.substr(0, dot), ext = s.substr(dot);
    // An existing "_rN" before the extension is counted on.
    long n = 0;
    size_t r = stem.rfind("_r");
    if (r != std::string::npos && r + 2 < stem.size()) {
        bool digits = true;
        for (size_t i = r + 2; i < stem.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(stem[i]))) digits = false;
        // Nine digits at most fit a 32-bit long, so stol cannot overflow. A longer run is kept as
        // part of the stem: "a_r1234567890.txt" becomes "a_r1234567890_r1.txt".
        if (digits && stem.size() - r - 2 <= 9) {
            n = std::stol(stem.substr(r + 2));
            stem.erase(r);
        }
    }
    // "plan.txt" gives "plan_r1.txt" and "plan_r9.txt" gives "plan_r10.txt". Leading zeros are
    // lost, so "plan_r007.txt" gives "plan_r8.txt".
    std::string out = stem + "_r" + std::to_string(n + 1) + ext;
    pi::log_call("user_exit", "USER_rev_file_name " + s + " " + out);
    return SM_string_copy(out.c_str());
}

int USER_new_dataset_name(tag_t owner, tag_t type, tag_t relation, const char* base, char** name,
                          logical* modifiable) {
    return scripted_name("USER_new_dataset_name", pi::objects_control().newDatasetName, owner, type, relation, base,
                         name, modifiable);
}

int USER_copied_dataset_name(tag_t owner, tag_t dataset, tag_t relation, const char* base, char** name,
                             logical* modifiable) {
    return scripted_name("USER_copied_dataset_name", pi::objects_control().copiedDatasetName, owner, dataset,
                         relation, base, name, modifiable);
}

}  // extern "C"
