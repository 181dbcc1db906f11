// The dataset toolkit: flat functions over Dataset, each in the toolkit call
// frame with the dataset family's journal condition (journalling on and
// journal module 7 enabled). Functions built from other toolkit functions
// call them as any caller would, so each inner call writes its own record
// inside the outer one.
#include "ae/dataset_itk.h"

#include "ae/dataset.h"
#include "ae/revisionanchor_itk.h"
#include "frame/toolkit_frame.h"
#include "platform/error_store.h"
#include "platform/ixar_file.h"
#include "platform/journal.h"
#include "platform/log_manager.h"
#include "platform/memory.h"
#include "platform/tag.h"
#include "platform/user_exits.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

// Gives C callers tag-based access to datasets, turning the outcome of each Dataset method into an
// integer code. A function opens a frame, names its inputs and outputs to it, then runs its body
// through the frame, which also supplies the Dataset where the body works on one. The body reports
// failure to the frame in one of three ways: a checked status, the last code on the error store,
// or a fixed code of this toolkit. The helpers before the exported functions hold the shapes that
// recur: a required tag, a required text, a text to set, a neighbouring version and a list of
// hits.
const char* const kDataset = "Dataset";
// Returned in place of whatever code a failed search stored; AE_ask_dataset_id_rev uses it too
// when the identifiers cannot be read.
const int kSearchFailed = 9040;
const int kNoName = 9163;
const int kNoSuchReference = 9037;
// Covers two cases: a required argument that is null, and a neighbouring version that was found
// but has no tag.
const int kNullArgument = 7007;
const int kNoArray = 26003;
const int kNoIdStrings = 9304;
// Room for 32 characters and the terminator, the same size Dataset::askIdRev writes into, so the
// two must change together.
const size_t kTextSize = 33;
const ae::JournalWhen kWhen = ae::JournalWhen::DatasetModule;

// A journal remark, written under the family's condition.
void remark(const char* text) {
    if (Nurvane::journalling() && Journal::journalModule(7)) JOURNAL_comment(text);
}

// An operation on a dataset that answers a status.
template <class Op>
int onDataset(ae::ToolkitCall& frame, tag_t dataset, Op op) {
    // Fits operations whose status_t tells the whole outcome. Bodies that read the error store or
    // return a fixed code call onObject themselves.
    return frame.onObject<Dataset>(dataset, kDataset, [&](Dataset* d) { frame.check(op(d)); });
}

// A required tag of the dataset: a null answer gives the last stored code.
template <class Get>
int askTag(const char* journalName, const char* label, tag_t dataset, tag_t* out, Get get) {
    ae::ToolkitCall frame(journalName, kWhen);
    frame.tagIn(dataset).tagOut(label, out);
    return frame.onObject<Dataset>(dataset, kDataset, [&](Dataset* d) {
        tag_t t = get(d);
        // Written before the null test, so a caller whose request fails receives the null tag and
        // not an old value. A null out still gets the code.
        if (out) *out = t;
        if (t == NULLTAG) frame.failFromStore();
    });
}

// A required text of the dataset copied into the caller's buffer.
template <class Get>
int askText(const char* journalName, const char* label, tag_t dataset, char* out, Get get) {
    ae::ToolkitCall frame(journalName, kWhen);
    frame.tagIn(dataset).stringOut(label, out);
    return frame.onObject<Dataset>(dataset, kDataset, [&](Dataset* d) {
        const char* value = get(d);
        // Only a null pointer is a failure; an empty text is a valid value and is copied out as
        // such.
        if (!value) {
            frame.failFromStore();
            return;
        }
        ae::copyOut(out, value);
    });
}

// A text attribute set from at most its first 32 characters; the result is
// whatever the error store holds afterwards.
template <class Holder>
int setText(const char* journalName, tag_t dataset, const char* text, Holder holder) {
    ae::ToolkitCall frame(journalName, kWhen);
    frame.tagIn(dataset).stringIn(text);
    return frame.onObject<Dataset>(dataset, kDataset, [&](Dataset* d) {
        // The zero fill supplies the terminator: strncpy writes at most 32 of the 33 bytes, so a
        // text of 40 characters keeps its first 32 and still ends properly. A null text sets the
        // attribute to the empty string.
        char copy[kTextSize] = {0};
        if (text) std::strncpy(copy, text, kTextSize - 1);
        // The status of the assignment is not looked at, so the store is emptied first; otherwise
        // a code from earlier work would be returned as this call's failure.
        ERROR_store_clear();
        holder(d).assign(copy);
        frame.fail(ERROR_store_ask_last_ifail());
    });
}

