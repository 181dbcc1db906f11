/*
 * Exposes operations on dataset types as flat C functions that take tags and plain pointers and
 * return an int code. Functions built on ToolkitCall first describe their arguments to the frame,
 * then run their body as a lambda: onObject supplies the loaded DatasetType, while run serves
 * bodies that need no existing type or have to do something before loading it. Inside the lambda,
 * failures go to the frame through check, fail or failFromStore, and the frame yields the return
 * code. AE_ask_datasettype_file_refs and AE_add_datasettype_subtype instead drive a Journal
 * themselves and carry their own code out of guardedBody, which is 0 on success.
 */
#include "ae/datasettype_itk.h"

#include "ae/datasettype.h"
#include "ae/referencedesc.h"
#include "platform/error_store.h"
#include "platform/journal.h"
#include "platform/memory.h"
#include "frame/protect_mark.h"
#include "frame/toolkit_frame.h"

#include <cstring>

namespace {

const int kFindFailed = 9038;
const int kBadFormat = 9086;
const int kNoMemory = 1023;

// Shared body of the setters that take one further tag. Only `type` is loaded as a DatasetType
// here; `other` goes to the member function as a bare tag, so checking what it refers to is left
// to that member.
int withTag(const char* journalName, tag_t type, tag_t other, status_t (DatasetType::*op)(tag_t)) {
    ae::ToolkitCall frame(journalName);
    frame.tagIn(type).tagIn(other);
    return frame.onObject<DatasetType>(type, "DatasetType", [&](DatasetType* t) { frame.check((t->*op)(other)); });
}

// Frees what an array of SM strings holds and the array.
void freeStrings(int n, char** strings) {
    for (int i = 0; strings && i < n; ++i) SM_free(strings[i]);
    SM_free(strings);
}

}  // namespace

