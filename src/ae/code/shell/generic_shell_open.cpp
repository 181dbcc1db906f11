// Opening a dataset with its tool: the version and access mode, the automatic
// reservation, the work directory, the files of the listed references, the
// tool's argument vector and the start through the process manager. Also the
// record of a placed file and the steps the take-back and the print share.
#include "ae/generic_shell.h"

#include "ae/dataset.h"
#include "ae/dataset_itk.h"
#include "ae/datasettype.h"
#include "ae/gs_keywords.h"
#include "ae/hookup.h"
#include "cad/hookup_internal.h"
#include "ae/hookup_dirs.h"
#include "ae/kxprocessdata.h"
#include "ae/operation_table.h"
#include "shell/operation_names.h"
#include "ae/parameterdesc.h"
#include "ae/referencedesc.h"
#include "ae/revisionanchor.h"
#include "ae/tool.h"
#include "frame/protect_mark.h"
#include "frame/toolkit_frame.h"
#include "generic_shell_internal.h"
#include "platform/collections.h"
#include "platform/error_store.h"
#include "platform/files.h"
#include "platform/ixar_file.h"
#include "platform/journal.h"
#include "platform/memory.h"
#include "platform/persistence.h"
#include "platform/preferences.h"
#include "platform/reservation.h"
#include "platform/tag.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

// Holds the work directory of the latest open that got as far as entering one. GS_work_dir hands
// out this buffer itself, so the next open overwrites what an earlier caller still points at.
char GS_work_dir_path[260] = "";
// Written just before the start by GS_save_original_dir. A path that does not fit leaves it empty
// rather than cut short.
char GS_original_dir_path[GS_ORIGINAL_DIR_SIZE] = "";
// Shared by the CAD and the ordinary directory names. It only goes up, so one process does not
// form the same ordinary name twice in a row.
int GS_dir_counter = 0;
unsigned char GS_process_status[PM_PROCESS_RECORD_SIZE];
// Set before the process is started, so it also names a tool whose start then failed. A start
// through the CAD shell does not touch it.
tag_t GS_launched_tool = NULLTAG;
char GS_kx_switch[64] = "";

// Takes the place of the tool's own symbol as the command when the shell is the old CAD one.
const char* const kStartKxraf = "%IXAR_BIN%\\startkxraf";

// The copy comes from new[], so the caller frees it with delete[]. Null means either null input or
// no memory.
char* copyText(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    char* out = new (std::nothrow) char[n];
    if (out) std::memcpy(out, text, n);
    return out;
}

// Replaces *member by a copy of text; null (or no memory) keeps it: NOT_OK.
status_t replaceCopy(char** member, const char* text) {
    // The copy is made before the old text is freed, so a failure keeps the old value and text may
    // even point into *member.
    char* copy = copyText(text);
    if (!copy) return status_t::NOT_OK;
    delete[] *member;
    *member = copy;
    return status_t::OK;
}

// What an open has made so far, undone by fail() on every failure.
struct OpenState {
    Dataset* dataset = nullptr;
    // The version really opened, which can differ from the tag the caller passed. The check-in in
    // cleanUp uses this one.
    tag_t datasetTag = NULLTAG;
    // Doubles as the undo flag: only GS_ACCESS_RESERVED_HERE makes cleanUp check the dataset in.
    int mode = GS_ACCESS_NORMAL;
    // Stays null until GS_make_work_dir has succeeded, so a directory that was never completed is
    // not cleaned up from here.
    OSDir* workDir = nullptr;
    OSDir* originalDir = nullptr;
    // Nonzero when the directory was taken over from an idle process. Its files and the directory
    // itself must then survive a failed open.
    int reused = 0;
    // Besides holding the GS_file_data records, its address is the owner key under which the made
    // work directory is noted.
    Collection* records = nullptr;
    KeyedCollection* folderMap = nullptr;

    // Removes the work directory (when one was made), goes back, deletes what
    // was made and checks a reservation of this open back in.
    void cleanUp() {
        // Must come before the records are deleted: their address is the owner key, and a later
        // collection could be given the same address.
        if (records && workDir) ae::gs::forgetMadeWorkDir(records, workDir->pathName());
        if (workDir && originalDir) GS_abort_cleanup(workDir, originalDir, reused);
        delete workDir;
        delete originalDir;
        workDir = originalDir = nullptr;
        // Each member is reset once it is dealt with, so a second call finds nothing left to undo.
        ae::gs::deleteRecords(records);
        records = nullptr;
        ae::gs::deleteFolderMap(folderMap);
        folderMap = nullptr;
        if (mode == GS_ACCESS_RESERVED_HERE) {
            // The failure being reported stays the last stored code.
            ae::ProtectMark mark;
            // After the check-in the versions are fetched again, as they are after the check-out,
            // because the reservation state has changed.
            if (RES_checkin(datasetTag) == 0 && dataset) ae::gs::reloadChain(dataset);
            mark.clear();
            mode = GS_ACCESS_NORMAL;
        }
    }

    // The code of a failure: the last stored one, 26003 when none is.
    int fail() {
        // The code is read before cleaning up, since the clean-up steps can store errors of their
        // own.
        int code = ae::failureCode();
        cleanUp();
        return code;
    }
};

