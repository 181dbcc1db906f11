/*
 * Binds a dataset's persistent fields, hooks its operations into the message framework and
 * resolves the type and tool it refers to. Class set-up comes first: it registers the constructor
 * and obtains the class definition that the constructor passes on when it binds an object's
 * holders, then registers the handlers. Handlers go in as one table or message by message,
 * depending on the build and on BMF_use_methods_in_DB, and static flags keep a table from being
 * added twice. Initialising a type runs c_initProps, which prepares its properties and their
 * setters and getters. Failed lookups leave a code in the error store, which callers pass on or
 * drop.
 */
#include "ae/dataset.h"

#include "platform/bier.h"

#include "ae/datasettype.h"
#include "ae/tool.h"
#include "frame/class_startup.h"
#include "frame/protect_mark.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/types_service.h"

#include <cstring>

// Identifies the class by its address, not its value: classId() hands the address out and
// areYouA(const int*) compares pointers. A copy of the number would not match.
int Dataset::object_class_id = 0;
// Filled in during class set-up and read by bindPomDefinition() for each new object, so set-up has
// to come before the first construction.
POMClass* Dataset::pomClassDefinition = nullptr;

namespace {

// One value for the whole process, not one per dataset. It keeps its last setting until
// setImportFlag() is called again.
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
// Set only after the whole sequence in initializeMethods() has succeeded, so a later call tries
// again after a failure.
bool methodsInitialized = false;
bool allTypesRegistered = false;
#endif

}  // namespace

#if !AE_EARLIER_BUILD
// Shared by methodRegisterType() and initializeMethods(): whichever gets there first adds the type
// message map, and the other finds the flag set and leaves the map alone.
bool Dataset::is_type_message_initialized = false;
bool Dataset::is_prop_message_initialized = false;

// The table used when BMF_use_methods_in_DB() holds. It covers the messages of datasetMessages
// plus the property set-up, so a handler added to one table usually belongs in the other too. The
// BMF_ENTRY_END row marks the end and must stay last.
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

// Holds the user_class setter only. The id properties are missing here, which is why c_initProps
// registers their rows singly even when the tables are in use.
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
    // The bindings take the addresses of this object's own members, so they have to be made once
    // per instance.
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

// Compares addresses, then lets the base class answer for its own ids, so a dataset also counts as
// any of its ancestors.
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

bool Dataset::importFlagSet() { return importFlag; }

int Dataset::methodRegisterType(const char* typeName) {
#if !AE_EARLIER_BUILD
    // With the table in use the type name plays no part: the map is added once under the class
    // name, and further calls return 0 without doing anything.
    if (BMF_use_methods_in_DB()) {
        if (!is_type_message_initialized) {
            BusinessModelingFramework::addMethodMapEntries(GetMethodMap());
            is_type_message_initialized = true;
        }
        return 0;
    }
#endif
    // Stops at the first failure and returns its code. Messages registered before that stay
    // registered; with a failure on the third, the first two remain.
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
        // A type that cannot be loaded or named is noted and skipped, and the loop goes on. A
        // failed registration, by contrast, ends the loop and its code is returned.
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
    // Reached after a full loop and after the break alike, so the array is released on both ways
    // out.
    SM_free(types);
    return code;
}

void Dataset::initializeMethods() {}

int Dataset::initializeClass() {
    // Dataset types and tools are definitions that every site has: a
    // transfer that names one finds this site's own by its name.
    BIER_set_match_key("DatasetType", "datasettype_name");
    BIER_set_match_key("Tool", "object_name");
    int code = CXPOM::registerConstructor("Dataset", Dataset::constructor);
    // Code 26006 ends the set-up as a success right here: no definition is restored and no message
    // registered on this path.
    if (code == 26006) return 0;
    if (code != 0) return code;
    // The definition is fetched only while the pointer is still null, so an already restored one
    // is kept.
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
    // Code 36003 means the message was registered before, which is the state wanted. The store is
    // cleared so that the harmless code does not surface later as somebody's last error.
    if (code == 36003) {
        ERROR_store_clear();
        code = 0;
    }
    if (code == 0) allTypesRegistered = true;
    return code;
}

void Dataset::initializeMethods() {
    // Runs on every call, ahead of the methodsInitialized check. The class has to be known, and
    // its definition obtained, before messages are registered on it.
    int code = ae::registerClassClearingDuplicate("Dataset", Dataset::constructor, &pomClassDefinition);
    if (code == 0 && !methodsInitialized) {
        if (BMF_use_methods_in_DB()) {
            if (!is_type_message_initialized) {
                BusinessModelingFramework::addMethodMapEntries(GetMethodMap());
                is_type_message_initialized = true;
            }
        } else {
            // Needed only without the table, because methodEntries already carries this message.
            code = ae::registerMethodOnce("Dataset", "IXARTYPE_init_intl_props", Dataset::c_initProps);
        }
        if (code == 0) code = methodRegisterAllTypes();
        if (code == 0) methodsInitialized = true;
    }
    // The method returns nothing, so this report is the only trace of the code; initializeClass()
    // returns 0 regardless.
    if (code != 0) ERROR_internal(__FILE__, __LINE__, "ERROR %d: Dataset::initializeMethods()  failed\n", code);
}

