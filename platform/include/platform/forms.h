// Forms: workspace objects of class "Form" that carry data beside an object
// (`data_file`, a reference to the object holding the form's data). A form
// has owners and a location (the site that owns it) like every application
// object. While the form import flag is set (an import writes objects as
// they came from another site) a form's save keeps its last-modified date.
#pragma once

#include "platform/pom_object.h"

class PLATFORM_API Form : public WorkspaceObject {
public:
    Form();
    ~Form() override;
    const char* className() const override;
    int areYouA(const char* cls) const override;
    using WorkspaceObject::areYouA;
    static const char* pomClassName() { return "Form"; }

    // A new unsaved form named `name` (the caller saves); the cache owns it.
    // NOT_OK with the code stored (*out null). Injectable ("Form::create").
    static status_t create(const char* name, Form** out);
    using WorkspaceObject::create;

    // The process-wide form import flag (false at start and after a reset);
    // each change is recorded on the "form" call log.
    static void setImportFlag(bool on);
    static bool importFlag();

    // Writes the form through; under the import flag without stamping its
    // last-modified date.
    status_t save() override;

    tag_t dataFile() const;
    status_t setDataFile(tag_t file);

    // ---- Completing a copy ----
    // Completes a form that copy() has just made: the copy gets a data
    // object of its own (a copy of the one it shares with its source form,
    // saved and unlocked; a file object's copy has a file of its own with
    // the same bytes), then the form copy is saved; its lock stays for
    // the caller to release. A form without a data object is only saved.
    // All or nothing (one markpoint). OK; NOT_OK with the code stored
    // (26003 for a copy whose attribute holders did not bind). Injectable
    // ("Form::completeCopy").
    virtual status_t completeCopy();

private:
    POMTag dataFile_;
};