// "IXAR_Auto_Checkout" read at search scope 0; "OFF" when unset.
bool autoCheckoutOn() {
    // The caller's search scope is remembered here and put back at the end, whichever way the
    // lookup went.
    int scope = Preferences::searchScope();
    Preferences::setSearchScope(0);
    const char* value = Preferences::valueOf("IXAR_Auto_Checkout", 0);
    bool on = false;
    if (!value) {
        // An unset preference is not a failure, so the error of the lookup must not stay behind
        // for failureCode to find.
        ERROR_store_forget_last_error(1700);
    } else {
        // The comparison is exact: "ON" switches it on, while "on" or "1" counts as off.
        on = std::strcmp(value, "ON") == 0;
        SM_free(const_cast<char*>(value));
    }
    Preferences::setSearchScope(scope);
    return on;
}

// Builds a map with a single entry: the dataset's tag as text leads to a collection of the
// folders' tags. Null folders and folders without a tag are left out, so the value can be empty.
KeyedCollection* buildFolderMap(tag_t dataset, Collection* folders) {
    KeyedCollection* map = new KeyedCollection(32);
    if (!map) return nullptr;
    map->set_managed(3);
    char* key = POM_tag_to_string(dataset);
    Collection* value = new Collection(32);
    if (value) value->set_managed(1);
    for (int i = 0; value && i < folders->count(); ++i) {
        EIMObject* e = folders->at(i);
        tag_t t = e ? e->objectTag() : NULLTAG;
        if (t != NULLTAG) value->add(new CollectibleTag(t));
    }
    // The same text serves as the key's value and as its name, with "0" standing in when the tag
    // gives no text.
    CollectibleChars* k = new CollectibleChars(key ? key : "0", key ? key : "0");
    SM_free(key);
    // An entry the map did not take still belongs to this function and is deleted here. The map is
    // returned all the same, then without the entry.
    if (!k || !value || map->putAt(k, value) != status_t::OK) {
        delete k;
        delete value;
    }
    return map;
}

