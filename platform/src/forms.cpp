// Forms and the form import flag.

#include "platform/forms.h"

#include "internal/core.h"
#include "internal/platform_objects.h"
#include "persistence/internal.h"
#include "platform/error_store.h"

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
