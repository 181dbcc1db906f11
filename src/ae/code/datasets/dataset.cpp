#include "ae/dataset.h"

#include "frame/class_startup.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/types_service.h"

#include <cstring>

int Dataset::object_class_id = 0;
POMClass* Dataset::pomClassDefinition = nullptr;

namespace {

bool importFlag = false;

struct DatasetMessage {
    const char* message;
    METHOD_function_t handler;
};

// The messages registered on a dataset type one at a time, in this order.
const DatasetMessage datasetMessages[] = {
    {"AE_create_dataset", Dataset::c_createInstanceP},
    {"AE_save_dataset", Dataset::c_saveMethod},
    {"AE_delete_dataset", Dataset::c_destroyMethod},
    {"AE_import_file", Dataset::c_importNamedRefMethod},
    {"AE_export_file", Dataset::c_exportNamedRefMethod},
#if !AE_EARLIER_BUILD
    {"WSO_copy", Dataset::c_copyMethod},
#endif
};


#if !AE_EARLIER_BUILD
bool methodsInitialized = false;
bool allTypesRegistered = false;
#endif

}  // namespace

#if !AE_EARLIER_BUILD
bool Dataset::is_type_message_initialized = false;
bool Dataset::is_prop_message_initialized = false;

const BMF_MSG_ENTRY Dataset::methodEntries[] = {
    {"", "AE_create_dataset", "Dataset::c_createInstanceP", BMF_ENTRY_METHOD, "", Dataset::c_createInstanceP},
    {"", "AE_save_dataset", "Dataset::c_saveMethod", BMF_ENTRY_METHOD, "", Dataset::c_saveMethod},
    {"", "AE_delete_dataset", "Dataset::c_destroyMethod", BMF_ENTRY_METHOD, "", Dataset::c_destroyMethod},
    {"", "AE_import_file", "Dataset::c_importNamedRefMethod", BMF_ENTRY_METHOD, "", Dataset::c_importNamedRefMethod},
    {"", "AE_export_file", "Dataset::c_exportNamedRefMethod", BMF_ENTRY_METHOD, "", Dataset::c_exportNamedRefMethod},
    {"", "WSO_copy", "Dataset::c_copyMethod", BMF_ENTRY_METHOD, "", Dataset::c_copyMethod},
    {"", "IXARTYPE_init_intl_props", "Dataset::c_initProps", BMF_ENTRY_METHOD, "", Dataset::c_initProps},
    {nullptr, nullptr, nullptr, BMF_ENTRY_END, "", nullptr},
};
const BMF_MSG_MAP Dataset::methodMap = {"Dataset", Dataset::methodEntries};

const BMF_PROP_MSG_ENTRY Dataset::propMethodEntries[] = {
    {"", "PROP_set_value_string", "user_class", "", BMF_ENTRY_METHOD, "", Dataset__set_user_class},
    {nullptr, nullptr, nullptr, nullptr, BMF_ENTRY_END, "", nullptr},
};
const BMF_PROP_MSG_MAP Dataset::propMethodMap = {"Dataset", Dataset::propMethodEntries};

const BMF_MSG_MAP* Dataset::GetMethodMap() { return &methodMap; }
const BMF_PROP_MSG_MAP* Dataset::GetPropMethodMap() { return &propMethodMap; }
bool* Dataset::IsTypePropMessageMapInitialized() { return &is_prop_message_initialized; }
#endif

Dataset::Dataset()
    : revPending(false), idPending(false), anchorCache(NULLTAG), realRevision_(-2), busyCount(0) {
    bindPomDefinition();
}

Dataset::~Dataset() = default;

POMObject* Dataset::constructor() { return new Dataset; }

const char* Dataset::className() const { return "Dataset"; }

const int* Dataset::classId() const { return &object_class_id; }

int Dataset::areYouA(const char* cls) const {
    if (cls && std::strcmp(cls, "Dataset") == 0) return 1;
    return WorkspaceObject::areYouA(cls);
}

int Dataset::areYouA(const int* id) const {
    if (id == &object_class_id) return 1;
    return WorkspaceObject::areYouA(id);
}

status_t Dataset::bindPomDefinition() {
    const ae::HolderBinding bindings[] = {{&tool_used, "tool_used"},     {&dataset_type, "dataset_type"},
                                          {&ref_list, "ref_list"},       {&ref_names, "ref_names"},
                                          {&ref_types, "ref_types"},     {&format_used, "format_used"},
                                          {&user_class, "user_class"},   {&rev_chain_anchor, "rev_chain_anchor"}};
    return ae::bindHolders(this, pomClassDefinition, bindings);
}