// Does the open in a fixed order: load, pick the version, settle the mode, make and enter the
// directory, place the files, start the tool. Each thing made goes into st at once, so a failure
// at any step can undo just what exists. Returns 0 or the error code.
int openBody(OpenState& st, tag_t dataset, const char* shell, tag_t toolTag, const char* text, int operation,
             void* context, Collection* folders) {
    shell = shell ? shell : "";
    bool cadShell = std::strcmp(shell, ae::gs::kCadShell) == 0;
    Tool* tool = nullptr;
    if (ae::gs::GS_load_tool(toolTag, &tool) != status_t::OK) return st.fail();
    if (ae::gs::GS_load_dataset(dataset, &st.dataset) != status_t::OK) return st.fail();
    st.datasetTag = dataset;

    // An ordinary tool opens the latest version of version 0.
    const char* symbol = tool->symbolName() ? tool->symbolName() : "";
    // The test looks at the tool's symbol, not at the shell argument. A tool carrying either CAD
    // symbol opens exactly the version it was given.
    if (std::strcmp(symbol, ae::gs::kCadShell) != 0 && std::strcmp(symbol, ae::gs::kOldCadShell) != 0 &&
        st.dataset->realRevision() == 0) {
        tag_t latest = NULLTAG;
        if (AE_ask_dataset_latest_rev(dataset, &latest) != 0 || latest == NULLTAG) return st.fail();
        // Both tags move to the version found, so the reservation, the folder map and a later
        // check-in all concern that version.
        st.datasetTag = dataset = latest;
        if (ae::gs::GS_load_dataset(dataset, &st.dataset) != status_t::OK) return st.fail();
    }

    // The access mode: read-only when another user reserved the dataset or
    // the user may not change it; reserved for this open when the site asks.
    bool busyMark = true;
    // A CAD open skips the access tests: its mode stays GS_ACCESS_NORMAL, it reserves nothing here
    // and does not raise the busy count.
    if (cadShell) {
        busyMark = false;
    } else if (st.dataset->isReserved()) {
        // A dataset the user may modify despite the reservation passes both tests and stays
        // GS_ACCESS_NORMAL. It is then not checked out again, so a failed open does not check in a
        // reservation that was there before.
        if (st.dataset->okToModifyRES() != status_t::OK)
            st.mode = GS_ACCESS_RESERVED_BY_OTHER;
        else if (st.dataset->okToModify() != status_t::OK)
            st.mode = GS_ACCESS_NO_WRITE;
        // The refused tests may have stored errors. Opening read-only is a normal outcome, so they
        // must not be reported as the cause of a later failure.
        ERROR_store_clear();
    } else if (st.dataset->okToModify() != status_t::OK) {
        st.mode = GS_ACCESS_NO_WRITE;
        ERROR_store_clear();
    } else if (autoCheckoutOn()) {
        // A refused check-out fails the open; it does not fall back to read-only.
        int r = RES_checkout(dataset, "Auto Checkout", "", "", 5);
        if (r != 0) {
            ERROR_store(3, r);
            return st.fail();
        }
        // Set only after the check-out succeeded, and before the reload, so that an exception from
        // the reload still leads to the check-in.
        st.mode = GS_ACCESS_RESERVED_HERE;
        ae::gs::reloadChain(st.dataset);
    }
    bool readOnly = st.mode == GS_ACCESS_RESERVED_BY_OTHER || st.mode == GS_ACCESS_NO_WRITE;

    // The tool again (the reservation reloaded the chain), the folder map and the type.
    if (ae::gs::GS_load_tool(toolTag, &tool) != status_t::OK) return st.fail();
    // Built after the version was settled, because the map's key is the tag of the version being
    // opened.
    if (folders) st.folderMap = buildFolderMap(dataset, folders);
    DatasetType* type = st.dataset->datasetTypeObject();
    // Has to come before GS_make_work_dir, which gets the CAD directory's name from the hookup
    // code.
    if (cadShell) HOOKUP_set_base_dir_name(st.dataset->name());

    // The work directory becomes the current directory.
    st.originalDir = new OSDir();
    if (!st.originalDir) return st.fail();
    OSDir* made = nullptr;
    // On failure made can be set although no usable directory exists. Only the object is deleted
    // then, and st never learns of it.
    if (ae::gs::GS_make_work_dir(shell, &made, &st.reused) != status_t::OK) {
        delete made;
        return st.fail();
    }
    // From here on every failure (a thrown one too) removes a directory made
    // here; a reused one stays.
    st.workDir = made;
    // The files below are created under bare names, so the work directory must be current before
    // the first of them is placed.
    if (ae::gs::GS_change_dir(made) != status_t::OK) return st.fail();
    // The path goes to the exit handler through this buffer. One that does not fit fails the open
    // instead of being shortened to some other directory; with 260 bytes the longest accepted path
    // has 259 characters.
    if (!ae::gs::copyBounded(GS_work_dir_path, sizeof GS_work_dir_path, made->pathName())) {
        ERROR_store(3, 26003, made->pathName());
        return st.fail();
    }

    // What the tool's description asks for.
    std::unique_ptr<OrderedCollection> declarations(type ? type->referenceTypes() : nullptr);
    if (declarations) declarations->set_managed(1);
    std::unique_ptr<char[]> opName(ae::GS_operation_name(operation));
    const char* toolName = tool->name();
    if (!declarations || !opName || !toolName) return st.fail();
    std::unique_ptr<ParameterDesc> description(type->toolParameters(opName.get(), toolName));
    if (!description) return st.fail();

    // The references can be read unless the description failed to load:
    // that is a failure like the others, with the work directory removed.
    std::unique_ptr<OrderedCollection> references(description->references());
    if (!references) return st.fail();
    references->set_managed(1);

    // The files of each listed reference. One set of used names serves
    // the whole open, so two references never get the same work file.
    const char* datasetName = st.dataset->name() ? st.dataset->name() : "";
    // The file names are built from this copy, so they do not depend on the dataset's own buffer
    // during the exports.
    std::string nameCopy = datasetName;
    st.records = new Collection(32);
    std::unique_ptr<Collection> used(new Collection(32));
    if (!st.records || !used) return st.fail();
    used->set_managed(1);
    // The exit handler takes back from, and removes, only a directory made here.
    if (!st.reused && ae::gs::noteMadeWorkDir(st.records, st.workDir) != status_t::OK) return st.fail();
    // The description decides which references are wanted and whether their files are placed: an
    // element's name is the reference, its value 1 means a file on disk, other values mean a
    // record only.
    for (int i = 0; i < references->count(); ++i) {
        CollectibleInt* element = static_cast<CollectibleInt*>(references->at(i));
        const char* refName = element ? element->name() : nullptr;
        if (!refName) continue;
        ReferenceDesc* declaration = nullptr;
        ae::gs::GS_find_reference_desc(declarations.get(), refName, &declaration);
        // Undeclared references and those that hold objects instead of files have nothing to place
        // and are passed over.
        if (!declaration || declaration->format() == AE_REF_FORMAT_OBJECT) continue;
        // A dataset that lacks the reference is no failure, so errors stored by the lookup are
        // dropped.
        ae::ProtectMark mark;
        std::unique_ptr<AENamedReference> held(st.dataset->reference(refName));
        mark.clear();
        // A reference the dataset does not have gets no empty file either; one is made only for a
        // reference that is there but yielded no file.
        if (!held) continue;

        char* last = nullptr;
        if (ae::gs::GS_export_named_refs(st.dataset, declaration, refName, element->value(), nameCopy.c_str(),
                                    used.get(), &last, st.records) != status_t::OK) {
            // The export can fail after it has allocated a name, so the name is freed on this path
            // too.
            delete[] last;
            return st.fail();
        }
        std::unique_ptr<char[]> lastFile(last);
        if (readOnly) {
            // Nothing to show and nothing may be created, so a read-only open ends with 9162. The
            // test counts the records of all references handled so far: if the first held
            // reference has no file the open stops there, but after one that gave a file a later
            // empty one passes.
            if (st.records->isEmpty()) {
                // Cleaning up comes first, so that 9162 is the last code stored and the one
                // returned.
                st.cleanUp();
                return ERROR_store(3, 9162, nameCopy.c_str());
            }
            for (int k = 0; k < st.records->count(); ++k) {
                GS_file_data* r = static_cast<GS_file_data*>(st.records->at(k));
                // Only files placed here are touched.
                if (!r->hasWorkFile() || !ae::gs::isPlainFileName(r->name())) continue;
                OSFile f(r->name(), 2, OSFILE_TEXT);
                // 0x100 is 0400 in octal: the owner may read and nobody may write. The loop starts
                // from the first record on each pass, so files of earlier references simply get
                // the same mode again.
                f.chmod(0x100);
            }
        }
        // Gives an ordinary tool a file to work on when the reference yielded none. The CAD shell
        // gets no such file.
        if (!lastFile && !cadShell) {
            char* made = nullptr;
            if (ae::gs::GS_create_empty_file(nameCopy.c_str(), st.dataset, used.get(), declaration, refName, &made,
                                        st.records, element->value()) != status_t::OK) {
                ERROR_store(3, ae::failureCode(), made ? made : "");
                delete[] made;
                return st.fail();
            }
            lastFile.reset(made);
        }
        // Only value 1 promises a file on disk, so only then is the last one checked before the
        // tool is started on it.
        if (element->value() == 1 && lastFile) {
            OSFileStat record;
            int r = IMF_stat(lastFile.get(), &record);
            if (r != 0) {
                ERROR_store(3, r, lastFile.get());
                return st.fail();
            }
        }
    }

    // The start.
    GS_save_original_dir(st.originalDir->pathName());
    char originalPath[GS_ORIGINAL_DIR_SIZE];
    GS_original_dir(originalPath);
    // On failure the records and the folder map still belong to st, so fail() can delete them.
    if (ae::gs::GS_launch_tool(tool, shell, st.dataset, type, operation, st.records, text, GS_work_dir_path, context,
                               st.folderMap, originalPath, st.mode) != status_t::OK)
        return st.fail();
    // The tool runs: the records, the folder map, the work directory and the
    // reservation belong to the exit handler now, whatever happens below.
    st.records = nullptr;
    st.folderMap = nullptr;
    // Without this, a later clean-up would check in the dataset while the tool is using it.
    st.mode = GS_ACCESS_NORMAL;
    // Taken out of st so that an exception from here on cannot make cleanUp remove the directory
    // under the running tool.
    OSDir* workDir = st.workDir;
    st.workDir = nullptr;
    // The tool is already running, so failing to go back is only stored; the open still returns 0.
    try {
        ae::gs::GS_change_dir(st.originalDir);
    } catch (...) {
        ae::ToolkitCall::storeExceptionCode(ae::ToolkitCall::currentExceptionCode());
    }
    // Deletes the object only. The directory on disk stays for the tool.
    delete workDir;
    delete st.originalDir;
    st.originalDir = nullptr;
    if (busyMark) st.dataset->incrementBusy();
    return 0;
}

}  // namespace

