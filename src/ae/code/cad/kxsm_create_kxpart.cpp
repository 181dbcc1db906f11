// The part file of a new CAD part dataset: the template part copied, its
// identity cleared, imported into the type's volume and added as "KXPART";
// the attribute form "KXPART-ATTR"; the dataset saved. Also the schema
// definer of "KXPartData".
#include "ae/kxpart.h"

#include "ae/dataset_itk.h"
#include "ae/datasettype_itk.h"
#include "ae/module.h"
#include "ae/tool_itk.h"
#include "frame/markpoint_guard.h"
#include "frame/protect_mark.h"
#include "platform/environment.h"
#include "platform/error_store.h"
#include "platform/exception.h"
#include "platform/exclusive_copy.h"
#include "platform/files.h"
#include "platform/form_calls.h"
#include "platform/ixar_file.h"
#include "platform/memory.h"
#include "platform/pom_schema.h"
#include "platform/preferences.h"
#include "platform/processes.h"
#include "platform/user_exits.h"
#include "platform/volumes.h"
#include "platform/wsom.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

const char* const kSource = "kxsm_create_kxpart";
const char* const kV10Shell = "kxv10_shell";
const int kCannotOpen = 30003;
const int kBadHeader = 30000;
// Header words of parts: 269 marks a part whose identity is at 304.
const short kIdentityPart = 269;
// Together with the size below this covers bytes 304 to 403 of the part file.
const long kIdentityOffset = 304;
const size_t kIdentitySize = 100;
const size_t kTextMax = 256;
const size_t kFormTypeMax = 32;
const size_t kPartNameMax = 26;
// Limits the search for a free temporary name, so that a full directory cannot keep it looping.
const int kNameCandidates = 1000;
// Names taken between the question and the creation before the copy gives up.
const int kCreateAttempts = 16;

void noteFailure(int line, int code, const char* step) {
    ERROR_note(kSource, line, "ERROR %d: while %s", code, step);
}

// Turns an error handle into its code. If no code can be had the handle itself is returned, so a
// failure never comes out as 0, which callers read as success.
int codeOf(int handle) {
    int code = 0;
    EMH_get_err_code(handle, &code);
    return code != 0 ? code : handle;
}

// Reads a preference in a search scope and gives the caller's scope back.
int readInScope(const char* name, int scope, char** value) {
    int callers = 0;
    if (PREF_ask_search_scope(&callers) != 0) callers = 0;
    PREF_set_search_scope(scope);
    int rc = PREF_ask_char_value(name, 0, value);
    // The caller's scope is put back before the result is returned, whether or not the read
    // worked. If the scope could not be asked, 0 is set.
    PREF_set_search_scope(callers);
    return rc;
}

// Frees the text on every return path, which lets the functions below leave early without a
// release of their own.
struct SmText {
    char* text = nullptr;
    ~SmText() { SM_free(text); }
};

// The temporary directory: TMPDIR when set and not empty, else "/tmp".
std::string temporaryDirectory() {
    char dir[KXSM_TEMP_NAME_SIZE] = {0};
    if (SS_getenv_bounded("TMPDIR", dir, sizeof dir) == 0 && dir[0]) return dir;
    return "/tmp";
}

unsigned int processNumber() {
    static bool taken = false;
    static unsigned int number = 0;
    // The id is asked for once. A failure leaves 0 as the number for the rest of the run and is
    // not tried again.
    if (!taken) {
        SS_pid pid;
        std::memset(&pid, 0, sizeof pid);
        int handle = SS_getpid(&pid);
        if (handle == 0) {
            number = static_cast<unsigned int>(pid.id);
        } else {
            EMH_destroy_error(handle);
        }
        taken = true;
    }
    return number;
}

// Returned by reference, so KXSM_temp_part_name advances the one counter shared by all its calls.
unsigned int& nameCounter() {
    static unsigned int counter = 0;
    return counter;
}