extern "C" {

int AE_create_datasettype(tag_t tool, const char* name, const char* description, tag_t* type) {
    ae::ToolkitCall frame("AE_create_datasettype");
    frame.tagIn(tool).stringIn(name).stringIn(description).tagOut("datasettype", type);
    return frame.run([&]() {
        DatasetType* created = nullptr;
        // The order of the && chain matters: the description is set only on a type that was
        // created, and *type is written only after both steps succeed. A null `type` skips the
        // write without failing the call.
        if (frame.check(DatasetType::createInstance(name, tool, &created)) && frame.check(created->description(description)) &&
            type)
            *type = created->tag();
    });
}

int AE_initialize_datasettype(tag_t type, tag_t tool, const char* name, const char* description) {
    ae::ToolkitCall frame("AE_initialize_datasettype");
    frame.tagIn(type).tagIn(tool).stringIn(name).stringIn(description);
    return frame.onObject<DatasetType>(type, "DatasetType", [&](DatasetType* t) {
        // The description is set only after initialize succeeds, so a failed initialize is the one
        // failure reported.
        if (frame.check(t->initialize(name, tool))) frame.check(t->description(description));
    });
}

int AE_ask_datasettype_parent(tag_t type, tag_t* parent) {
    ae::ToolkitCall frame("AE_ask_datasettype_parent");
    frame.tagIn(type).tagOut("parent_type", parent);
    return frame.onObject<DatasetType>(type, "DatasetType", [&](DatasetType* t) {
        DatasetType* p = t->parentType();
        // A type without a parent is not a failure: nothing is written here and no error is
        // recorded. The default tool query below treats a missing value the other way, as a
        // failure.
        if (p && parent) *parent = p->tag();
    });
}

int AE_ask_datasettype_def_tool(tag_t type, tag_t* tool) {
    ae::ToolkitCall frame("AE_ask_datasettype_def_tool");
    frame.tagIn(type).tagOut("tool", tool);
    return frame.onObject<DatasetType>(type, "DatasetType", [&](DatasetType* t) {
        tag_t value = t->defaultToolTag();
        if (value == NULLTAG)
            frame.failFromStore();
        else if (tool)
            *tool = value;
    });
}

int AE_ask_datasettype_name(tag_t type, char* name) {
    ae::ToolkitCall frame("AE_ask_datasettype_name");
    frame.tagIn(type).stringOut("datasettype_name", name);
    return frame.onObject<DatasetType>(type, "DatasetType", [&](DatasetType* t) {
        const char* value = t->name();
        // copyOut gets only the two pointers and so cannot learn the size of the caller's buffer;
        // the caller has to provide enough room for the name.
        if (value)
            ae::copyOut(name, value);
        else
            frame.failFromStore();
    });
}

int AE_ask_datasettype_desc(tag_t type, char* description) {
    ae::ToolkitCall frame("AE_ask_datasettype_desc");
    frame.tagIn(type).stringOut("datasettype_desc", description);
    return frame.onObject<DatasetType>(type, "DatasetType", [&](DatasetType* t) {
        const char* value = t->description();
        if (value)
            ae::copyOut(description, value);
        else
            frame.failFromStore();
    });
}

int AE_set_datasettype_parent(tag_t type, tag_t parent) {
    // parentType is overloaded: without arguments it reads the parent, with a tag it sets it. The
    // parameter type of withTag, status_t (DatasetType::*)(tag_t), is what selects the setter
    // here.
    return withTag("AE_set_datasettype_parent", type, parent, &DatasetType::parentType);
}

int AE_set_datasettype_def_tool(tag_t type, tag_t tool) {
    return withTag("AE_set_datasettype_def_tool", type, tool, &DatasetType::defaultTool);
}

int AE_add_datasettype_tool(tag_t type, tag_t tool) {
    return withTag("AE_add_datasettype_tool", type, tool, &DatasetType::addTool);
}

int AE_remove_datasettype_tool(tag_t type, tag_t tool) {
    return withTag("AE_remove_datasettype_tool", type, tool, &DatasetType::removeTool);
}

int AE_set_datasettype_name(tag_t type, const char* name) {
    ae::ToolkitCall frame("AE_set_datasettype_name");
    frame.tagIn(type).stringIn(name);
    return frame.onObject<DatasetType>(type, "DatasetType", [&](DatasetType* t) {
        // This setter's result is tested for truth instead of being passed to check as a status,
        // so the failure code has to be fetched from the error store.
        if (!t->name(name)) frame.failFromStore();
    });
}

int AE_set_datasettype_desc(tag_t type, const char* description) {
    ae::ToolkitCall frame("AE_set_datasettype_desc");
    frame.tagIn(type).stringIn(description);
    return frame.onObject<DatasetType>(type, "DatasetType", [&](DatasetType* t) { frame.check(t->description(description)); });
}

int AE_ask_datasettype_tools(tag_t type, int* count, tag_t** tools) {
    ae::ToolkitCall frame("AE_ask_datasettype_tools");
    frame.tagIn(type).intOut("tool_count", count).tagArrayOut("tool_list", count, tools);
    return frame.onObject<DatasetType>(type, "DatasetType", [&](DatasetType* t) { frame.check(t->listOfTool(count, tools)); });
}

int AE_find_datasettype(const char* name, tag_t* type) {
    ae::ToolkitCall frame("AE_find_datasettype");
    frame.stringIn(name).tagOut("datasettype", type);
    return frame.run([&]() {
        tag_t found = NULLTAG;
        // Whatever the lookup's own error was, the caller gets 9038, and *type is not written in
        // this branch. An OK lookup that leaves `found` at NULLTAG counts as success and hands out
        // NULLTAG.
        if (DatasetType::find(name, &found) != status_t::OK)
            frame.fail(kFindFailed);
        else if (type)
            *type = found;
    });
}

int AE_ask_datasettype_children(tag_t type, int* count, tag_t** children) {
    ae::ToolkitCall frame("AE_ask_datasettype_children");
    frame.tagIn(type).intOut("child_count", count).tagArrayOut("child_tags", count, children);
    return frame.onObject<DatasetType>(type, "DatasetType", [&](DatasetType* t) { frame.check(t->childType(count, children)); });
}

int AE_set_datasettype_actions(tag_t type, int add, int count, AE_action_e* codes) {
    ae::ToolkitCall frame("AE_set_datasettype_actions");
    // The cast lets the frame read the action codes as ints, which relies on AE_action_e having
    // the size and representation of int.
    frame.tagIn(type).intIn(add).intIn(count).intArrayIn(count, reinterpret_cast<const int*>(codes));
    return frame.onObject<DatasetType>(type, "DatasetType", [&](DatasetType* t) { frame.check(t->setActions(add, count, codes)); });
}

int AE_ask_datasettype_action(tag_t type, AE_action_e code, int* onOrOff) {
    ae::ToolkitCall frame("AE_ask_datasettype_action");
    frame.tagIn(type).intIn(code).intOut("on_or_off", onOrOff);
    return frame.onObject<DatasetType>(type, "DatasetType", [&](DatasetType* t) {
        int answer = 0;
        // The answer is collected in a local first, so *onOrOff is assigned here only when the
        // query succeeded.
        if (frame.check(t->actionRegistered(code, &answer)) && onOrOff) *onOrOff = answer;
    });
}

int AE_init_datasettype_actions(tag_t type, int flag) {
    ae::ToolkitCall frame("AE_init_datasettype_actions");
    frame.tagIn(type).intIn(flag);
    return frame.onObject<DatasetType>(type, "DatasetType", [&](DatasetType* t) { frame.check(t->initActions(flag)); });
}

// The short form fixes the template to "*" and the format to "TEXT", which becomes code 4096.
// AE_remove_datasettype_ref has to pass the same pair to address what was added here.
int AE_add_datasettype_ref(tag_t type, const char* name) { return AE_add_datasettype_file_ref(type, name, "*", "TEXT"); }

int AE_remove_datasettype_ref(tag_t type, const char* name) {
    return AE_remove_datasettype_file_ref(type, name, "*", "TEXT");
}

int AE_add_datasettype_file_ref(tag_t type, const char* name, const char* referenceTemplate, const char* format) {
    ae::ToolkitCall frame("AE_add_datasettype_ref");
    frame.tagIn(type).stringIn(name);
    return frame.run([&]() {
        // -1 marks an unrecognised format, since 0 is a real code, the one for "OBJECT". The
        // comparison is exact: "BINARY" gives 8192, while "binary" or null stays at -1 and ends in
        // 9086.
        int code = -1;
        if (format && std::strcmp(format, "TEXT") == 0)
            code = 4096;
        else if (format && std::strcmp(format, "BINARY") == 0)
            code = 8192;
        else if (format && std::strcmp(format, "OBJECT") == 0)
            code = 0;
        // Tested before the type is loaded, so a bad format is reported as 9086 even when the tag
        // is bad too.
        if (code < 0) {
            frame.fail(kBadFormat);
            return;
        }
        DatasetType* t = nullptr;
        if (frame.load(type, "DatasetType", &t)) frame.check(t->addReference(name, referenceTemplate, code));
    });
}

int AE_remove_datasettype_file_ref(tag_t type, const char* name, const char* referenceTemplate, const char* format) {
    ae::ToolkitCall frame("AE_remove_datasettype_ref");
    frame.tagIn(type).stringIn(name);
    return frame.run([&]() {
        // Starts at the code for "TEXT", so that format needs no comparison. Null and unrecognised
        // formats also end up as 4096; 9086 is not raised on removal.
        int code = 4096;
        if (format && std::strcmp(format, "BINARY") == 0)
            code = 8192;
        else if (format && std::strcmp(format, "OBJECT") == 0)
            code = 0;
        DatasetType* t = nullptr;
        if (frame.load(type, "DatasetType", &t)) frame.check(t->removeReference(name, referenceTemplate, code));
    });
}

// Returns the template and format of each reference called `name` as two parallel arrays: entry i
// of one belongs to entry i of the other. The three output pointers must not be null, as they are
// written before anything is checked. If nothing matches, the result is 0 with count 0 and null
// arrays.
int AE_ask_datasettype_file_refs(tag_t type, const char* name, int* count, char*** templates, char*** formats) {
    Journal journal("AE_ask_datasettype_file_refs");
    journal.in(static_cast<unsigned>(type));
    journal.in(name);
    journal.call();
    *count = 0;
    *templates = nullptr;
    *formats = nullptr;
    int rc = ae::guardedBody([&]() -> int {
        int rc = 0;
        DatasetType* t = nullptr;
        // Status and pointer are both tested, so an OK load that yields no object is handled as a
        // failure as well.
        if (Tag(type).object("DatasetType", &t) != status_t::OK || !t) {
            rc = ae::failureCode();
        } else if (OrderedCollection* copies = t->referenceTypes()) {
            int n = 0;
            char** temps = nullptr;
            char** forms = nullptr;
            for (EIMObject* element : *copies) {
                ReferenceDesc* desc = static_cast<ReferenceDesc*>(element);
                // Names are compared exactly, and a null name on either side matches nothing.
                // Several references may share a name: two called "doc" with templates "*.a" and
                // "*.b" give count 2.
                if (!name || !desc->name() || std::strcmp(desc->name(), name) != 0) continue;
                // Each grown block is stored back at once, because the old pointer is no longer
                // valid after a successful realloc. If the second array cannot grow, the first
                // already has n + 1 slots but only n filled, which is why the cleanup frees by n.
                void* grownTemps = SM_realloc_persistent(temps, (n + 1) * sizeof(char*));
                if (grownTemps) temps = static_cast<char**>(grownTemps);
                void* grownForms = grownTemps ? SM_realloc_persistent(forms, (n + 1) * sizeof(char*)) : nullptr;
                if (grownForms) forms = static_cast<char**>(grownForms);
                if (!grownTemps || !grownForms) {
                    rc = kNoMemory;
                    break;
                }
                // Both texts are new[] arrays owned by this loop. They are copied into SM memory
                // for the caller and then released with delete[]; the two kinds of memory must not
                // be mixed.
                char* text = desc->referenceTemplate();
                char* format = desc->formatAsString();
                temps[n] = SM_string_copy_persistent(text);
                forms[n] = SM_string_copy_persistent(format);
                delete[] text;
                delete[] format;
                ++n;
            }
            if (rc == 0) {
                *count = n;
                *templates = temps;
                *formats = forms;
            } else {
                // What was built is freed: a count larger than the entries filled
                // would send the caller past the arrays.
                freeStrings(n, temps);
                freeStrings(n, forms);
            }
            // The elements are copies owned here and are deleted by hand. Managed mode is then
            // switched off so that deleting the collection does not delete them a second time.
            for (EIMObject* element : *copies) delete element;
            copies->set_managed(0);
            delete copies;
        } else {
            // A null collection is reported as a failure, unlike an empty one, which passes
            // through the loop and gives count 0.
            rc = ae::failureCode();
        }
        return rc;
    });
    // Reading the outputs here works after a failure too: they are assigned only when rc is 0, so
    // otherwise they still hold 0 and null.
    journal.out("count", *count);
    journal.out("ref_templates", *count, *templates);
    journal.out("ref_formats", *count, *formats);
    journal.returnValue(rc);
    return rc;
}

int AE_ask_datasettype_refs(tag_t type, int* count, char*** names) {
    ae::ToolkitCall frame("AE_ask_datasettype_refs");
    frame.tagIn(type).intOut("ref_count", count).stringArrayOut("ref_list", count, names);
    return frame.onObject<DatasetType>(type, "DatasetType", [&](DatasetType* t) { frame.check(t->listReferences(count, names)); });
}

int AE_datasettype_extent(int* count, tag_t** types) {
    ae::ToolkitCall frame("AE_datasettype_extent");
    frame.intOut("n_instances", count).tagArrayOut("instances", count, types).announceOutputs();
    return frame.run([&]() {
        TagList extent;
        if (frame.check(POMObject::extent("DatasetType", extent))) {
    #if !AE_EARLIER_BUILD
            // The root type is not a type of its own for the callers.
            ae::ProtectMark failures;
            tag_t root = NULLTAG;
            // The lookup result is not passed to check: if "Dataset" cannot be found, the extent
            // is returned unfiltered instead of failing the call.
            if (DatasetType::find("Dataset", &root) == status_t::OK && root != NULLTAG) extent.remove(root);
            failures.clear();
    #endif
            // Listed only after the removal, so count and array both leave the root out: with five
            // types including the root, the caller gets four.
            frame.check(extent.list(count, types));
        }
    });
}

#if !AE_EARLIER_BUILD
int AE_add_datasettype_subtype(tag_t parent, const char* name, tag_t* newType) {
    Journal journal(JOURNAL_module_ae_subtypes, "AE_add_datasettype_subtype");
    journal.in(static_cast<unsigned>(parent));
    journal.in(name);
    journal.call();
    // *newType is input as well as output: its incoming value is handed to addSubType, so the
    // caller must initialise it. A null pointer stands for NULLTAG.
    tag_t created = newType ? *newType : NULLTAG;
    int rc = ae::guardedBody([&]() -> int {
        return DatasetType::addSubType(parent, name, created) == status_t::OK ? 0 : ae::failureCode();
    });
    // Written back whatever rc is, so after a failure the caller sees the value `created` holds at
    // that point.
    if (newType) *newType = created;
    journal.out("new_dstype_tag", static_cast<unsigned>(created));
    journal.returnValue(rc);
    return rc;
}
#endif

}  // extern "C"
