// The name, the description and the information descriptor of a dataset.
// Users see a chain of versions as one object, so a rename or a new
// description is written into every version of the chain, each version
// locked and saved in place, all inside one markpoint: either every version
// carries the new value or nothing changed. The descriptor the platform shows
// gets the dataset's four rows (tool, type, format, site classification) and
// one row per named reference.
#include "ae/dataset.h"

#include "ae/datasettype.h"
#include "ae/revisionanchor.h"
#include "ae/tool.h"
#include "frame/markpoint_guard.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/pom_codes.h"
#include "platform/tag.h"
#include "platform/text_server.h"
#include "platform/volumes.h"
#include "platform/workspace_info.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

const int kNotModifiable = 9144;
const int kRenameFailed = 9158;
const int kDescriptionFailed = 9159;

// The dataset's rows: entries 17 to 20, then the named references.
const int kToolEntry = WSO_own_rows;
const int kTypeEntry = WSO_own_rows + 1;
const int kFormatEntry = WSO_own_rows + 2;
const int kSiteClassEntry = WSO_own_rows + 3;
const int kFirstReferenceEntry = WSO_own_rows + 4;
// A dataset value takes a slot of 32 characters and the terminator.
const size_t kSlot = 33;
const int kDatasetWidth = 32;
const int kReferenceWidth = 256;

std::string text(const char* s) { return s ? s : ""; }

Dataset* loadDataset(tag_t t) {
    Dataset* d = nullptr;
    return Tag(t).object("Dataset", &d) == status_t::OK ? d : nullptr;
}

// The text of a text-server key, or `fallback` when the server has none.
std::string serverText(const char* key, const char* fallback) {
    char* t = IXAR_text(key);
    std::string out = t ? t : fallback;
    MEM_free(t);
    return out;
}

void setRow(WSO_entry_s& e, const std::string& label, int width, char* value, int firstFlag) {
    std::strncpy(e.label, label.c_str(), WSO_label_size - 1);
    e.label[WSO_label_size - 1] = '\0';
    e.width = width;
    e.value = value;
    e.marker = 0;
    e.first_flag = firstFlag;
    e.second_flag = 0;
}

// Copies a dataset value into its slot, cut to 32 characters.
char* fillSlot(char* slot, const std::string& value) {
    std::strncpy(slot, value.c_str(), kSlot - 1);
    slot[kSlot - 1] = '\0';
    return slot;
}

// The chain-wide write of one value (the rename, the description change):
// every step's failure stores `code` with the dataset's current name.
class ChainWrite {
public:
    ChainWrite(Dataset* dataset, int code) : dataset_(dataset), code_(code) {}

    void fail(int severity) const { ERROR_store(severity, code_, text(dataset_->name()).c_str()); }

    // Locks the dataset (and so its anchor) unless the caller holds it.
    bool lockDataset() {
        if (dataset_->isLocked()) return true;
        if (dataset_->refresh(1, 0) != status_t::OK) {
            fail(1);
            return false;
        }
        lockedHere_ = true;
        return true;
    }

    // Writes the value into every version of the chain with `assign`, each
    // version locked (unless already held) and saved in place. Every lock of
    // a version taken while walking (here, or by an in-place save for its
    // copy into the counterpart version) is given back; the locks held on
    // entry stay. The list is read as the locked anchor holds it.
    template <class Assign>
    bool walk(RevisionAnchor* anchor, Assign assign) const {
        const int n = anchor->unsafeSize();
        std::vector<Dataset*> versions;
        std::vector<bool> heldOnEntry;
        for (int i = 0; i < n; ++i) {
            Dataset* version = loadDataset(anchor->at(i));
            if (!version) return false;  // the platform's code stays on the store
            versions.push_back(version);
            heldOnEntry.push_back(version->isLocked());
        }
        auto release = [&](size_t i) {
            Dataset* v = versions[i];
            if (heldOnEntry[i] || v == dataset_ || !v->isLocked() || v->refreshMe(0, 0) == status_t::OK) return true;
            fail(1);
            return false;
        };
        for (size_t i = 0; i < versions.size(); ++i) {
            Dataset* version = versions[i];
            if (!version->isLocked() && version->refreshMe(1, 0) != status_t::OK) {
                fail(1);
                return false;
            }
            if (!assign(version) || version->saveMe(true) != status_t::OK) {
                fail(3);
                return false;
            }
            if (!release(i)) return false;
        }
        for (size_t i = 0; i < versions.size(); ++i)
            if (!release(i)) return false;
        return true;
    }

