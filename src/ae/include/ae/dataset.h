// Dataset: the library's versioned persistent workspace object, a container
// of named references (files, forms and other objects) with a tool, a format,
// a site classification and a dataset type. The object users see is version
// 0 of a chain held by a RevisionAnchor: the anchor's list holds version 0
// first, then the older versions, oldest first; the last is the latest.
//
// This header holds the whole class: its frame (construction, class
// identity, binding of the attribute holders, start-up with the registration
// of the dataset messages, the message and property maps), its identifiers,
// its creation and lookup, the walk of its version chain, and the declaration
// of every virtual operation of the class.
#pragma once

#include "ae/export.h"
#include "platform/messages.h"
#include "platform/pom_object.h"

class Collection;
class IxarRelation;
class SortedCollection;
class RevisionAnchor;
class Set;
class DatasetType;
class Tool;

// The kind of a named reference, stored unchanged; 2 means part-of (the
// dataset owns the target). A negative value hides the reference.
typedef int AE_reference_type_e;
enum { AE_PART_OF = 2 };

// One named reference handed to a caller, who owns and deletes it.
class AE_API AENamedReference : public EIMObject {
public:
    AENamedReference();
    ~AENamedReference() override;
    const char* className() const override;
    int areYouA(const int* classIdentifier) const override;
    int areYouA(const char* classNameText) const override;

    char* referenceName;
    tag_t referencedObject;
    AE_reference_type_e referenceType;
};

// Property methods.
// "PROP_set_value_string" of "user_class": stores the first 32 characters.
AE_EXTERN_C AE_API int Dataset__set_user_class(METHOD_message_t* message, METHOD_args_t args);
// "PROP_set_value_string" of "pubr_object_id" and "rev": the value waits on
// the dataset for its next in-place save. 0 or the platform's code.
AE_EXTERN_C AE_API int Dataset__set_pubr_object_id(METHOD_message_t* message, METHOD_args_t args);
AE_EXTERN_C AE_API int Dataset__set_rev(METHOD_message_t* message, METHOD_args_t args);
// "PROP_ask_value_string" of "pubr_object_id" and "rev": an SM copy of the
// stored identifier or revision (null when none). 0 or the platform's code.
AE_EXTERN_C AE_API int Dataset__ask_pubr_object_id(METHOD_message_t* message, METHOD_args_t args);
AE_EXTERN_C AE_API int Dataset__ask_rev(METHOD_message_t* message, METHOD_args_t args);

class AE_API Dataset : public WorkspaceObject {
public:
    ~Dataset() override;

    // ---- Start-up and message registration ----
    static POMObject* constructor();
    // Start-up, called first by AE__init_classes. The current build registers
    // the factory, restores the definition and registers the messages once
    // per process, reports a failure through the internal-error report and
    // returns 0; the earlier build returns its codes.
    static int initializeClass();
    static void initializeMethods();
    // Registers the dataset messages on "Dataset" (once per process in the
    // current build; on every dataset type in the earlier build). 0 or the
    // registration's code.
    static int methodRegisterAllTypes();
    // Registers the dataset messages on one type: through the message map
    // when the business-modeling maps are in use, else one at a time. 0 or
    // the first registration code other than 36003.
    static int methodRegisterType(const char* typeName);
#if !AE_EARLIER_BUILD
    static const BMF_MSG_MAP* GetMethodMap();
    static const BMF_PROP_MSG_MAP* GetPropMethodMap();
    static bool* IsTypePropMessageMapInitialized();
#endif

