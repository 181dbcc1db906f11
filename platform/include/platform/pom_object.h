// The persistent class roots and the object cache's registry.
//
// POMObject is the root of every persistent class; POMAppObject
// ("POM_application_object") adds owners, frozen and archive states;
// WorkspaceObject adds the name, description, type and dates that users see.
// The object cache holds one C++ object per tag. Objects are made by the
// factories registered with CXPOM::registerConstructor (or, for the
// platform's own classes, by the platform) and are owned by the cache:
// callers reach them through tags and never delete an object the cache
// handed out. Loading or refreshing through the cache (Tag::object,
// POM_load_class_extent, POM_refresh_instances) runs the virtual load and
// refresh, so a derived class sees its hooks.
//
// States: new (created, never saved: counts as locked by its creator),
// modified (assigned since the last save or refresh), locked (this process
// holds a modify lock: a kernel lock on the lock file beside the database,
// which other processes honour and which ends with the process), frozen and archived (persistent flags).
#pragma once

#include "platform/foundation.h"
#include "platform/pom_attributes.h"
#include "platform/pom_schema.h"
#include "platform/tag.h"
#include "platform/types.h"

#include <string>

namespace pom_internal { struct Entry; struct Access; }
class CandidateKey;
class Bier;
class Collection;
class Date;
class IxarRelation;
class IxarType;
class POMImc;
struct WSO_descriptor_s;

class PLATFORM_API POMObject : public EIMObject {
public:
    POMObject();
    // Detaches the object from the cache. A new object deleted by its caller
    // (a failed creation) leaves the cache with it.
    ~POMObject() override;

    const char* className() const override;
    int areYouA(const int* classIdentifier) const override;
    // True for "POMObject" and for the name of every persistent class on the
    // path from the object's class to the root (exact case).
    int areYouA(const char* classNameText) const override;
    const int* classId() const override;
    // Equal only to a persistent object of the same tag (never by name).
    int equiv(const EIMObject* other) const override;
    tag_t objectTag() const override { return tag(); }
    static const int* pomObjectClassId();

    // The exact name of the object's persistent class: of the cached object's
    // class once created or loaded, else of pomDefinition(), else className().
    virtual const char* realPomClassName() const;
    // The class definition used by create(); a derived class answers its own
    // restored definition. The base answers the object's class once known.
    virtual POMClass* pomDefinition() const;
    virtual void pomDefinition(POMClass* def);
    // Binds the holders of a derived class; the base binds none. OK.
    virtual status_t bindPomDefinition();

    // Makes this object a new, unsaved instance of pomDefinition() (else of
    // the class named realPomClassName()) with a fresh tag, in the cache.
    // Logical attributes take their initial values. NOT_OK with the code
    // stored: POM_unknown_class, POM_no_database, or when already created.
    virtual status_t create();
    // Brings the object's attributes in from the database when they are not
    // cached yet; lockIt non-zero also takes a modify lock. A new object: OK.
    virtual status_t load(int lockIt);
    // Re-reads the object from the database, dropping unsaved changes, and
    // sets its lock: (1,0) modify lock, (1,1) modify and delete lock, (0,x)
    // releases the lock. Refused (POM_locked_by_other) when another process
    // holds a lock and a lock is asked; POM_object_deleted when the row is
    // gone. A never-saved object: nothing changes, OK.
    virtual status_t refresh(int lockIt, int isLockForDelete);
    // Writes the object through at once (its own transaction outside a
    // markpoint): class rows, list rows and POM_BACKPOINTER rows. Clears new
    // and modified; a lock stays. Refused (POM_locked_by_other) when another
    // process holds a lock on it; POM_object_deleted when its row is gone.
    virtual status_t save();
    // Deletes the object (see Tag::destroy for the refusals). Works on a
    // never-saved object. The tag then loads with 515177.
    virtual status_t destroy();
    // Drops the C++ object and the cached image; a modified or locked object
    // stays cached (OK, recorded). The object is deleted by the cache: the
    // caller must not use it afterwards unless it stayed cached
    // (Tag::isLoaded tells).
    virtual status_t unload();
    // isLockForDelete 0: a modify lock; 1: a modify and a delete lock. On a new
    // object OK without reading the database. POM_locked_by_other when another
    // process holds it.
    virtual status_t lock(int isLockForDelete);
    virtual status_t unlock();
    virtual status_t lockForDelete();
    // A new unsaved object of the same class with the same attribute values
    // (lists shallow); NULLTAG with the code stored on failure.
    virtual tag_t copy();

