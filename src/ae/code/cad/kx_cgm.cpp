// The CGM conversion of a CAD part's drawings and the tessellation of item
// revisions: the batch programs' targets, argument vectors and list file.
#include "ae/kx_cgm.h"

#include "batch_start.h"

#include "platform/error_store.h"
#include "platform/files.h"
#include "platform/items.h"
#include "platform/memory.h"
#include "platform/preferences.h"
#include "platform/processes.h"
#include "platform/session.h"
#include "platform/types_service.h"
#include "platform/user_data.h"
#include "platform/windows_calls.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Starts two batch programs and waits for them: one converts a part's drawings, the other
// tessellates item revisions. KXCGM_conversion gathers credentials, preferences and ids, and
// returns an error code before anything starts if a required one is missing. The tessellation
// calls turn revisions into "@DB/item/revision" targets through KXPV_target_spec and pass
// KXPV_start_jt either one target or the name of a list file. Both routes end in run, which
// returns 0 or a nonzero error code.
const char* const kCgmProgram = "%ixar_bin%\\start_kxdwgimages.bat";
const char* const kJtProgram = "%ixar_bin%\\start_kxjt.bat";
const int kNoBaseDir = 30022;
const int kUnknownKind = 5;

bool given(const char* text) { return text && *text; }

// The first value of a preference; "" with *set false when it has none.
std::string preference(const char* name, bool* set) {
    char* value = nullptr;
    *set = PREF_ask(name, 0, &value) == 0 && value;
    // Copied before the platform's memory is released below. A preference that is present but
    // empty gives "" with *set true, which tells it apart from a missing one.
    std::string out = *set ? value : "";
    SM_free(value);
    return out;
}

const char* kindKey(const char* kind) {
    static const struct {
        const char* kind;
        const char* key;
    } keys[] = {{"Specification", "spec"}, {"Manifestation", "man"}, {"Altrep", "alt"}, {"KX Scenario", "sce"}};
    if (!kind) return nullptr;
    for (const auto& k : keys) {
        if (std::strcmp(kind, k.kind) == 0) return k.key;
    }
    return nullptr;
}

// Runs the program named by vector[0] to its end. 0, or the start's failure
// code (its handle released).
int run(const std::vector<std::string>& vector) {
    int handle = ae::runBatch(vector);
    if (handle == 0) return 0;
    int code = 0;
    EMH_get_err_code(handle, &code);
    EMH_destroy_error(handle);
    // A failed start whose handle yields code 0 would look like success, so 26003 stands in for
    // it.
    return code ? code : 26003;
}

// The process's list-file counter.
unsigned int listCounter = 0;

}  // namespace

int KXCGM_conversion(tag_t revision, const char* kind, const char* datasetName, tag_t datasetType) {
    const ITK_user_data_t* ud = ITK__ud1();
    std::string user = ud->user_name ? ud->user_name : "";
    std::string password = ud->password ? ud->password : "";
    bool hasUser = given(ud->user_name), hasPassword = given(ud->password), hasGroup = given(ud->group_name);
    std::string group = hasGroup ? ud->group_name : "";
    char* currentGroup = nullptr;
    tag_t groupTag = NULLTAG;
    if (POM_ask_group(&currentGroup, &groupTag) == 0 && currentGroup) {
        // The group reported here replaces the session's, even when it is empty. With session
        // group "g1" and an empty current group, hasGroup turns false and no "-g=" is passed.
        group = currentGroup;
        hasGroup = !group.empty();
    }
    SM_free(currentGroup);

    bool baseSet = false, delimiterSet = false;
    // The value is dropped because only the preference's presence is tested here.
    preference("KXII_BASE_DIR", &baseSet);
    std::string delimiter = preference("KXMGR_DELIMITER", &delimiterSet);
    if (!delimiterSet) delimiter = "/";
    if (!baseSet) {
        EMH_store_error_s1(3, kNoBaseDir, "ERROR starting program kxcgm: KXII_BASE_DIR must be defined");
        std::printf("ERROR starting program kxcgm: KXII_BASE_DIR must be defined\n");
        return kNoBaseDir;
    }

    tag_t master = NULLTAG;
    if (int rc = IXARTYPE_find_type("KXMASTER", "Dataset", &master)) return rc;
    char revisionId[KXPV_ID_SIZE] = "";
    char itemId[KXPV_ID_SIZE] = "";
    tag_t item = NULLTAG;
    if (int rc = ITEM_ask_rev_id(revision, revisionId)) return rc;
    if (int rc = ITEM_ask_item_of_rev(revision, &item)) return rc;
    if (int rc = ITEM_ask_id(item, itemId)) return rc;
    // Checked before the part name is built, so an unknown kind ends the call even for a master
    // dataset, whose name does not use the key.
    const char* key = kindKey(kind);
    if (!key) return kUnknownKind;

    const std::string& d = delimiter;
    std::string part = "-part=@DB" + d + itemId + d + revisionId;
    // Item 100, revision A, kind "Altrep" and dataset "x" give "-part=@DB/100/A/alt/x" with the
    // default delimiter, while a master dataset stops at "-part=@DB/100/A". The NULLTAG test keeps
    // an unresolved master type from matching a dataset type that is NULLTAG too.
    if (master == NULLTAG || datasetType != master) part += d + key + d + (datasetName ? datasetName : "");

    std::vector<std::string> vector{kCgmProgram};
    if (hasUser) vector.push_back("-u=" + user);
    if (hasPassword) vector.push_back("-p=" + password);
    if (hasGroup) vector.push_back("-g=" + group);
    vector.push_back(part);
    vector.push_back("-all");
    int code = run(vector);
    if (code != 0) EMH_store_error_s1(3, code, "Error with program kxcgm");
    return code;
}

