// Definitions of the earlier build's further persistent classes in the
// schema "NURVANEV200": each class's parent and its attributes in
// definition order with their kinds, lengths, reference targets, property
// flags and the initial values of logicals. None has an index; all have
// class flags 0.
#include "ae/earlier_schema.h"

#include "class_definition.h"

using ae_earlier::ClassDefinition;
using ae_earlier::kFlagsNone;

// The guard ends a repeated call early, but it also means that an attribute added here does not
// reach a schema where the class is already saved. A missing target stops the rest: if
// RevisionRule is not found, the first five attributes are defined, naming_rule and everything
// after it are skipped, and save does nothing.
void defineVelt_Root_ObjectClass(void) {
    if (classDefined("VeltRootObject")) return;
    ClassDefinition c("VeltRootObject", "POM_application_object");
    // kFlagsNone has to be passed explicitly; leaving the argument out gives kFlagsDefault, 0x40,
    // not 0.
    c.externalRef("target_object", kFlagsNone);
    c.externalRefList("child_datasets");
    c.externalRef("item_revision");
    c.logical("root_configured", true);
    c.logical("export_as_assembly", true);
    c.typedRef("revision_rule", "RevisionRule", kFlagsNone);
    c.untypedRef("naming_rule");
    c.typedRef("variant_rule", "VariantRule");
    c.typedRef("override_folder", "Folder");
    c.date("effectivity_date");
    c.save();
}

// Has no typed reference, so no target lookup can hold back its save. VeltConnectionFile looks
// this class up, so this definer goes first.
void defineVelt_Connection_Associated_FileClass(void) {
    if (classDefined("VeltConnectionAssocFile")) return;
    ClassDefinition c("VeltConnectionAssocFile", "POM_application_object");
    c.externalRef("file", kFlagsNone);
    c.string("connection_filespec", 240, kFlagsNone);
    c.string("named_ref_type", 32, kFlagsNone);
    c.string("client_timestamp", 80, kFlagsNone);
    c.save();
}

// Needs VeltRootObject and VeltConnectionAssocFile to be found, so their definers run before this
// one. If VeltRootObject is missing, the definition stops at root with five attributes defined and
// stays unsaved.
void defineVelt_Connection_FileClass(void) {
    if (classDefined("VeltConnectionFile")) return;
    ClassDefinition c("VeltConnectionFile", "POM_application_object");
    c.externalRef("file", kFlagsNone);
    c.externalRef("item");
    c.externalRef("item_revision");
    c.externalRef("owning_dataset", kFlagsNone);
    c.string("named_ref_type", 32, kFlagsNone);
    c.typedRef("root", "VeltRootObject");
    c.string("connection_filespec", 240, kFlagsNone);
    c.string("client_timestamp", 80, kFlagsNone);
    c.externalRef("associated_tool");
    c.logical("exported", true);
    c.logical("checked_out", false);
    c.typedRefList("connection_associated_files", "VeltConnectionAssocFile");
    c.string("connection_relative_path", 240);
    c.save();
}

void defineVelt_Connection_Xdata_FileClass(void) {
    if (classDefined("VeltConnectionXdataFile")) return;
    ClassDefinition c("VeltConnectionXdataFile", "POM_application_object");
    c.string("connection_filespec", 240, kFlagsNone);
    c.string("client_timestamp", 80, kFlagsNone);
    c.save();
}

// Looks up both VeltConnectionFile and VeltConnectionXdataFile, which places it after their
// definers and before VeltConnection, whose file_list points here.
void defineVelt_Connection_File_ListClass(void) {
    if (classDefined("VeltConnectionFileList")) return;
    ClassDefinition c("VeltConnectionFileList", "POM_application_object");
    c.string("export_dir", 240);
    c.typedRefList("connection_files", "VeltConnectionFile");
    c.typedRefList("x_files", "VeltConnectionXdataFile");
    c.typedRef("transaction_log", "IXARFile");
    c.string("temp_directory", 240);
    c.save();
}

// VeltEncapsulation and VeltPersistentConnection name this class as their parent, so a change to
// its attributes concerns them too.
void defineVelt_ConnectionClass(void) {
    if (classDefined("VeltConnection")) return;
    ClassDefinition c("VeltConnection", "POM_application_object");
    c.string("name", 80, kFlagsNone);
    c.string("desc", 240);
    c.logical("export_only", false);
    c.externalRef("import_folder");
    c.typedRef("transaction_log", "IXARFile");
    c.typedRef("file_list", "VeltConnectionFileList", kFlagsNone);
    c.untypedRefList("cko_pom_list");
    c.save();
}

// Defines only what it adds; name, file_list and the rest come from the parent VeltConnection,
// which has to be defined first.
void defineVelt_EncapsulationClass(void) {
    if (classDefined("VeltEncapsulation")) return;
    ClassDefinition c("VeltEncapsulation", "VeltConnection");
    c.typedRef("encapsulation_tool", "Tool", kFlagsNone);
    c.string("session_id1", 2046);
    c.save();
}

// Has to be defined before VeltPersistentConnection, whose batch_refs looks it up. op_ref is
// untyped, so the schema does not fix the class it points at.
void defineVeltBatchOperation(void) {
    if (classDefined("VeltBatchOperation")) return;
    ClassDefinition c("VeltBatchOperation", "POM_object");
    c.integer("batch_kind");
    c.untypedRef("op_ref");
    c.save();
}

