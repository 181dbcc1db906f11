// Release statuses of a dataset passed on to its attached forms: each of the
// five status operations first changes the dataset and then repeats the
// change on every form the dataset references (objects of exactly the class
// "Form", in reference order), each form locked, changed, saved and
// unlocked. The forms may belong to other users, so the walk runs under the
// bypass privilege. A walk stops at the first failing form; the forms before
// it keep the change, and the failing form is given back unlocked with its
// saved state, so that no form stays locked after a failure.
#include "ae/dataset.h"

#include "ae/dataset_itk.h"
#include "frame/bypass_privilege_guard.h"
#include "frame/protect_mark.h"
#include "frame/database_bound.h"
#include "platform/dates.h"
#include "platform/error_store.h"
#include "platform/forms.h"
#include "platform/memory.h"
#include "platform/persistence.h"
#include "platform/pom_schema.h"
#include "platform/session.h"

namespace {

// The class identifier of forms, asked once per open database.
int formClassId = 0;
ae::DatabaseBound formClassBound;

// One form's turn: lock, change, save, unlock. A failure after the lock
// re-reads the form without a lock (the failed change goes with it); the
// code of the failure stays the last one stored.
template <class Change>
status_t changeForm(tag_t t, Change change) {
    Form* form = nullptr;
    if (Tag(t).object(Form::pomClassName(), &form) != status_t::OK || !form) return status_t::NOT_OK;
    if (form->refresh(1, 0) != status_t::OK) return status_t::NOT_OK;
    status_t s = change(form);
    if (s.ok()) s = form->save();
    if (s.ok()) s = form->refresh(0, 0);
    if (!s.ok() && form->isLocked()) {
        ae::ProtectMark keepFailure;
        form->refresh(0, 0);
    }
    return s;
}

// Repeats the change on each form in order, under the bypass privilege,
// stopping at the first failure.
template <class Change>
status_t changeForms(const TagList& forms, Change change) {
    if (forms.size() == 0) return status_t::OK;
#if AE_EARLIER_BUILD
    logical held = 0;
    int code = loginUser::isByPassPrivilege(&held);
    bool granted = false;
    if (code == 0 && !held) {
        code = loginUser::grantByPassPrivilege();
        granted = code == 0;
    }
    if (code != 0) {
        ERROR_store_initial_error(3, code);
        return status_t::NOT_OK;
    }
#else
    ae::BypassPrivilegeGuard bypass;
#endif
    status_t s = status_t::OK;
    for (int i = 0; s.ok() && i < forms.size(); ++i) s = changeForm(forms[i], change);
#if AE_EARLIER_BUILD
    if (granted) loginUser::revokeByPassPrivilege();
#endif
    return s;
}

}  // namespace

status_t Dataset::getAssociatedForm(TagList& forms) {
    forms.clear();
    if (!formClassBound.current()) formClassId = 0;
    if (formClassId == 0) {
        int id = 0;
        int code = POM_class_id_of_class(Form::pomClassName(), &id);
        if (code != 0) {
            ERROR_store_initial_error(3, code);
            return status_t::NOT_OK;
        }
        formClassId = id;
    }
    int n = 0;
    tag_t* objects = nullptr;
    int code = AE_ask_dataset_named_refs(tag(), &n, &objects);
    if (code != 0) {
        SM_free(objects);
        ERROR_store_initial_error(3, code);
        return status_t::NOT_OK;
    }
    for (int i = 0; i < n; ++i) {
        int cls = 0;
        code = POM_class_of_instance(objects[i], &cls);
        if (code != 0) {
            ERROR_store_initial_error(3, code);
            SM_free(objects);
            forms.clear();
            return status_t::NOT_OK;
        }
        if (cls == formClassId) forms.add(objects[i]);
    }
    // The array is freed also when it is empty: it is allocated then too.
    SM_free(objects);
    return status_t::OK;
}

status_t Dataset::addStatus(tag_t status, bool flag) {
    if (WorkspaceObject::addStatus(status, flag) != status_t::OK) return status_t::NOT_OK;
    TagList forms;
    if (getAssociatedForm(forms) != status_t::OK) return status_t::NOT_OK;
    return changeForms(forms, [&](Form* f) { return f->addStatus(status, flag); });
}

status_t Dataset::removeStatus(const char* statusName, bool flag) {
    if (WorkspaceObject::removeStatus(statusName, flag) != status_t::OK) return status_t::NOT_OK;
    TagList forms;
    if (getAssociatedForm(forms) != status_t::OK) return status_t::NOT_OK;
    return changeForms(forms, [&](Form* f) { return f->removeStatus(statusName, flag); });
}

status_t Dataset::removeAllStatus() {
    if (WorkspaceObject::removeAllStatus() != status_t::OK) return status_t::NOT_OK;
    TagList forms;
    if (getAssociatedForm(forms) != status_t::OK) return status_t::NOT_OK;
    return changeForms(forms, [](Form* f) { return f->removeAllStatus(); });
}

status_t Dataset::renameStatus(const char* oldName, const char* newName, bool* renamed, int* count, tag_t** statuses,
                               Date& date) {
    return renameStatus(oldName, newName, false, renamed, count, statuses, date);
}

status_t Dataset::renameStatus(const char* oldName, const char* newName, bool flag, bool* renamed, int* count,
                               tag_t** statuses, Date& date) {
    if (WorkspaceObject::renameStatus(oldName, newName, flag, renamed, count, statuses, date) != status_t::OK)
        return status_t::NOT_OK;
    TagList forms;
    if (getAssociatedForm(forms) != status_t::OK) return status_t::NOT_OK;
    return changeForms(forms, [&](Form* f) {
        // Each form's answer replaces the one before; the array it replaces
        // is freed, not lost.
        if (statuses) {
            SM_free(*statuses);
            *statuses = nullptr;
        }
        return f->renameStatus(oldName, newName, flag, renamed, count, statuses, date);
    });
}