    // The message handlers.
    // "AE_create_dataset" (type, name, description, id, revision, new
    // dataset): initialises the new dataset and posts event 2000 to the
    // application log. 0; 7007 when the type tag names no loadable object;
    // otherwise the last stored code (the new dataset is then unloaded).
    static int c_createInstanceP(METHOD_message_t* message, METHOD_args_t args);
    static int c_saveMethod(METHOD_message_t* message, METHOD_args_t args);
    static int c_destroyMethod(METHOD_message_t* message, METHOD_args_t args);
    static int c_importNamedRefMethod(METHOD_message_t* message, METHOD_args_t args);
    static int c_exportNamedRefMethod(METHOD_message_t* message, METHOD_args_t args);
#if !AE_EARLIER_BUILD
    static int c_copyMethod(METHOD_message_t* message, METHOD_args_t args);
#endif
    // "IXARTYPE_init_intl_props" (type): makes revision_limit read-write,
    // sets up user_class and, with identifiers on, the runtime properties
    // pubr_object_id and rev, and registers their property methods. 0 or
    // the platform's code of the failed step.
    static int c_initProps(METHOD_message_t* message, METHOD_args_t args);

    // ---- Class identity ----
    static const char* pomClassName() { return "Dataset"; }
    const char* className() const override;
    const int* classId() const override;
    // True for "Dataset" (exact), else the answer of WorkspaceObject.
    int areYouA(const char* classNameText) const override;
    // True for the address of object_class_id, else WorkspaceObject's answer.
    int areYouA(const int* classIdentifier) const override;

    // Binds tool_used, dataset_type, ref_list, ref_names, ref_types,
    // format_used, user_class and rev_chain_anchor, in this order.
    status_t bindPomDefinition() override;
    POMClass* pomDefinition() const override { return pomClassDefinition; }
    void pomDefinition(POMClass* def) override { pomClassDefinition = def; }

    // -2 not yet known, 0 version 0 of its chain, -1 an older version.
    int realRevision() const { return realRevision_; }

    // Sets the process-wide import switch.
    static void setImportFlag(bool on);
    // The import switch as last set (false at start).
    static bool importFlagSet();

    // The stored object type. When the dataset's type has another name than
    // the stored one, the stored one is repaired first: saved at once when
    // the object is neither locked nor modified, else set in memory for the
    // caller's save. A failed repair is silent.
    POMString& objectType() override;

    // ---- Identifiers ----
    // Process-wide settings, read once per process from the preferences.
    static int dataset_id_usage;
    static bool dataset_id_use_rev;
    static bool dataset_id_gen_by_type;
    static String dataset_id_separator;
    // Reads "AE_dataset_id_usage", "AE_dataset_id_use_rev",
    // "AE_dataset_id_separator" and "AE_dataset_id_gen_by_type" once. OK.
    static status_t dataset_init_preferences();
    static status_t dataset_get_id_usage(int* usage);
    static status_t dataset_get_id_use_rev(bool* useRev);
    static status_t dataset_get_id_gen_type(bool* genByType);
    static status_t dataset_get_id_separator(String& separator);
    // The chain's identifier and revision into the caller's buffers (each at
    // least 33 bytes). NOT_OK when the dataset or its anchor cannot be had.
    static status_t askIdRev(tag_t dataset, char* id, char* rev);

    // The name, with ";<revision number>" for an older version. Null when the
    // name cannot be read. The text is cut to fit 46 characters.
    const char* idName() override;
    // With identifiers on and an identifier on the anchor:
    // "<id>/<rev>-<idName>" (the name part only when it differs from the
    // identifier); otherwise idName. Valid until the next call.
    const char* objectString() override;
    // Sets the chain's identifier and revision. With identifiers on and both
    // texts non-empty, a chain of the type already holding the pair stores
    // 9301 (type name, id, rev) and fails; otherwise an incomplete pair
    // empties both. Nothing is saved.
    status_t setIdRev(const char* typeName, const char* id, const char* rev);
    status_t setIdRev(tag_t dataset, const char* id, const char* rev);