// Either output may be null; one that is given must hold KXPV_ID_SIZE bytes, because the whole
// array is copied. The lookups fill local buffers and the copies wait until all three succeed, so
// after a failure both outputs are empty and never half of a pair.
int KXPV_target_spec(tag_t revision, char* itemId, char* revisionId) {
    if (itemId) *itemId = '\0';
    if (revisionId) *revisionId = '\0';
    char rev[KXPV_ID_SIZE] = "";
    char id[KXPV_ID_SIZE] = "";
    tag_t item = NULLTAG;
    int rc = ITEM_ask_rev_id(revision, rev);
    if (rc == 0) rc = ITEM_ask_item_of_rev(revision, &item);
    if (rc == 0) rc = ITEM_ask_id(item, id);
    if (rc != 0) return rc;
    if (itemId) std::memcpy(itemId, id, sizeof id);
    if (revisionId) std::memcpy(revisionId, rev, sizeof rev);
    return 0;
}

int KXPV_start_jt(const char* target) {
    std::vector<std::string> vector{kJtProgram, "--", "-pim=yes"};
    // Adds nothing when the session has no password, unlike KXCGM_conversion, which decides on
    // user, password and group separately. The target has to come after these options, as the last
    // argument.
    ae::appendSessionCredentials(&vector);
    vector.push_back(target ? target : "");
    int code = run(vector);
    if (code != 0) {
        std::string text = std::string("Error with program ") + kJtProgram + ".";
        EMH_store_error_s1(3, code, text.c_str());
    }
    return code;
}

int KXPV_tessellation(tag_t revision) {
    char itemId[KXPV_ID_SIZE] = "";
    char revisionId[KXPV_ID_SIZE] = "";
    if (int rc = KXPV_target_spec(revision, itemId, revisionId)) return rc;
    // The slashes are fixed here; the KXMGR_DELIMITER preference does not apply to tessellation
    // targets.
    char* target = SM_sprintf("%s%s%s%s", "@DB/", itemId, "/", revisionId);
    int rc = KXPV_start_jt(target ? target : "");
    SM_free(target);
    return rc;
}

// The caller releases the result with SM_free. The tick count fills eight places and the counter
// follows, so two names made in the same tick still differ: tick 1a2b3c4d with counter 0 and
// prefix "listoftargets" gives "listoftargets1a2b3c4d0.txt".
char* KXPV_list_file_name(const char* prefix) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%8x%x", static_cast<unsigned int>(GetTickCount()), listCounter++);
    return SM_sprintf("%s%s.%s", prefix ? prefix : "", stamp, "txt");
}

int KXPV_batch_tessellation(int count, tag_t* revisions) {
    char* name = KXPV_list_file_name("listoftargets");
    if (!name) return ERROR_store_ask_last_ifail();
    std::string listName = name;
    SM_free(name);
    OSFile list(listName.c_str(), 2, OSFILE_TEXT);
    if (list.create(0666) != status_t::OK) return ERROR_store_ask_last_ifail();
    // A null array or a count of zero leaves the list empty. The first revision that cannot be
    // resolved or written ends the whole batch.
    for (int i = 0; i < count && revisions; ++i) {
        char itemId[KXPV_ID_SIZE] = "";
        char revisionId[KXPV_ID_SIZE] = "";
        int rc = KXPV_target_spec(revisions[i], itemId, revisionId);
        if (rc == 0) {
            std::string line = std::string("@DB/") + itemId + "/" + revisionId;
            if (list.fwriteLine(line.c_str()) != status_t::OK) rc = ERROR_store_ask_last_ifail();
        }
        if (rc != 0) {
            // No program runs on a partial list: it goes.
            list.deleteFile();
            return rc;
        }
    }
    // The list must be closed before the program starts, so that everything written has reached
    // the file the program reads. A failed close is treated like a failed write.
    if (list.close() != status_t::OK) {
        int rc = ERROR_store_ask_last_ifail();
        list.deleteFile();
        return rc;
    }
    int rc = KXPV_start_jt(listName.c_str());
    // Removal is possible here because the program has been waited for. After a failed run the
    // list stays on disk.
    if (rc == 0) std::remove(listName.c_str());
    return rc;
}