int Dataset::initializeClass() {
    // Dataset types and tools are definitions that every site has: a
    // transfer that names one finds this site's own by its name.
    BIER_set_match_key("DatasetType", "datasettype_name");
    BIER_set_match_key("Tool", "object_name");
    initializeMethods();
    return 0;
}

#endif

// ---- Properties ----

namespace {

struct PropRow {
    const char* property;
    // Ends at the first entry with a null message. Three slots therefore hold two methods at most,
    // and a row that needs a third needs a larger array.
    PROPUTILS_method_t methods[3];
    int flags;
    // The value type and the length are read only for rows flagged PROP_RUNTIME; other rows leave
    // them 0.
    int valueType;
    int maxLength;
};

// Bits that combine. Protection is set to 0 with PROP_UNPROTECTED and to 1 without it, unless
// PROP_PROTECTION_KEPT leaves it untouched. Thus flags 0 (user_class) give 1, and PROP_RUNTIME |
// PROP_UNPROTECTED, which is 5, gives 0.
enum { PROP_UNPROTECTED = 1, PROP_PROTECTION_KEPT = 2, PROP_RUNTIME = 4 };

// The properties that "IXARTYPE_init_intl_props" sets up, in this order.
const PropRow initPropsTable[] = {
    {"user_class", {{"PROP_set_value_string", Dataset__set_user_class}, {nullptr, nullptr}, {nullptr, nullptr}}, 0,
     0, 0},
    {"pubr_object_id",
     {{"PROP_set_value_string", Dataset__set_pubr_object_id},
      {"PROP_ask_value_string", Dataset__ask_pubr_object_id},
      {nullptr, nullptr}},
     PROP_RUNTIME | PROP_UNPROTECTED, PROP_string, 32},
    {"rev",
     {{"PROP_set_value_string", Dataset__set_rev}, {"PROP_ask_value_string", Dataset__ask_rev}, {nullptr, nullptr}},
     PROP_RUNTIME | PROP_UNPROTECTED, PROP_string, 32},
};

// Treats every row except user_class as an id row. A new property that does not depend on the id
// usage must be excluded here as well.
bool isIdRow(const PropRow& row) { return std::strcmp(row.property, "user_class") != 0; }

// Registers one property method; an existing registration counts as done.
int registerPropMethod(const char* typeName, const char* property, const PROPUTILS_method_t& m) {
    METHOD_id_t id{0};
    int code = METHOD_register_prop_method(typeName, property, m.message, m.handler, nullptr, &id);
    if (code == 36003) {
        ERROR_store_clear();
        code = 0;
    }
    return code;
}

// Registers the methods of one row in order; the first failure stops the row.
int registerRow(const char* typeName, const PropRow& row) {
    int code = 0;
    for (const PROPUTILS_method_t* m = row.methods; m->message && code == 0; ++m)
        code = registerPropMethod(typeName, row.property, *m);
    return code;
}

}  // namespace

int Dataset::c_initProps(METHOD_message_t*, METHOD_args_t args) {
    tag_t typeTag = args.tag();
    String typeName;
    IxarType* type = nullptr;
    if (Tag(typeTag).object("IxarType", &type) == status_t::OK && type) type->askName(typeName);

    PropertyDescriptor* limit = nullptr;
    if (!type) return ERROR_store_ask_last_ifail();
    // Every type passes through here, subtypes included, and a failure to find revision_limit ends
    // the set-up before any row is handled.
    int code = type->askPropertyDescriptor("revision_limit", limit);
    if (code != 0) return code;
    limit->setReadWrite();

    const bool isDatasetType = typeName == "Dataset";
    int usage = 0;
    dataset_get_id_usage(&usage);

    for (const PropRow& row : initPropsTable) {
        // Without id usage the id properties are not created at all, so only user_class is set up.
        if (usage == 0 && isIdRow(row)) continue;
        PropertyDescriptor* desc = nullptr;
        if (row.flags & PROP_RUNTIME)
            code = IXARTYPE_add_runtime_property(typeTag, row.property, row.valueType, row.maxLength, &desc);
        else
            code = IXARTYPE_ask_property_by_name(typeTag, row.property, &desc);
        if (code == 0 && !(row.flags & PROP_PROTECTION_KEPT))
            code = PROPDESC_set_protection(desc, (row.flags & PROP_UNPROTECTED) ? 0 : 1);
        if (code != 0) return code;
#if AE_EARLIER_BUILD
        (void)isDatasetType;
        code = registerRow(typeName.chars(), row);
#else
        // In this build the methods are registered on the type "Dataset" alone. Other types still
        // get their descriptors and protection above, then move on to the next row.
        if (!isDatasetType) continue;
        if (BMF_use_methods_in_DB()) {
            if (!is_prop_message_initialized) {
                BusinessModelingFramework::addMethodPropMapEntries(GetPropMethodMap());
                is_prop_message_initialized = true;
            }
            // The map just added serves user_class; registering that row here as well would repeat
            // it.
            if (isIdRow(row)) code = registerRow(typeName.chars(), row);
        } else {
            code = registerRow(typeName.chars(), row);
        }
#endif
    }
    return code;
}