// A neighbouring version: a failed walk or no object gives the last stored
// code, a version without a tag 7007.
template <class Walk>
int askVersion(const char* journalName, const char* label, tag_t dataset, tag_t* out, Walk walk) {
    ae::ToolkitCall frame(journalName, kWhen);
    frame.tagIn(dataset).tagOut(label, out);
    return frame.onObject<Dataset>(dataset, kDataset, [&](Dataset* d) {
        Dataset* found = nullptr;
        // The pointer is tested as well as the status, because a walk may answer OK and still find
        // nothing, as the one for the latest version does when last() gives null.
        if (walk(d, &found) != status_t::OK || !found) {
            frame.failFromStore();
            return;
        }
        tag_t t = found->tag();
        if (out) *out = t;
        if (t == NULLTAG) frame.fail(kNullArgument);
    });
}

// The datasets a search found, handed out (or freed when the caller gave no
// place for them).
void handOut(int found, tag_t* tags, int* count, tag_t** datasets) {
    // The array ends up with exactly one owner: the caller when both places are given, otherwise
    // it is freed here. A caller may thus ask for the count alone.
    if (count && datasets) {
        *count = found;
        *datasets = tags;
    } else {
        if (count) *count = found;
        SM_free(tags);
    }
}

}  // namespace

extern "C" {

// ---- Creation and lookup ----

int AE_create_dataset(tag_t type, const char* name, const char* description, tag_t* dataset) {
    ae::ToolkitCall frame("AE_create_dataset", kWhen);
    frame.tagIn(type).stringIn(name).stringIn(description).tagOut("new_dataset", dataset);
    frame.call();
    IXAR_obsolete_message("V7.0", "V9.0", "AE_create_dataset", "AE_create_dataset_with_id");
    // Creates without an identifier or revision. The inner call fills the caller's tag, and its
    // code is passed on even when it is 0.
    frame.fail(AE_create_dataset_with_id(type, name, description, nullptr, nullptr, dataset));
    return frame.finish();
}

int AE_create_dataset_with_id(tag_t type, const char* name, const char* description, const char* id,
                              const char* rev, tag_t* dataset) {
    ae::ToolkitCall frame("AE_create_dataset", kWhen);
    frame.tagIn(type).stringIn(name).stringIn(description).stringIn(id).stringIn(rev).tagOut("new_dataset",
                                                                                              dataset);
    frame.call();
    frame.guarded([&]() {
        // A null name and an empty one are treated alike: both hand the choice of a name to the
        // user exit.
        std::string chosen = name ? name : "";
        if (chosen.empty()) {
            char* proposed = nullptr;
            logical modifiable = false;
            int answer = USER_new_dataset_name(NULLTAG, type, NULLTAG, nullptr, &proposed, &modifiable);
            // The proposal is copied before it is freed on the next line. An exit that answers
            // nonzero is refused with 9163 even if it also proposed a name.
            if (answer == 0 && proposed) chosen = proposed;
            SM_free(proposed);
            if (answer != 0 || chosen.empty()) {
                ERROR_store(3, kNoName);
                frame.fail(kNoName);
                return;
            }
        }
        Dataset* created = nullptr;
        if (frame.check(Dataset::createInstance(type, chosen.c_str(), description, id, rev, &created))) {
            // The caller's tag is written only after a successful creation. The returns above
            // leave just the lambda, so finish() still runs on each path.
            if (created && dataset) *dataset = created->tag();
        }
    });
    return frame.finish();
}

int AE_initialize_dataset(tag_t dataset, tag_t type, const char* name, const char* description) {
    ae::ToolkitCall frame("AE_initialize_dataset", kWhen);
    frame.tagIn(dataset).tagIn(type).stringIn(name).stringIn(description);
    IXAR_obsolete_message("V7.0", "V9.0", "AE_initialize_dataset", "AE_initialize_dataset_with_id");
    // The older form without identifiers; it shares Dataset::initialize with the _with_id function
    // and passes null for both.
    return onDataset(frame, dataset,
                     [&](Dataset* d) { return d->initialize(type, name, description, nullptr, nullptr); });
}

int AE_initialize_dataset_with_id(tag_t dataset, tag_t type, const char* name, const char* description,
                                  const char* id, const char* rev) {
    ae::ToolkitCall frame("AE_initialize_dataset_with_id", kWhen);
    frame.tagIn(dataset).tagIn(type).stringIn(name).stringIn(description).stringIn(id).stringIn(rev);
    return onDataset(frame, dataset, [&](Dataset* d) { return d->initialize(type, name, description, id, rev); });
}

int AE_find_dataset(const char* name, tag_t* dataset) {
    ae::ToolkitCall frame("AE_find_dataset", kWhen);
    frame.stringIn(name).tagOut("dataset", dataset);
    return frame.run([&]() {
        tag_t found = NULLTAG;
        if (Dataset::find(name, &found) != status_t::OK) {
            frame.fail(kSearchFailed);
            return;
        }
        // A search that succeeds hands over its tag as it is, so a null tag is not turned into an
        // error here.
        if (dataset) *dataset = found;
    });
}

int AE_find_all_datasets(const char* name, int* count, tag_t** datasets) {
    ae::ToolkitCall frame("AE_find_all_datasets", kWhen);
    frame.stringIn(name).intOut("number found:", count);
    // Only the count is named to the frame, so the array pointer is cleared by hand; after a
    // failed search the caller holds null and has nothing to free.
    if (datasets) *datasets = nullptr;
    return frame.run([&]() {
        int found = 0;
        tag_t* tags = nullptr;
        if (Dataset::find(name, &found, &tags) != status_t::OK) {
            SM_free(tags);
            frame.fail(kSearchFailed);
            return;
        }
        handOut(found, tags, count, datasets);
    });
}

int AE_find_dataset_by_id_rev(tag_t type, const char* id, const char* rev, tag_t* dataset) {
    ae::ToolkitCall frame("AE_find_dataset_by_id_rev", kWhen);
    frame.tagIn(type).stringIn(id).stringIn(rev).tagOut("dataset", dataset);
    return frame.run([&]() {
        int found = 0;
        tag_t* tags = nullptr;
        if (Dataset::find(type, id, rev, &found, &tags) != status_t::OK) {
            SM_free(tags);
            frame.fail(kSearchFailed);
            return;
        }
        // With several hits the first is taken and the number is not reported;
        // AE_find_all_datasets_by_id gives the full list.
        if (dataset && found > 0 && tags) *dataset = tags[0];
        SM_free(tags);
    });
}

int AE_find_all_datasets_by_id(tag_t type, const char* id, int* count, tag_t** datasets) {
    ae::ToolkitCall frame("AE_find_all_datasets_by_id", kWhen);
    frame.tagIn(type).stringIn(id).intOut("number found:", count).tagArrayOut("found datasets", count, datasets);
    return frame.run([&]() {
        int found = 0;
        tag_t* tags = nullptr;
        // The same search as AE_find_dataset_by_id_rev, with null in place of the revision.
        if (Dataset::find(type, id, nullptr, &found, &tags) != status_t::OK) {
            SM_free(tags);
            frame.fail(kSearchFailed);
            return;
        }
        handOut(found, tags, count, datasets);
    });
}

int AE_is_dataset_unique(const char* name, logical* unique) {
    ae::ToolkitCall frame("AE_is_dataset_unique", kWhen);
    frame.stringIn(name).logicalOut("result", unique);
    // The answer starts as true and is only ever lowered, so a name with no hits counts as unique.
    // It means something only when the return code is 0.
    if (unique) *unique = true;
    return frame.run([&]() {
        int found = 0;
        tag_t* tags = nullptr;
        if (Dataset::find(name, &found, &tags) != status_t::OK) {
            SM_free(tags);
            frame.fail(kSearchFailed);
            return;
        }
        if (found > 0 && tags) {
            // Versions of one chain share an anchor, so hits are compared by anchor and not by
            // their own tags. With anchors A, A and B the third hit makes the answer false; with
            // A, A and A the name is still unique.
            tag_t first = NULLTAG;
            int rc = AE_ask_dataset_anchor(tags[0], &first);
            for (int i = 1; rc == 0 && i < found; ++i) {
                tag_t other = NULLTAG;
                rc = AE_ask_dataset_anchor(tags[i], &other);
                if (rc == 0 && other != first) {
                    // Finding a second chain is an answer, not an error: rc stays 0. A failed
                    // anchor lookup ends the loop through its condition and its code is returned.
                    if (unique) *unique = false;
                    break;
                }
            }
            frame.fail(rc);
        }
        SM_free(tags);
    });
}

int AE_dataset_extent(int* count, tag_t** datasets) {
    ae::ToolkitCall frame("AE_dataset_extent", kWhen);
    frame.intOut("n_instances", count).tagArrayOut("instances", count, datasets).announceOutputs();
    return frame.run([&]() {
        TagList extent;
        // The list is handed out only when the extent itself succeeded, so a failed query does not
        // reach the caller's outputs.
        if (frame.check(POMObject::extent(kDataset, extent))) frame.check(extent.list(count, datasets));
    });
}

int AE_ask_dataset_def_rev_limit(int* limit) {
    ae::ToolkitCall frame("AE_ask_dataset_def_rev_limit", kWhen);
    frame.intOut("revision_limit", limit);
    // Uses run() and not onObject(), because the default limit belongs to the class and needs no
    // dataset.
    return frame.run([&]() {
        if (limit) *limit = Dataset::defaultKeepLimit();
    });
}

// ---- Attributes ----

int AE_ask_dataset_tool(tag_t dataset, tag_t* tool) {
    // A dataset without a tool gives an error here, whereas Dataset::addInfo treats the same state
    // as normal and shows a text for it.
    return askTag("AE_ask_dataset_tool", "tool", dataset, tool, [](Dataset* d) { return d->toolUsed().getValue(); });
}

int AE_ask_dataset_datasettype(tag_t dataset, tag_t* type) {
    return askTag("AE_ask_dataset_datasettype", "datasettype", dataset, type,
                  [](Dataset* d) { return d->datasetType().getValue(); });
}

int AE_ask_dataset_format(tag_t dataset, char* format) {
    // The value points into the dataset's attribute, so it is copied to the caller's buffer and
    // not handed out.
    return askText("AE_ask_dataset_format", "format_name", dataset, format,
                   [](Dataset* d) { return d->format().getValue(); });
}

int AE_ask_dataset_siteclass(tag_t dataset, char* siteClass) {
    return askText("AE_ask_dataset_siteclass", "site_classification", dataset, siteClass,
                   [](Dataset* d) { return d->siteClassification().getValue(); });
}

int AE_set_dataset_tool(tag_t dataset, tag_t tool) {
    ae::ToolkitCall frame("AE_set_dataset_tool", kWhen);
    frame.tagIn(dataset).tagIn(tool);
    // Takes its outcome from the status of the assignment, where the setters for type, format and
    // site classification read the error store.
    return onDataset(frame, dataset, [&](Dataset* d) { return d->toolUsed().assign(tool); });
}

int AE_set_dataset_datasettype(tag_t dataset, tag_t type) {
    ae::ToolkitCall frame("AE_set_dataset_datasettype", kWhen);
    frame.tagIn(dataset).tagIn(type);
    return frame.onObject<Dataset>(dataset, kDataset, [&](Dataset* d) {
        // Cleared so that the code read after the assignment can only come from the assignment.
        ERROR_store_clear();
        d->datasetType().assign(type);
        frame.fail(ERROR_store_ask_last_ifail());
    });
}

int AE_set_dataset_format(tag_t dataset, const char* format) {
    // The return type is spelled out because a lambda without it would return a copy, and the
    // assignment in setText would then change that copy and not the dataset.
    return setText("AE_set_dataset_format", dataset, format, [](Dataset* d) -> POMString& { return d->format(); });
}

int AE_set_dataset_siteclass(tag_t dataset, const char* siteClass) {
    return setText("AE_set_dataset_siteclass", dataset, siteClass,
                   [](Dataset* d) -> POMString& { return d->siteClassification(); });
}

int AE_save_myself(tag_t dataset) {
    ae::ToolkitCall frame("AE_save_myself", kWhen);
    frame.tagIn(dataset);
    // The same in-place save that the chain-wide rename uses for each version, applied to this
    // version alone.
    return onDataset(frame, dataset, [](Dataset* d) { return d->saveMe(true); });
}

int AE_is_dataset_ok_to_modify(tag_t dataset) {
    ae::ToolkitCall frame("AE_is_dataset_ok_to_modify", kWhen);
    frame.tagIn(dataset);
    // There is no logical output: the answer is the return code, 0 when the dataset may be
    // modified.
    return onDataset(frame, dataset, [](Dataset* d) { return d->okToModify(); });
}

int AE_ask_dataset_id_rev(tag_t dataset, char** id, char** rev) {
    // Both strings are had before the record is opened, so that the outputs
    // recorded at the end are what the caller holds.
    char* idText = static_cast<char*>(SM_alloc_persistent(kTextSize));
    char* revText = static_cast<char*>(SM_alloc_persistent(kTextSize));
    // The two buffers are kept or given up together, so the later steps have one condition to test
    // and a caller never receives just one of them because memory ran out.
    bool allocated = idText && revText;
    if (!allocated) {
        SM_free(idText);
        SM_free(revText);
        idText = revText = nullptr;
    }
    // Without memory the frame still needs valid strings to record, and these one-character
    // buffers give it empty ones.
    char noId[1] = {0};
    char noRev[1] = {0};
    char* idOut = allocated ? idText : noId;
    char* revOut = allocated ? revText : noRev;
    ae::ToolkitCall frame("AE_ask_dataset_id_rev", kWhen);
    frame.tagIn(dataset).stringOut("dataset ID", idOut).stringOut("dataset Revision", revOut);
    // Set before the body runs, so after a failed allocation the caller sees null pointers
    // together with 9304.
    if (id) *id = idText;
    if (rev) *rev = revText;
    return frame.run([&]() {
        if (!allocated) {
            frame.fail(kNoIdStrings);
            return;
        }
        if (Dataset::askIdRev(dataset, idText, revText) != status_t::OK) frame.fail(kSearchFailed);
        // Strings the caller takes no address for are not kept.
        if (!id) SM_free(idText);
        if (!rev) SM_free(revText);
    });
}

int AE_set_dataset_id_rev(tag_t dataset, const char* id, const char* rev) {
    ae::ToolkitCall frame("AE_set_dataset_id_rev", kWhen);
    frame.tagIn(dataset).stringIn(id).stringIn(rev);
    // Passing the dataset's own tag makes the type name and the anchor come from the same dataset.
    // If either text is empty, or identifiers are off, both attributes are cleared and the call
    // succeeds.
    return onDataset(frame, dataset, [&](Dataset* d) { return d->setIdRev(d->tag(), id, rev); });
}

// ---- Named references ----

int AE_add_dataset_named_ref(tag_t dataset, const char* refName, int type, tag_t object) {
    ae::ToolkitCall frame("AE_add_dataset_named_ref", kWhen);
    frame.tagIn(dataset).stringIn(refName).intIn(type).tagIn(object);
    // The toolkit takes the type before the object, but the Dataset method takes the object before
    // the type; keep the swap when changing this call, the insertion or the replacement.
    return onDataset(frame, dataset, [&](Dataset* d) { return d->associate(refName, object, type); });
}

int AE_insert_dataset_named_ref(tag_t dataset, int index, const char* refName, int type, tag_t object) {
    ae::ToolkitCall frame("AE_insert_dataset_named_ref", kWhen);
    frame.tagIn(dataset).intIn(index).stringIn(refName).intIn(type).tagIn(object);
    return onDataset(frame, dataset, [&](Dataset* d) { return d->insertReference(index, refName, object, type); });
}

int AE_replace_dataset_named_ref(tag_t dataset, tag_t oldObject, const char* refName, int type, tag_t newObject) {
    ae::ToolkitCall frame("AE_replace_dataset_named_ref", kWhen);
    frame.tagIn(dataset).tagIn(oldObject).stringIn(refName).intIn(type).tagIn(newObject);
    // Refused before the loop, since a null tag would match a reference whose object is itself
    // null.
    if (oldObject == NULLTAG) {
        frame.call();
        frame.fail(kNullArgument);
        return frame.finish();
    }
    return frame.onObject<Dataset>(dataset, kDataset, [&](Dataset* d) {
        int n = d->size();
        for (int i = 0; i < n; ++i) {
            // Deleted also when the replacement throws.
            std::unique_ptr<AENamedReference> ref(d->reference(i));
            // A reference may answer no snapshot, for instance when it is hidden; it is passed
            // over and the search goes on.
            if (!ref) continue;
            if (ref->referencedObject == oldObject) {
                // Only the first reference to the old object is replaced. The snapshot stays owned
                // by ref, so replaceReference must not delete it.
                frame.check(d->replaceReference(ref.get(), refName, newObject, type));
                return;
            }
        }
    });
}

int AE_remove_dataset_named_ref(tag_t dataset, const char* refName) {
    ae::ToolkitCall frame("AE_remove_dataset_named_ref", kWhen);
    frame.tagIn(dataset).stringIn(refName);
    return onDataset(frame, dataset, [&](Dataset* d) { return d->removeReference(refName); });
}

int AE_remove_dataset_named_ref_by_tag(tag_t dataset, const char* refName, tag_t object) {
    ae::ToolkitCall frame("AE_remove_dataset_named_ref_by_tag", kWhen);
    frame.tagIn(dataset).stringIn(refName).tagIn(object);
    // The name goes to strcmp below, which must not receive null, so both arguments are tested
    // before any reference is read.
    if (object == NULLTAG || !refName) {
        frame.call();
        frame.fail(kNullArgument);
        return frame.finish();
    }
    return frame.onObject<Dataset>(dataset, kDataset, [&](Dataset* d) {
        int n = d->size();
        int found = -1;
        // The loop ends at the first reference that matches both name and object, and each
        // snapshot is deleted before the next is asked for.
        for (int i = 0; i < n && found < 0; ++i) {
            AENamedReference* ref = d->reference(i);
            if (ref && ref->referencedObject == object && ref->referenceName &&
                std::strcmp(ref->referenceName, refName) == 0)
                found = i;
            delete ref;
        }
        if (found < 0) {
            ERROR_store_initial_error(3, kNoSuchReference, refName);
            frame.fail(kNoSuchReference);
            return;
        }
        // Removal goes by index because several references can share a name. If "text" is held at
        // 0 and 2 and the object is that of 2, the name alone would not say which one to remove.
        frame.check(d->removeReference(found));
    });
}

int AE_find_dataset_named_ref(tag_t dataset, int index, char* refName, int* type, tag_t* object) {
    ae::ToolkitCall frame("AE_find_dataset_named_ref", kWhen);
    frame.tagIn(dataset)
        .intIn(index)
        .stringOut("reference_name", refName)
        .intOut("reference_type", type)
        .tagOut("referenced_object", object);
    return frame.onObject<Dataset>(dataset, kDataset, [&](Dataset* d) {
        // Indexes run from 0 to size() - 1, as the loops below use them. The snapshot belongs to
        // this function and is deleted once its fields are copied out.
        AENamedReference* ref = d->reference(index);
        if (!ref) {
            frame.failFromStore();
            return;
        }
        // A reference without a name is handed out with an empty one. The callers in this toolkit
        // pass a buffer of 33 characters.
        ae::copyOut(refName, ref->referenceName ? ref->referenceName : "");
        if (type) *type = ref->referenceType;
        if (object) *object = ref->referencedObject;
        delete ref;
    });
}

int AE_ask_dataset_named_ref(tag_t dataset, const char* refName, int* type, tag_t* object) {
    ae::ToolkitCall frame("AE_ask_dataset_named_ref", kWhen);
    frame.tagIn(dataset).stringIn(refName).intOut("reference_type", type).tagOut("referenced_object", object);
    return frame.onObject<Dataset>(dataset, kDataset, [&](Dataset* d) {
        AENamedReference* ref = d->reference(refName);
        // An absent name reports no failure to the frame, unlike the lookup by index, so a return
        // code of 0 does not by itself mean that the reference was found.
        if (!ref) return;
        if (type) *type = ref->referenceType;
        if (object) *object = ref->referencedObject;
        delete ref;
    });
}

int AE_ask_dataset_ref_count(tag_t dataset, int* count) {
    ae::ToolkitCall frame("AE_ask_dataset_ref_count", kWhen);
    frame.tagIn(dataset).intOut("reference_count", count);
    return frame.onObject<Dataset>(dataset, kDataset, [&](Dataset* d) {
        // size() returns a plain number with no status, so a failure shows only as a code on the
        // store, which has to be empty beforehand.
        ERROR_store_clear();
        if (count) *count = d->size();
        frame.fail(ERROR_store_ask_last_ifail());
    });
}

int AE_ask_all_dataset_named_refs(tag_t dataset, const char* refName, int* count, tag_t** objects) {
    ae::ToolkitCall frame("AE_ask_all_dataset_named_refs", kWhen);
    frame.tagIn(dataset).stringIn(refName).intOut("number found:", count).tagArrayOut("refs_found", count, objects);
    return frame.onObject<Dataset>(dataset, kDataset, [&](Dataset* d) {
        int n = d->size();
        // Sized for the case where each reference matches, so the fill needs no bounds check:
        // found cannot exceed n.
        tag_t* tags = static_cast<tag_t*>(SM_alloc(sizeof(tag_t) * (n > 0 ? n : 0)));
        if (n > 0 && !tags) {
            frame.fail(kNoArray);
            return;
        }
        int found = 0;
        for (int i = 0; i < n; ++i) {
            char name[kTextSize] = {0};
            int type = 0;
            tag_t object = NULLTAG;
            // A reference that cannot be read is skipped and does not end the search. The name
            // must match exactly, and a null refName matches nothing.
            if (AE_find_dataset_named_ref(dataset, i, name, &type, &object) == 0 && refName &&
                std::strcmp(name, refName) == 0)
                tags[found++] = object;
        }
        // The count and the array are handed out together or not at all, whereas
        // AE_ask_dataset_named_refs gives the count alone if asked.
        if (count && objects) {
            *count = found;
            *objects = tags;
        } else {
            SM_free(tags);
        }
    });
}

int AE_ask_dataset_named_refs(tag_t dataset, int* count, tag_t** objects) {
    ae::ToolkitCall frame("AE_ask_dataset_named_refs", kWhen);
    frame.tagIn(dataset).intOut("reference tags found:", count);
    if (objects) *objects = nullptr;
    return frame.onObject<Dataset>(dataset, kDataset, [&](Dataset* d) {
        int n = d->size();
        tag_t* tags = static_cast<tag_t*>(SM_alloc(sizeof(tag_t) * (n > 0 ? n : 0)));
        if (n > 0 && !tags) {
            remark("Failed to allocate memory for the refObject array");
            frame.fail(kNoArray);
            return;
        }
        int found = 0;
        for (int i = 0; i < n; ++i) {
            char name[kTextSize] = {0};
            int type = 0;
            tag_t object = NULLTAG;
            // Entries are packed as they are found, so with five references of which one gives no
            // snapshot the count is 4 and the array has no gap.
            if (AE_find_dataset_named_ref(dataset, i, name, &type, &object) == 0) tags[found++] = object;
        }
        if (count) *count = found;
        if (objects)
            *objects = tags;
        else
            SM_free(tags);
    });
}

int AE_ask_dataset_file_names(tag_t dataset, int* count, char*** names) {
    ae::ToolkitCall frame("AE_ask_dataset_file_names", kWhen);
    frame.tagIn(dataset).intOut("number of files found:", count);
    if (names) *names = nullptr;
    // The Dataset is not used, since the inner call takes the tag; going through onObject still
    // resolves the tag as a dataset first.
    return frame.onObject<Dataset>(dataset, kDataset, [&](Dataset*) {
        int n = 0;
        tag_t* objects = nullptr;
        int rc = AE_ask_dataset_named_refs(dataset, &n, &objects);
        if (rc != 0) {
            SM_free(objects);
            frame.fail(rc);
            return;
        }
        // There is room for one name per reference, though fewer may be filled. The list and its
        // strings come from the persistent allocator, and the caller must free each string and
        // then the list.
        char** list = static_cast<char**>(SM_alloc_persistent(sizeof(char*) * (n > 0 ? n : 0)));
        if (n > 0 && !list) {
            remark("Failed to allocate memory for the fileNames array");
            SM_free(objects);
            frame.fail(kNoArray);
            return;
        }
        int found = 0;
        for (int i = 0; i < n; ++i) {
            IxarFile* file = nullptr;
            // A named reference may point to an object that is not a file; it is left out, so
            // three files among five references give a count of 3.
            if (Tag(objects[i]).object(IxarFile::pomClassName(), &file) != status_t::OK || !file) continue;
            const char* original = file->originalFileName();
            if (original) list[found++] = SM_string_copy_persistent(original);
        }
        // Objects of other classes leave the error store as it was before.
        SM_free(objects);
        if (count) *count = found;
        if (names) {
            *names = list;
        } else {
            // When the caller wants only the count, the strings go first, because their addresses
            // are held nowhere but in the list.
            for (int i = 0; i < found; ++i) SM_free(list[i]);
            SM_free(list);
        }
    });
}

// ---- Versions ----

int AE_ask_dataset_anchor(tag_t dataset, tag_t* anchor) {
    // AE_is_dataset_unique and AE_ask_dataset_at both rely on this call, so a dataset without an
    // anchor makes them fail with its code.
    return askTag("AE_ask_dataset_anchor", "revision_anchor", dataset, anchor,
                  [](Dataset* d) { return d->anchorTag(); });
}

int AE_ask_dataset(tag_t dataset, tag_t* version0) {
    return askTag("AE_ask_dataset", "the dataset", dataset, version0, [](Dataset* d) { return d->version0Tag(); });
}

int AE_ask_dataset_num_revs(tag_t dataset, int* count) {
    ae::ToolkitCall frame("AE_count_dataset_revs", kWhen);
    frame.tagIn(dataset).intOut("number_revisions", count);
    return frame.onObject<Dataset>(dataset, kDataset, [&](Dataset* d) {
        // count() has no status either, so its failure is read from the store in the same way as
        // for the number of references.
        ERROR_store_clear();
        if (count) *count = d->count();
        frame.fail(ERROR_store_ask_last_ifail());
    });
}

int AE_ask_dataset_at(tag_t dataset, int index, tag_t* version) {
    ae::ToolkitCall frame("AE_ask_dataset_at", kWhen);
    int recordedIndex = index;
    frame.tagIn(dataset).intIn(index).keptIntOut("index", &recordedIndex).tagOut("dataset_at_index", version);
    return frame.run([&]() {
        tag_t anchor = NULLTAG;
        int rc = AE_ask_dataset_anchor(dataset, &anchor);
        // The second lookup runs only with an anchor in hand; otherwise the code of the first is
        // returned and the version is not asked for.
        if (rc == 0) rc = AE_ask_anchor_revision(anchor, index, version);
        frame.fail(rc);
    });
}

int AE_ask_dataset_first_rev(tag_t dataset, tag_t* version) {
    ae::ToolkitCall frame("AE_ask_dataset_first_rev", kWhen);
    frame.tagIn(dataset).tagOut("first_dataset", version);
    // The first version is asked for with index 1, not 0.
    return frame.run([&]() { frame.fail(AE_ask_dataset_at(dataset, 1, version)); });
}

int AE_ask_dataset_latest_rev(tag_t dataset, tag_t* version) {
    return askVersion("AE_ask_dataset_latest_rev", "latest_dataset", dataset, version, [](Dataset* d, Dataset** out) {
        *out = d->last();
        // last() gives only a pointer, so the walk answers OK and leaves it to askVersion to turn
        // a null into an error.
        return status_t::OK;
    });
}

int AE_ask_dataset_next_rev(tag_t dataset, tag_t* version) {
    // Where the walk fails or yields no neighbour, the caller gets an error code and not a success
    // with a null tag.
    return askVersion("AE_ask_dataset_next_rev", "next_dataset", dataset, version,
                      [](Dataset* d, Dataset** out) { return d->next(out); });
}

int AE_ask_dataset_prev_rev(tag_t dataset, tag_t* version) {
    return askVersion("AE_ask_dataset_prev_rev", "prev_dataset", dataset, version,
                      [](Dataset* d, Dataset** out) { return d->previous(out); });
}

int AE_purge_dataset_revs(tag_t dataset) {
    ae::ToolkitCall frame("AE_purge_dataset_revs", kWhen);
    frame.tagIn(dataset);
    return onDataset(frame, dataset, [](Dataset* d) { return d->purge(); });
}

}  // extern "C"