    tag_t tag() const;
    // Never saved (false before create()).
    virtual bool isNew() const;
    bool isModified() const;
    status_t isModified(bool& answer) const;
    // This process holds a modify lock (new objects count as locked).
    bool isLocked() const;
    // The object's owning site is the local site: its location() is
    // POMImc::local() (platform/sites.h).
    bool isLocal() const;
    // The same for a tag: NOT_OK with the code stored for a null or unknown tag.
    static status_t isLocal(tag_t tag, bool* answer);
    // The site that owns the object: the site its "owning_site" names, or the
    // local site when that is unset. Null when the site cannot be loaded (the
    // code is stored) or no database is open.
    POMImc* location() const;
    // Re-reads the owning site from the database into the cache (another
    // process may have moved the object). A new object: OK, nothing read.
    status_t refreshLocation();

    // Hooks of the object export and import engine. The platform defaults
    // carry nothing of their own: OK, recorded on the "export" call log.
    virtual status_t exportThis(Bier* transfer);
    virtual status_t import(Bier* transfer);
    // Archiving through the engine; the default: OK, recorded.
    virtual status_t updateArchived(Bier* transfer);
    // The objects that travel with this one; the default clears the list. OK.
    virtual status_t askRelatedObjects(TagList& related);
    // Archiving through the engine (platform/bier.h). updateArchivedAttr marks
    // the object archived (written at once; isArchived answers true) and adds
    // a CollectibleTag of it to `archived` (which owns it when managed);
    // updateArchiveInfo keeps the archive's text and date with the object (an
    // "IxarArchiveRecord", written at once), askArchiveInfo reads them back
    // ("" and the null date when none); deleteArchived is handed the objects
    // archived with this one: the stand-in keeps them (nothing is deleted)
    // and records the call on the "export" call log. OK, or NOT_OK with the
    // code stored.
    status_t updateArchivedAttr(Bier* transfer, Collection* archived);
    status_t updateArchiveInfo(const char* info, date_s date);
    status_t askArchiveInfo(std::string& info, date_s& date) const;
    status_t deleteArchived(Collection* archived);
    virtual bool isFrozen() const;
    // Stores a code of the persistence layer on the error store (severity 3).
    void pomStoreError(int code) const;
    // The date of the last save (the null date for a new object). OK.
    status_t askDateLastModified(date_s& out) const;

    // Number of objects that refer to this one: the saved ones (rows in
    // POM_BACKPOINTER) and this process's new or modified cached objects whose
    // unsaved values refer to it, each object once; the same referencers that
    // make Tag::destroy refuse. NOT_OK (515408 stored) when the read fails.
    status_t noOfReferencers(int* n) const;
    // The objects that refer to the object of `tag`: exactly the referencers
    // noOfReferencers counts (saved back pointers and this process's new or
    // changed cached objects, each once, the object itself left out), in
    // ascending tag order into `out` (cleared first). NOT_OK with the code
    // stored (POM_null_tag, POM_invalid_tag, POM_object_deleted, 515408).
    static status_t pomWhereReferenced(tag_t tag, TagList& out);
    // noOfReferencers of the object of `tag` less the export records
    // ("IxarExportRecord", platform/records.h) among its referencers. An
    // export record still makes Tag::destroy refuse. NOT_OK as above.
    static status_t noOfReferencersIgnoringIXRs(tag_t tag, int* n);
    // The where-referenced report: one entry per referencer (severity 1,
    // POM_where_referenced, texts: the referencer's uid text, its class and
    // its object name or ""), at most 20; beyond them one more entry with the
    // number of the others as its only text. OK, or NOT_OK with the code
    // stored when the referencers cannot be read.
    status_t whereReferencedToError() const;

    // Fills *def with the definition of class `cls` (case ignored). NOT_OK
    // with the code stored (POM_unknown_class, POM_no_database).
    static status_t restorePomDefinition(const char* cls, POMClass** def);
    // The saved instances of the class and of its subclasses (case ignored),
    // ascending uid order, into `out` (cleared first). Nothing is loaded.
    static status_t extent(const char* cls, TagList& out);

private:
    friend struct pom_internal::Access;
    POMObject(const POMObject&) = delete;
    POMObject& operator=(const POMObject&) = delete;
    pom_internal::Entry* e_;
    POMClass* declared_;
};

class PLATFORM_API POMAppObject : public POMObject {
public:
    POMAppObject();
    ~POMAppObject() override;
    const char* className() const override;
    int areYouA(const int* classIdentifier) const override;
    int areYouA(const char* classNameText) const override;
    const int* classId() const override;
    static const int* pomAppObjectClassId();
    static const char* pomClassName() { return "POM_application_object"; }

