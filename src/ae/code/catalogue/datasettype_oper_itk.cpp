// The tool-operation toolkit: the flat functions that edit the tool data of a
// dataset type, one tool and one operation at a time.
//
// The stored entries are never edited in place: a copy is edited and then
// swapped in. The swap appends the copy first and removes the stored entries
// only once the copy is in, so a failed append leaves the tool data as it was
// instead of losing the entry.
#include "ae/datasettype_oper_itk.h"

#include "ae/datasettype.h"
#include "ae/module.h"
#include "ae/operation_table.h"
#include "ae/operationdesc.h"
#include "ae/parameterdesc.h"
#include "ae/referencedesc.h"
#include "ae/tool.h"
#include "ae/tool_itk.h"
#include "frame/toolkit_frame.h"
#include "platform/collections.h"
#include "platform/error_store.h"
#include "platform/journal.h"
#include "platform/memory.h"
#include "platform/tag.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace {

const int kNoMemory = 1023;
const int kUndeclaredReference = 9083;
const int kNoEntry = 9130;
const int kNoOperation = 9135;
const int kNoParameterOperation = 9150;

// The code of a failure: the last stored one, never 0 (26003 is stored when
// the error store holds none).
int lastCode() { return ae::failureCode(); }

int storeCode(int code) {
    ERROR_store(3, code);
    return code;
}

const char* orNull(const char* text) { return text ? text : "NULL"; }

// Deletes a collection of copies handed out by a class together with its
// elements, whether or not it was made managed.
struct Copies {
    explicit Copies(OrderedCollection* collection) : c(collection) {}
    ~Copies() {
        if (c) {
            c->set_managed(1);
            delete c;
        }
    }
    Copies(const Copies&) = delete;
    Copies& operator=(const Copies&) = delete;
    OrderedCollection* c;
};

// The dataset type and the tool of a call.
struct Target {
    DatasetType* type = nullptr;
    Tool* tool = nullptr;
    const char* toolName() const { return tool->name(); }
};

// Loads the dataset type, then the tool, each with its class check: 0, or the
// code last stored by the failed load.
int loadTarget(tag_t type, tag_t tool, Target* target) {
    if (Tag(type).object("DatasetType", &target->type) != status_t::OK || !target->type) return lastCode();
    if (Tag(tool).object("Tool", &target->tool) != status_t::OK || !target->tool) return lastCode();
    return 0;
}

// The operation name of an action code; null when the code has none.
const char* operationName(int operation) { return GS_check_if_valid_operation(operation); }

