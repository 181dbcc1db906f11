// Dataset identifiers: the four settings read once per process, the two
// texts that name a dataset (idName, objectString), the identifier and
// revision of a chain (kept on its anchor) and the runtime properties
// pubr_object_id and rev, whose values wait for the next in-place save.
#include "ae/dataset.h"

#include "ae/datasettype.h"
#include "ae/revisionanchor.h"
#include "platform/error_store.h"
#include "platform/fl_columns.h"
#include "platform/memory.h"
#include "platform/preferences.h"
#include "platform/types_service.h"

#include <cstdio>
#include <cstring>

// Turns identifier preferences and the chain's anchor into the texts that name a dataset, and lets
// those identifiers be set and read. The settings start unread, marked by a usage of -1, and the
// first getter to need one loads all four together. idName builds the name with its version
// number, and objectString puts the anchor's identifier and revision in front of it when
// identifiers are on. Direct calls write the pair to the anchor at once, while the property
// setters only park a value on the dataset, and the property getters read the anchor.
int Dataset::dataset_id_usage = -1;
bool Dataset::dataset_id_use_rev = false;
bool Dataset::dataset_id_gen_by_type = false;
String Dataset::dataset_id_separator;

namespace {

// The idName buffer: 46 characters and the terminator.
const int kIdNameSize = 47;

// Value 0 of a preference as a String; empty (and *set false) when it has none.
String preferenceText(const char* name, bool* set) {
    char* value = nullptr;
    PREF_ask_char_value(name, 0, &value);
    *set = value != nullptr;
    // The String must be built before the free, because the preference text is released on the
    // next line.
    String out(value);
    SM_free(value);
    return out;
}

}  // namespace

status_t Dataset::dataset_init_preferences() {
    // Once usage is 0 or 1 nothing is read again, so a preference changed later in the process has
    // no effect on these settings.
    if (dataset_id_usage != -1) return status_t::OK;
    int scope = 0;
    PREF_ask_search_scope(&scope);
    // The search scope is shared state of the preference service, so the caller's scope is saved
    // above and put back after the four reads.
    PREF_set_search_scope(4);
    bool usageSet = false, useRevSet = false, separatorSet = false, genSet = false;
    String usage = preferenceText("AE_dataset_id_usage", &usageSet);
    String useRev = preferenceText("AE_dataset_id_use_rev", &useRevSet);
    String separator = preferenceText("AE_dataset_id_separator", &separatorSet);
    String genByType = preferenceText("AE_dataset_id_gen_by_type", &genSet);
    PREF_set_search_scope(scope);

    // Only the exact text "ON" turns identifiers on; an unset preference or "on" leaves them off,
    // and the other three settings are then reset whatever their preferences say.
    if (usageSet && usage == "ON") {
        dataset_id_usage = 1;
        dataset_id_use_rev = useRevSet && useRev == "ON";
        // The defaults differ: generation by type stays on unless the preference is "OFF", while
        // use of the revision stays off unless it is "ON".
        dataset_id_gen_by_type = !(genSet && genByType == "OFF");
        dataset_id_separator = separatorSet ? separator : String("_");
    } else {
        dataset_id_usage = 0;
        dataset_id_use_rev = false;
        dataset_id_gen_by_type = false;
        dataset_id_separator = "";
    }
    return status_t::OK;
}

status_t Dataset::dataset_get_id_usage(int* usage) {
    status_t s = dataset_id_usage == -1 ? dataset_init_preferences() : status_t::OK;
    // The output may be null, in which case the call still loads the settings. A failed load
    // answers -1, the same mark as unread.
    if (usage) *usage = s.ok() ? dataset_id_usage : -1;
    return s;
}

status_t Dataset::dataset_get_id_use_rev(bool* useRev) {
    status_t s = dataset_id_usage == -1 ? dataset_init_preferences() : status_t::OK;
    if (useRev) *useRev = s.ok() ? dataset_id_use_rev : false;
    return s;
}

