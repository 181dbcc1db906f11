// The steps of the generic shell that the open, the take-back and the print
// share: loading, the work directory, placing the files of one listed
// reference, the tool's argument vector and the reload of a chain.
#pragma once

#include "ae/generic_shell.h"
#include "platform/files.h"
#include "platform/types.h"

#include <memory>
#include <string>

class Folder;
class IxarFile;
class KeyedCollection;
class SortedCollection;

namespace ae {
namespace gs {

extern const char* const kCadShell;     // "kxv10_shell"
extern const char* const kOldCadShell;  // "kx_shell"

// Tag::object with the class "Dataset" (or "Tool"); NOT_OK with the code stored.
status_t GS_load_dataset(tag_t tag, Dataset** out);
status_t GS_load_tool(tag_t tag, Tool** out);
// Names and makes the work directory for the shell, or reuses an idle CAD
// process's directory ("kx_shell"; *reused 1).
status_t GS_make_work_dir(const char* shell, OSDir** dir, int* reused);
status_t GS_change_dir(OSDir* dir);
// The first declaration named `name` exactly; none: *found null, NOT_OK
// (nothing stored).
status_t GS_find_reference_desc(OrderedCollection* declarations, const char* name, ReferenceDesc** found);

// The files of one listed reference into `records` (see the open). *lastFile
// is a new[] text (or null) the caller deletes.
status_t GS_export_named_refs(Dataset* dataset, ReferenceDesc* declaration, const char* refName, int exportFlag,
                              const char* datasetName, Collection* used, char** lastFile, Collection* records);
// Copies the file object out to `fileName` in the current directory and adds
// its record with the stamp read right after the copy.
status_t GS_export_file(IxarFile* file, const char* refName, tag_t fileTag, const char* format,
                        const char* fileName, Collection* records);
status_t GS_create_empty_file(const char* datasetName, Dataset* dataset, Collection* used,
                              ReferenceDesc* declaration, const char* refName, char** lastFile, Collection* records,
                              int exportFlag);
// The tool's arguments: one substituted parameter for each pair of the
// description whose reference the dataset holds.
status_t GS_build_tool_args(Dataset* dataset, DatasetType* type, Tool* tool, int operation, PM_args* args,
                            Collection* records);
// *keywords := a new collection (owning its elements) with one
// CollectibleChars per record: text the file name, object name its refName.
// Always OK; *keywords null only when no memory was had.
status_t GS_build_keywords(Collection* records, Collection** keywords);
// Starts the tool of an open with the exit handler GS_open_handler (the CAD
// shell through the CAD hookup). OK; NOT_OK with the code stored.
status_t GS_launch_tool(Tool* tool, const char* shell, Dataset* dataset, DatasetType* type, int operation,
                        Collection* records, const char* text, const char* workDir, void* context,
                        KeyedCollection* folderMap, const char* originalDir, int mode);
// Builds and starts the print command with the exit handler GS_print_handler.
status_t GS_launch_print(Tool* tool, const char* symbol, Dataset* dataset, DatasetType* type, int operation,
                         Collection* records, const char* workDir, const char* originalDir);

// A work directory that is no longer the one made: refused, nothing taken
// back from it or deleted in it.
const int GS_E_NOT_THE_WORK_DIR = 9177;
// Files of the work directory that no declaration claims were left there.
const int GS_E_UNCLAIMED_FILES = 9176;

// The work directories made by this process's opens and prints, until their
// exit handler ran: each with the directory's identity, by its path, for the
// object that names the open or print to its handler (an open's record
// collection; for prints one token). An exit handler takes back from and
// removes only a directory its own open or print made.
// Notes the (held or just made) directory for `owner`. NOT_OK with the code stored.
status_t noteMadeWorkDir(const void* owner, OSDir* dir);
// Forgets the directory at `path` when `owner` noted it.
void forgetMadeWorkDir(const void* owner, const char* path);
// The directories noted for `from` are noted for `to` from now on (forgotten
// when `to` is null): a handler list whose record collection was replaced or
// deleted.
void handOverMadeWorkDirs(const void* from, const void* to);
enum class WorkDirState {
    NotMade,  // no directory of that path was made for `owner` (a reused one): leave it
    Made,     // held now, and it is the directory that was made
    Replaced  // not the directory made (a link, another directory, nothing): 9177 stored
};
// Holds `dir` and checks it against the directory made for `owner`.
WorkDirState holdMadeWorkDir(const void* owner, OSDir* dir);

// The steps of the take-back that stand on their own (the import walks are
// in the take-back's source).
// True when the work directory no longer holds exactly the placed files
// (records with a work file) with their stamps.
bool GS_files_modified(Collection* records, OSDir* workDir);
// *selected := the files of `listing` (those no earlier step claimed) that
// match the declaration's template and that the declaration owns among the
// type's declarations of that template: the first whose format equals the
// file's type, else the first. A file its owner would refuse (a binary file
// for a "TEXT" declaration) is not selected. OK (possibly empty); NOT_OK
// with the code stored when the directory cannot be read (9100 when the
// type has no declarations).
status_t GS_select_files_for_ref(ReferenceDesc* declaration, OSDir* workDir, SortedCollection* listing,
                                 DatasetType* type, std::unique_ptr<SortedCollection>* selected);
// The new file replaces the reference to `fileTag` (or is added as a
// part-of reference `refName` when fileTag is 0 or nothing refers to it);
// the target takes the site classification, the tool as tool used and the
// format when that differs. NOT_OK with the code stored.
status_t GS_replace_reference(Tool* tool, const char* refName, tag_t fileTag, const char* format, IxarFile* newFile,
                              const char* siteClassification, Dataset* target);
status_t GS_create_dataset(tag_t type, const char* name, Dataset** out);
// Saves the dataset and adds it to the collection. NOT_OK with the code stored.
status_t GS_save_new_dataset(Dataset* dataset, Collection* newDatasets);
status_t GS_insert_into_folder(Collection* newDatasets, tag_t lockedTag, Folder* folder);
// The new datasets into the context block's folder (word at byte 24) or the
// folder map's folders; the opened dataset (lockedTag) never.
status_t GS_put_in_folders(const unsigned char* context, Collection* newDatasets, tag_t datasetTag, tag_t lockedTag,
                           KeyedCollection* map);

// Appends a text with its terminator to an argument list; false when refused.
bool putText(PM_args* list, const char* text);
// Starts `command` with `args`; on success the process manager owns
// `handlers` and runs `handler` when the program ends. OK; NOT_OK with the
// process manager's code stored with the command (handlers deleted).
status_t startProgram(const std::string& command, const PM_args& args, PM_exit_handler_t handler, PM_args* handlers,
                      void* record);

// Re-reads every version of the dataset's chain (results dropped).
void reloadChain(Dataset* dataset);
// Deletes a record collection with its records.
void deleteRecords(Collection* records);
// Deletes the folder map with its entries.
void deleteFolderMap(KeyedCollection* map);
// True for a bare file name: not empty, no "/", not "." or "..".
bool isPlainFileName(const char* name);

// Copies `text` into `buffer` of `size` bytes; false (buffer emptied) when
// it does not fit with its terminator.
bool copyBounded(char* buffer, size_t size, const char* text);

// The take-back's process-wide state: whether the exit handlers remove work
// files and directories, and the record of the process whose handler ran last.
extern bool GS_exported_remove_flag;
extern unsigned char GS_handler_status[PM_PROCESS_RECORD_SIZE];

// Takes the changed and new files of a work directory that is still in use
// back into `dataset`, as the exit handler does (all or nothing, under one
// markpoint), and leaves the directory and its files in place. Afterwards
// the records describe what was taken in, so a later call takes back only
// what changed since. Only the directory the open of `records` made is read,
// through one descriptor. OK; NOT_OK with the cause stored and nothing
// changed (9177 with the path for a directory the open did not make or that
// is no longer the one made); NOT_OK with one 9176 per file left when files
// no declaration claims stay (all the rest taken in; they have no record, so
// the next call tries them again).
status_t takeBackWorkFiles(Tool* tool, Dataset* dataset, Collection* records, OSDir* workDir);

}  // namespace gs
}  // namespace ae
