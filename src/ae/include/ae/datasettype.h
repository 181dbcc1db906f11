// DatasetType: the persistent class of dataset types. A dataset type names a
// kind of dataset: the tools that may work on it (the first is its default
// tool), the actions it allows, its parent type, and, in its descriptor file,
// the named references its datasets may hold and its tools' data.
//
// This header holds the class frame: construction, class identity, binding
// of the attribute holders, start-up and the message and property maps.
#pragma once

#include "ae/export.h"
#include "ae/module.h"
#include "platform/collections.h"
#include "platform/messages.h"
#include "platform/pom_object.h"

#include <string>
#include <unordered_map>

class OSFile;
class ReferenceDesc;
class OperationDesc;
class ParameterDesc;

class AE_API DatasetType : public POMAppObject {
public:
    ~DatasetType() override;

    // The factory registered with the object cache: a new DatasetType, or
    // null when it cannot be allocated.
    static POMObject* constructor();
    // Start-up, called by AE__init_classes. The current build registers the
    // factory, restores the definition and registers the messages once per
    // process, reports a failure through the internal-error report and
    // returns 0; the earlier build follows the plain pattern and returns its code.
    static int initializeClass();
#if !AE_EARLIER_BUILD
    static void initializeMethods();
    static const BMF_MSG_MAP* GetMethodMap();
    static const BMF_PROP_MSG_MAP* GetPropMethodMap();
    static bool* IsTypePropMessageMapInitialized();
#endif

    // Creates a new, unsaved dataset type of the name with `tool` as its
    // default tool, paired with a platform type of the name; see the codes
    // in docs/errors.md (9093, 9094, 9095, 9096). The caller saves it.
    static status_t createInstance(const char* name, tag_t tool, DatasetType** out);
    // The type of the name: this session's new types first, then the
    // database. Not found is OK with a null tag.
    static status_t find(const char* name, tag_t* out);
    // A new Collection of every dataset type (the caller deletes the
    // collection, not its elements); null when the extent cannot be read.
    static Collection* extent();

    status_t initialize(const char* name, tag_t tool);
    // Renames the type with its platform type and next-id object, all under
    // one markpoint: everything or nothing. Returns the new name, or null
    // with the code stored (9094 [new name] after the platform's code when the
    // platform type cannot be saved or unlocked; the release's code when the
    // markpoint cannot be released); a failure, or an exception passing
    // through, leaves the old name everywhere. The caller saves the type.
    const char* name(const char* newName) override;
    const char* description() const;
    status_t description(const char* text);
    status_t save() override;
    status_t refresh(int lockIt, int isLockForDelete) override;
    status_t load(int lockIt) override;
    status_t destroy() override;
    tag_t copy() override;

    // Tools.
    status_t addTool(tag_t tool);
    status_t removeTool(tag_t tool);
    status_t defaultTool(tag_t tool);
    status_t clearRefTools();
    status_t renameTool(const char* oldName, const char* newName);
    tag_t defaultToolTag() const;
    POMObject* defaultTool();
    status_t listOfTool(int* count, tag_t** tags);
    Collection* listOfTool();
    Collection* listOfTool(const char* operation);
    char* defaultTool(const char* operation);

    // Actions.
    status_t setActions(int add, int count, AE_action_e* codes);
    status_t actionRegistered(AE_action_e code, int* result);
    status_t initActions(int all);

    // Hierarchy.
    DatasetType* parentType();
    status_t parentType(tag_t parent);
    Collection* childType();
    status_t childType(int* count, tag_t** tags);
    static Collection* rootParents();
#if !AE_EARLIER_BUILD
    static status_t addSubType(tag_t parent, const char* name, tag_t& newType);
#endif

    static const char* pomClassName() { return "DatasetType"; }
    const char* className() const override;
    const int* classId() const override;
    // True for "DatasetType" (exact), else the answer of POMAppObject.
    int areYouA(const char* classNameText) const override;
    // True for the address of object_class_id, else the answer of POMAppObject.
    int areYouA(const int* classIdentifier) const override;
    // The type's name (datasettype_name); null when unset.
    const char* name() const override;

    // Binds datasettype_name, description, list_of_tools, parent_type,
    // action_list and named_ref_list, in this order; NOT_OK at the first
    // declaration that fails.
    status_t bindPomDefinition() override;
    POMClass* pomDefinition() const override { return pomClassDefinition; }
    void pomDefinition(POMClass* def) override { pomClassDefinition = def; }