status_t Dataset::dataset_get_id_gen_type(bool* genByType) {
    status_t s = dataset_id_usage == -1 ? dataset_init_preferences() : status_t::OK;
    if (genByType) *genByType = s.ok() ? dataset_id_gen_by_type : false;
    return s;
}

status_t Dataset::dataset_get_id_separator(String& separator) {
    status_t s = dataset_id_usage == -1 ? dataset_init_preferences() : status_t::OK;
    separator = s.ok() ? dataset_id_separator : String();
    return s;
}

// The text lives in a buffer that the dataset keeps and reuses, so the next call on the same
// object overwrites what an earlier one returned.
const char* Dataset::idName() {
    if (!idNameBuffer) {
        idNameBuffer = static_cast<char*>(SM_alloc(kIdNameSize));
        if (!idNameBuffer) return nullptr;
        idNameBuffer[0] = '\0';
    }
    String name;
    if (askName(name) != status_t::OK) return nullptr;
    // Version 0 shows its bare name, an older version its name and number.
    // The name is cut so that the whole text fits the buffer.
    if (anchorCache.tag() != NULLTAG && tag() == version0Tag()) {
        std::snprintf(idNameBuffer, kIdNameSize, "%s", name.chars());
    } else {
        char number[16];
        // For revision 12 the number is ";12", so n is 3 and room is 46 - 3 = 43: at most 43
        // characters of the name, then the number, then the terminator. Cutting the name first
        // keeps the version number whole.
        int n = std::snprintf(number, sizeof number, ";%d", revision());
        int room = kIdNameSize - 1 - n;
        std::snprintf(idNameBuffer, kIdNameSize, "%.*s%s", room < 0 ? 0 : room, name.chars(), number);
    }
    return idNameBuffer;
}

// The result points into one of the dataset's own buffers, either this text or the idName buffer,
// so callers must not free it, and a later call can change it.
const char* Dataset::objectString() {
    const char* name = idName();
    int usage = 0;
    dataset_get_id_usage(&usage);
    if (usage == 0) {
        objectStringBuffer = name;
        return objectStringBuffer.chars();
    }
    RevisionAnchor* a = anchor();
    String id;
    if (!a || a->askDatasetId(id) != status_t::OK || id.isEmpty()) {
        // A dataset without an identifier shows its name.
        if (!a) ERROR_store_forget_last_error(9201);
        // The 9201 left by a missing anchor is dropped above, since having no chain is an ordinary
        // case when only a display text is wanted.
        return name;
    }
    String rev;
    a->askDatasetRev(rev);
    String text = id;
    text += FLColumns::ivfCatSeparator;
    text += rev.chars();
    // The name is added only when it differs from the identifier, so a dataset named after its
    // identifier does not show the same text twice.
    if (!name || id != name) {
        text += FLColumns::objCatSeparator;
        text += name ? name : "";
    }
    objectStringBuffer = text;
    return objectStringBuffer.chars();
}

// Changes the anchor that the whole chain shares, and does not save it here. A pair that already
// has a hit for this type is refused with 9301 and leaves the anchor as it was.
status_t Dataset::setIdRev(const char* typeName, const char* id, const char* rev) {
    RevisionAnchor* a = anchor();
    if (!a) return status_t::NOT_OK;
    int count = -1;
    int usage = 0;
    dataset_get_id_usage(&usage);
    if (id && *id && rev && *rev && usage == 1) {
        tag_t* hits = nullptr;
        status_t s = find(typeName, id, rev, &count, &hits);
        if (s != status_t::OK) return s;
        // Only the number of hits matters, so the array is released before the count is tested.
        SM_free(hits);
        if (count > 0) {
            ERROR_store(3, 9301, typeName, id, rev);
            return status_t::NOT_OK;
        }
        a->setDatasetId(id);
        a->setDatasetRev(rev);
        return status_t::OK;
    }
    // An incomplete pair, or identifiers off: the chain has no identifier.
    a->setDatasetId("");
    a->setDatasetRev("");
    return status_t::OK;
}