    // ---- Creation and lookup ----
    // Creates a new, unsaved dataset of the type through "AE_create_dataset":
    // version 0 of a new chain. NOT_OK when the type is no dataset type, the
    // object cannot be created or the handler failed (nothing of the attempt
    // stays in the cache); *out is set only on success.
    static status_t createInstance(tag_t type, const char* name, const char* description, Dataset** out);
    static status_t createInstance(tag_t type, const char* name, const char* description, const char* id,
                                   const char* rev, Dataset** out);
    status_t initialize(tag_t type, const char* name, const char* description, const char* id, const char* rev);
    // One dataset of the name (version 0 when several versions answer), 0
    // when none: an exact match wins over matches differing in case.
    static status_t find(const char* name, tag_t* out);
    // Every dataset of the name (an SM array the caller frees).
    static status_t find(const char* name, int* count, tag_t** tags);
    // The latest version of each chain with this identifier and revision
    // whose type is the given one (an SM array). A name that matches no type,
    // like a null or empty name, accepts any type.
    static status_t find(const char* typeName, const char* id, const char* rev, int* count, tag_t** tags);
    static status_t find(tag_t type, const char* id, const char* rev, int* count, tag_t** tags);
    // "AE_dataset_default_keep_limit", 8 when unset.
    static int defaultKeepLimit();
    // The tool's name into the buffer (at least 33 bytes); null when the
    // dataset has no tool or the tool has no name.
    char* application(char* buffer) override;

    // ---- Version chain ----
    virtual RevisionAnchor* anchor() const;
    virtual tag_t anchorTag() const;
    // Number of older versions; -1 without an anchor.
    virtual int count();
    tag_t version0Tag() const;
    Dataset* version0() const;
    // The oldest older version (element 1), or null (9108).
    Dataset* first();
    // The latest version, or null.
    Dataset* last();
    // The version before this one (for version 0: the one before the
    // latest). NOT_OK with 9112 for the oldest version and 9111 when there
    // is no older version.
    status_t previous(Dataset** out);
    // The version after this one. NOT_OK with 9110 for version 0 and the
    // latest version.
    status_t next(Dataset** out);
    // Trims old versions: version 0 keeps one older version; another version
    // keeps itself and those after it.
    virtual status_t purge();
    int revisionLimit() const override;
    int revisionLimit(int value) override;
    bool isFrozen() const override;
    status_t freeze() override;
    status_t unfreeze() override;

    // ---- Named references: holders and related objects ----
    virtual POMTag& toolUsed();
    virtual POMTag& datasetType() const;
    virtual POMString& format();
    virtual POMString& siteClassification() const;
    // The dataset's type, or null with 9010 (idName) stored.
    virtual DatasetType* datasetTypeObject() const;
    // The dataset's tool, or null with 9113 stored.
    virtual Tool* toolObject();
    // Number of named references.
    virtual int size() const;
    // A new snapshot of reference i (the caller deletes it); null with 9037
    // ["index[i]"] outside 0..size-1, and null (nothing stored) for a
    // reference whose stored type is negative.
    virtual AENamedReference* reference(int index) const;
    // The first reference of the name; null with 9037 [name] when none.
    virtual AENamedReference* reference(const char* refName) const;
    virtual AENamedReference* namedReference(int index) const;
    virtual AENamedReference* namedReference(const char* refName);
    // The index of the reference with the same name and object, or -1.
    virtual int indexOf(AENamedReference* ref) const;
    // Removes reference i from the three lists (kept of one length); a
    // removed workspace-object target puts a dataset on the pending list.
    virtual status_t removeReference(int index);
    // The first reference of the name; a name not held is OK.
    virtual status_t removeReference(const char* refName);
    // NOT_OK with 9037 [name] when the dataset does not hold it.
    virtual status_t removeReference(AENamedReference* ref);
    // *allLocal false (OK) at the first target that reports 515177.
    virtual status_t localReferences(bool* allLocal);
    // The file objects, file names and original file names of the file
    // references, added to the caller's collection (the names as new[]
    // texts of 133 bytes that the caller frees).
    status_t getFiles(Collection& files);
    status_t getFileNames(Collection& names);
    status_t getOriginalFileNames(Collection& names);
    // addReference with the type, and with part-of.
    virtual status_t associate(const char* refName, tag_t object, AE_reference_type_e type);
    virtual status_t makePartOf(const char* refName, tag_t object);
    // Appends a reference after checking it against the type's declarations:
    // OK with nothing added for a pair held already; NOT_OK with 9173 for the
    // dataset itself, 9090 (and 9156 details, 9154, 9155) when the
    // declarations refuse it. A file's original file name is made unique
    // among the dataset's files (saved at once); a part-of reference to a
    // file of another site points to a private copy.
    virtual status_t addReference(const char* refName, tag_t object, AE_reference_type_e type);
    // The same at an index, all or nothing (9160 for a negative index and
    // the refusals).
    virtual status_t insertReference(int index, const char* refName, tag_t object, AE_reference_type_e type);
    // Exchanges `old` for the new reference at its place, all or nothing:
    // 9037 when `old` is not held, 9161 when the exchange fails.
    virtual status_t replaceReference(AENamedReference* old, const char* refName, tag_t object,
                                      AE_reference_type_e type);