void Dataset::setImportFlag(bool on) { importFlag = on; }

int Dataset::methodRegisterType(const char* typeName) {
#if !AE_EARLIER_BUILD
    if (BMF_use_methods_in_DB()) {
        if (!is_type_message_initialized) {
            BusinessModelingFramework::addMethodMapEntries(GetMethodMap());
            is_type_message_initialized = true;
        }
        return 0;
    }
#endif
    for (const DatasetMessage& m : datasetMessages) {
        int code = ae::registerMethodOnce(typeName, m.message, m.handler);
        if (code != 0) return code;
    }
    return 0;
}

#if AE_EARLIER_BUILD

// The earlier build registers the messages on every type of the class
// "Dataset" (and of its subclasses) by the type's name.
int Dataset::methodRegisterAllTypes() {
    int count = 0;
    tag_t* types = nullptr;
    int code = IxarType::findTypesForClass("Dataset", &count, &types);
    if (code != 0) return code;
    for (int i = 0; i < count; ++i) {
        IxarType* type = nullptr;
        String typeName;
        if (Tag(types[i]).object("IxarType", &type) != status_t::OK || !type ||
            type->askName(typeName) != status_t::OK) {
            ERROR_note(__FILE__, __LINE__, "Unable to register Dataset type Ignoring it.");
            continue;
        }
        code = methodRegisterType(typeName.chars());
        if (code != 0) {
            ERROR_note(__FILE__, __LINE__, "Aborting...Unable to register Dataset actions.");
            break;
        }
    }
    SM_free(types);
    return code;
}

void Dataset::initializeMethods() {}

int Dataset::initializeClass() {
    int code = CXPOM::registerConstructor("Dataset", Dataset::constructor);
    if (code == 26006) return 0;
    if (code != 0) return code;
    if (pomClassDefinition == nullptr && POMObject::restorePomDefinition("Dataset", &pomClassDefinition) != status_t::OK)
        return 26003;
    code = ae::registerMethodOnce("Dataset", "IXARTYPE_init_intl_props", Dataset::c_initProps);
    if (code != 0) return code;
    methodRegisterAllTypes();
    return 0;
}

#else

int Dataset::methodRegisterAllTypes() {
    if (allTypesRegistered) return 0;
    int code = methodRegisterType("Dataset");
    if (code == 36003) {
        ERROR_store_clear();
        code = 0;
    }
    if (code == 0) allTypesRegistered = true;
    return code;
}

void Dataset::initializeMethods() {
    int code = ae::registerClassClearingDuplicate("Dataset", Dataset::constructor, &pomClassDefinition);
    if (code == 0 && !methodsInitialized) {
        if (BMF_use_methods_in_DB()) {
            if (!is_type_message_initialized) {
                BusinessModelingFramework::addMethodMapEntries(GetMethodMap());
                is_type_message_initialized = true;
            }
        } else {
            code = ae::registerMethodOnce("Dataset", "IXARTYPE_init_intl_props", Dataset::c_initProps);
        }
        if (code == 0) code = methodRegisterAllTypes();
        if (code == 0) methodsInitialized = true;
    }
    if (code != 0) ERROR_internal(__FILE__, __LINE__, "ERROR %d: Dataset::initializeMethods()  failed\n", code);
}

int Dataset::initializeClass() {
    initializeMethods();
    return 0;
}

int Dataset::c_copyMethod(METHOD_message_t*, METHOD_args_t) { return ae::handlerNotAvailable("Dataset::c_copyMethod"); }

#endif

int Dataset::c_createInstanceP(METHOD_message_t*, METHOD_args_t) { return ae::handlerNotAvailable("Dataset::c_createInstanceP"); }
int Dataset::c_saveMethod(METHOD_message_t*, METHOD_args_t) { return ae::handlerNotAvailable("Dataset::c_saveMethod"); }
int Dataset::c_destroyMethod(METHOD_message_t*, METHOD_args_t) { return ae::handlerNotAvailable("Dataset::c_destroyMethod"); }
int Dataset::c_importNamedRefMethod(METHOD_message_t*, METHOD_args_t) {
    return ae::handlerNotAvailable("Dataset::c_importNamedRefMethod");
}
int Dataset::c_exportNamedRefMethod(METHOD_message_t*, METHOD_args_t) {
    return ae::handlerNotAvailable("Dataset::c_exportNamedRefMethod");
}
int Dataset::c_initProps(METHOD_message_t*, METHOD_args_t) { return ae::handlerNotAvailable("Dataset::c_initProps"); }

int Dataset__set_user_class(METHOD_message_t*, METHOD_args_t) { return ae::handlerNotAvailable("Dataset__set_user_class"); }