    // Settable answers (POM_set_ok_to_delete in tests); OK by default.
    virtual status_t okToDelete();
    virtual status_t okToCopy();
    // Freezes the object persistently (written at once); unfreeze undoes it.
    virtual status_t freeze();
    virtual status_t unfreeze();
    bool isArchived() const;
    status_t isArchived(bool* answer) const;
    // Changes the owners in the cache (the caller saves).
    virtual status_t changeOwner(tag_t owner, tag_t group);
    tag_t ownersTag() const;
    tag_t groupsTag() const;
    status_t askOwner(tag_t* owner) const;
    status_t askGroup(tag_t* group) const;

protected:
    POMTag owningUser;
    POMTag owningGroup;
};

class PLATFORM_API WorkspaceObject : public POMAppObject {
public:
    WorkspaceObject();
    ~WorkspaceObject() override;
    const char* className() const override;
    int areYouA(const int* classIdentifier) const override;
    int areYouA(const char* classNameText) const override;
    const int* classId() const override;
    static const int* workspaceObjectClassId();
    static const char* pomClassName() { return "WorkspaceObject"; }

    // Sets the name and the description (either may be null: left unset) and
    // stamps the creation date. Does not save.
    virtual status_t initialize(const char* name, const char* description);
    // The object name (null when unset).
    virtual const char* name() const;
    // Sets the object name; null with the code stored when refused.
    virtual const char* name(const char* newName);
    POMString& objectName() { return objectName_; }
    status_t objectName(const char* newName) { return objectName_.assign(newName); }
    status_t askName(String& out) const { return objectName_.getValue(out); }
    virtual status_t setDescription(const String& text);
    const char* description() const { return objectDesc_.getValue(); }
    virtual POMString& objectType() { return objectType_; }
    virtual status_t setApplication(const char* application);
    const char* application() const { return objectApplication_.getValue(); }
    // The application into the caller's buffer (at least 33 bytes: the
    // attribute holds at most 32); the buffer, or null when it is unset or
    // empty (the buffer then holds "").
    virtual char* application(char* buffer);
    virtual int revision() const;
    virtual status_t revision(int value);
    // Sets the revision limit when value > 0 and answers it; a value below 1
    // leaves the limit and answers 0.
    virtual int revisionLimit(int value);
    virtual int revisionLimit() const;

    // Stamps the last-modified date before writing through.
    status_t save() override;
    // Deletes the object with what only belongs to it, in one markpoint: the
    // relations whose primary it is and its project-object relations
    // (platform/projects.h, which records the projects touched); then the
    // object as POMObject::destroy does (its other referencers refuse it:
    // 515109, 515110). NOT_OK with the code stored; nothing is deleted then.
    status_t destroy() override;

    // The object's candidate key, on its object name. Owned by the object
    // (made at the first call, deleted with the object); null when it cannot
    // be allocated.
    virtual CandidateKey* getCandidateKey();

    // --- Access and reservation (platform/reservation.h holds the model) ---
    // OK when the logged-in user may change the object: not reserved by
    // another user, and owner, group write access or the bypass privilege.
    // NOT_OK with RES_reserved_by_other or AM_no_write_access stored.
    virtual status_t okToModify() const;
    // OK unless the object is reserved by another user (RES_reserved_by_other).
    virtual status_t okToModifyRES() const;
    // OK unless the object is reserved at all (RES_reserved_by_other, or
    // RES_reserved when this user holds the reservation).
    virtual status_t okToDeleteRES() const;
    // The object is reserved (by any user).
    virtual bool isReserved() const;
    // Removes the reservation audit file of the object; the default has none: OK.
    virtual status_t removeRESAuditFile(tag_t file);

    // --- Texts that name the object ---
    // The identification text: the object name, or the uid text when the
    // object has no name. Owned by the object, valid until the next call.
    virtual const char* idString() const;
    // What the platform shows for the object; the default is idName().
    virtual const char* objectString();
    // The name with version information; the default is the object name ("" when unset).
    virtual const char* idName();
    // The object type: its type object's tag (NULLTAG when no type of that
    // name exists) and its name ("" when unset, owned by the object).
    virtual tag_t askType() const;
    virtual const char* type() const;

    // Stamps the last-modified date of the folders that hold the object and
    // saves those this process may change (holding or taking their lock).
    // Recorded on the "wso" call log with the state of modify events. OK, or
    // NOT_OK with the code of the failed save.
    virtual status_t updateLastModDateOnParent();