    // ---- File import and export of named references ----
    // The import of a host file as a new file object attached under
    // refName (the four-argument form attaches it part-of): raises
    // "AE_import_file". OK when the handler answered 0.
    status_t importNamedRef(char* refName, char* osPath, char* fileName, int fileType);
    status_t importNamedRef(char* refName, AE_reference_type_e type, char* osPath, char* fileName, int fileType);
    // The work of the import, all or nothing: a new file object of the file
    // type named fileName, filled from the regular host file osPath (which
    // must lie outside every volume directory), saved, then attached with
    // associate. NOT_OK with the code of the failed step stored (the file
    // layer's, IMF_not_regular, IMF_in_volume, or the refusal of the
    // reference: 9090, 9154, 9155, 9173, ...); nothing of it is then left.
    status_t importNamedRefP(char* refName, AE_reference_type_e type, char* osPath, char* fileName, int fileType);
    // Writes the file of the first reference named refName to osPath:
    // raises "AE_export_file". OK when the handler answered 0.
    status_t exportNamedRef(char* refName, char* osPath);
    // The work of the export: into osPath when it is a directory (under the
    // file's validated original name), else to osPath itself; never into a
    // volume directory. NOT_OK with 9037 for a name not held (or hidden),
    // the class check's code for a target that is no file object, or the
    // file layer's code (IMF_in_volume, FILE_E_ABSENT, IMF_io_error, ...).
    status_t exportNamedRefP(char* refName, char* osPath);

    // ---- Saving, refreshing, locking and the busy count ----
    // The versioning save (run by the handler of "AE_save_dataset"): copies
    // the saved object into a new latest version, gives version 0 the same
    // content and number, and trims the chain to its keep limit. All or
    // nothing: a failure leaves the chain as it was. A frozen chain is saved
    // in place.
    status_t saveP();
    // Re-reads this object alone; lockIt non-zero also locks it (9069 when refused).
    status_t refreshMe(int lockIt, int isLockForDelete);
    // Makes this object's content that of the source: attributes, the
    // chain's anchor and every named reference. NOT_OK when a value or a
    // reference is refused. Nothing is saved or locked.
    status_t copyFrom(const Dataset* source);
    // The number of tools working on the dataset (on the cached object).
    status_t getBusyState(int* out);
    status_t incrementBusy();
    // Never below 0.
    status_t decrementBusy();
    // ---- Deletion ----
    // Deletes this version with what goes with it (see the deletion source).
    // OK, or NOT_OK with 9043 (or 27032, 515110, the platform's code) stored.
    status_t destroyOperation();
    // The loaded targets of the named references, added to the set. NOT_OK
    // with 26003 for no set, 9149 for a target that cannot be loaded (one
    // that is not local is passed over).
    status_t getReferences(Set* set);