// ---- GS_file_data ----

GS_file_data::GS_file_data(const char* fileName, const char* refName, const char* format, tag_t fileTag, int mtime)
    : EIMObject(fileName), refName_(nullptr), format_(nullptr), fileTag_(NULLTAG), mtime_(0) {
    // The setters copy the texts, so the caller keeps its own. A null text leaves the member null.
    setRefName(refName);
    setFormat(format);
    setFileTag(fileTag);
    setMtime(mtime);
}

GS_file_data::~GS_file_data() {
    delete[] refName_;
    delete[] format_;
}

const char* GS_file_data::className() const { return "GS_file_data"; }
int GS_file_data::areYouA(const int* classIdentifier) const { return EIMObject::areYouA(classIdentifier); }
int GS_file_data::areYouA(const char* classNameText) const {
    // Tests this class's name first and then lets the base class answer for its own.
    if (classNameText && std::strcmp(classNameText, "GS_file_data") == 0) return 1;
    return EIMObject::areYouA(classNameText);
}
// Returns a new copy on each call, which the caller must free with delete[]. Null when no text was
// set.
char* GS_file_data::refName() const { return copyText(refName_); }
char* GS_file_data::format() const { return copyText(format_); }
status_t GS_file_data::setRefName(const char* text) { return replaceCopy(&refName_, text); }
status_t GS_file_data::setFormat(const char* text) { return replaceCopy(&format_, text); }
status_t GS_file_data::setFileTag(tag_t tag) {
    fileTag_ = tag;
    return status_t::OK;
}
// The callers in this file pass the copy's stamp for a placed file, 0 for an exported reference
// that is not placed, and 1 for a new file that was named but not created.
status_t GS_file_data::setMtime(int mtime) {
    mtime_ = mtime;
    return status_t::OK;
}

// ---- shared steps ----

