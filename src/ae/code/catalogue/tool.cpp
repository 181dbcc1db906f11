#include "ae/tool.h"

#include "ae/datasettype.h"
#include "catalogue/descriptor_tokens.h"
#include "frame/cached_query.h"
#include "frame/class_startup.h"
#include "frame/protect_mark.h"
#include "frame/toolkit_frame.h"
#include "platform/class_names.h"
#include "platform/enquiry.h"
#include "platform/error_store.h"
#include "platform/log_manager.h"
#include "platform/markpoint.h"
#include "platform/memory.h"
#include "platform/reservation.h"
#include "platform/session.h"
#include "platform/text_server.h"

#include <cstring>
#include <memory>
#include <string>

POMClass* Tool::pomClassDefinition = nullptr;

namespace {

const int kNameTaken = 9057;
const int kBadLoadMethod = 9052;
const int kNoClass = 9102;
const int kQueryNotBuilt = 9103;
const int kQueryFailed = 9104;
const int kNotListed = 9105;
const int kToolDataNotRenamed = 9152;
const int kBlankInName = 9153;
const int kNoMemory = 9304;  // the new tool cannot be allocated

// The cached query of find, built at its first use; a rollback past its
// creation deletes it and puts the pointer back to null.
Enquiry* findQuery = nullptr;
ae::DatabaseBound findQueryBound;

// Puts `format` at `index` of a format list, moving it when already listed.
status_t placeFormat(POMStringList& list, const char* format, int index) {
    // The old entry goes first, so the index is judged against the shortened list: with three
    // formats listed and one of them asked for at 3, two remain, 3 is out of range and the format
    // is appended. An index of -1 also appends, and so does any index on an empty list.
    int present = list.index(format);
    if (present >= 0) list.removeAt(present);
    int n = list.length();
    if (index >= 0 && index <= n && n > 0) return list.putAt(format, index);
    return list.append(format);
}

}  // namespace

Tool::Tool() { bindPomDefinition(); }

Tool::~Tool() = default;

POMObject* Tool::constructor() { return new Tool; }

int Tool::initializeClass() { return ae::startClass("Tool", Tool::constructor, &pomClassDefinition); }

const char* Tool::className() const { return "Tool"; }

int Tool::areYouA(const char* cls) const {
    if (cls && std::strcmp(cls, "Tool") == 0) return 1;
    return WorkspaceObject::areYouA(cls);
}

int Tool::areYouA(const int* id) const { return WorkspaceObject::areYouA(id); }

status_t Tool::bindPomDefinition() {
    const ae::HolderBinding bindings[] = {
        {&symbol_name, "symbol_name"},       {&site_classification, "site_classification"},
        {&vendor_name, "vendor_name"},       {&version, "version"},
        {&install_date, "install_date"},     {&variables, "variables"},
        {&default_values, "default_values"}, {&encapsulator, "encapsulator"},
        {&input_formats, "input_formats"},   {&output_formats, "output_formats"},
        {&shell_or_translator, "shell_or_translator"}, {&tool_flags, "tool_flags"}};
    return ae::bindHolders(this, pomClassDefinition, bindings);
}

status_t Tool::createInstance(const char* symbolName, const char* name, const char* version,
                              const char* description, Tool** out) {
    *out = nullptr;
    // The tool's name is written to descriptor files between quotes and read
    // back as one token: a name that would not read back (a line feed, or a
    // quote followed by a blank) is refused before anything is made. Blanks
    // and tabs read back.
    if (name && !ae::readsBackQuoted(name)) {
        ERROR_store_initial_error(3, kBlankInName, name);
        return status_t::NOT_OK;
    }
    // A duplicate is refused before anything is made: a refused tool must
    // never be in the cache, where a later save would store it.
    tag_t existing = NULLTAG;
    if (name && find(name, &existing) == status_t::OK && existing != NULLTAG) {
        ERROR_store_initial_error(3, kNameTaken, name);
        return status_t::NOT_OK;
    }
    // Ours until its creation puts it in the cache, also when the creation
    // throws.
    std::unique_ptr<Tool> made(static_cast<Tool*>(constructor()));
    if (!made) {
        ERROR_store(3, kNoMemory);
        return status_t::NOT_OK;
    }
    if (made->create() != status_t::OK) return ae::withCode(status_t::NOT_OK);
    Tool* tool = made.release();
    *out = tool;
    if (tool->initialize(symbolName, name, version, description) != status_t::OK) return ae::withCode(status_t::NOT_OK);
    CXPOM::registerObject(tool);
    LM_post_event(LM_administration_log(), 2000, tool->tag(), name);
    LM_post_event(LM_application_log(), 2000, tool->tag(), name);
    return status_t::OK;
}