    // Gives back the dataset's lock when it was taken here.
    bool releaseDataset() const {
        if (!lockedHere_ || dataset_->refresh(0, 0) == status_t::OK) return true;
        fail(1);
        return false;
    }

private:
    Dataset* dataset_;
    int code_;
    bool lockedHere_ = false;
};

}  // namespace

const char* Dataset::name() const { return WorkspaceObject::name(); }

const char* Dataset::name(const char* newName) {
    // A dataset never saved is renamed in memory alone.
    if (isNew()) return objectName(newName) == status_t::OK ? newName : nullptr;

    RevisionAnchor* a = anchor();
    if (okToModify() != status_t::OK) {
        ERROR_store(1, kNotModifiable);
        ERROR_store(1, kRenameFailed, text(name()).c_str());
        return nullptr;
    }
    ae::MarkpointGuard unit;
    if (!unit.placed()) return nullptr;
    ChainWrite write(this, kRenameFailed);
    if (!write.lockDataset()) return nullptr;
    if (!a) {
        ERROR_lprintf("Error getting the version anchor pointer.  It is NULL");
        ERROR_store(3, kRenameFailed);
        return nullptr;
    }
    if (!write.walk(a, [&](Dataset* v) { return v->WorkspaceObject::name(newName) != nullptr; })) return nullptr;
    if (!write.releaseDataset()) return nullptr;
    return unit.release() ? newName : nullptr;
}

status_t Dataset::setDescription(const String& description) {
    ae::MarkpointGuard unit;
    if (!unit.placed()) return status_t::NOT_OK;
    RevisionAnchor* a = anchor();
    if (!a) {
        // A chain that exists but cannot be read now fails the change: the
        // description set on this version alone would split the chain.
        if (rev_chain_anchor.getValue() != NULLTAG && !ERROR_store_ask_had_error(POM_object_deleted))
            return status_t::NOT_OK;
        // Without a chain the description belongs to this object alone; it
        // is saved before the lock taken here is released, which would
        // otherwise re-read the object and drop the change.
        bool lockedHere = false;
        if (!isLocked()) {
            if (refreshMe(1, 0) != status_t::OK) return status_t::NOT_OK;
            lockedHere = true;
        }
        if (WorkspaceObject::setDescription(description) != status_t::OK) return status_t::NOT_OK;
        if (WorkspaceObject::save() != status_t::OK) return status_t::NOT_OK;
        if (lockedHere) refreshMe(0, 0);
        if (!unit.release()) return status_t::NOT_OK;
        ERROR_store_clear();
        return status_t::OK;
    }
    ChainWrite write(this, kDescriptionFailed);
    if (!write.lockDataset()) return status_t::NOT_OK;
    if (!write.walk(a, [&](Dataset* v) { return v->WorkspaceObject::setDescription(description) == status_t::OK; }))
        return status_t::NOT_OK;
    if (!write.releaseDataset()) return status_t::NOT_OK;
    return unit.release() ? status_t::OK : status_t::NOT_OK;
}

// ---- Information descriptor ----

status_t Dataset::getInfo(WSO_descriptor_s* desc) {
    // Brought up to date only when nobody works on the object: a refresh
    // would drop the edits, and the lock, of a caller who holds it.
    if (!isNew() && !isLocked() && !isModified()) {
        status_t s = refresh(0, 0);
        if (s != status_t::OK) return s;
    }
    return WorkspaceObject::getInfo(desc, kFirstReferenceEntry + size());
}