// The temporary copy of the template, deleted on every way out (a failed
// delete is passed over).
class TemporaryCopy {
public:
    ~TemporaryCopy() {
        // An exception leaving a destructor would end the program, so it is swallowed. The other
        // guards below do the same.
        try {
            remove();
        } catch (...) {
        }
    }
    // Copies the template into a file that this call creates; a name taken
    // meanwhile (a file or a link planted there) is passed over. 0, or the
    // failure handle of the copy.
    int make(const char* templatePath) {
        int handle = 0;
        for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
            KXSM_temp_part_name(name_);
            handle = SS_copy_exclusive(templatePath, name_, 2);
            if (handle == 0) break;
            // Only a name that is already taken is worth another try. The last attempt returns its
            // handle too, so the loop is left below only after a successful copy.
            if (codeOf(handle) != FILE_E_EXISTS || attempt + 1 == kCreateAttempts) return handle;
            EMH_destroy_error(handle);
        }
        // Set only once this object has created the file, so that remove() cannot delete a file
        // made by someone else under the same name.
        made_ = true;
        // KXSM_clear_part_uid opens the copy for writing, which needs the owner's write
        // permission. If the change fails, that later open reports the problem.
        int chmodHandle = SS_chmod(name_, 2, 0644);
        if (chmodHandle != 0) EMH_destroy_error(chmodHandle);
        return 0;
    }
    const char* name() const { return name_; }
    void remove() {
        if (!made_) return;
        // Cleared before the delete, so an explicit call followed by the destructor tries only
        // once.
        made_ = false;
        int handle = SS_delete(name_);
        if (handle != 0) EMH_destroy_error(handle);
    }

private:
    char name_[KXSM_TEMP_NAME_SIZE] = {0};
    bool made_ = false;
};

// The volume made current for the type, put back when the work is done.
class VolumeSwitch {
public:
    ~VolumeSwitch() {
        try {
            restore();
        } catch (...) {
        }
    }
    int switchFor(tag_t dataset) {
        int rc = KXSM_switch_volume(dataset, &kept_);
        // A failed switch has put the kept volume back itself.
        switched_ = rc == 0;
        return rc;
    }
    // Works once per successful switch; later calls, including the destructor's, do nothing.
    void restore() {
        if (!switched_) return;
        switched_ = false;
        KXSM_restore_volume(kept_);
    }

private:
    tag_t kept_ = NULLTAG;
    bool switched_ = false;
};

// The modify lock on the dataset, given back on every way out.
class DatasetLock {
public:
    // Does not take the lock itself. It must be constructed only after AOM_refresh(dataset, 1) has
    // succeeded, since it starts out as holding it.
    explicit DatasetLock(tag_t dataset) : dataset_(dataset) {}
    ~DatasetLock() {
        try {
            unlock();
        } catch (...) {
        }
    }
    void unlock() {
        if (!held_) return;
        // Cleared first, so a refresh that throws is not repeated by the destructor.
        held_ = false;
        AOM_refresh(dataset_, 0);
    }

private:
    tag_t dataset_;
    bool held_ = true;
};

// The way out of a failure: the code stays the last entry on the store while
// the volume, the markpoint's work and the lock are put back.
int failWith(int code, VolumeSwitch& volume, ae::MarkpointGuard& mark, DatasetLock& lock) {
    ae::ProtectMark failures;
    volume.restore();
    mark.rollBack();
    lock.unlock();
    failures.clear();
    return code;
}

// Gives a nonzero code even when the store is empty, because a result of 0 would be taken as
// success.
int lastCode() {
    int code = ERROR_store_ask_last_ifail();
    return code != 0 ? code : 26003;
}

int storeException(const Vorn::Error::Exception& e) {
    int code = e.code() != 0 ? e.code() : 26003;
    ERROR_store(3, code);
    return code;
}