int Dataset__set_user_class(METHOD_message_t*, METHOD_args_t args) {
    tag_t prop = args.tag();
    const char* value = args.text();
    tag_t owner = NULLTAG;
    int code = PROP_ask_owning_object(prop, &owner);
    if (code != 0) return code;
    Dataset* dataset = nullptr;
    if (Tag(owner).object("Dataset", &dataset) != status_t::OK || !dataset) return ERROR_store_ask_last_ifail();
    // Room for 32 characters and the terminator. strncpy writes no terminator when the source
    // fills the 32, so it is set by hand: a value of 40 characters is cut to its first 32, and a
    // null value becomes an empty string.
    char copy[33];
    std::strncpy(copy, value ? value : "", 32);
    copy[32] = '\0';
    // Drops older errors, so that the code returned below stems from the assignment and not from
    // something that happened before the call.
    ERROR_store_clear();
    dataset->siteClassification().assign(copy);
    return ERROR_store_ask_last_ifail();
}

// ---- Object type ----

POMString& Dataset::objectType() {
    // Compares the stored type name with the name of the type object and repairs the stored one
    // when they differ. A plain read can therefore lock and save the dataset.
    POMString& stored = WorkspaceObject::objectType();
    DatasetType* type = datasetTypeObject();
    const char* typeName = type ? type->name() : nullptr;
    // datasetTypeObject() has stored 9010 for the unresolved type. It is dropped because this
    // method falls back on the stored value and reports no failure.
    if (!type) ERROR_store_forget_last_error(9010);
    if (!typeName) return stored;
    const char* current = stored.getValue();
    if (current && std::strcmp(current, typeName) == 0) return stored;

    // Every failure of the repair is dropped: the caller asked for the type,
    // not for the repair.
    ae::ProtectMark mark;
    if (isLocked() || isModified()) {
        // The caller holds the object with edits (a save in progress): set the
        // value for the caller's save and leave the lock alone.
        stored.assign(typeName);
    } else if (refresh(1, 0) == status_t::OK) {
        // Both branches end in refresh(0, 0), so the lock taken by refresh(1, 0) is given back
        // whether or not the save worked.
        if (stored.assign(typeName) == status_t::OK && saveMe(true) == status_t::OK) refresh(0, 0);
        else refresh(0, 0);
    }
    mark.clear();
    return WorkspaceObject::objectType();
}

// ---- Holders and related objects ----

POMTag& Dataset::toolUsed() { return tool_used; }
// Const, yet it hands out a writable reference: a caller with a const dataset can change the value
// through it. siteClassification() does the same.
POMTag& Dataset::datasetType() const { return dataset_type; }
POMString& Dataset::format() { return format_used; }
POMString& Dataset::siteClassification() const { return user_class; }
// ref_list, ref_names and ref_types run in parallel, entry i of each describing reference i, so
// the length of one stands for all three.
int Dataset::size() const { return ref_list.length(); }

// Returns null with 9010 stored when the type cannot be resolved. A caller that can do without the
// type has to forget that code itself, as objectType() does.
DatasetType* Dataset::datasetTypeObject() const {
    DatasetType* type = nullptr;
    if (Tag(dataset_type.getValue()).object("DatasetType", &type) != status_t::OK || !type) {
        const char* id = const_cast<Dataset*>(this)->idName();
        ERROR_store(3, 9010, id ? id : "");
        return nullptr;
    }
    return type;
}

Tool* Dataset::toolObject() {
    Tool* tool = nullptr;
    if (Tag(tool_used.getValue()).object("Tool", &tool) != status_t::OK || !tool) {
        ERROR_store(3, 9113);
        return nullptr;
    }
    return tool;
}

// ---- AENamedReference ----

AENamedReference::AENamedReference() : referenceName(nullptr), referencedObject(NULLTAG), referenceType(0) {}

// The name is owned by this object and released with SM_free, so it must come from the matching SM
// allocator, never from new[] or a literal.
AENamedReference::~AENamedReference() { SM_free(referenceName); }

const char* AENamedReference::className() const { return "AENamedReference"; }

int AENamedReference::areYouA(const int* id) const { return EIMObject::areYouA(id); }

int AENamedReference::areYouA(const char* cls) const {
    if (cls && std::strcmp(cls, "AENamedReference") == 0) return 1;
    return EIMObject::areYouA(cls);
}
