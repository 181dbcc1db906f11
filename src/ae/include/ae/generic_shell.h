// The generic shell: opening a dataset with a tool, taking the work files
// back when the tool ends, and printing a dataset with a tool.
//
// GS_open picks the version to open, decides how the dataset may be changed
// (normal, read-only, or reserved for this open), makes a work directory,
// places in it the files of the named references that the tool's parameter
// description lists, builds the tool's argument vector with its keywords
// substituted and starts the tool through the process manager; no shell is
// ever involved. When the tool ends, the host's dispatch (PM_dispatch) runs
// GS_open_handler, which takes the changed files back into new versions, turns
// the files the tool made into named references or new datasets, removes the
// work directory and lowers the busy count. GS_print places the files the same
// way, starts the print command and removes the files when it ends.
//
// Work files are named only by the platform's name helpers (validated dataset
// names, extensions and unique suffixes), and everything the take-back reads
// comes from the work directory's listing of regular files, so no name taken
// from a dataset or a tool's description reaches outside the work directory.
// The work directory is held through one descriptor from the moment it is
// made; an exit handler looks into, takes back from and removes only the
// directory its own open or print made, so a tool that replaces it by a link
// or another directory never makes the shell read or delete elsewhere, and
// an idle CAD process's directory that an open reused keeps its files.
//
// The shell's process-wide state (the latest work directory's path, the
// caller's original directory, the directory counter, the process records and
// the latest tool) is unguarded: the shell is used on one thread at a time.
#pragma once

#include "ae/export.h"
#include "platform/foundation.h"
#include "platform/processes.h"
#include "platform/types.h"

class Collection;
class Dataset;
class DatasetType;
class IxarFile;
class OrderedCollection;
class OSDir;
class OSFile;
class ReferenceDesc;
class Tool;

// The record of one file placed in a work directory. Its object name is the
// file's name there (for a reference that is not exported, the file object's
// original file name).
class AE_API GS_file_data : public EIMObject {
public:
    GS_file_data(const char* fileName, const char* refName, const char* format, tag_t fileTag, int mtime);
    ~GS_file_data() override;
    GS_file_data(const GS_file_data&) = delete;
    GS_file_data& operator=(const GS_file_data&) = delete;

    const char* className() const override;  // "GS_file_data"
    int areYouA(const int* classIdentifier) const override;
    int areYouA(const char* classNameText) const override;

    // New[] copies the caller deletes; null when unset.
    char* refName() const;
    char* format() const;
    // Store a copy; null is refused with NOT_OK and the member kept.
    status_t setRefName(const char* text);
    status_t setFormat(const char* text);
    tag_t fileTag() const { return fileTag_; }
    status_t setFileTag(tag_t tag);
    // The stamp of the work file right after it was written; 0 for a
    // reference that is not exported, 1 for an empty file not made on disk.
    int mtime() const { return mtime_; }
    status_t setMtime(int mtime);
    // True when the record stands for a file in the work directory (a stamp
    // other than 0 and 1).
    bool hasWorkFile() const { return mtime_ != 0 && mtime_ != 1; }

private:
    char* refName_;
    char* format_;
    tag_t fileTag_;
    int mtime_;
};

// How the dataset of an open may be changed.
typedef int GS_access_mode_e;
enum {
    GS_ACCESS_RESERVED_BY_OTHER = 1,  // read-only: another user reserved it
    GS_ACCESS_NO_WRITE = 2,           // read-only: the user may not change it
    GS_ACCESS_RESERVED_HERE = 3,      // this open reserved it
    GS_ACCESS_NORMAL = 4
};

// Size of the caller's context block handed to the exit handler; the word at
// byte 24 names the folder that receives the new datasets.
#define GS_CONTEXT_SIZE 32
#define GS_CONTEXT_FOLDER_OFFSET 24

// Opens `dataset` with `tool` for the action code `operation` (3 "Open", 4
// "Open...") under the shell `shell`; `text` and the 32-byte `context` (may be
// null) are handed to the exit handler, `folders` (may be null) names folders
// that receive the datasets the tool's run creates. 0 when the tool was
// started; 9162 for a read-only open whose first listed reference gives no
// file; otherwise the last stored failure code (26003 stored when none was).
// A failure after the work directory was made removes it; a reservation this
// open took is checked back in on every failure.
AE_FLAT int GS_open(tag_t dataset, const char* shell, tag_t tool, const char* text, int operation, void* context,
                    Collection* folders);