// What follows the lock: the part file, the form, the save.
int createLocked(tag_t dataset, DatasetLock& lock) {
    // The markpoint is declared before the volume switch, and locals are destroyed in reverse. If
    // an exception passes through, the volume is put back first, then the markpoint guard goes,
    // and the caller's lock last, as in failWith.
    ae::MarkpointGuard mark;
    VolumeSwitch volume;
    if (!mark.placed()) return failWith(lastCode(), volume, mark, lock);
    char name[WSO_name_size_c + 1] = {0};
    if (int rc = WSOM_ask_name(dataset, name)) {
        noteFailure(__LINE__, rc, "asking dataset name");
        return failWith(rc, volume, mark, lock);
    }

    // Only datasets whose tool is not a v10 tool get a template part; the others go straight to
    // the form.
    if (!KXSM_check_v10_tool(dataset)) {
        SmText fileName;
        fileName.text = USER_new_file_name(name, "KXPART", "prt", 1);
        char templatePath[KXSM_PART_PATH_SIZE] = {0};
        KXSM_default_part_path(templatePath);

        int absent = 0;
        // Two different failures: a handle means the question could not be answered, while the
        // absent flag below means that there is no such file.
        if (int handle = SS_exists(templatePath, 2, &absent)) {
            int code = codeOf(handle);
            noteFailure(__LINE__, code, "locating the default part. This is because the tool is not a v10 tool");
            return failWith(code, volume, mark, lock);
        }
        if (absent != 0) {
            noteFailure(__LINE__, absent, "locating the default part. This is because the tool is not a v10 tool");
            return failWith(absent, volume, mark, lock);
        }
        // Must come before the import, which is meant to put the new file into the type's volume.
        if (int rc = volume.switchFor(dataset)) {
            noteFailure(__LINE__, rc, "changing volume for <KXPART>");
            return failWith(rc, volume, mark, lock);
        }

        TemporaryCopy temp;
        if (int handle = temp.make(templatePath)) {
            int code = codeOf(handle);
            noteFailure(__LINE__, code, "copying template part");
            return failWith(code, volume, mark, lock);
        }
        // Done on the temporary copy before the import, so the stored part does not carry the
        // template's identity and the template stays unchanged.
        if (int rc = KXSM_clear_part_uid(temp.name())) {
            noteFailure(__LINE__, rc, "setting template part uid to NULL");
            temp.remove();
            return failWith(rc, volume, mark, lock);
        }
        tag_t file = NULLTAG;
        int rc = IMF_import_file(temp.name(), fileName.text, OSFILE_BINARY, &file);
        // The copy is no longer needed whether the import worked or not, so it goes before the
        // result is looked at.
        temp.remove();
        if (rc) {
            noteFailure(__LINE__, rc, "importing KX file");
            return failWith(rc, volume, mark, lock);
        }
        // A long dataset name is cut to 26 characters, so with ".prt" the original name has at
        // most 30. An empty name would leave just ".prt".
        std::unique_ptr<char[]> partName(KXSM_part_file_name(name));
        std::string original = std::string(partName ? partName.get() : "") + ".prt";
        if ((rc = IMF_set_original_file_name(file, original.c_str()))) {
            noteFailure(__LINE__, rc, "importing KX file");
            return failWith(rc, volume, mark, lock);
        }
        // A failure from here on takes the file object away with the rollback.
        if ((rc = AOM_save(file))) {
            noteFailure(__LINE__, rc, "saving new file");
            return failWith(rc, volume, mark, lock);
        }
        if ((rc = AE_add_dataset_named_ref(dataset, "KXPART", 2, file))) {
            noteFailure(__LINE__, rc, "adding KXPART named reference");
            return failWith(rc, volume, mark, lock);
        }
    }

    tag_t form = NULLTAG;
    // Makes its own volume switch inside the one above. On return the outer switch is still in
    // force, and the restore below brings back the original volume.
    if (int rc = KXSM_create_kxpart_form(dataset, &form)) {
        noteFailure(__LINE__, rc, "adding KXPART named reference");
        return failWith(rc, volume, mark, lock);
    }
    volume.restore();
    // No tag means that no form type is configured, which is not an error; the dataset is then
    // saved without a form.
    if (form) {
        if (int rc = AE_add_dataset_named_ref(dataset, "KXPART-ATTR", 2, form)) {
            noteFailure(__LINE__, rc, "adding KXPART-ATTR named reference");
            return failWith(rc, volume, mark, lock);
        }
    }
    if (int rc = AE_save_myself(dataset)) {
        noteFailure(__LINE__, rc, "saving dataset");
        return failWith(rc, volume, mark, lock);
    }
    // Until the markpoint is released the work can still be undone, so a failed release takes the
    // same way out as the steps before it.
    if (!mark.release()) {
        int code = lastCode();
        noteFailure(__LINE__, code, "saving dataset");
        return failWith(code, volume, mark, lock);
    }
    // The part is kept: a lock that cannot be given back now stays with this
    // process (its locks go when it ends) and does not make the creation fail.
    ERROR_store__set_protect_mark();
    try {
        lock.unlock();
    } catch (const Vorn::Error::Exception&) {
    }
    ERROR_store_clear_protect_mark();
    return 0;
}

int createPart(tag_t dataset) {
    if (int rc = AE_init_module()) {
        noteFailure(__LINE__, rc, "initializing AE");
        return rc;
    }
    int rc = 0;
    // Caught here and not in the outer wrapper, so that a throwing refresh gets the same note as
    // one that returns a code.
    try {
        rc = AOM_refresh(dataset, 1);
    } catch (const Vorn::Error::Exception& e) {
        rc = storeException(e);
    }
    if (rc) {
        noteFailure(__LINE__, rc, "refreshing dataset for modify");
        return rc;
    }
    // From here on the lock is given back on every path. Before this point there is none to give
    // back.
    DatasetLock lock(dataset);
    return createLocked(dataset, lock);
}