namespace ae {
namespace gs {

// These names are compared both with the shell argument and with a tool's symbol.
const char* const kCadShell = "kxv10_shell";
const char* const kOldCadShell = "kx_shell";

// On failure *out is null or unset by the lookup and the status is NOT_OK, so callers test the
// status alone.
status_t GS_load_dataset(tag_t tag, Dataset** out) {
    *out = nullptr;
    if (Tag(tag).object("Dataset", out) != status_t::OK || !*out) return withCode(status_t::NOT_OK);
    return status_t::OK;
}

status_t GS_load_tool(tag_t tag, Tool** out) {
    *out = nullptr;
    if (Tag(tag).object("Tool", out) != status_t::OK || !*out) return withCode(status_t::NOT_OK);
    return status_t::OK;
}

// Finds or makes the directory in one of three ways: the CAD shell gets a name from the hookup
// code, the old CAD shell takes over an idle process's directory if there is one, and anything
// else gets a name from the process id and counter. *dir may be set even on failure, and the
// caller deletes it either way.
status_t GS_make_work_dir(const char* shell, OSDir** dir, int* reused) {
    *dir = nullptr;
    *reused = 0;
    char name[64] = "";
    if (std::strcmp(shell, kCadShell) == 0) {
        char cadName[HOOKUP_DIR_NAME_SIZE] = "";
        if (HOOKUP_set_dir_name(&GS_dir_counter, cadName) != 0) return withCode(status_t::NOT_OK);
        std::snprintf(name, sizeof name, "%s", cadName);
    } else {
        if (std::strcmp(shell, kOldCadShell) == 0) {
            char* idleDir = nullptr;
            int queue = -1;
            SS_pid* idle = KxProcessData::GetKxProcessData(&idleDir, &queue);
            // A directory taken over already exists: it is neither created nor held here, and the
            // counter does not move. Without an idle process the old CAD shell goes on to a fresh
            // directory.
            if (idle) {
                *dir = new OSDir(idleDir ? idleDir : "", 2);
                delete[] idleDir;
                delete idle;
                *reused = 1;
                return *dir ? status_t::OK : withCode(status_t::NOT_OK);
            }
            delete[] idleDir;
        }
        SS_pid pid;
        int handle = SS_getpid(&pid);
        if (handle != 0) {
            EMH_destroy_error(handle);
            return withCode(status_t::NOT_OK);
        }
        // Both numbers are in hexadecimal: process id 4660 with counter 2 gives "ixar_1234_2".
        std::snprintf(name, sizeof name, "ixar_%x_%x", static_cast<unsigned>(pid.id),
                      static_cast<unsigned>(GS_dir_counter));
    }
    // Advanced before the directory is made, so a name whose mkdir failed is not tried again by
    // the next open.
    GS_dir_counter += 1;
    *dir = new OSDir(name, 2);
    if (!*dir) return withCode(status_t::NOT_OK);
    if ((*dir)->mkdir(0755) != status_t::OK) return withCode(status_t::NOT_OK);
    // Held from the start: what the open and its exit handler reach is the
    // directory made here, whatever later takes its name.
    status_t held = status_t::NOT_OK;
    try {
        // The caller takes the directory over only after a successful return, so a failed or
        // throwing hold has to remove it here.
        held = (*dir)->hold();
    } catch (...) {
        (*dir)->rmdir();
        throw;
    }
    if (held != status_t::OK) {
        // Errors from the removal are dropped, which leaves the failed hold as the reported cause.
        ae::ProtectMark keep;
        (*dir)->rmdir();
        return withCode(status_t::NOT_OK);
    }
    return status_t::OK;
}

namespace {

// The owner is only compared, never followed. Device and inode tell the directory apart from
// another one that later carries the same path.
struct MadeDir {
    const void* owner;
    OSDirIdentity identity;
};
// The work directories made by this process's opens and prints whose exit
// handler has not run yet, by path.
std::map<std::string, MadeDir>& madeDirs() {
    // Never deleted, so the map remains usable while the process is shutting down.
    static std::map<std::string, MadeDir>* dirs = new std::map<std::string, MadeDir>();
    return *dirs;
}

}  // namespace

// The identity is read from the directory itself and must be available, otherwise nothing is noted
// and the caller has to give up.
status_t noteMadeWorkDir(const void* owner, OSDir* dir) {
    OSDirIdentity identity{};
    if (!owner || !dir || dir->identity(&identity) != status_t::OK) return withCode(status_t::NOT_OK);
    try {
        // A second note for the same path replaces the first, owner and identity together.
        madeDirs()[dir->pathName()] = MadeDir{owner, identity};
    } catch (...) {
        ERROR_store(3, 26003, dir->pathName());
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

void forgetMadeWorkDir(const void* owner, const char* path) {
    if (!path) return;
    auto it = madeDirs().find(path);
    // Only the owner can remove the note. If the path was noted again by another open, that newer
    // entry stays.
    if (it != madeDirs().end() && it->second.owner == owner) madeDirs().erase(it);
}

// Moves every directory of one owner to another, or drops the notes when the new owner is null.
// The directories on disk are not touched.
void handOverMadeWorkDirs(const void* from, const void* to) {
    std::map<std::string, MadeDir>& dirs = madeDirs();
    for (auto it = dirs.begin(); it != dirs.end();) {
        if (it->second.owner != from) {
            ++it;
        } else if (to) {
            it->second.owner = to;
            ++it;
        } else {
            // erase returns the next entry; using the erased iterator again would be invalid.
            it = dirs.erase(it);
        }
    }
}

// Tells apart three cases: not noted for this owner, still the directory that was made, or
// something else at its path. The last one also stores an error.
WorkDirState holdMadeWorkDir(const void* owner, OSDir* dir) {
    auto it = madeDirs().find(dir->pathName());
    if (it == madeDirs().end() || it->second.owner != owner) return WorkDirState::NotMade;
    OSDirIdentity now{};
    {
        ae::ProtectMark discarded;
        // The hold comes before the identity is read, so what is compared is the held directory.
        // The same device with a different inode already counts as replaced.
        if (dir->hold() == status_t::OK && dir->identity(&now) == status_t::OK &&
            now.device == it->second.identity.device && now.inode == it->second.identity.inode)
            return WorkDirState::Made;
    }
    // Stored after the mark has gone out of scope, because inside it this error would be dropped
    // with the others.
    ERROR_store(3, GS_E_NOT_THE_WORK_DIR, dir->pathName());
    return WorkDirState::Replaced;
}

// Starts the tool and gives its exit handler all it needs to finish the open. The CAD shell is
// passed on whole to the hookup code. On failure the records and the map remain the caller's.
status_t GS_launch_tool(Tool* tool, const char* shell, Dataset* dataset, DatasetType* type, int operation,
                        Collection* records, const char* text, const char* workDir, void* context,
                        KeyedCollection* map, const char* originalDir, int mode) {
    if (std::strcmp(shell, kCadShell) == 0)
        return HOOKUP_start_kxraf(tool, shell, dataset, type, operation, records, text, workDir, context, map,
                                  originalDir, mode);
    std::string command = tool->symbolName() ? tool->symbolName() : "";
    PM_args args;
    if (std::strcmp(shell, kOldCadShell) == 0) {
        command = kStartKxraf;
        // The old CAD start script gets this switch as its argument and no tool parameters.
        KXSM_get_kx_switch(GS_kx_switch);
        putText(&args, GS_kx_switch);
    } else {
        // A parameter that cannot be built leaves out the rest; the tool starts all the same.
        GS_build_tool_args(dataset, type, tool, operation, &args, records);
    }
    GS_launched_tool = tool->tag();

    // Allocated separately because the list must outlive this call: the exit handler reads it
    // after the tool has ended.
    PM_args* handlers = new (std::nothrow) PM_args();
    if (!handlers) {
        ERROR_store(3, 26003, command.c_str());
        return status_t::NOT_OK;
    }
    tag_t datasetTag = dataset->tag(), toolTag = tool->tag();
    // A context must be at least GS_CONTEXT_SIZE bytes long, as that many are copied. Without one
    // the handler gets zeros, so the list keeps its shape.
    unsigned char block[GS_CONTEXT_SIZE] = {0};
    if (context) std::memcpy(block, context, sizeof block);
    // A list the exit handler could not read would leave the dataset busy
    // and reserved: the tool is not started with an incomplete one.
    bool listed = PM_put_args(&datasetTag, sizeof datasetTag, handlers) == 0 &&
                  PM_put_args(&toolTag, sizeof toolTag, handlers) == 0 && putText(handlers, workDir) &&
                  PM_put_args(&records, sizeof records, handlers) == 0 && putText(handlers, text) &&
                  PM_put_args(block, sizeof block, handlers) == 0 && PM_put_args(&map, sizeof map, handlers) == 0 &&
                  putText(handlers, originalDir) && PM_put_args(&mode, sizeof mode, handlers) == 0;
    // The entries were added in the order the handler has to read them, stopping at the first that
    // failed. The records and the map went in as bare pointers, so both collections must stay
    // alive until the handler has run.
    if (!listed) {
        delete handlers;
        ae::failureCode();
        return status_t::NOT_OK;
    }
    // startProgram takes over the handler list, also when the start fails, so it is not deleted
    // here.
    return startProgram(command, args, GS_open_handler, handlers, GS_process_status);
}

status_t GS_change_dir(OSDir* dir) {
    if (!dir) return withCode(status_t::NOT_OK);
    return withCode(dir->chdir());
}

// Handles every file the dataset holds under one reference name. With two files there are two
// records, and *lastFile ends up naming the second. *lastFile must come in as null or as memory
// from new[].
status_t GS_export_named_refs(Dataset* dataset, ReferenceDesc* declaration, const char* refName, int exportFlag,
                         const char* datasetName, Collection* used, char** lastFile, Collection* records) {
    std::unique_ptr<char[]> format(declaration->formatAsString());
    for (int i = 0; i < dataset->size(); ++i) {
        std::unique_ptr<AENamedReference> ref(dataset->namedReference(i));
        if (!ref || !ref->referenceName || std::strcmp(ref->referenceName, refName) != 0) continue;
        POMObject* object = nullptr;
        if (Tag(ref->referencedObject).object(&object) != status_t::OK || !object) return withCode(status_t::NOT_OK);
        if (!object->areYouA("IxarFile")) {
            // It was loaded only to see what it is; something other than a file is let go and
            // skipped.
            Tag(ref->referencedObject).unload();
            continue;
        }
        IxarFile* file = static_cast<IxarFile*>(object);
        // Frees the name of the previous file, so only the last one is handed to the caller.
        delete[] *lastFile;
        *lastFile = nullptr;
        if (exportFlag == 1) {
            *lastFile = file->localCopyName(datasetName, used);
            if (!*lastFile) return withCode(status_t::NOT_OK);
            if (GS_export_file(file, refName, file->tag(), format.get(), *lastFile, records) != status_t::OK)
                return status_t::NOT_OK;
        } else {
            // Not placed: the record carries the name users know the file by.
            const char* shown = file->originalFileName();
            // An original name that is missing or empty gives way to the stored file name.
            std::unique_ptr<char[]> stored(file->fileName());
            *lastFile = copyText(shown && *shown ? shown : stored.get());
            records->add(new GS_file_data(*lastFile, refName, format.get(), NULLTAG, 0));
        }
    }
    return status_t::OK;
}

// Copies the file out and records it. The stamp is read after the copy, so the record describes
// the file as the tool first finds it.
status_t GS_export_file(IxarFile* file, const char* refName, tag_t fileTag, const char* format,
                        const char* fileName, Collection* records) {
    OSFile target(fileName, 2, OSFILE_TEXT);
    if (file->copyOut(&target, 0) != status_t::OK) return withCode(status_t::NOT_OK);
    OSFileStat st;
    if (target.stat(&st) != status_t::OK) return withCode(status_t::NOT_OK);
    records->add(new GS_file_data(target.name(), refName, format, fileTag, st.stamp));
    return status_t::OK;
}

// Names a new file for a reference without one and, when the export flag is 1, creates it empty.
// The record carries no file tag, since no stored file stands behind it yet.
status_t GS_create_empty_file(const char* datasetName, Dataset* dataset, Collection* used, ReferenceDesc* declaration,
                         const char* refName, char** lastFile, Collection* records, int exportFlag) {
    std::unique_ptr<char[]> templ(declaration->referenceTemplate());
    std::unique_ptr<char[]> name(GS_new_file_name(dataset, declaration->name(), templ.get()));
    {
        std::unique_ptr<OSFile> probe(name ? new OSFile(name.get(), 2, OSFILE_TEXT)
                                           : new OSFile(OSFILE_TEXT));
        if (!probe) return withCode(status_t::NOT_OK);
        // Of the template's name only the extension reaches the file name.
        *lastFile = IxarFile::generateFileName(datasetName, probe->extension(), used);
    }
    if (!*lastFile) return withCode(status_t::NOT_OK);
    // Kept when no file is created, and replaced by the real stamp otherwise.
    int stamp = 1;
    if (exportFlag == 1) {
        OSFile file(*lastFile, 2, declaration->format());
        if (file.create(0644) != status_t::OK) return withCode(status_t::NOT_OK);
        // Closed before the stat, so the stamp is that of the finished file.
        file.close();
        OSFileStat st;
        if (file.stat(&st) != status_t::OK) return withCode(status_t::NOT_OK);
        stamp = st.stamp;
    }
    std::unique_ptr<char[]> format(declaration->formatAsString());
    records->add(new GS_file_data(*lastFile, refName, format.get(), NULLTAG, stamp));
    return status_t::OK;
}

// Turns each record into a pair whose name is the reference and whose text is the work file. If
// the collection cannot be allocated the result is still OK with *keywords null, so callers have
// to test the pointer.
status_t GS_build_keywords(Collection* records, Collection** keywords) {
    *keywords = new Collection(32);
    if (!*keywords) return status_t::OK;
    (*keywords)->set_managed(1);
    for (int i = 0; records && i < records->count(); ++i) {
        GS_file_data* r = static_cast<GS_file_data*>(records->at(i));
        if (!r) continue;
        std::unique_ptr<char[]> ref(r->refName());
        (*keywords)->add(new CollectibleChars(r->name(), ref.get()));
    }
    return status_t::OK;
}

// Parameters and references belong together by position, and the shorter list sets the limit: with
// three parameters and two references the third parameter is not used. A parameter whose reference
// the dataset lacks is left out.
status_t GS_build_tool_args(Dataset* dataset, DatasetType* type, Tool* tool, int operation, PM_args* args,
                       Collection* records) {
    std::unique_ptr<char[]> opName(ae::GS_operation_name(operation));
    const char* toolName = tool ? tool->name() : nullptr;
    if (!opName || !toolName || !type) return status_t::NOT_OK;
    std::unique_ptr<ParameterDesc> description(type->toolParameters(opName.get(), toolName));
    if (!description) return status_t::NOT_OK;
    std::unique_ptr<OrderedCollection> parameters(description->parameters());
    std::unique_ptr<OrderedCollection> references(description->references());
    if (parameters) parameters->set_managed(1);
    if (references) references->set_managed(1);
    if (!parameters || !references) return status_t::OK;
    Collection* made = nullptr;
    GS_build_keywords(records, &made);
    std::unique_ptr<Collection> keywords(made);
    for (int i = 0; i < parameters->count() && i < references->count(); ++i) {
        CollectibleChars* p = static_cast<CollectibleChars*>(parameters->at(i));
        EIMObject* r = references->at(i);
        if (!p || !r || !r->name()) continue;
        ae::ProtectMark mark;
        std::unique_ptr<AENamedReference> held(dataset->reference(r->name()));
        mark.clear();
        if (!held) continue;
        std::unique_ptr<char[]> value(GS_parse_parameter(dataset, keywords.get(), operation, p->asCharPointer()));
        // A parameter that gives no value adds no argument, so the later ones move up one place.
        if (value) putText(args, value.get());
    }
    return status_t::OK;
}

// The terminating zero is part of the entry: "abc" takes 4 bytes. Null is stored as an empty text
// of 1 byte, which keeps the positions in a handler list fixed.
bool putText(PM_args* list, const char* text) {
    const char* t = text ? text : "";
    return PM_put_args(t, static_cast<int>(std::strlen(t) + 1), list) == 0;
}

status_t startProgram(const std::string& command, const PM_args& args, PM_exit_handler_t handler, PM_args* handlers,
                      void* record) {
    int r = PM_start_process(command.c_str(), &args, handler, handlers, record);
    if (r == 0) return status_t::OK;
    // The handler list passes to the process manager only when the start succeeds; otherwise it
    // ends here and the caller must not use it again.
    delete handlers;
    ERROR_store(3, r, command.c_str());
    return status_t::NOT_OK;
}

// The first declaration with the name wins. A miss returns NOT_OK without storing an error, and
// openBody simply tests the pointer.
status_t GS_find_reference_desc(OrderedCollection* declarations, const char* name, ReferenceDesc** found) {
    *found = nullptr;
    for (int j = 0; declarations && name && j < declarations->count(); ++j) {
        ReferenceDesc* d = static_cast<ReferenceDesc*>(declarations->at(j));
        if (d && d->name() && std::strcmp(d->name(), name) == 0) {
            *found = d;
            return status_t::OK;
        }
    }
    return status_t::NOT_OK;
}

// Asks for every version of the dataset again through its tag. Single failures are ignored, and a
// dataset without an anchor is left alone.
void reloadChain(Dataset* dataset) {
    RevisionAnchor* anchor = dataset ? dataset->anchor() : nullptr;
    if (!anchor) return;
    for (int i = 0; i < anchor->size(); ++i) {
        POMObject* version = nullptr;
        Tag(anchor->at(i)).object(WorkspaceObject::pomClassName(), &version);
    }
}

void deleteRecords(Collection* records) {
    if (!records) return;
    // Records are gathered in a collection that does not manage them; it is switched over just
    // before deletion so that they go with it.
    records->set_managed(1);
    delete records;
}

void deleteFolderMap(KeyedCollection* map) {
    if (!map) return;
    map->set_managed(3);
    delete map;
}

// Accepts names that stay in the current directory: "a.prt" passes, while "sub/a.prt", "..", and
// an empty name do not.
bool isPlainFileName(const char* name) {
    if (!name || !*name) return false;
    if (std::strchr(name, '/')) return false;
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// Copies the whole text or nothing. The size must be at least 1, because a text that does not fit
// leaves an empty string behind; null counts as empty and succeeds.
bool copyBounded(char* buffer, size_t size, const char* text) {
    size_t n = text ? std::strlen(text) : 0;
    if (n >= size) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, text ? text : "", n + 1);
    return true;
}

}  // namespace gs
}  // namespace ae

// ---- the open ----

int GS_open(tag_t dataset, const char* shell, tag_t tool, const char* text, int operation, void* context,
            Collection* folders) {
    Journal journal("GS_open");
    journal.in(static_cast<unsigned>(dataset));
    journal.in(shell);
    journal.in(static_cast<unsigned>(tool));
    journal.in(text);
    journal.in(operation);
    journal.call();
    // Declared outside the try block so that the handler can still undo what the open had made
    // when it threw.
    OpenState st;
    try {
        return openBody(st, dataset, shell, tool, text, operation, context, folders);
    } catch (...) {
        // The exception's code is stored and kept before the clean-up runs, so the caller gets the
        // original cause.
        int code = ae::ToolkitCall::storeExceptionCode(ae::ToolkitCall::currentExceptionCode());
        st.cleanUp();
        return code;
    }
}

// Works in two passes: the keywords give the work file of the "KXPART" reference, then the record
// with that file name is looked up. The first match wins, and the record still belongs to the
// collection. A null collection gives no keywords and so returns null.
GS_file_data* GS_get_file_data(Collection* files) {
    Collection* made = nullptr;
    ae::gs::GS_build_keywords(files, &made);
    std::unique_ptr<Collection> keywords(made);
    if (!keywords) return nullptr;
    const char* fileName = nullptr;
    for (int i = 0; i < keywords->count(); ++i) {
        EIMObject* k = keywords->at(i);
        if (k && k->name() && std::strcmp(k->name(), "KXPART") == 0) {
            fileName = static_cast<CollectibleChars*>(k)->asCharPointer();
            break;
        }
    }
    if (!fileName) return nullptr;
    for (int i = 0; i < files->count(); ++i) {
        EIMObject* r = files->at(i);
        if (r && r->name() && std::strcmp(r->name(), fileName) == 0) return static_cast<GS_file_data*>(r);
    }
    return nullptr;
}

void GS_save_original_dir(const char* path) {
    ae::gs::copyBounded(GS_original_dir_path, sizeof GS_original_dir_path, path);
}

// The buffer must have room for GS_ORIGINAL_DIR_SIZE bytes, as its length is not checked.
void GS_original_dir(char* out) {
    if (out) std::memcpy(out, GS_original_dir_path, std::strlen(GS_original_dir_path) + 1);
}

// The order matters: the files go first because rmdir needs an empty directory, and the process
// leaves the directory before it is removed. A reused one is only left.
status_t GS_abort_cleanup(OSDir* workDir, OSDir* originalDir, int reused) {
    HOOKUP_reset_export_dir();
    if (!reused) GS_delete_dir_files(workDir);
    ae::gs::GS_change_dir(originalDir);
    if (reused || !workDir) return status_t::OK;
    return workDir->rmdir();
}

// Returns OK in every case. A file that could not be deleted shows up afterwards, when rmdir finds
// the directory not empty.
status_t GS_delete_dir_files(OSDir* dir) {
    if (!dir) return status_t::OK;
    // Through the directory's descriptor: a link at its path is not followed,
    // so nothing outside the directory is ever deleted.
    if (dir->hold() != status_t::OK) return status_t::OK;
    std::unique_ptr<SortedCollection> files(dir->list(nullptr, 1));
    if (!files) return status_t::OK;
    files->set_managed(1);
    for (int i = 0; i < files->count(); ++i) {
        OSFile* f = static_cast<OSFile*>(files->at(i));
        if (f) f->deleteFile();
    }
    return status_t::OK;
}

namespace ae {
// Empty until an open has entered its work directory, and not reset when that open ends.
const char* GS_work_dir(void) { return GS_work_dir_path; }
tag_t GS_last_launched_tool(void) { return GS_launched_tool; }
}  // namespace ae