status_t Tool::save() { return ae::withCode(WorkspaceObject::save()); }

// Fills the inherited fields first, then the tool's own, and stops at the first assignment that
// fails. Run on an existing tool it resets: classification, vendor and encapsulator are emptied,
// the install date becomes the current time and the load method goes back to 1.
status_t Tool::initialize(const char* symbolName, const char* name, const char* version, const char* description) {
    if (WorkspaceObject::initialize(name, description) != status_t::OK) return status_t::NOT_OK;
    char* display = UIIL__pom_class_as_uil_string("Tool");
    objectType().assign(display);
    SM_free(display);
    char* label = IXAR_text("gk_app_encapsulation_label");
    setApplication(label ? label : "ApplicationEncapsulation");
    MEM_free(label);

    if (symbol_name.assign(symbolName) != status_t::OK) return status_t::NOT_OK;
    if (site_classification.assign(nullptr) != status_t::OK) return status_t::NOT_OK;
    if (vendor_name.assign(nullptr) != status_t::OK) return status_t::NOT_OK;
    if (this->version.assign(version) != status_t::OK) return status_t::NOT_OK;
    // 0 means neither kind: isAShell tests for 1 and isATranslator for 2.
    if (shell_or_translator.assign(0) != status_t::OK) return status_t::NOT_OK;
    if (install_date.setCurrentTime() != status_t::OK) return status_t::NOT_OK;
    if (encapsulator.assign(NULLTAG) != status_t::OK) return status_t::NOT_OK;
    return setLoadMethod(1);
}

status_t Tool::find(const char* name, tag_t* out) {
    *out = NULLTAG;
    auto build = [name](Enquiry& query) {
        Tool scratch;
        return query.create(scratch.objectName(), name, 8);
    };
    if (ae::prepareCachedQuery(findQuery, findQueryBound, name, build) != status_t::OK) return status_t::NOT_OK;
    int count = 0;
    tag_t* tags = nullptr;
    status_t s = findQuery->execute(&count, &tags);
    if (s == status_t::OK && count >= 1) *out = tags[0];
    SM_free(tags);
    return s;
}

const char* Tool::symbolName() const { return symbol_name.getValue(); }
const char* Tool::siteClassification() const { return site_classification.getValue(); }
const char* Tool::vendorName() const { return vendor_name.getValue(); }
const char* Tool::toolVersion() const { return version.getValue(); }
date_s Tool::installationDate() const { return install_date.getValue(); }
tag_t Tool::shellToolTag() const { return encapsulator.getValue(); }
bool Tool::isAShell() const { return shell_or_translator.getValue() == 1; }
bool Tool::isATranslator() const { return shell_or_translator.getValue() == 2; }
const char* Tool::name() const { return WorkspaceObject::name(); }

// Null stands both for no shell set and for a tag that did not load as a Tool; shellToolTag tells
// the two apart.
Tool* Tool::shellTool() const {
    tag_t shell = encapsulator.getValue();
    if (shell == NULLTAG) return nullptr;
    Tool* tool = nullptr;
    if (Tag(shell).object("Tool", &tool) != status_t::OK) return nullptr;
    return tool;
}

