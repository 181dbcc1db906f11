// The object export and import engine: moves persistent objects, with the
// files of their named references, from one site (database) to another
// through a transfer directory.
//
// An export starts from root objects and the target sites. Each object
// taken into the transfer is loaded, its related objects (askRelatedObjects)
// are taken in after it, and its virtual exportThis runs; the base
// POMObject::exportThis asks for the object's own row and takes in the
// objects that its reference attributes of flag BIER_EXPORTED_ATTRIBUTE
// (0x1000) name. Objects excluded (excludeObjects) are not taken in. When
// every object has run, the rows are written as the objects stand then, with
// the files of the file objects, and a manifest; the transfer is written
// under a temporary name, synced, and renamed into place, so it is whole or
// absent. The layout is in docs/platform.md.
//
// An import checks the whole transfer first (names, sizes and SHA-256 of
// the files, the manifest's target sites, every class, attribute and
// reference of the rows) and writes nothing when a check fails. Then, in one
// markpoint, it makes or finds each object by its uid (an object keeps its
// uid across sites), runs each object's virtual import in transfer order
// (the base POMObject::import puts the transferred row into the cached
// object), and saves every object it touched. Any failure rolls the
// markpoint back: the receiving database and its volumes are as before.
//
// The engine is the `Bier` the hooks receive; callers use the flat calls
// BIER_export and BIER_import. Injectable by name: "BIER_export",
// "BIER_import", "Bier::write", "Bier::fsync", "Bier::rename",
// "Bier::copyFile", "Bier::addNamedReferenceFile", "Bier::askOptional",
// "Bier::excludeObjects", "Bier::askTargetSites", "Bier::isRemoteCheckout",
// "Bier::addToModifiedSinceLastExportList", "POMFile::add",
// "POMTag::exportThis", "POMTag::import", "POMTagList::exportThis",
// "POMObject::updateArchivedAttr", "POMObject::updateArchiveInfo",
// "POMObject::deleteArchived".
#pragma once

#include "platform/collections.h"
#include "platform/dates.h"
#include "platform/foundation.h"
#include "platform/tag.h"
#include "platform/types.h"

#include <map>
#include <set>
#include <string>
#include <vector>

// The attribute-definition flag whose references travel with their object,
// and the mode of the tag and tag-list exports and imports that takes the
// named objects in as if their attribute carried that flag.
#define BIER_EXPORTED_ATTRIBUTE 0x1000

// Options of a transfer (a bit set). The export's options are written into
// the manifest; an import works with them and the import call's own.
enum {
    // Named references: the referenced objects of a dataset travel as
    // named-reference files. Of these, skip-copy makes no private copies of
    // shared files, and report adds failures to the transfer's report.
    BIER_OPT_NAMED_REFS = 0x0001,
    BIER_OPT_NAMED_REFS_SKIP_COPY = 0x0002,
    BIER_OPT_NAMED_REFS_REPORT = 0x0004,
    // A chain travels with every version (otherwise version 0 and the latest).
    BIER_OPT_ALL_VERSIONS = 0x0010,
    // Ownership moves to the (single) target site.
    BIER_OPT_TRANSFER_OWNERSHIP = 0x0020,
    // The import leaves the owner and group an existing object has here.
    BIER_OPT_KEEP_OWNERS = 0x0040,
    // A remote check-out (ownership moves to the target) and the check-in
    // that sends it home (ownership moves back).
    BIER_OPT_REMOTE_CHECKOUT = 0x0080,
    BIER_OPT_REMOTE_CHECKIN = 0x0100,
    // The import recovers a site from its own transfer (an import option).
    BIER_OPT_RECOVER = 0x0200,
    // The objects that datasets reference are exported.
    BIER_OPT_DATASET_REFS = 0x0400,
    // An archive: after the export each root's updateArchived runs.
    BIER_OPT_ARCHIVE = 0x0800
};

// Codes of the engine.
#define BIER_invalid_transfer 515600   // no transfer there, a link, or no readable manifest (texts: path, reason)
#define BIER_bad_file_name 515601      // a manifest file name that is not a plain name (text: the name)
#define BIER_file_missing 515602       // a file the manifest names is absent (text: the name)
#define BIER_file_not_regular 515603   // a link, FIFO, directory ... in place of a file (text: the name)
#define BIER_file_size 515604          // a file shorter or longer than the manifest says (texts: name, size)
#define BIER_file_hash 515605          // a file whose SHA-256 is not the manifest's (text: the name)
#define BIER_wrong_site 515606         // the manifest does not name this site as a target (text: site id)
#define BIER_bad_object_file 515607    // the object file is no SQLite file of the transfer's layout (text: reason)
#define BIER_unknown_class 515608      // a row of a class this site lacks (text: class)
#define BIER_unknown_attribute 515609  // a row's attribute that its class lacks here (texts: class, attribute)
#define BIER_unknown_reference 515610  // a uid neither in the transfer nor at this site (text: uid)
#define BIER_transfer_exists 515611    // the export's directory exists already (text: path)
#define BIER_invalid_argument 515612   // a null or empty argument, no root or no target site

class POMObject;
class Bier;

// The transfer's data file: the objects whose rows it carries.
class PLATFORM_API POMFile {
public:
    explicit POMFile(Bier* owner) : owner_(owner) {}
    // Takes the object into the transfer with its row (again when it is in
    // already: the row is written as the object stands at the end). OK;
    // NOT_OK with the code stored (POM_null_tag, injected).
    status_t add(tag_t object);

private:
    Bier* owner_;
};

class PLATFORM_API Bier {
public:
    // An export to the target sites (POM_imc tags), or an import.
    Bier(unsigned options, const std::vector<tag_t>& targetSites);
    ~Bier();
    Bier(const Bier&) = delete;
    Bier& operator=(const Bier&) = delete;