status_t Dataset::addInfo(WSO_descriptor_s* desc) {
    if (!desc || !desc->entries || desc->count < kFirstReferenceEntry) return WorkspaceObject::addInfo(desc);

    // The reference rows, settled before anything is written: a reference
    // that gets no row (secure volumes, a target that does not load, a
    // hidden reference) lowers the count, so the rows in use end exactly at
    // the count.
    struct Row {
        std::string label, value;
    };
    std::vector<Row> rows;
    const bool secure = IxarVolume::secure() != 0;
    const int n = size();
    const int room = desc->count - kFirstReferenceEntry;
    for (int i = 0; i < n; ++i) {
        AENamedReference* ref = reference(i);
        POMObject* target = nullptr;
        bool shown = ref && !secure && static_cast<int>(rows.size()) < room &&
                     Tag(ref->referencedObject).object(&target) == status_t::OK && target;
        if (shown) {
            const char* nm = target->name();
            rows.push_back({text(ref->referenceName), nm && *nm ? nm : text(target->className())});
        }
        delete ref;
    }
    desc->count = kFirstReferenceEntry + static_cast<int>(rows.size());

    size_t blockSize = 4 * kSlot;
    for (const Row& r : rows) blockSize += r.value.size() + 1;
    char* block = static_cast<char*>(SM_alloc(blockSize));
    if (!block) {
        desc->count = 0;
        desc->entries = nullptr;
        return status_t::NOT_OK;
    }
    std::memset(block, 0, blockSize);
    WSO_entry_s* e = desc->entries;

    std::string toolName;
    Tool* tool = tool_used.getValue() != NULLTAG ? toolObject() : nullptr;
    if (tool)
        toolName = text(tool->objectName().getValue());
    else
        toolName = serverText("k_dataset_tool", "This Dataset has no Tool");
    setRow(e[kToolEntry], serverText("k_toolLabel", "k_toolLabel"), kDatasetWidth, fillSlot(block, toolName), 1);

    std::string typeName;
    DatasetType* type = dataset_type.getValue() != NULLTAG ? datasetTypeObject() : nullptr;
    if (type && type->name())
        typeName = type->name();
    else
        typeName = serverText("k_dataset_type", "This Dataset has no DatasetType");
    setRow(e[kTypeEntry], serverText("k_typeLabel", "k_typeLabel"), kDatasetWidth, fillSlot(block + kSlot, typeName),
           1);
    setRow(e[kFormatEntry], serverText("k_formatLabel", "k_formatLabel"), kDatasetWidth,
           fillSlot(block + 2 * kSlot, text(format_used.getValue())), 1);
    setRow(e[kSiteClassEntry], serverText("k_siteClassLabel", "k_siteClassLabel"), kDatasetWidth,
           fillSlot(block + 3 * kSlot, text(user_class.getValue())), 0);

    char* at = block + 4 * kSlot;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::memcpy(at, rows[i].value.c_str(), rows[i].value.size() + 1);
        setRow(e[kFirstReferenceEntry + static_cast<int>(i)], rows[i].label, kReferenceWidth, at, 1);
        at += rows[i].value.size() + 1;
    }
    return WorkspaceObject::addInfo(desc);
}

status_t Dataset::setInfo(WSO_descriptor_s* desc) {
    if (desc && desc->entries) {
        for (int i = kToolEntry; i <= kSiteClassEntry && i < desc->count; ++i) {
            const WSO_entry_s& e = desc->entries[i];
            if (!e.first_flag || !e.second_flag) continue;
            // Tool, type and format are not written back from the descriptor.
            if (i == kSiteClassEntry && user_class.assign(e.value) != status_t::OK) return status_t::NOT_OK;
        }
    }
    return WorkspaceObject::setInfo(desc);
}

status_t Dataset::freeInfo(WSO_descriptor_s* desc) {
    if (desc && desc->entries && desc->count > kToolEntry) SM_free(desc->entries[kToolEntry].value);
    return WorkspaceObject::freeInfo(desc);
}