status_t Tool::symbolName(const char* text) { return symbol_name.assign(text); }
status_t Tool::siteClassification(const char* text) { return site_classification.assign(text); }
status_t Tool::vendorName(const char* text) { return vendor_name.assign(text); }
status_t Tool::toolVersion(const char* text) { return version.assign(text); }
status_t Tool::installationDate(date_s date) { return install_date.assign(date); }
status_t Tool::shellTool(tag_t shell) { return encapsulator.assign(shell); }
// Both setters write the same field, so the two states exclude each other: isAShell(true) stores
// 1, a later isATranslator(true) overwrites it with 2, and false passed to either stores 0,
// whichever state was set.
status_t Tool::isAShell(bool shell) { return shell_or_translator.assign(shell ? 1 : 0); }
status_t Tool::isATranslator(bool translator) { return shell_or_translator.assign(translator ? 2 : 0); }

status_t Tool::setLoadMethod(int method) {
    if (method != 1 && method != 2) {
        ERROR_store_initial_error(3, kBadLoadMethod);
        return status_t::NOT_OK;
    }
    return tool_flags.assign(method);
}

status_t Tool::askLoadMethod(int* method) {
    *method = tool_flags.getValue();
    return status_t::OK;
}

status_t Tool::inputFormats(int* count, char*** values) { return input_formats.getValues(count, values); }
status_t Tool::outputFormats(int* count, char*** values) { return output_formats.getValues(count, values); }
status_t Tool::toolParameters(int* count, char*** values) { return variables.getValues(count, values); }
status_t Tool::defaultValues(int* count, char*** values) { return default_values.getValues(count, values); }

status_t Tool::inputFormat(const char* format, int index) { return placeFormat(input_formats, format, index); }
status_t Tool::outputFormat(const char* format, int index) { return placeFormat(output_formats, format, index); }
status_t Tool::clearInputFormats() { return input_formats.clear(); }
status_t Tool::clearOutputFormats() { return output_formats.clear(); }

status_t Tool::addParameter(const char* name, const char* value) {
    if (variables.append(name) != status_t::OK) return status_t::NOT_OK;
    return default_values.append(value);
}

// The second argument is unnamed and takes no part: the name alone picks the pair to remove.
status_t Tool::removeParameter(const char* name, const char*) {
    // Names and defaults are parallel lists: the default that goes is the one
    // at the removed name's position, so the remaining pairs stay together.
    int position = variables.index(name);
    if (position < 0) return variables.remove(name);  // stores the absence
    if (variables.removeAt(position) != status_t::OK) return status_t::NOT_OK;
    // With names a, b, c and defaults x, y, z, removing b finds position 1 and drops y. The length
    // test covers a default list shorter than the names, where the removed name has no default to
    // drop.
    if (position < default_values.length()) return default_values.removeAt(position);
    return status_t::OK;
}

status_t Tool::clearParameters() {
    if (variables.clear() != status_t::OK) return status_t::NOT_OK;
    return default_values.clear();
}