    // ---- Operations whose work is not built in this library yet: each
    // stores 26003 with its name and fails, or answers as the workspace
    // object does where it overrides one. ----
    const char* name() const override;
    const char* name(const char* newName) override;
    status_t save() override;
    status_t refresh(int lockIt, int isLockForDelete) override;
    status_t okToModify() const override;
    status_t lock(int isLockForDelete) override;
    status_t unlock() override;
    tag_t copy() override;
    status_t exportThis(Bier* transfer) override;
    status_t import(Bier* transfer) override;
    status_t updateArchived(Bier* transfer) override;
    status_t destroy() override;
    status_t load(int lockIt) override;
    status_t unload() override;
    status_t changeOwner(tag_t owner, tag_t group) override;
    status_t getInfo(WSO_descriptor_s* desc) override;
    status_t setInfo(WSO_descriptor_s* desc) override;
    status_t freeInfo(WSO_descriptor_s* desc) override;
    WorkspaceObject* copy(const char* newName) override;
    status_t addStatus(tag_t status, bool flag) override;
    status_t removeStatus(const char* statusName, bool flag) override;
    status_t removeAllStatus() override;
    status_t renameStatus(const char* oldName, const char* newName, bool* renamed, int* count, tag_t** statuses,
                          Date& date) override;
    status_t renameStatus(const char* oldName, const char* newName, bool flag, bool* renamed, int* count,
                          tag_t** statuses, Date& date) override;
    status_t modifiedSinceLastExport(Bier* transfer, TagList& modified) override;
    // The named references of a version that moved to `site` follow it
    // (references gone meanwhile are passed over). NOT_OK with the
    // platform's code stored (severity 3). The transfer is not used.
    status_t setReferencesSiteOwnership(Bier* transfer, tag_t site);
    // *modified: the object was saved after one of the export records'
    // export dates. NOT_OK with the code stored.
    status_t modifiedSinceLastDSExport(POMAppObject* object, TagList records, bool* modified);
    status_t okToDeleteRES() const override;
    status_t removeRESAuditFile(tag_t file) override;
    bool isReserved() const override;
    status_t askBasedOn(Tag& basedOn) const override;
    status_t listDerivedWsos(TagList& derived) const override;
    status_t setDescription(const String& text) override;

#if !AE_EARLIER_BUILD
    virtual Dataset* copyNoMsg(const char* newName);
#endif
    virtual status_t saveMe(bool forceSync);
    virtual status_t lockMe();
    virtual tag_t versionCopy();
    virtual status_t destroyAll();
    virtual Dataset* copyDatasetP(const char* newName);

    // ---- Ownership ----
    // After an import: gives this version and its part-of targets the
    // anchor's owner and group, each target written back at once. NOT_OK
    // with 9065 when any step failed (the targets after a failing one are
    // still done).
    status_t synchVersionOwnership();

#if !AE_EARLIER_BUILD
    // ---- Search for unreferenced datasets ----
    // Empties `result` and fills it, in database order, with every version 0
    // that nothing but revision anchors refers to (no folder, relation or
    // other object holds it), found with one SQL query over the persistence
    // layer's tables. NOT_OK with the list empty when the tables cannot be
    // named or the query fails (the persistence layer's code stored).
    static status_t findUnreferenced(TagList& result);
#endif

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
    Dataset();
    // Gives this version and its part-of targets the anchor's owner and
    // group; a target that cannot be locked keeps its owners. NOT_OK with 9065.
    status_t unifyOwnership();
    // Every version of the chain naming `oldObject` names `newObject`
    // instead, each saved in place. NOT_OK with 9166.
    status_t replaceOtherRefsOnExport(tag_t oldObject, tag_t newObject);
    // Archives one version: locked, marked, saved in place and released (also
    // when a step fails). NOT_OK with the failed step's code stored.
    status_t updateArchivedVersion(Bier* transfer, Collection* archived);
    // The owner change of one version: its part-of targets (a part-of
    // dataset changes its whole chain), then the version. NOT_OK with 9065
    // (a target) or 9068 (the version).
    status_t changeMyOwner(tag_t owner, tag_t group);
    void realRevision(int value) { realRevision_ = value; }
    status_t addInfo(WSO_descriptor_s* desc) override;
    status_t createBasedOnReln(const Tag& derived) override;
    status_t removeBasedOnReln() override;
    // A new, unsaved based-on relation from primary to secondary.
    status_t createBasedOnReln(const Tag& primary, const Tag& secondary, IxarRelation& relation);
    // This session's unsaved based-on relation of the chain (null when none).
    // NOT_OK with 9157 when there are several, or the persistence code.
    status_t hackyUnsavedBasedOnQuery(IxarRelation*& relation) const;
    // The deletion's checks and clean-up (see the deletion source).
    status_t checkReferenced();
    status_t removeRESAuditFile();
    status_t deleteReferences(Set* set);
    // Makes the file's original file name unique among the dataset's file
    // references, saving the file when it changes.
    status_t validateOriginalFileName(tag_t file) const;
    // Access and reference refreshes of the in-place save family: the
    // version may be changed (forDelete 0) or deleted (forDelete 1), else
    // 9144 with its idName; each named reference's object re-read keeping
    // its lock state (9070, 9071).
    status_t checkMyAccess(int forDelete);
    status_t refreshRef(int isLockForDelete);

