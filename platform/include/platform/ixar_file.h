// Persistent file objects: an "IxarFile" names one real file in a volume
// directory (its file name there, its volume), with the original file name
// that users see and its file type (4096 text, 8192 binary).
//
// The file in the volume is made when the object is created and holds what
// copyIn puts there; its data is written to disk (fsync) before copyIn
// returns, so the save that references it never commits ahead of the data.
// Inside a markpoint, files made and content replaced are put back by a
// rollback. A destroyed file object's file is removed after the deletion
// commits (at once outside markpoints, when the outermost markpoint is
// forgotten inside one) and never when it rolls back; between
// startCollectingPendingDeletes and stopCollectingPendingDeletes the removals
// wait for the stop.
//
// Names: the file name in the volume comes from OSFile::validateName and is
// made unique in the directory, so no name (separators, ".", "..") places a
// file outside its volume. The original file name is kept as given (it never
// becomes a path by itself).
#pragma once

#include "platform/collections.h"
#include "platform/files.h"
#include "platform/foundation.h"
#include "platform/pom_object.h"
#include "platform/volumes.h"

class PLATFORM_API IxarFile : public POMAppObject {
public:
    IxarFile();
    ~IxarFile() override;
    const char* className() const override;
    int areYouA(const char* cls) const override;
    using POMAppObject::areYouA;
    static const char* pomClassName() { return "IxarFile"; }

    // A new, unsaved file object in the current volume with an empty file
    // there, named after `name` (validated, made unique in the volume); the
    // original file name is `name`. *out is owned by the cache. NOT_OK with
    // the code stored (VM_no_volume, IMF_invalid_name, IMF_io_error, ...).
    static status_t createInstance(int fileType, const char* name, IxarFile** out);

    // Replaces the file's content with the bytes of an OS file, another
    // file object's file, or an OSFile (as its operations reach it: a file
    // listed by a held directory is read through that directory's
    // descriptor, a link at its name not followed). NOT_OK with the code stored
    // (IMF_io_error with the path and the reason, FILE_E_ABSENT).
    status_t copyIn(const char* osPath);
    status_t copyIn(OSFile* source);
    status_t copyIn(IxarFile* source);
    // Writes the file's content to `path` (replaced when it exists; a failed
    // copy leaves no partial target). `flag` is recorded, not used.
    status_t copyOut(const char* path, int flag);
    status_t copyOut(OSFile* target, int flag);

    // The file name in the volume, as a new[] text the caller deletes ("" when unset).
    char* fileName() const;
    // The absolute path of the file in its volume; "" when it has none.
    std::string pathName() const;
    // The original file name (owned by the object; null when unset) and its
    // setter (cache only: the caller saves).
    const char* originalFileName() const;
    status_t originalFileName(const char* name);
    int fileType() const;
    tag_t volumeTag() const;

    // An original file name that none of `used` holds (elements: OSFile by
    // path, CollectibleChars by text, other objects by name; exact
    // comparison): the current original file name when it is free, else
    // baseName + "_" + n (+ "." + the current name's extension), n = 1, 2, ...
    // OK; NOT_OK (IMF_invalid_name) for a null base name.
    status_t makeOriginalFileNameUnique(const char* baseName, const Collection& used, String& unique) const;
    // The name of a local copy of this file for a dataset: generateFileName
    // with the extension of the original file name (of the file name when
    // there is none).
    char* localCopyName(const char* datasetName, Collection* used) const;
    // A file name for a dataset's work file: the validated dataset name, then
    // "." + extension when one is given; when `used` holds it already,
    // name + "_" + n before the extension (n = 1, 2, ...). The name chosen is
    // added to `used` (as a CollectibleChars) when it is given. A new[] text
    // the caller deletes; null for a null or empty dataset name (IMF_invalid_name).
    static char* generateFileName(const char* datasetName, const char* extension, Collection* used);

    // Deletes the object; its file goes after the commit (see above).
    status_t destroy() override;

    // Hold back the removal of destroyed files until the stop; the stop
    // removes them (once nothing is left to roll back). Nest by count.
    static status_t startCollectingPendingDeletes();
    static status_t stopCollectingPendingDeletes();

private:
    status_t copyInFrom(const char* osPath, const OSFile* source);
    friend struct IxarFileAccess;
    POMString originalFileName_;
    POMString fileName_;
    POMInteger fileFormat_;
    POMTag volume_;
};

extern "C" {

// Makes a saved file object in the current volume from the OS file `path`,
// with the original file name `name` (the path's last component when null)
// and the file type. *file receives its tag. 0 or the code.
PLATFORM_API int IMF_import_file(const char* path, const char* name, int fileType, tag_t* file);
// Writes the file object's content to `path`; when `path` is a directory,
// into it under the validated original file name (the file name in the
// volume when there is none), so the file never lands outside it. 0 or the code.
PLATFORM_API int IMF_export_file(tag_t file, const char* path);
// Sets the original file name in the cache (the caller saves). 0 or the code.
PLATFORM_API int IMF_set_original_file_name(tag_t file, const char* name);
PLATFORM_API int IMF_ask_original_file_name(tag_t file, char** name);
// The status record of the OS file `path`. 0, or FILE_E_ABSENT / FILE_E_STAT.
PLATFORM_API int IMF_stat(const char* path, OSFileStat* record);

}  // extern "C"