int createForm(tag_t dataset, tag_t* form) {
    VolumeSwitch volume;
    if (int rc = volume.switchFor(dataset)) {
        noteFailure(__LINE__, rc, "changing volume for <KXPART>");
        return rc;
    }
    SmText value;
    if (int rc = readInScope("IXAR_KX_ATTRIBUTES_FORM", 4, &value.text)) return rc;
    if (!value.text) return 0;
    std::string formType(value.text, strnlen(value.text, kFormTypeMax));
    tag_t made = NULLTAG;
    if (int rc = FORM_create("KXPART-ATTR", "This is a form for KXPART", formType.c_str(), &made)) {
        noteFailure(__LINE__, rc, "creating form instance");
        return rc;
    }
    if (int rc = AOM_save(made)) {
        ae::ProtectMark failures;
        noteFailure(__LINE__, rc, "saving form instance");
        AOM_delete(made);
        failures.clear();
        return rc;
    }
    AOM_refresh(made, 0);
    *form = made;
    return 0;
}

}  // namespace

// The boundary for exceptions: platform exceptions become stored nonzero codes, so callers deal
// with return values alone.
int KXSM_create_kxpart(tag_t dataset) {
    try {
        return createPart(dataset);
    } catch (const Vorn::Error::Exception& e) {
        return storeException(e);
    }
}

int KXSM_create_kxpart_form(tag_t dataset, tag_t* form) {
    // A caller that passes no output still gets the form created; only its tag is dropped.
    tag_t scratch = NULLTAG;
    if (!form) form = &scratch;
    *form = NULLTAG;
    try {
        return createForm(dataset, form);
    } catch (const Vorn::Error::Exception& e) {
        *form = NULLTAG;
        return storeException(e);
    }
}

void defineKXPartData(void) {
    // Makes a second call harmless: an existing class is left as it is.
    if (classDefined("KXPartData")) return;
    POMClass* cls = definePOMClass("KXPartData", "POM_object", 0, "NURVANEV200");
    definePOMString("reference_set", cls, 30, 0);
    definePOMString("layer", cls, 3, 0);
    savePOMClass(cls);
}

// The check tolerates its failures: they are told in notes, and what they
// stored is discarded, so that a creation that goes on leaves no stale code.
bool KXSM_check_v10_tool(tag_t dataset) {
    ae::ProtectMark failures;
    bool v10 = false;
    tag_t tool = NULLTAG;
    char symbol[64] = {0};
    if (int rc = AE_ask_dataset_tool(dataset, &tool)) {
        noteFailure(__LINE__, rc, "asking tool of the dataset");
    } else if (int rc = AE_ask_tool_symbol_name(tool, symbol)) {
        noteFailure(__LINE__, rc, "asking the symbol name of the tool");
    } else if (std::strcmp(symbol, kV10Shell) == 0) {
        v10 = true;
    } else {
        char toolName[WSO_name_size_c + 1] = {0};
        if (int rc = WSOM_ask_name(tool, toolName)) noteFailure(__LINE__, rc, "asking tool name of the tool");
        ERROR_note(kSource, __LINE__, "The tool - %s does not have the default kxv10_shell symbol associated with it",
                   toolName);
    }
    failures.clear();
    return v10;
}

// Takes the preference if it has a value, else the data directory with the blank part's name. The
// result is 0 in every case, and a missing file shows up only in the caller's existence test. The
// buffer must hold KXSM_PART_PATH_SIZE bytes.
int KXSM_default_part_path(char* out) {
    if (!out) return 0;
    out[0] = '\0';
    SmText value;
    if (readInScope("IXAR_KX_DEFAULT_PART", 0, &value.text) == 0 && value.text) {
        std::snprintf(out, KXSM_PART_PATH_SIZE, "%.*s", static_cast<int>(kTextMax), value.text);
        return 0;
    }
    char data[kTextMax + 1] = {0};
    if (SS_getenv_bounded("IXAR_DATA", data, sizeof data) != 0) data[0] = '\0';
    static const char kBlank[] = "\\blank.prt";
    size_t used = std::strlen(data);
    // The data directory alone when the file name does not fit beside it.
    std::memcpy(out, data, used + 1);
    // The name takes 10 characters, so it is added while the directory has at most 246 of the 256.
    // Its copy includes the terminator and overwrites the one set above.
    if (kTextMax - used >= sizeof kBlank - 1) std::memcpy(out + used, kBlank, sizeof kBlank);
    return 0;
}

