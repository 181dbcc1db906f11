// Forms and the form import flag.

#include "platform/forms.h"

#include "internal/core.h"
#include "internal/platform_objects.h"
#include "persistence/internal.h"
#include "platform/error_store.h"
#include "platform/ixar_file.h"
#include "platform/markpoint.h"
#include "platform/tag.h"

#include <cstring>
#include <memory>

namespace pi = platform_internal;
namespace pom = pom_internal;

namespace {
const char* kForm = "Form";
bool& import_flag() {
    static bool on = false;
    return on;
}
pi::ResetHook formReset([]() { import_flag() = false; });
POMObject* make_form() { return new Form; }
}  // namespace

namespace platform_internal {

int forms_database_opened() {
    auto& f = pom::state().factories;
    if (!f.count(kForm)) f[kForm] = make_form;
    return 0;
}

}  // namespace platform_internal

Form::Form() { pi::bind_holder(dataFile_, kForm, "data_file", this); }
Form::~Form() = default;
const char* Form::className() const { return kForm; }
int Form::areYouA(const char* cls) const { return (cls && std::strcmp(cls, kForm) == 0) || WorkspaceObject::areYouA(cls); }

status_t Form::create(const char* name, Form** out) {
    if (out) *out = nullptr;
    if (!out) { ERROR_store(3, POM_invalid_argument); return status_t::NOT_OK; }
    if (pi::fault_fails("Form::create")) return status_t::NOT_OK;
    // Owned here until create() hands it to the cache (also when it throws).
    std::unique_ptr<Form> made(new Form);
    if (!made) {  // the object allocation can fail (it stores nothing itself)
        ERROR_store(3, POM_internal_error, "out of memory");
        return status_t::NOT_OK;
    }
    made->pomDefinition(pi::saved_class(kForm));
    if (!made->WorkspaceObject::create().ok()) return status_t::NOT_OK;
    Form* f = made.release();
    if (!f->initialize(name, nullptr).ok()) {
        f->destroy();
        return status_t::NOT_OK;
    }
    *out = f;
    return status_t::OK;
}

void Form::setImportFlag(bool on) {
    import_flag() = on;
    pi::log_call("form", std::string("import flag ") + (on ? "on" : "off"));
}
bool Form::importFlag() { return import_flag(); }

status_t Form::save() { return import_flag() ? POMObject::save() : WorkspaceObject::save(); }

tag_t Form::dataFile() const { return dataFile_.getValue(); }
status_t Form::setDataFile(tag_t file) { return dataFile_.assign(file); }

status_t Form::completeCopy() {
    if (pi::fault_fails("Form::completeCopy", tag())) return status_t::NOT_OK;
    // A copy whose attribute holders did not all bind when it was built
    // cannot carry its values: it is refused rather than saved half-bound.
    const POMAttribute* holders[] = {&objectName_,  &objectDesc_,    &objectType_,      &objectApplication_,
                                     &creationDate_, &lastModDate_,  &revisionNumber_, &revisionLimit_,
                                     &releaseStatusList_, &dataFile_};
    for (const POMAttribute* h : holders)
        if (h->pomId() == 0) {
            ERROR_store(3, POM_internal_error, "Form::completeCopy");
            return status_t::NOT_OK;
        }
    int mark = 0;
    if (POM_place_markpoint(&mark) != 0) return status_t::NOT_OK;
    status_t s = status_t::OK;
    if (tag_t shared = dataFile()) {
        POMObject* data = nullptr;
        s = Tag(shared).object(&data);
        POMObject* own = nullptr;
        if (s.ok() && data && data->areYouA(IxarFile::pomClassName())) {
            // A file object names a file in a volume: its copy gets a file
            // of its own with the same bytes.
            IxarFile* file = static_cast<IxarFile*>(data);
            std::unique_ptr<char[]> name(file->fileName());
            IxarFile* made = nullptr;
            s = IxarFile::createInstance(file->fileType(), name.get(), &made);
            if (s.ok()) s = made->copyIn(file);
            own = made;
        } else if (s.ok() && data) {
            // Any other object is copied as a plain persistent object: a
            // class of its own must not take this for a copy of its own.
            tag_t copied = data->POMObject::copy();
            s = copied ? Tag(copied).object(&own) : status_t::NOT_OK;
        } else {
            s = status_t::NOT_OK;
        }
        if (s.ok()) s = own->save();
        if (s.ok()) s = own->unlock();
        if (s.ok()) s = setDataFile(own->tag());
    }
    if (s.ok()) s = save();
    if (!s.ok()) {
        logical scratch = 0;
        POM_roll_to_markpoint(mark, &scratch);
        if (ERROR_store_ask_last_ifail() == 0) ERROR_store(3, POM_internal_error, "Form::completeCopy");
        return status_t::NOT_OK;
    }
    return POM_forget_markpoint(mark) == 0 ? status_t::OK : status_t::NOT_OK;
}