// Needs VeltConnection as parent and VeltBatchOperation as target. The import and export
// operations look this class up for conn_ref, so neither is saved without it.
void defineVelt_Persistent_ConnectionClass(void) {
    if (classDefined("VeltPersistentConnection")) return;
    ClassDefinition c("VeltPersistentConnection", "VeltConnection");
    c.typedRefList("batch_refs", "VeltBatchOperation");
    c.save();
}

void defineStd_FolderClass(void) {
    if (classDefined("StdFolder")) return;
    ClassDefinition c("StdFolder", "Folder");
    c.string("lib_rel_path", 2046);
    c.save();
}

void defineAppDataModelDefinition(void) {
    if (classDefined("AppDataModelDefinition")) return;
    ClassDefinition c("AppDataModelDefinition", "POM_object");
    c.string("dataset_type_name", 2046);
    c.integer("definition_type");
    c.stringList("info", 2046);
    c.save();
}

// Starts a chain of typed references: VeltComponentInfo looks this class up, VeltExportNode looks
// up VeltComponentInfo, and VeltExportAssembly looks up VeltExportNode. The definers have to run
// in that order for one pass to save them all.
void defineVeltDatasetInfo(void) {
    if (classDefined("VeltDatasetInfo")) return;
    ClassDefinition c("VeltDatasetInfo", "POM_object");
    c.typedRef("ds_ref", "Dataset");
    c.string("ds_name", 32);
    c.typedRef("dstype_ref", "DatasetType");
    c.string("dstype_name", 32);
    c.integer("co_status");
    c.integer("export_status");
    c.string("co_info", 240);
    c.logical("co_request", false);
    c.integer("num_nr");
    c.typedRefList("nr_refs", "Ixarfile");
    c.save();
}

void defineVeltComponentInfo(void) {
    if (classDefined("VeltComponentInfo")) return;
    ClassDefinition c("VeltComponentInfo", "POM_object");
    c.string("bl_tag", 32);
    c.string("bl_name", 255);
    c.typedRef("ir_ref", "ItemRevision");
    c.string("viewtype_name", 32);
    c.typedRef("bvr_ref", "PSBOMViewRevision");
    c.integer("num_ds");
    c.typedRefList("ds_refs", "VeltDatasetInfo");
    c.save();
}

void defineVeltExportNode(void) {
    if (classDefined("VeltExportNode")) return;
    ClassDefinition c("VeltExportNode", "POM_object");
    c.typedRef("comp_ref", "VeltComponentInfo");
    c.integer("export_comp");
    c.integer("export_children");
    c.integer("co_comp");
    c.integer("co_children");
    c.logical("expanded", false);
    c.string("owning_assy_ref", 32);
    c.integer("num_children");
    // Both links between nodes are untyped, so the class needs no lookup of itself while it is
    // still under definition.
    c.untypedRefList("child_refs");
    c.untypedRef("parent_ref");
    c.save();
}

void defineVeltExportAssembly(void) {
    if (classDefined("VeltExportAssembly")) return;
    ClassDefinition c("VeltExportAssembly", "POM_object");
    c.string("bw_ref", 32);
    c.typedRef("root_ds_ref", "Dataset");
    c.typedRef("toplevel_ref", "VeltExportNode");
    c.logical("co_root", false);
    c.integer("num_dstypes");
    c.typedRefList("dstype_refs", "DatasetType");
    c.string("primary_filespec", 240);
    c.string("primary_path", 240);
    c.typedRefList("node_refs", "VeltExportNode");
    c.save();
}

// conn_ref comes first, so if VeltPersistentConnection is not found, no attribute is defined in
// that run.
void defineVeltImportOperation(void) {
    if (classDefined("VeltImportOperation")) return;
    ClassDefinition c("VeltImportOperation", "POM_object");
    c.typedRef("conn_ref", "VeltPersistentConnection");
    c.integer("num_files");
    c.stringList("file_names", 240);
    c.string("supplier_user", 240);
    c.typedRef("import_folder_ref", "Folder");
    c.save();
}

// Depends on VeltPersistentConnection for conn_ref and on VeltExportAssembly for assembly_refs, so
// it runs after both definers. If only VeltExportAssembly is missing, the eight attributes before
// assembly_refs are defined and the six after it wait for a later run.
void defineVeltExportOperation(void) {
    if (classDefined("VeltExportOperation")) return;
    ClassDefinition c("VeltExportOperation", "POM_object");
    c.typedRef("conn_ref", "VeltPersistentConnection");
    c.string("conn_dir_name", 240);
    c.integer("export_rule");
    c.string("export_msg", 255);
    c.string("co_msg", 255);
    c.string("change_id", 32);
    c.string("reason", 240);
    c.integer("num_assemblies");
    c.typedRefList("assembly_refs", "VeltExportAssembly");
    c.typedRef("revrule_ref", "RevisionRule");
    c.typedRef("variantrule_ref", "VariantRule");
    c.string("tool_name", 32);
    c.string("logfile_name", 240);
    c.integer("num_ds");
    c.typedRefList("ds_refs", "Dataset");
    c.save();
}