// The exit handler of an open: takes the work files back (see the header
// comment). 1 when everything succeeded, else 0 with the cause stored. After
// a failed take-back the work directory and its files stay. Files no
// declaration takes (no "MISC" type, or none of their kind) stay in the work
// directory, which stays, while the rest is taken back: 0 with one 9176
// [dataset name, file name] per file. A directory that is no longer the one
// made: 0 with 9177 [path], nothing taken back or deleted. A directory the
// open reused (an idle CAD process's) is left as it is: nothing taken back.
AE_FLAT int GS_open_handler(PM_args* list);

// Copies the operating-system file into a new saved file object named for the
// dataset and reference. OK; NOT_OK with *out null and the cause stored.
AE_FLAT status_t GS_import_files(OSFile* file, IxarFile** out, const char* datasetName, const char* refName);

// Whether the exit handlers remove work files and directories (always true).
#if AE_EARLIER_BUILD
AE_FLAT unsigned char GS_get_exported_remove_flag(void);
#else
AE_FLAT bool GS_get_exported_remove_flag(void);
#endif

// Prints `dataset` with `tool` for the action code `operation` (2 "Print", 9
// "Print..."). OK when the print command was started; NOT_OK otherwise.
AE_FLAT status_t GS_print(tag_t dataset, Tool* tool, int operation);

// The exit handler of a print: removes the work files and directory. 1 when
// the directory was removed, else 0; a directory the print reused, or one that
// is no longer the one made (9177 stored), is left as it is.
AE_FLAT int GS_print_handler(PM_args* list);

// The record of the file placed for the named reference "KXPART", or null.
AE_FLAT GS_file_data* GS_get_file_data(Collection* files);

// Keeps the caller's original directory, and copies it out into `out`
// (GS_ORIGINAL_DIR_SIZE bytes).
#define GS_ORIGINAL_DIR_SIZE 264
AE_API void GS_save_original_dir(const char* path);
AE_API void GS_original_dir(char* out);

// Undoes a work directory: empties and removes it (unless reused) and goes
// back to the original directory. The status of the removal.
AE_API status_t GS_abort_cleanup(OSDir* workDir, OSDir* originalDir, int reused);
// Deletes every regular file of the directory, reached once through a
// descriptor (a link at its path is not followed: nothing is deleted). OK.
AE_API status_t GS_delete_dir_files(OSDir* dir);

// ---- Handler lists, the remove flag and the processed-files collection ----
// Nothing in the library calls these; they serve a host that looks into or
// changes an exit handler's list before the handler runs.

// Sets whether the exit handlers remove work files and directories. While it
// is false a handler leaves the work directory and its files in place.
AE_FLAT void GS_set_exported_remove_flag(bool remove);

// Reads the ten entries of an open's handler list as the exit handler does
// and copies the process record (entry [9]) into the handler's status block.
// When entry [10] begins with a non-zero word the entries are only looked at
// (*taken false); otherwise they are taken out of the list (*taken true) and
// the records and folder map they named, which nothing else holds now, are
// deleted. OK; NOT_OK (nothing taken) for a null argument or a list of fewer
// than ten entries.
AE_FLAT status_t GS_view_handler_args(PM_args* list, bool* taken);

// Lists each record of the processed-files collection on the platform log,
// notes that the old collection is lost, deletes it with its records and
// starts a new empty one. OK; NOT_OK when the new one cannot be made.
AE_FLAT status_t GS_reset_processed_files(void);

// Puts the processed-files collection into entry [3] of a handler list in
// place of its record collection, which is deleted with its records; the
// list owns the collection now and the shell forgets it. OK; NOT_OK (nothing
// changed) for a null list or one without a record entry.
AE_FLAT status_t GS_take_file_data(PM_args* list);

// Renames the first element of the collection whose object name is `name`:
// it is taken out, renamed and added again (a sorted collection places it by
// its new name). OK, also when nothing matches; NOT_OK for a null argument,
// or when it cannot be added again: it is put back under its old name, and
// when even that fails a collection that owned it deletes it.
AE_API status_t GS_rename_entry(Collection** collection, const char* name, const char* newName);
// ---- end of handler lists, the remove flag and the processed-files collection ----

namespace ae {
// The path of the latest work directory an open or print made (for tests).
AE_API const char* GS_work_dir(void);
// The path of the latest print work directory.
AE_API const char* GS_print_dir(void);
// The tag of the tool started last.
AE_API tag_t GS_last_launched_tool(void);
}  // namespace ae