    bool revPending;
    bool idPending;
    String pendingId;
    String pendingRev;
    POMTag tool_used;
    mutable POMTag dataset_type;
    POMString format_used;
    mutable POMString user_class;
    POMIntegerList ref_types;
    POMStringList ref_names;
    POMTagList ref_list;
    POMTag rev_chain_anchor;
    mutable Tag anchorCache;
    int realRevision_;
    int busyCount;
    String objectStringBuffer;

private:
    friend int ::Dataset__set_pubr_object_id(METHOD_message_t*, METHOD_args_t);
    friend int ::Dataset__set_rev(METHOD_message_t*, METHOD_args_t);
    // The anchor, telling whether it was already in the object cache.
    RevisionAnchor* anchor(bool* wasLoaded) const;
    // Checks a new reference against the type's declarations; `code` is the
    // caller's failure code (9090, 9160).
    status_t validateNewFile(tag_t object, const char* refName, int code) const;
    // A part-of target that is a file of another site becomes a private copy
    // made here (*object then names the copy).
    status_t replicaCopy(tag_t* object, int code);
    // The chain's anchor tag for the based-on queries (NULLTAG when none).
    tag_t basedOnAnchorTag() const;
    // Settles realRevision from the chain when it is still -2.
    void settleRealRevision() const;
    status_t refreshMeInternal(int lockIt, int isLockForDelete);
    // Every attribute holder of the object is bound (a failed binding in the
    // factory leaves the object unusable).
    bool holdersBound() const;
    status_t saveMeInternal(bool forceSync);
    // The work of refresh and lock, without the wrapping frame.
    status_t refreshBody(int lockIt, int isLockForDelete);
    status_t lockBody(int isLockForDelete);
#if !AE_EARLIER_BUILD
    virtual status_t refreshInternal(int lockIt, int isLockForDelete);
    virtual status_t lockInternal(int isLockForDelete);
#endif
    // The work of refreshRef, without the wrapping frame.
    status_t refreshRefInternal(int isLockForDelete);

    // ---- Save As and the statuses of attached forms ----
    // The copy's work inside the Save As markpoint: the copy, its forms, its
    // new anchor and based-on relation, and its private file copies.
    Dataset* copyInto(const char* newName, const char* sourceIdName);
    // Gives the dataset a private copy of each collected file, referenced at
    // every index that names that file. Under the bypass privilege; all or
    // nothing. NOT_OK with 9166 (idName) when no file object can be made,
    // or the platform's code.
    status_t replaceReadOnlyRefs(SortedCollection* refs);
    status_t replaceEachReadOnlyRef(SortedCollection* refs);
    // A saved, unlocked copy of the file (*own is set once it exists).
    status_t privateFileCopy(tag_t shared, tag_t* own);
    // The objects of the named references whose class is exactly "Form", in
    // reference order. NOT_OK with the code stored as initial error.
    status_t getAssociatedForm(TagList& forms);
};
