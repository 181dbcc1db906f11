// Definitions of the library's persistent classes in the schema "NURVANEV200":
// each class's place in the class tree, its attributes in definition order
// with their kinds, lengths, reference targets and property flags, and its
// indexes. The results of the schema calls are not examined: the platform's
// schema installation owns the outcome.
#include "ae/schema.h"

#include "platform/pom_attributes.h"
#include "platform/pom_schema.h"

#include <cstdio>

namespace {

const char* const kSchema = "NURVANEV200";

// The lookup's status is dropped, so a name it cannot resolve leaves 0 as the answer unless the
// platform writes something else. The id is asked for at the moment of the call, so a class used
// as a reference target has to be defined before the definer that names it.
int classIdOf(const char* name) {
    int id = 0;
    POM_class_id_of_class(name, &id);
    return id;
}

}  // namespace

// A class that is already defined is left as it is, so running a definer again changes nothing; a
// changed attribute list here does not reach an existing class. Tool has to be defined first,
// because list_of_tools takes its id.
void defineDatasetTypeClass(void) {
    if (classDefined("DatasetType")) return;
    POMClass* cls = definePOMClass("DatasetType", "POM_application_object", 0, kSchema);
    // The parent reference points back at this same class. Its id is asked for by name after
    // definePOMClass, since the guard above has just shown that no such class existed before.
    int self = classIdOf("DatasetType");
    definePOMString("datasettype_name", cls, 32, 0x820);
    definePOMTag("parent_type", cls, POM_typed_reference, self, 0x40);
    int tool = classIdOf("Tool");
    definePOMTagList("list_of_tools", cls, POM_typed_reference, tool, 0);
    definePOMString("description", cls, 240, 0x40);
    definePOMInteger("action_list", cls, 0);
    definePOMStringList("named_ref_list", cls, 32, 0);
    savePOMClass(cls);
}

void defineToolClass(void) {
    if (classDefined("Tool")) return;
    POMClass* cls = definePOMClass("Tool", "WorkspaceObject", 0, kSchema);
    definePOMString("symbol_name", cls, 32, 0);
    definePOMString("site_classification", cls, 32, 0x40);
    definePOMString("vendor_name", cls, 32, 0x40);
    definePOMString("version", cls, 32, 0x40);
    definePOMDate("install_date", cls, 0x40);
    definePOMStringList("variables", cls, 32, 0);
    definePOMStringList("default_values", cls, 32, 0x40);
    // As in DatasetType, the class refers to itself, so its id can only be looked up once
    // definePOMClass has run.
    int tool = classIdOf("Tool");
    definePOMTag("encapsulator", cls, POM_typed_reference, tool, 0x40);
    definePOMStringList("input_formats", cls, 32, 0);
    definePOMStringList("output_formats", cls, 32, 0);
    definePOMInteger("shell_or_translator", cls, 0);
    definePOMInteger("tool_flags", cls, 0);
    savePOMClass(cls);
}

// Three reference targets are resolved here by name: Tool, DatasetType and RevisionAnchor. Their
// definers have to run before this one for the typed references to get those ids.
void defineDatasetClass(void) {
    if (classDefined("Dataset")) return;
    POMClass* cls = definePOMClass("Dataset", "WorkspaceObject", POM_class_flag_top, kSchema);
    int tool = classIdOf("Tool");
    definePOMTag("tool_used", cls, POM_typed_reference, tool, 0x2000);
    int type = classIdOf("DatasetType");
    definePOMTag("dataset_type", cls, POM_typed_reference, type, 0x2000);
    // An untyped reference names no target class, hence the 0 where the typed references pass a
    // class id.
    definePOMTagList("ref_list", cls, POM_untyped_reference, 0, 0x1040);
    definePOMStringList("ref_names", cls, 32, 0);
    int refTypes = 0;
    // Defined by a direct platform call, which takes the class's id where the helpers take the
    // POMClass pointer; a null cls is passed on as id 0.
    POM_define_attr(cls ? cls->pomId() : 0, "ref_types", POM_int_array, 0, 0, -1, 0, &refTypes);
    definePOMString("format_used", cls, 32, 0);
    definePOMString("user_class", cls, 32, 0x40);
    int anchor = classIdOf("RevisionAnchor");
    definePOMTag("rev_chain_anchor", cls, POM_typed_reference, anchor, 0x1000);
    savePOMClass(cls);
}

void defineRevisionAnchor(void) {
    if (classDefined("RevisionAnchor")) return;
    POMClass* cls = definePOMClass("RevisionAnchor", "POM_application_object", POM_class_flag_top, kSchema);
    definePOMInteger("keep_limit", cls, 0);
    definePOMInteger("highest_rev", cls, 0);
    definePOMTagList("revisions", cls, POM_untyped_reference, 0, 0);
    definePOMString("rev", cls, 32, 0x40);
    // The attribute is kept because the index below is built from its id.
    POMAttribute* id = definePOMString("id", cls, 32, 0x40);
    savePOMClass(cls);
    int attrId = id ? id->pomId() : 0;
    // The index covers one attribute, so the count is 1 and the address of a single id serves as
    // the array. A refusal only prints a warning: the class has been saved by then and stays
    // defined without the index.
    if (POM_define_index("id", cls ? cls->pomId() : 0, 1, &attrId, 0) != 0)
        std::printf("WARNING: unable to create the index for RevisionAnchor, id \n");
}

// RevisionAnchor is named as the parent, so it has to be defined first; its attributes are
// inherited and only object_name is added and indexed here.
void defineNamedRevisionAnchor(void) {
    if (classDefined("NamedRevisionAnchor")) return;
    POMClass* cls = definePOMClass("NamedRevisionAnchor", "RevisionAnchor", 0, kSchema);
    POMAttribute* name = definePOMString("object_name", cls, 32, 0);
    savePOMClass(cls);
    int attrId = name ? name->pomId() : 0;
    if (POM_define_index("object_name_index", cls ? cls->pomId() : 0, 1, &attrId, 0) != 0)
        std::printf("WARNING: unable to create the index for NamedRevisionAnchor object_name.\n");
}