void KXSM_temp_part_name(char* out) {
    if (!out) return;
    const std::string dir = temporaryDirectory();
    for (int i = 0; i < kNameCandidates; ++i) {
        unsigned int& counter = nameCounter();
        char leaf[32];
        // With counter 0x1f and process number 0x1234 the name is "blnk001f00001234.prt". The
        // process number keeps processes apart, the counter the names within one.
        std::snprintf(leaf, sizeof leaf, "blnk%.4x%.8x.prt", counter, processNumber());
        // Wraps from 65535 to 0, which keeps the counter at four digits.
        counter = (counter + 1) & 0xffff;
        std::snprintf(out, KXSM_TEMP_NAME_SIZE, "%s", SS_join_path(dir.c_str(), leaf).c_str());
        int absent = 0;
        int handle = SS_exists(out, 2, &absent);
        if (handle != 0) {
            // The question failed, so the current candidate is returned untested.
            EMH_destroy_error(handle);
            return;
        }
        // If all candidates are taken, the last one remains in the buffer. The exclusive copy in
        // TemporaryCopy then refuses it and asks for another name.
        if (absent == 1) return;
    }
}

short KXSM_swap_bytes(short word) {
    // Unsigned, so that the right shift brings in zeros and not copies of the sign bit. 269 is
    // 0x010D and becomes 0x0D01, which is 3329.
    unsigned short u = static_cast<unsigned short>(word);
    return static_cast<short>(static_cast<unsigned short>((u >> 8) | (u << 8)));
}

int KXSM_clear_part_uid(const char* path) {
    std::string host = SS_host_path(path);
    // Opened for update, which keeps the content and fails if the file does not exist.
    FILE* f = path && *path ? std::fopen(host.c_str(), "r+b") : nullptr;
    if (!f) {
        ERROR_store(3, kCannotOpen, host.c_str());
        return kCannotOpen;
    }
    bool ok = true;
    short word = 0;
    if (std::fread(&word, sizeof word, 1, f) != 1) {
        ok = false;
    } else {
        // A value above 2048 is taken as written in the other byte order: 3329 turns back into
        // 269. The swap affects only the word in memory, not the file.
        if (word > 2048) word = KXSM_swap_bytes(word);
        // Parts with another header word are left unchanged, and the call still succeeds.
        if (word == kIdentityPart) {
            static const char zeros[kIdentitySize] = {0};
            // The seek is needed for more than the position: C requires one between reading and
            // writing on the same stream.
            if (std::fseek(f, kIdentityOffset, SEEK_SET) != 0 || std::fwrite(zeros, 1, sizeof zeros, f) != sizeof zeros)
                ok = false;
        }
    }
    // Buffered bytes may reach the disk only now, so a failing close counts as a failed write.
    if (std::fclose(f) != 0) ok = false;
    if (!ok) {
        ERROR_store(3, kBadHeader, host.c_str());
        return kBadHeader;
    }
    return 0;
}

int KXSM_switch_volume(tag_t dataset, tag_t* kept) {
    tag_t scratch = NULLTAG;
    if (!kept) kept = &scratch;
    *kept = VM_ask_current_volume();
    tag_t type = NULLTAG;
    if (int rc = AE_ask_dataset_datasettype(dataset, &type)) return rc;
    char typeName[64] = {0};
    if (int rc = AE_ask_datasettype_name(type, typeName)) return rc;
    // The name depends on the dataset type: type "Part" reads "IXAR_Part_Volume".
    std::string preference = std::string("IXAR_") + typeName + "_Volume";
    SmText value;
    if (int rc = readInScope(preference.c_str(), 4, &value.text)) return rc;
    // Without a preference the current volume stays in use, and this counts as success.
    if (!value.text || !*value.text) return 0;
    int rc = VM_set_current_volume(NULLTAG, value.text);
    // A failed switch may not leave the volume changed, so the kept one is set again. The first
    // call's code is the one returned.
    if (rc != 0) VM_set_current_volume(*kept, value.text);
    return rc;
}

void KXSM_restore_volume(tag_t kept) {
    if (kept != NULLTAG) VM_set_current_volume(kept, nullptr);
}

// Null for a missing or empty name, else a text that the caller frees with delete[]. The name is
// validated first and then cut in place to 26 characters.
char* KXSM_part_file_name(const char* name) {
    if (!name || !*name) return nullptr;
    char* valid = OSFile::validateName(name);
    if (valid && std::strlen(valid) > kPartNameMax) valid[kPartNameMax] = '\0';
    return valid;
}