std::string lowerCase(const char* text) {
    std::string out(text ? text : "");
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The number of stored entries of the tool whose operation name (without
// double quotes) equals op exactly: the entries removeToolData finds.
int countEntries(DatasetType* type, const char* op, const char* tool) {
    Copies entries(type->toolData());
    if (!entries.c || !op || !tool) return 0;
    int n = 0;
    for (EIMObject* element : *entries.c) {
        const OperationDesc* entry = static_cast<const OperationDesc*>(element);
        if (!entry) continue;
        std::unique_ptr<char[]> entryTool(entry->toolName());
        std::unique_ptr<char[]> entryOp(entry->operName());
        if (entryTool && entryOp && std::strcmp(entryTool.get(), tool) == 0 && std::strcmp(entryOp.get(), op) == 0)
            ++n;
    }
    return n;
}

enum class Replace {
    Every,  // every stored entry of the tool and operation goes
    First   // the first one goes; there must be one
};

// Puts `entry` at the end of the tool data in place of the stored entries of
// (op, tool). The entry is appended before anything is removed: when the
// append fails the entry is freed, the stored entries stay, and the code of
// the failed append is returned (`appendReport`, when given, also goes to the
// internal-error report). With Replace::First and no stored entry the removal
// fails first (9134) and nothing changes.
int swapIn(DatasetType* type, const char* op, const char* tool, std::unique_ptr<OperationDesc> entry, Replace how,
           const char* appendReport = nullptr) {
    int stored = countEntries(type, op, tool);
    // The count and the removal use one rule: without a stored entry the
    // removal fails (9134) and nothing has changed.
    if (how == Replace::First && stored == 0 && type->removeToolData(op, tool) != status_t::OK) return lastCode();
    if (type->addToolData(entry.get()) != status_t::OK) {
        if (appendReport) ERROR_internal(__FILE__, __LINE__, "%s", appendReport);
        return lastCode();
    }
    entry.release();
    int toRemove = how == Replace::Every ? stored : 1;
    // The new entry is the last one, after every stored entry, so each
    // removal of the first match takes a stored one.
    for (int i = 0; i < toRemove; ++i)
        if (type->removeToolData(op, tool) != status_t::OK) return lastCode();
    return 0;
}

// Rebuilds the tool's entry of op from its parameter description (a new one
// when the tool has no entry for op), changed by `add`. A pre- or post-action
// of the old entry is not kept. 0, or the code of the failed step.
template <class Add>
int rebuildEntry(DatasetType* type, const char* op, const char* tool, Add add) {
    std::unique_ptr<ParameterDesc> description(type->toolParameters(op, tool));
    if (!description) {
        if (lastCode() != kNoEntry) return lastCode();
        ERROR_store_forget_last_error(kNoEntry);
        description.reset(new ParameterDesc(tool));
        if (!description) return kNoMemory;
    }
    if (add(description.get()) != status_t::OK) return lastCode();
    std::unique_ptr<OperationDesc> entry(new OperationDesc(tool));
    if (!entry) return kNoMemory;
    if (entry->addOperationDesc(op, description.get()) != status_t::OK) return lastCode();
    description.release();
    entry->operName(op);
    return swapIn(type, op, tool, std::move(entry), Replace::Every, "Error adding operationdesc class");
}

// 0 when the type declares no named references (no collection, or an empty
// one) or one of them is named `name` exactly; 9083 otherwise. `logFor`, when
// given, names the function whose miss is written to the platform log with
// the declared names.
int checkDeclared(DatasetType* type, const char* name, const char* logFor) {
    Copies declarations(type->referenceTypes());
    if (!declarations.c || declarations.c->count() == 0) return 0;
    for (EIMObject* element : *declarations.c) {
        const ReferenceDesc* declaration = static_cast<const ReferenceDesc*>(element);
        if (declaration && declaration->name() && name && std::strcmp(declaration->name(), name) == 0) return 0;
    }
    if (logFor) {
        ERROR_lprintf("%s failed to find reference type %s in datasettype %s\n", logFor, orNull(name),
                      orNull(type->name()));
        ERROR_lprintf("   known reference types are:-\n");
        for (EIMObject* element : *declarations.c)
            if (element) ERROR_lprintf("   %s\n", orNull(static_cast<const ReferenceDesc*>(element)->name()));
    }
    return kUndeclaredReference;
}

// Adds to the tool's entry of every operation the type has registered.
template <class Add>
int addToEveryOperation(const Target& target, Add add) {
    for (int code = 0; code <= AE_send; ++code) {
        int registered = 0;
        if (target.type->actionRegistered(static_cast<AE_action_e>(code), &registered) != status_t::OK) {
            std::fputs("\nError actionRegistered function failed\n", stdout);
            std::fflush(stdout);
            return lastCode();
        }
        if (!registered) continue;
        const char* op = GS_check_if_valid_action(AE_ask_known_actions(code));
        if (!op) continue;
        if (int rc = rebuildEntry(target.type, op, target.toolName(), add)) return rc;
    }
    return 0;
}

void freeStrings(int n, char** strings) {
    for (int i = 0; strings && i < n; ++i) SM_free(strings[i]);
    SM_free(strings);
}

// Copies the texts of `elements` (`text` gives each element's text) into a
// new SM array of SM strings. Null when an allocation fails; nothing is then
// left allocated.
template <class Text>
char** copyTexts(const OrderedCollection* elements, Text text) {
    int n = elements->count();
    char** out = static_cast<char**>(SM_alloc_persistent(static_cast<size_t>(n) * sizeof(char*)));
    if (!out) return nullptr;
    for (int i = 0; i < n; ++i) {
        out[i] = SM_string_copy_persistent(text(elements->at(i)));
        if (!out[i]) {
            freeStrings(i, out);
            return nullptr;
        }
    }
    return out;
}

const char* parameterTextOf(const EIMObject* element) {
    return element ? static_cast<const CollectibleChars*>(element)->asCharPointer() : "";
}

const char* referenceNameOf(const EIMObject* element) {
    const char* name = element ? element->name() : nullptr;
    return name ? name : "";
}

int exportFlagOf(const EIMObject* element) { return element ? static_cast<const CollectibleInt*>(element)->value() : 0; }

// Starts the journal record of a tool-operation function: the dataset type,
// the tool and the operation code.
void journalTarget(Journal& journal, tag_t type, tag_t tool, int operation) {
    journal.in(static_cast<unsigned>(type));
    journal.in(static_cast<unsigned>(tool));
    journal.in(operation);
}

// Ends the record of a function without outputs.
int journalResult(Journal& journal, int rc) {
    journal.returnValue(rc);
    return rc;
}

// The entry of the tool and operation, with the operation name compared
// without regard to case; an entry whose name matches exactly is preferred,
// so that the entry found is the one a later removal by that name takes. A
// copy the caller owns, or null with the code stored (9135: the code has no
// operation; 9130: no such entry; or the code of a failed load).
std::unique_ptr<OperationDesc> find_oper_desc(tag_t type, tag_t tool, int operation) {
    Target target;
    if (loadTarget(type, tool, &target) != 0) return nullptr;
    const char* op = operationName(operation);
    if (!op) {
        storeCode(kNoOperation);
        return nullptr;
    }
    std::string wanted = lowerCase(op);
    Copies entries(target.type->toolData());
    if (!entries.c) {
        storeCode(kNoEntry);
        return nullptr;
    }
    const char* toolName = target.toolName();
    EIMObject* exact = nullptr;
    EIMObject* folded = nullptr;
    for (EIMObject* element : *entries.c) {
        const OperationDesc* entry = static_cast<const OperationDesc*>(element);
        if (!entry || !toolName) continue;
        std::unique_ptr<char[]> entryTool(entry->toolName());
        std::unique_ptr<char[]> entryOp(entry->operName());
        if (!entryTool || !entryOp || std::strcmp(entryTool.get(), toolName) != 0) continue;
        if (std::strcmp(entryOp.get(), op) == 0) {
            exact = element;
            break;
        }
        if (!folded && lowerCase(entryOp.get()) == wanted) folded = element;
    }
    EIMObject* found = exact ? exact : folded;
    if (!found) {
        storeCode(kNoEntry);
        return nullptr;
    }
    // Taken out of the collection of copies without being deleted.
    entries.c->set_managed(0);
    entries.c->remove(found);
    return std::unique_ptr<OperationDesc>(static_cast<OperationDesc*>(found));
}

// Names the action tool (the null tag: no tool) as the pre- or post-action of
// the entry copy and puts the copy in place of the stored entry.
int set_oper_action(std::unique_ptr<OperationDesc> entry, tag_t type, tag_t tool, int operation, tag_t actionTool,
                  bool pre) {
    Target target;
    if (int rc = loadTarget(type, tool, &target)) return rc;
    const char* op = operationName(operation);
    if (!op) return storeCode(kNoOperation);
    const char* actionName = nullptr;
    if (actionTool != NULLTAG) {
        Tool* action = nullptr;
        if (Tag(actionTool).object("Tool", &action) != status_t::OK || !action) return lastCode();
        actionName = action->name();
    }
    if (pre)
        entry->preAction(actionName);
    else
        entry->postAction(actionName);
    return swapIn(target.type, op, target.toolName(), std::move(entry), Replace::First);
}

int addOperAction(const char* journalName, tag_t type, tag_t tool, int operation, tag_t actionTool, bool pre) {
    Journal journal(journalName);
    journalTarget(journal, type, tool, operation);
    journal.in(static_cast<unsigned>(actionTool));
    journal.call();
    return journalResult(journal, ae::guardedBody([&]() -> int {
        Tool* action = nullptr;
        if (Tag(actionTool).object("Tool", &action) != status_t::OK || !action) return lastCode();
        std::unique_ptr<OperationDesc> entry = find_oper_desc(type, tool, operation);
        if (!entry) return lastCode();
        return set_oper_action(std::move(entry), type, tool, operation, actionTool, pre);
    }));
}

int removeOperAction(const char* journalName, tag_t type, tag_t tool, int operation, bool pre) {
    Journal journal(journalName);
    journalTarget(journal, type, tool, operation);
    journal.call();
    return journalResult(journal, ae::guardedBody([&]() -> int {
        std::unique_ptr<OperationDesc> entry = find_oper_desc(type, tool, operation);
        if (!entry) return lastCode();
        return set_oper_action(std::move(entry), type, tool, operation, NULLTAG, pre);
    }));
}

int askOperAction(const char* journalName, tag_t type, tag_t tool, int operation, tag_t* actionTool, bool pre) {
    Journal journal(journalName);
    journalTarget(journal, type, tool, operation);
    journal.in(static_cast<const void*>(actionTool));
    journal.call();
    return journalResult(journal, ae::guardedBody([&]() -> int {
        std::unique_ptr<OperationDesc> entry = find_oper_desc(type, tool, operation);
        if (!entry) return lastCode();
        std::unique_ptr<char[]> name(pre ? entry->preAction() : entry->postAction());
        if (name) return AE_find_tool(name.get(), actionTool);
        if (actionTool) *actionTool = NULLTAG;
        return 0;
    }));
}

// Adds (or removes) a parameter of the pre- or post-action of the entry and
// puts the edited copy in place of the stored entry.
int editActionParameter(const char* journalName, tag_t type, tag_t tool, int operation, const char* parameter,
                        status_t (OperationDesc::*edit)(const char*)) {
    Journal journal(journalName);
    journalTarget(journal, type, tool, operation);
    journal.in(parameter);
    journal.call();
    return journalResult(journal, ae::guardedBody([&]() -> int {
        std::unique_ptr<OperationDesc> entry = find_oper_desc(type, tool, operation);
        if (!entry) return lastCode();
        Target target;
        if (int rc = loadTarget(type, tool, &target)) return rc;
        const char* op = operationName(operation);
        if (!op) return storeCode(kNoOperation);
        if (((*entry).*edit)(parameter) != status_t::OK) return lastCode();
        return swapIn(target.type, op, target.toolName(), std::move(entry), Replace::First);
    }));
}

int askActionParameters(const char* journalName, tag_t type, tag_t tool, int operation, int* count,
                        char*** parameters, bool pre) {
    Journal journal(journalName);
    journalTarget(journal, type, tool, operation);
    journal.call();
    int n = 0;
    if (count) *count = 0;
    int rc = ae::guardedBody([&]() -> int {
        int rc = 0;
        std::unique_ptr<OperationDesc> entry = find_oper_desc(type, tool, operation);
        if (!entry) {
            rc = lastCode();
        } else if (const ParameterDesc* description =
                       pre ? entry->preActionParameters() : entry->postActionParameters()) {
            Copies copies(description->parameters());
            if (!copies.c) {
                rc = lastCode();
            } else if (copies.c->count() > 0) {
                char** texts = copyTexts(copies.c, parameterTextOf);
                if (!texts) {
                    rc = kNoMemory;
                } else {
                    n = copies.c->count();
                    if (parameters)
                        *parameters = texts;
                    else
                        freeStrings(n, texts);
                    if (count) *count = n;
                }
            }
        }
        return rc;
    });
    // An action without a description has no parameters: 0 and none.
    if (rc == 0) {
        journal.out("no_params", n);
        journal.out("param_names", n, n > 0 && parameters ? *parameters : nullptr);
    }
    return journalResult(journal, rc);
}

// The description of the tool's entry of op; null with the code in *rc.
std::unique_ptr<ParameterDesc> entryDescription(const Target& target, const char* op, int* rc) {
    std::unique_ptr<ParameterDesc> description(target.type->toolParameters(op, target.toolName()));
    if (!description) *rc = lastCode();
    return description;
}

// The description of the tool's entry of the operation code, for the two
// queries: 0 with the description, or the code (9135 for a code without an
// operation).
int operationDescription(tag_t type, tag_t tool, int operation, std::unique_ptr<ParameterDesc>* description) {
    Target target;
    if (int code = loadTarget(type, tool, &target)) return code;
    const char* op = operationName(operation);
    if (!op) return kNoOperation;
    int code = 0;
    *description = entryDescription(target, op, &code);
    return *description ? 0 : code;
}

// Removes a reference or a parameter from the tool's entry of the operation,
// keeping the entry's actions.
int removeFromEntry(tag_t type, tag_t tool, int operation, int noOperationCode,
                    status_t (*remove)(ParameterDesc*, const char*), const char* value) {
    Target target;
    if (int rc = loadTarget(type, tool, &target)) return rc;
    const char* op = operationName(operation);
    if (!op) return noOperationCode;
    std::unique_ptr<OperationDesc> entry(target.type->getToolData(op, target.toolName()));
    if (!entry) return storeCode(kNoEntry);
    int rc = 0;
    std::unique_ptr<ParameterDesc> description = entryDescription(target, op, &rc);
    if (!description) return rc;
    if (remove(description.get(), value) != status_t::OK) return lastCode();
    if (entry->removeOperationParameters(op) != status_t::OK) return lastCode();
    if (entry->addOperationDesc(op, description.get()) != status_t::OK) return lastCode();
    description.release();
    return swapIn(target.type, op, target.toolName(), std::move(entry), Replace::Every);
}

status_t removeReferenceFrom(ParameterDesc* description, const char* name) { return description->removeReference(name); }
status_t removeParameterFrom(ParameterDesc* description, const char* p) { return description->removeParameter(p); }

}  // namespace

extern "C" {

int AE_add_tool_ref(tag_t type, tag_t tool, const char* referenceName, int exportFlag) {
    return ae::guardedBody([&]() -> int {
        Target target;
        if (int rc = loadTarget(type, tool, &target)) return rc;
        if (int rc = checkDeclared(target.type, referenceName, nullptr)) return rc;
        return addToEveryOperation(target,
                                   [&](ParameterDesc* d) { return d->addReference(referenceName, exportFlag); });
    });
}

int AE_add_tool_param(tag_t type, tag_t tool, const char* parameter) {
    return ae::guardedBody([&]() -> int {
        Target target;
        if (int rc = loadTarget(type, tool, &target)) return rc;
        return addToEveryOperation(target, [&](ParameterDesc* d) { return d->addParameter(parameter); });
    });
}

int AE_add_tool_oper_ref(tag_t type, tag_t tool, int operation, const char* referenceName, int exportFlag) {
    return ae::guardedBody([&]() -> int {
        Target target;
        if (int rc = loadTarget(type, tool, &target)) return rc;
        if (int rc = checkDeclared(target.type, referenceName, "AE_add_tool_oper_ref")) return rc;
        const char* op = operationName(operation);
        if (!op) return kNoOperation;
        return rebuildEntry(target.type, op, target.toolName(),
                            [&](ParameterDesc* d) { return d->addReference(referenceName, exportFlag); });
    });
}

int AE_add_tool_oper_param(tag_t type, tag_t tool, int operation, const char* parameter) {
    return ae::guardedBody([&]() -> int {
        Target target;
        if (int rc = loadTarget(type, tool, &target)) return rc;
        const char* op = operationName(operation);
        if (!op) return kNoOperation;
        return rebuildEntry(target.type, op, target.toolName(),
                            [&](ParameterDesc* d) { return d->addParameter(parameter); });
    });
}

int AE_ask_tool_oper_refs(tag_t type, tag_t tool, int operation, int* count, char*** names, int** exportFlags) {
    Journal journal("AE_ask_tool_oper_refs");
    journalTarget(journal, type, tool, operation);
    journal.call();
    if (count) *count = 0;
    if (names) *names = nullptr;
    if (exportFlags) *exportFlags = nullptr;
    int n = 0;
    char** refNames = nullptr;
    int* flags = nullptr;
    int rc = ae::guardedBody([&]() -> int {
        std::unique_ptr<ParameterDesc> description;
        if (int code = operationDescription(type, tool, operation, &description)) return code;
        Copies references(description->references());
        if (!references.c) return lastCode();
        int total = references.c->count();
        if (total == 0) return 0;
        refNames = copyTexts(references.c, referenceNameOf);
        flags = static_cast<int*>(SM_alloc_persistent(static_cast<size_t>(total) * sizeof(int)));
        if (!refNames || !flags) {
            // Nothing half-built is handed out.
            if (journal.active()) JOURNAL_comment("Failed to allocate memory for the ref_names array");
            freeStrings(refNames ? total : 0, refNames);
            SM_free(flags);
            refNames = nullptr;
            flags = nullptr;
            return kNoMemory;
        }
        for (int i = 0; i < total; ++i) flags[i] = exportFlagOf(references.c->at(i));
        n = total;
        return 0;
    });
    if (rc == 0) {
        if (count) *count = n;
        if (names)
            *names = refNames;
        else
            freeStrings(n, refNames);
        if (exportFlags)
            *exportFlags = flags;
        else
            SM_free(flags);
        journal.out("no_refs", n);
        journal.out("ref_names", n, refNames);
        journal.out("export_flags", n, flags);
    }
    return journalResult(journal, rc);
}

int AE_remove_tool_oper_ref(tag_t type, tag_t tool, int operation, const char* referenceName) {
    Journal journal("AE_remove_tool_oper_ref");
    journalTarget(journal, type, tool, operation);
    journal.in(referenceName);
    journal.call();
    return journalResult(journal, ae::guardedBody([&]() -> int {
        return removeFromEntry(type, tool, operation, kNoOperation, removeReferenceFrom, referenceName);
    }));
}

int AE_ask_tool_oper_params(tag_t type, tag_t tool, int operation, int* count, char*** parameters) {
    Journal journal("AE_tool_ask_oper_params");
    journalTarget(journal, type, tool, operation);
    journal.call();
    if (count) *count = 0;
    if (parameters) *parameters = nullptr;
    int n = 0;
    char** texts = nullptr;
    int rc = ae::guardedBody([&]() -> int {
        std::unique_ptr<ParameterDesc> description;
        if (int code = operationDescription(type, tool, operation, &description)) return code;
        Copies copies(description->parameters());
        if (!copies.c) return lastCode();
        if (copies.c->count() == 0) return 0;
        texts = copyTexts(copies.c, parameterTextOf);
        if (!texts) {
            if (journal.active()) JOURNAL_comment("Failed to allocate memory for the param_names array");
            return kNoMemory;
        }
        n = copies.c->count();
        return 0;
    });
    if (rc == 0) {
        if (count) *count = n;
        if (parameters)
            *parameters = texts;
        else
            freeStrings(n, texts);
        journal.out("no_params", n);
        journal.out("param_names", n, texts);
    }
    return journalResult(journal, rc);
}

int AE_remove_tool_oper_param(tag_t type, tag_t tool, int operation, const char* parameter) {
    Journal journal("AE_remove_tool_oper_param");
    journalTarget(journal, type, tool, operation);
    journal.in(parameter);
    journal.call();
    return journalResult(journal, ae::guardedBody([&]() -> int {
        return removeFromEntry(type, tool, operation, kNoParameterOperation, removeParameterFrom, parameter);
    }));
}

int AE_add_oper_preaction(tag_t type, tag_t tool, int operation, tag_t actionTool) {
    return addOperAction("AE_add_oper_preaction", type, tool, operation, actionTool, true);
}

int AE_add_oper_postaction(tag_t type, tag_t tool, int operation, tag_t actionTool) {
    return addOperAction("AE_add_oper_postaction", type, tool, operation, actionTool, false);
}

int AE_ask_oper_preaction(tag_t type, tag_t tool, int operation, tag_t* actionTool) {
    return askOperAction("AE_ask_oper_preaction", type, tool, operation, actionTool, true);
}

int AE_ask_oper_postaction(tag_t type, tag_t tool, int operation, tag_t* actionTool) {
    return askOperAction("AE_ask_oper_postaction", type, tool, operation, actionTool, false);
}

int AE_remove_oper_preaction(tag_t type, tag_t tool, int operation) {
    return removeOperAction("AE_remove_oper_preaction", type, tool, operation, true);
}

int AE_remove_oper_postaction(tag_t type, tag_t tool, int operation) {
    return removeOperAction("AE_remove_oper_postaction", type, tool, operation, false);
}

int AE_add_oper_preaction_param(tag_t type, tag_t tool, int operation, const char* parameter) {
    return editActionParameter("AE_add_oper_preaction_param", type, tool, operation, parameter,
                               &OperationDesc::addPreActionParameter);
}

int AE_add_oper_postaction_param(tag_t type, tag_t tool, int operation, const char* parameter) {
    return editActionParameter("AE_add_oper_postaction_param", type, tool, operation, parameter,
                               &OperationDesc::addPostActionParameter);
}

int AE_remove_oper_preaction_param(tag_t type, tag_t tool, int operation, const char* parameter) {
    return editActionParameter("AE_remove_oper_preaction_param", type, tool, operation, parameter,
                               &OperationDesc::removePreActionParameter);
}

int AE_remove_oper_postaction_param(tag_t type, tag_t tool, int operation, const char* parameter) {
    return editActionParameter("AE_remove_oper_postaction_param", type, tool, operation, parameter,
                               &OperationDesc::removePostActionParameter);
}

int AE_ask_oper_preaction_params(tag_t type, tag_t tool, int operation, int* count, char*** parameters) {
    return askActionParameters("AE_ask_oper_preaction_params", type, tool, operation, count, parameters, true);
}

int AE_ask_oper_postaction_params(tag_t type, tag_t tool, int operation, int* count, char*** parameters) {
    return askActionParameters("AE_ask_oper_postaction_params", type, tool, operation, count, parameters, false);
}

}  // extern "C"