// Finds the dataset types whose tool list holds a tool of this name. Null means a failure or no
// match; the stored code kNotListed marks the second, and the renaming method depends on that
// difference. A returned collection belongs to the caller, who deletes it.
Collection* Tool::datasetTypes() {
    const char* toolName = name();
    POMClass* wso = POMClass::askPOMClass("WorkspaceObject");
    if (!wso) {
        ERROR_store_initial_error(3, ERROR_store_ask_last_ifail(), toolName);
        ERROR_store(3, kNoClass, toolName);
        return nullptr;
    }
    POMAttribute* objectName = wso->describeAttribute("object_name");
    if (!objectName) {
        ERROR_store(3, kNoClass, toolName);
        return nullptr;
    }
    POMClass* types = POMClass::askPOMClass("DatasetType");
    if (!types) {
        ERROR_store_initial_error(3, ERROR_store_ask_last_ifail(), toolName);
        ERROR_store(3, kNoClass, toolName);
        return nullptr;
    }
    POMAttribute* tools = types->describeAttribute("list_of_tools");
    if (!tools) {
        ERROR_store(3, kNoClass, toolName);
        return nullptr;
    }

    POM_enquiry_t byName = 0, byTool = 0;
    int code = POM_create_enquiry_on_string(wso->pomId(), objectName->pomId(), 8, &toolName, &byName);
    // The first enquiry selects objects by name and this one selects types whose list_of_tools
    // refers to one of them; it is tried only when the first was created.
    if (code == 0) code = POM_create_enquiry_on_ref(types->pomId(), tools->pomId(), 256, byName, &byTool);
    if (code != 0) {
        ERROR_store_initial_error(3, code, toolName);
        ERROR_store(3, kQueryNotBuilt, toolName);
        if (byName) POM_delete_enquiry(byName);
        return nullptr;
    }
    int count = 0;
    tag_t* tags = nullptr;
    code = POM_execute_enquiry(byTool, &count, &tags);
    // The outer enquiry is built on the inner one, so it goes first. Both are deleted before the
    // result code is looked at, so the failure return needs no cleanup of its own.
    POM_delete_enquiry(byTool);
    POM_delete_enquiry(byName);
    if (code != 0) {
        ERROR_store_initial_error(3, code, toolName);
        ERROR_store(3, kQueryFailed, toolName);
        return nullptr;
    }
    if (count == 0) {
        SM_free(tags);
        ERROR_store_initial_error(3, kNotListed, toolName);
        return nullptr;
    }
    Collection* found = new Collection(32);
    for (int i = 0; found && i < count; ++i) {
        DatasetType* type = nullptr;
        if (Tag(tags[i]).object("DatasetType", &type) == status_t::OK && type) found->add(type);
    }
    SM_free(tags);
    return found;
}

const char* Tool::name(const char* newName) {
    if (newName && !ae::readsBackQuoted(newName)) {
        ERROR_store_initial_error(3, kBlankInName, newName);
        return nullptr;
    }
    std::string oldName = name() ? name() : "";
    if (oldName.empty() || (newName && oldName == newName)) return WorkspaceObject::name(newName);

    tag_t existing = NULLTAG;
    if (newName && find(newName, &existing) == status_t::OK && existing != NULLTAG) {
        ERROR_store_initial_error(3, kNameTaken, newName);
        return nullptr;
    }

    // The search's own entries are not the caller's business; only its
    // outcome is: no listing type renames the tool alone, any other failure
    // fails the rename with its code.
    ae::ProtectMark failures;
    Collection* types = datasetTypes();
    int searchCode = types ? 0 : ERROR_store_ask_last_ifail();
    failures.clear();
    if (!types) {
        if (searchCode != kNotListed) {
            ERROR_store(3, searchCode ? searchCode : kQueryFailed, oldName.c_str());
            return nullptr;
        }
        return WorkspaceObject::name(newName);
    }

    // The privilege renames the tool in other users' types: only for a user
    // who may change the tool itself.
    if (!isNew() && AM_check_write_access(tag()) != 0) {
        delete types;
        return nullptr;
    }
    logical held = 0;
    if (loginUser::isByPassPrivilege(&held) != 0) {
        delete types;
        return nullptr;
    }
    bool granted = false;
    if (!held) {
        if (loginUser::grantByPassPrivilege() != 0) {
            delete types;
            return nullptr;
        }
        granted = true;
    }
    bool renamed = true;
    for (EIMObject* element : *types) {
        DatasetType* type = static_cast<DatasetType*>(element);
        if (type->renameTool(oldName.c_str(), newName) != status_t::OK) {
            ERROR_store(3, kToolDataNotRenamed, type->name(), oldName.c_str(), newName);
            renamed = false;
            break;
        }
    }
    delete types;
    if (granted && loginUser::revokeByPassPrivilege() != 0) return nullptr;
    if (!renamed) return nullptr;
    return WorkspaceObject::name(newName);
}

status_t Tool::destroy() {
    // Copied before the object is destroyed because the log entry is written afterwards; a tool
    // without a name logs an empty string.
    std::string kept = name() ? name() : "";
    if (WorkspaceObject::destroy() != status_t::OK) return status_t::NOT_OK;
    LM_post_info(LM_administration_log(), 2003, kept.c_str());
    return status_t::OK;
}

status_t Tool::addInfo(WSO_descriptor_s* descriptor) { return WorkspaceObject::addInfo(descriptor); }