// The type name comes from the dataset passed in, but the anchor written is that of the object the
// method is called on.
status_t Dataset::setIdRev(tag_t dataset, const char* id, const char* rev) {
    Dataset* target = nullptr;
    if (Tag(dataset).object("Dataset", &target) != status_t::OK || !target) return status_t::NOT_OK;
    DatasetType* type = target->datasetTypeObject();
    if (!type) return status_t::NOT_OK;
    return setIdRev(type->name(), id, rev);
}

// Needs buffers of 33 characters; either may be null. A dataset without an anchor fails, unlike
// the property getters, which answer success with no text.
status_t Dataset::askIdRev(tag_t dataset, char* id, char* rev) {
    Dataset* d = nullptr;
    if (Tag(dataset).object("Dataset", &d) != status_t::OK || !d) return status_t::NOT_OK;
    RevisionAnchor* a = d->anchor();
    if (!a) return status_t::NOT_OK;
    String idText, revText;
    a->askDatasetId(idText);
    a->askDatasetRev(revText);
    // Each attribute holds at most 32 characters; the buffers hold 33.
    if (id) std::snprintf(id, 33, "%s", idText.chars());
    if (rev) std::snprintf(rev, 33, "%s", revText.chars());
    return status_t::OK;
}

// ---- Runtime properties ----

namespace {

// The dataset that owns a property: 0 with *out set, or the platform's code.
int owningDataset(tag_t prop, Dataset** out) {
    *out = nullptr;
    tag_t owner = NULLTAG;
    int code = PROP_ask_owning_object(prop, &owner);
    if (code != 0) return code;
    POMObject* object = nullptr;
    code = PROP_ask_object(owner, &object);
    if (code != 0) return code;
    *out = dynamic_cast<Dataset*>(object);
    // An owner of another class fails the cast and gives 26003, so callers may use the dataset
    // whenever the code is 0.
    return *out ? 0 : ERROR_store(3, 26003);
}

// Hands out an SM copy of the anchor's identifier or revision.
int askAnchorText(METHOD_args_t args, bool identifier) {
    // The arguments are taken from args one after another, so the reads must keep the order in
    // which the message passes them.
    tag_t prop = args.tag();
    char** value = args.pointerTo<char*>();
    if (value) *value = nullptr;
    Dataset* dataset = nullptr;
    int code = owningDataset(prop, &dataset);
    if (code != 0) return code;
    if (RevisionAnchor* a = dataset->anchor()) {
        String text;
        if (identifier) a->askDatasetId(text);
        else a->askDatasetRev(text);
        if (value) *value = SM_string_copy(text.chars());
    } else {
        ERROR_store_forget_last_error(9201);
    }
    return 0;
}

}  // namespace

int Dataset__set_pubr_object_id(METHOD_message_t*, METHOD_args_t args) {
    tag_t prop = args.tag();
    const char* value = args.text();
    Dataset* dataset = nullptr;
    int code = owningDataset(prop, &dataset);
    if (code != 0) return code;
    // The flag is kept apart from the value, so a pending empty identifier differs from no pending
    // change. Until the save, the property getter still answers the anchor's old text.
    dataset->idPending = true;
    dataset->pendingId = value;
    return 0;
}

int Dataset__set_rev(METHOD_message_t*, METHOD_args_t args) {
    tag_t prop = args.tag();
    const char* value = args.text();
    Dataset* dataset = nullptr;
    int code = owningDataset(prop, &dataset);
    if (code != 0) return code;
    dataset->revPending = true;
    dataset->pendingRev = value;
    return 0;
}

int Dataset__ask_pubr_object_id(METHOD_message_t*, METHOD_args_t args) { return askAnchorText(args, true); }

int Dataset__ask_rev(METHOD_message_t*, METHOD_args_t args) { return askAnchorText(args, false); }