    // --- Information descriptor ---
    // The information descriptor (platform/workspace_info.h) with `count`
    // entries (at least the workspace object's own 17): entries zeroed, rows
    // 0 to 3 the object name, description, type and application (labels
    // "object_name", "object_desc", "object_type", "object_application",
    // width 32, or 240 for the description; flags 1 and 0; their texts in one
    // SM block that entry 0's value points at), rows 4 to 16 empty; then
    // the object's addInfo. NOT_OK (descriptor emptied, code stored) when
    // the entries cannot be allocated or addInfo fails. Injectable as
    // "WorkspaceObject::getInfo".
    virtual status_t getInfo(WSO_descriptor_s* descriptor, int count);
    // The descriptor the platform shows: getInfo with the workspace object's 17 rows.
    virtual status_t getInfo(WSO_descriptor_s* descriptor) { return getInfo(descriptor, 17); }
    // Releases what getInfo allocated (entry 0's value block and the
    // entries) and empties the descriptor. OK.
    virtual status_t freeInfo(WSO_descriptor_s* descriptor);
    // Writes back rows 0, 1 and 3 (name, description, application) when both
    // their flags are set, in the cache (the caller saves). OK, or NOT_OK
    // with the holder's code.
    virtual status_t setInfo(WSO_descriptor_s* descriptor);

    // --- Release statuses (persistent list "release_status_list") ---
    // A released object holds at least one status.
    virtual status_t isReleased(bool* released) const;
    // Appends the status object (a "ReleaseStatus") unless held already; the
    // flag is recorded. In the cache (the caller saves). NOT_OK with the code.
    virtual status_t addStatus(tag_t status, bool flag);
    // Removes every held status of that name; none held is OK.
    virtual status_t removeStatus(const char* statusName, bool flag);
    virtual status_t removeAllStatus();
    // Renames the held statuses named oldName (the status objects are saved):
    // *renamed tells whether any was, *count and *statuses (an SM array, null
    // when none) list them, date receives the date of the rename.
    virtual status_t renameStatus(const char* oldName, const char* newName, bool* renamed, int* count,
                                  tag_t** statuses, Date& date);
    virtual status_t renameStatus(const char* oldName, const char* newName, bool flag, bool* renamed, int* count,
                                  tag_t** statuses, Date& date);

    // --- Based-on relations ("IXAR_based_on", primary: the derived object) ---
    // The secondary of this object's based-on relation (NULLTAG when none). OK.
    virtual status_t askBasedOn(Tag& basedOn) const;
    // The primaries of the based-on relations whose secondary is this object. OK.
    virtual status_t listDerivedWsos(TagList& derived) const;

    // --- Projects (platform/projects.h): the projects the object belongs to
    // and its project-object relations, ascending tag order. OK; NOT_OK with
    // the code stored. ---
    virtual status_t askProjectList(TagList& projects, bool flag) const;
    virtual status_t askProjectObjectRelationList(TagList& relations) const;

    // A new unsaved copy (as POMObject::copy) named newName; null with the
    // code stored on failure. The cache owns the copy.
    using POMObject::copy;
    virtual WorkspaceObject* copy(const char* newName);

    // Export engine: the objects changed since their last export; the
    // default adds nothing. OK.
    virtual status_t modifiedSinceLastExport(Bier* transfer, TagList& modified);

protected:
    // Called by getInfo once the workspace object's rows are filled; a
    // subclass adds its rows and passes the descriptor on. The workspace
    // object's own: records "addInfo <tag> <count>" on the "wso" call log,
    // OK; NOT_OK (count set to 0) when injected as "WorkspaceObject::addInfo".
    virtual status_t addInfo(WSO_descriptor_s* descriptor);
    // Relates a derived object to this one (a based-on relation with the
    // derived object as primary); unsaved. OK or NOT_OK with the code.
    virtual status_t createBasedOnReln(const Tag& derived);
    // Destroys the based-on relations of this object in both directions.
    virtual status_t removeBasedOnReln();
    // Makes `relation` a new, unsaved "IXAR_based_on" relation from primary
    // to secondary in the session. NOT_OK with the code stored
    // (REL_no_relation_type when the relation type is missing).
    status_t createBasedOnReln(const Tag& primary, const Tag& secondary, IxarRelation& relation);

    // The buffer behind a derived class's idName: null until the derived
    // class allocates it with SM_alloc; freed (SM_free) with the object.
    char* idNameBuffer = nullptr;

    POMString objectName_;
    POMString objectDesc_;
    POMString objectType_;
    POMString objectApplication_;
    POMDate creationDate_;
    POMDate lastModDate_;
    POMInteger revisionNumber_;
    POMInteger revisionLimit_;
    POMTagList releaseStatusList_;

private:
    CandidateKey* candidateKey_ = nullptr;
    mutable std::string idBuffer_, typeBuffer_;
};

// The object cache's registry of factories.
class PLATFORM_API CXPOM {
public:
    typedef POMObject* (*Factory)();
    // Registers the factory of a class (exact name). 0; 26006 (stored) when
    // the class already has one (the first stays). Injectable.
    static int registerConstructor(const char* cls, Factory factory);
    // Makes sure a created object is in the cache (create() already puts it
    // there). 0, or POM_not_created (stored) for an object never created.
    static int registerObject(POMObject* obj);
};