    // ---- reference declarations, tool data and the descriptor file ----
    // (defined in datasettype_references.cpp, datasettype_tooldata.cpp and
    // datasettype_descriptor.cpp)
public:
    // Reference declarations. None of these saves the type: the declarations
    // reach the descriptor file when the type is saved.

    // Adds a new declaration (name, template, format, limit -1). A name with
    // a blank: 9153 [name] as initial error, NOT_OK. A name longer than 32
    // characters once its quotes are dropped (no reference could name it):
    // 9083 [name] as initial error, NOT_OK. Otherwise the result of
    // addReference(desc); the new declaration is deleted when refused.
    status_t addReference(const char* name, const char* referenceTemplate, int format);
    // Appends desc, which the type then owns. A name with a line feed (it
    // would not read back from the descriptor file): 9153 [name] as initial
    // error. No collection: 9100 [type name];
    // a declaration of the same name, format and template: 9036 [desc's
    // name]; the collection refuses: 9090 [type name]; NOT_OK, desc stays
    // the caller's.
    status_t addReference(ReferenceDesc* desc);
    // Removes and deletes the first stored declaration equivalent to desc
    // (same text form, limit included); desc stays the caller's. No
    // collection: 9091 [type name] as initial error; none equivalent: 9091
    // [type name]; NOT_OK.
    status_t removeReference(ReferenceDesc* desc);
    // removeReference(desc) with a description of this name, template and
    // format and the limit -1: a stored declaration with another limit is not
    // found (9091). Codes as removeReference(desc).
    status_t removeReference(const char* name, const char* referenceTemplate, int format);
    // A new unmanaged collection of copies (limit -1) of the declarations in
    // order; the caller deletes elements and collection. No collection: 9100
    // [type name], null.
    OrderedCollection* referenceTypes();
    // The declaration names in an SM_alloc array ended by null (each name its
    // own SM_alloc block). OK; count 0 and null when there are none or no
    // collection (9100 then stays on the error store).
    status_t listReferences(int* count, char*** names);
    // A new copy (limit -1) of the first declaration of the name (and
    // format); null with 9083 [name or "NULL"] when there is none.
    ReferenceDesc* findReference(const char* name);
    ReferenceDesc* findReference(const char* name, int format);

    // Tool data. An entry matches (op, tool) when its toolName equals tool
    // and its operName without double quotes equals op, both exactly.

    // A new copy of the description of op in the first entry matching (op,
    // tool). Null op: 9150 ["NULL"]; no tool data: 9089; no match: 9130
    // (after the available combinations are written to the platform log);
    // null.
    ParameterDesc* toolParameters(const char* op, const char* tool);
    // A new collection (managed) of EIMObjects named with the operations of
    // the tool's entries, in order; empty when it has none. Null tool: 9089;
    // no tool data: 9072; null.
    OrderedCollection* toolOperations(const char* tool);
    // A new collection (managed) of deep copies of every entry; null without
    // tool data. Stores nothing.
    OrderedCollection* toolData();
    // A deep copy of the first matching entry, or null. Stores nothing.
    OperationDesc* getToolData(const char* op, const char* tool);
    // True when a matching entry exists.
    bool checkExists(const char* op, const char* tool) const;
    // Appends od, which the type then owns (tool data is made when absent).
    // A refused append: 9127, NOT_OK, od stays the caller's.
    status_t addToolData(OperationDesc* od);
    // Adds od directly after the first entry of its tool, else at the end.
    // No toolName: 9089 ["NULL"]; a refused append: 9127; NOT_OK.
    status_t insertToolData(OperationDesc* od);
    // Appends deep copies of the entries of *list whose toolName equals tool;
    // *list stays the caller's. Null tool: 9089 ["NULL"], NOT_OK.
    status_t addToolData(const char* tool, OrderedCollection** list);
    // Removes and deletes the first matching entry: OK. No tool data or no
    // match: 9134, NOT_OK.
    status_t removeToolData(const char* op, const char* tool);
    // Drops op from every matching entry, and the entries with it. OK also
    // when none matched. Null op: 9150 ["NULL"]; no tool data: 9072; NOT_OK.
    status_t removeToolParameter(const char* op, const char* tool);
    // The same for the tool of a tag. A tag that is not a loadable Tool: 9089,
    // NOT_OK. On success the tool object is unloaded and the unload's status returned.
    status_t removeToolParameter(tag_t tool, const char* op);