    bool exporting() const { return exporting_; }
    bool option(unsigned flag) const { return (options_ & flag) != 0; }
    unsigned options() const { return options_; }

    // --- questions of the hooks ---
    // The dataset references are exported (BIER_OPT_DATASET_REFS).
    bool askExpDatasetRefs() const { return option(BIER_OPT_DATASET_REFS); }
    // Ownership moves with the transfer: transfer of ownership, remote
    // check-out or remote check-in.
    bool transferring() const;
    bool isExportForRemoteCheckin() const { return exporting_ && option(BIER_OPT_REMOTE_CHECKIN); }
    // *answer: the object is here by a remote check-out: made at another site
    // (its uid's site) and owned by this one now. NOT_OK with the code stored.
    status_t isRemoteCheckout(tag_t object, bool* answer) const;
    // The run is the local site's own (0); an import of another site's
    // transfer answers 1 as well, since this process runs it. Always 0 here:
    // every run of the stand-in is local.
    int bierProcess() const { return 0; }
    // The import is a recovery (BIER_OPT_RECOVER).
    bool askRecover() const { return option(BIER_OPT_RECOVER); }
    // The target sites. OK; NOT_OK when injected.
    status_t askTargetSites(TagList& sites) const;
    // The object is in the transfer (taken in so far on export; carried by it on import).
    bool contains(tag_t object) const;

    // --- export side ---
    // Takes a file object (any object) into the transfer as a named-reference
    // file; on import it is recorded only. OK; NOT_OK with the code stored.
    status_t addNamedReferenceFile(tag_t file);
    // Marks a named-reference file optional (written so in the manifest). OK.
    status_t addOptionalFile(tag_t file);
    // *optional: the object was marked optional. OK; NOT_OK when injected.
    status_t askOptional(tag_t object, bool* optional) const;
    // Keeps the objects of the collection (elements answering objectTag())
    // out of the transfer unless they were taken in already. OK.
    status_t excludeObjects(const Collection& objects);
    // Included replica references: objects of other sites that travel with
    // the transfer. Push answers the position to pop back to.
    int pushIncludedReplicaTagReferences(const Collection& objects);
    void popIncludedReplicaTagReferences(int position);
    bool isIncludedReplicaTagReference(tag_t object) const;
    POMFile* dataFile() { return &dataFile_; }
    // The report: one entry per call (tag, code, optional flag, text or "").
    struct ReportEntry {
        tag_t object;
        int code;
        bool optional;
        std::string text;
    };
    void addToReport(tag_t object, int code, bool optional, const char* text);
    const std::vector<ReportEntry>& report() const { return report_; }
    // The objects found modified since their last export. OK.
    status_t addToModifiedSinceLastExportList(tag_t object);
    const TagList& modifiedSinceLastExportList() const { return modified_; }
    // The archive's information text and date (set by the archive's caller).
    const char* archiveInfo() const { return archiveInfo_.c_str(); }
    date_s archiveDate() const { return archiveDate_; }
    void setArchive(const char* info, date_s date);

    // --- engine internals used by the hooks of the root classes ---
    // Takes an object into the transfer (export) or imports it now when the
    // transfer carries it and it was not imported yet (import). OK; NOT_OK
    // with the failure of its hook.
    status_t include(tag_t object);
    status_t wantRow(tag_t object);
    status_t applyRow(tag_t object);

    // The file was marked optional (no fault point: the engine's own question).
    bool isOptional(tag_t file) const { return optional_.count(file) > 0; }
    // Turns a new engine into an import (BIER_import does).
    void setImporting() { exporting_ = false; }

    struct Impl;
    Impl* impl() { return impl_; }

private:
    friend class POMFile;
    bool exporting_ = true;
    unsigned options_ = 0;
    std::vector<tag_t> targets_;
    std::set<tag_t> optional_;
    std::vector<tag_t> replicaRefs_;
    std::vector<ReportEntry> report_;
    TagList modified_;
    std::string archiveInfo_;
    date_s archiveDate_{};
    POMFile dataFile_;
    Impl* impl_;
};

extern "C" {

// Exports the n root objects to the target sites into the new directory
// `dir` (it must not exist; its parent must). The transfer is whole or
// absent. Export records (one per object and target site) are written, and
// when ownership moves the objects are moved to the target site here. 0, or
// the code (stored): BIER_invalid_argument, BIER_transfer_exists, a hook's
// code, IMF_io_error, POM_database_error; nothing is left then.
PLATFORM_API int BIER_export(int n, const tag_t* roots, int nSites, const tag_t* sites, unsigned options,
                             const char* dir);
// Exports with a report (entries of Bier::addToReport) and an archive text
// and date (for BIER_OPT_ARCHIVE); `report` may be null.
PLATFORM_API int BIER_export_with(int n, const tag_t* roots, int nSites, const tag_t* sites, unsigned options,
                                  const char* dir, const char* archiveInfo, date_s archiveDate, int* reportCount);
// Imports the transfer in `dir`: *count and *objects (an SM array, null when
// none) receive the objects it made or updated, in transfer order. 0, or the
// code (stored), with nothing of the transfer left: one of BIER_* above for
// a transfer that fails its checks, or the code of the failed step.
PLATFORM_API int BIER_import(const char* dir, unsigned options, int* count, tag_t** objects);
// Makes objects of class `cls` (and its subclasses) that a transfer names
// without carrying them be found at the receiving site by the value of their
// string attribute `attr` when their uid is not there (definitions that
// every site has, like types). The platform sets users and groups (by name),
// roles, sites (by site id) and types (by type name). 0.
PLATFORM_API int BIER_set_match_key(const char* cls, const char* attr);

}  // extern "C"
