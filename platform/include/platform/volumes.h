// Volumes: the directories that hold the files of persistent file objects.
// A volume is a saved "IxarVolume" (name, directory); one of them is the
// current volume of the process, where new file objects put their files.
// There is no volume until one is created: VM_create_volume makes the
// directory when it is missing, and the first volume created becomes the
// current one.
#pragma once

#include "platform/pom_object.h"

#define VM_no_volume 515450        // no current volume, or no volume of that name
#define VM_bad_volume 515451       // a null or empty name or directory, or a name taken
#define IMF_io_error 515452        // a file could not be written, read or moved (texts: path, reason)
#define IMF_invalid_name 515453    // a file name that is null or empty
#define IMF_no_file 515454         // the file object has no file in its volume

class PLATFORM_API IxarVolume : public POMAppObject {
public:
    IxarVolume();
    ~IxarVolume() override;
    const char* className() const override;
    int areYouA(const char* cls) const override;
    using POMAppObject::areYouA;
    static const char* pomClassName() { return "IxarVolume"; }

    const char* volumeName() const;
    // The volume's directory (absolute).
    const char* directory() const;
    // Non-zero while the volumes are in secure mode (their file names are not
    // shown); 0 unless a test switches it.
    static int secure();

private:
    POMString volumeName_;
    POMString directory_;
};

extern "C" {

// Creates and saves a volume over `directory` (made with mode 0700 when
// missing; relative paths are made absolute). The first volume of the
// process becomes current. 0; VM_bad_volume, IMF_io_error.
PLATFORM_API int VM_create_volume(const char* name, const char* directory, tag_t* volume);
// The current volume; NULLTAG when there is none. Asks nothing that can fail
// (a caller keeps it to put it back with VM_set_current_volume).
PLATFORM_API tag_t VM_ask_current_volume(void);
// Makes a volume current: the one named `name` when `volume` is NULLTAG,
// else `volume` itself (the name is then not used). 0; VM_no_volume.
PLATFORM_API int VM_set_current_volume(tag_t volume, const char* name);
// The volume of that name (NULLTAG when none). 0 or a database code.
PLATFORM_API int VM_find_volume(const char* name, tag_t* volume);

}  // extern "C"