    // The descriptor file.

    // The path of the type's descriptor file in a new[] array the caller
    // deletes: the directory of "QV_GS_INFO" (default "%IXAR_DATA%\gs_info")
    // joined with the checked file name made of the name's first 26
    // characters and ".des". Null when no path can be made.
    char* referenceFile();
    // Reads the descriptor file into reference_descriptions and tool_data
    // (a missing file gives both empty). NOT_OK at the first failure of the
    // read, with its code (see docs/errors.md).
    status_t loadReferences();
    // Rewrites the descriptor file from reference_descriptions and tool_data.
    // Writes nothing, OK, for the root type "Dataset", for a type whose
    // collections are absent and for a type whose last read failed. NOT_OK
    // with 9099 [type name] when the file cannot be tested, written or put in place.
    status_t saveReferences();

protected:
    // The section loop of a read; one References section; one Tool block.
    status_t loadReferenceInfo(OSFile* file);
    status_t loadReferenceData(OSFile* file);
    status_t loadToolData(OSFile* file);
    // Writes the References section; writes the Tool blocks.
    status_t saveReferenceData(OSFile* file);
    status_t saveToolData(OSFile* file);
    // Drops both transient collections.
    void discardDescriptors();
    // Makes the tool-data collection when it is absent. False, with 9127
    // stored, when it cannot be allocated.
    bool ensureToolData();

    // True after a read of the descriptor file failed: what the collections
    // hold is then not the file's content, so a save leaves the file alone.
    bool descriptor_read_failed = false;

    // The declarations by the hash of their identity (name, format,
    // template), so that addReference finds a duplicate without walking
    // them. Valid for the collection and the count it was made for; made
    // again from the collection otherwise, and dropped by a removal.
    std::unordered_multimap<size_t, const ReferenceDesc*> declaration_keys;
    const OrderedCollection* declaration_keys_of = nullptr;
    static size_t identityHash(const ReferenceDesc* d);
    int declaration_keys_count = -1;

    // After a rename not yet saved: the descriptor file of the name the type
    // was last saved under. The save that writes the new name's file removes
    // it; a load forgets it.
    std::string renamed_from_file;
    // Remembers `oldPath`, the descriptor file of the old name, as the one to remove at the
    // next save (the first rename since the last save counts).
    void descriptorFileRenamed(const char* oldPath);
    // Removes that file once the new name's file is written and committed
    // (nothing when it is the current file); errors of the removal are dropped.
    void removeRenamedDescriptorFile();

public:
    // ---- end of reference declarations, tool data and the descriptor file ----

    static int object_class_id;
    static POMClass* pomClassDefinition;
#if !AE_EARLIER_BUILD
    static bool is_type_message_initialized;
    static bool is_prop_message_initialized;
    static const BMF_MSG_ENTRY methodEntries[];
    static const BMF_MSG_MAP methodMap;
    static const BMF_PROP_MSG_ENTRY propMethodEntries[];
    static const BMF_PROP_MSG_MAP propMethodMap;
#endif

protected:
    DatasetType();
    // A new ordered collection of capacity 32 that owns its elements; null
    // when it cannot be allocated.
    static OrderedCollection* newDescriptorCollection();
    status_t askActionList(int* mask);
    status_t setActionList(int mask);
    static status_t findChildren(tag_t parent, int* count, tag_t** tags);
    static status_t findChildren(tag_t parent, Collection** children);
    // 0 and the next-id object of the name in *out (null when none), or the code.
    static int findNextIdByName(const char* name, tag_t* out);

    POMString datasettype_name;
    POMString description_;
    POMTag parent_type;
    POMTagList list_of_tools;
    POMInteger action_list;
    POMStringList named_ref_list;
    // The reference declarations read from the descriptor file (managed).
    OrderedCollection* reference_descriptions;
    // The tool data read from the descriptor file (managed).
    OrderedCollection* tool_data;
};

#if !AE_EARLIER_BUILD
// Handler of "IXARTYPE_init_intl_props" on "DatasetType".
AE_EXTERN_C AE_API int DatasetType__initProps(METHOD_message_t* message, METHOD_args_t args);
// Property methods of "parent_type".
AE_EXTERN_C AE_API int DatasetType__ask_parent_type(METHOD_message_t* message, METHOD_args_t args);
AE_EXTERN_C AE_API int DatasetType__set_parent_type(METHOD_message_t* message, METHOD_args_t args);
#endif
