// Creation and lookup of datasets. Creation goes through the message
// "AE_create_dataset", so that the platform runs the actions registered
// around its handler; lookup finds datasets by name (with the platform's
// case rule of searches) and chains by identifier and revision.
#include "ae/dataset.h"

#include "ae/datasettype.h"
#include "ae/revisionanchor.h"
#include "ae/tool.h"
#include "platform/enquiry.h"
#include "platform/error_store.h"
#include "platform/log_manager.h"
#include "platform/markpoint.h"
#include "platform/memory.h"
#include "platform/preferences.h"
#include "platform/text_server.h"
#include "platform/types_service.h"
#include "frame/database_bound.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The message identifier of "AE_create_dataset", asked once per open database.
int createMessageId = 0;
ae::DatabaseBound createMessageBound;

// The two searches on object_name, built at the first search of each open
// database and bound to one key pointer that each search points at the name
// it looks for. The platform drops them when it closes the database.
POM_enquiry_t exactQuery = 0;
POM_enquiry_t anyCaseQuery = 0;
ae::DatabaseBound nameQueriesBound;
// Static storage is needed here: the enquiries are created with the address of this variable, so a
// local one would leave them pointing at a dead stack slot on the next search.
const char* searchKey = nullptr;

bool given(const char* s) { return s && *s; }

// Fills the log format with the dataset's name and its type's name. The
// format comes from the text server, so it is never handed to printf: its
// first two "%s" take the two values and everything else is copied.
void fillLogText(char* out, size_t size, const char* format, const char* name, const char* typeName) {
    const char* values[2] = {name ? name : "", typeName ? typeName : ""};
    std::string text;
    int next = 0;
    for (const char* p = format; *p; ++p) {
        // With the format "%s of type %s", the name "plan" and the type "Text" the result is "plan
        // of type Text". The inserted values are not scanned again, and a third "%s" is copied as
        // plain characters.
        if (p[0] == '%' && p[1] == 's' && next < 2) {
            text += values[next++];
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            text += '%';
            ++p;
        } else {
            text += *p;
        }
    }
    std::snprintf(out, size, "%s", text.c_str());
}

}  // namespace

// A preference value of 2147483647 is turned into 8; any other value, 0 included, is passed on as
// it stands.
int Dataset::defaultKeepLimit() {
    int limit = Preferences::intValueOf("AE_dataset_default_keep_limit", 0);
    return limit == 2147483647 ? 8 : limit;
}

// Without an identifier and revision, initialize makes no duplicate search and the new anchor gets
// null for both.
status_t Dataset::createInstance(tag_t type, const char* name, const char* description, Dataset** out) {
    return createInstance(type, name, description, nullptr, nullptr, out);
}

status_t Dataset::createInstance(tag_t type, const char* name, const char* description, const char* id,
                                 const char* rev, Dataset** out) {
    DatasetType* datasetType = nullptr;
    if (Tag(type).object("DatasetType", &datasetType) != status_t::OK || !datasetType) return status_t::NOT_OK;
    tag_t platformType = NULLTAG;
    IXARTYPE_find_type(datasetType->name(), datasetType->name(), &platformType);

    Dataset* dataset = static_cast<Dataset*>(constructor());
    if (!dataset) return status_t::NOT_OK;
    if (dataset->create() != status_t::OK) {
        Tag(type).unload();
        delete dataset;
        return status_t::NOT_OK;
    }
    if (!ae::cachedMessageId("AE_create_dataset", createMessageId, createMessageBound)) {
        Tag(dataset->tag()).unload();
        return status_t::NOT_OK;
    }
    tag_t newTag = dataset->tag();
    int rc = METHOD_execute_using(0, platformType, createMessageId, type, name, description, id, rev, newTag);
    if (rc != 0) {
        // A handler that failed has unloaded the new object already; one that
        // was never reached leaves it to go here.
        if (Tag(newTag).isLoaded()) {
            POMObject* left = nullptr;
            if (Tag(newTag).object(&left) == status_t::OK && left && left->isNew()) delete left;
        }
        return status_t::NOT_OK;
    }
    *out = dataset;
    return status_t::OK;
}

int Dataset::c_createInstanceP(METHOD_message_t*, METHOD_args_t args) {
    tag_t type = args.tag();
    const char* name = args.text();
    const char* description = args.text();
    const char* id = args.text();
    const char* rev = args.text();
    tag_t newTag = args.tag();

    POMObject* typeObject = nullptr;
    if (Tag(type).object(&typeObject) != status_t::OK || !typeObject) {
        ERROR_store(3, 7007);
        return ERROR_store_ask_last_ifail();
    }
    Dataset* dataset = nullptr;
    if (Tag(newTag).object("Dataset", &dataset) != status_t::OK || !dataset) return ERROR_store_ask_last_ifail();
    CXPOM::registerObject(dataset);

    char logText[1024];
    String typeName(typeObject->name());
    char* format = IXAR_text("k_dataset_format");
    fillLogText(logText, sizeof logText, format ? format : "%s of type %s", name, typeName.chars());
    MEM_free(format);

    if (dataset->initialize(type, name, description, id, rev) != status_t::OK) {
        // The code is read before the object is deleted, so that nothing the deletion stores can
        // take its place. A failure must not answer 0, which createInstance would take for
        // success, hence 9138 when no error is stored.
        int code = ERROR_store_ask_last_ifail();
        delete dataset;
        return code ? code : ERROR_store(3, 9138);
    }
    LM_post_event(LM_application_log(), 2000, newTag, logText);
    return 0;
}

status_t Dataset::initialize(tag_t type, const char* name, const char* description, const char* id,
                             const char* rev) {
    POMObject* typeObject = nullptr;
    if (Tag(type).object(&typeObject) != status_t::OK || !typeObject) return status_t::NOT_OK;
    String typeName(typeObject->name());

    int usage = 0;
    dataset_get_id_usage(&usage);
    const char* chainId = nullptr;
    const char* chainRev = nullptr;
    // Identifier and revision count as a pair: if one is missing or empty, or the usage is not 1,
    // both reach the anchor as null. The search is limited to this type, so another type may
    // already use the same pair.
    if (given(id) && given(rev) && usage == 1) {
        int hits = 0;
        tag_t* found = nullptr;
        status_t s = find(type, id, rev, &hits, &found);
        if (s != status_t::OK) return s;
        if (hits > 0) {
            SM_free(found);
            ERROR_store(3, 9301, typeName.chars(), id, rev);
            return status_t::NOT_OK;
        }
        chainId = id;
        chainRev = rev;
    }

    RevisionAnchor* newAnchor = nullptr;
    bool built = WorkspaceObject::initialize(name, description) == status_t::OK;
    if (built)
        built = RevisionAnchor::createInstance(defaultKeepLimit(), chainId, chainRev, &newAnchor) == status_t::OK &&
                newAnchor;
    if (built) built = newAnchor->append(tag()) == status_t::OK;
    if (!built) {
        ERROR_store(3, 9138);
        if (newAnchor) {
            tag_t anchorTag = newAnchor->tag();
            // A new anchor stays cached until it goes with its creator.
            if (newAnchor->isNew()) delete newAnchor;
            else Tag(anchorTag).unload();
        }
        return status_t::NOT_OK;
    }

    status_t s = WorkspaceObject::objectType().assign(typeName.chars());
    if (s.ok()) s = setApplication("ApplicationEncapsulation");
    if (s.ok()) s = dataset_type.assign(type);
    if (s.ok()) s = rev_chain_anchor.assign(newAnchor->tag());
    if (s.ok()) s = user_class.setNull();
    if (!s.ok()) return status_t::NOT_OK;

    // The new chain holds this version alone, so it starts as version 0; the deletion code
    // recognises version 0 by realRevision_ being 0.
    revision(0);
    realRevision_ = 0;
    anchorCache = newAnchor->tag();
    return status_t::OK;
}

// ---- Lookup ----

status_t Dataset::find(const char* name, tag_t* out) {
    *out = NULLTAG;
    // No hit is not an error: the answer is OK with the output tag still NULLTAG, so a caller has
    // to test both.
    int count = 0;
    tag_t* hits = nullptr;
    status_t s;
    if (QueryPrefsWindow::ignoreCaseWhenSearch() == 1) {
        // An exact match wins over matches that differ in case.
        QueryPrefsWindow::ignoreCaseWhenSearchPref(false);
        // The overload reads the preference on each call to choose its query, so it is switched
        // off for this one search and put back at once. If "Plan" and "PLAN" exist, "Plan" finds
        // the first alone, while "plan" has no exact match and finds both in the second search.
        s = find(name, &count, &hits);
        QueryPrefsWindow::ignoreCaseWhenSearchPref(true);
        if (s == status_t::OK && count == 0) {
            SM_free(hits);
            hits = nullptr;
            s = find(name, &count, &hits);
        }
    } else {
        s = find(name, &count, &hits);
    }
    if (s != status_t::OK || count == 0) {
        SM_free(hits);
        return s;
    }
    if (count == 1) {
        *out = hits[0];
        SM_free(hits);
        return status_t::OK;
    }
    // Several versions of one chain answer: version 0 stands for them.
    Dataset* firstHit = nullptr;
    s = status_t::OK;
    // If the first hit cannot be loaded, its tag is still handed out along with NOT_OK; without a
    // version 0 the output stays NULLTAG.
    if (Tag(hits[0]).object("Dataset", &firstHit) != status_t::OK || !firstHit) {
        *out = hits[0];
        s = status_t::NOT_OK;
    } else if (Dataset* v0 = firstHit->version0()) {
        *out = v0->tag();
    } else {
        s = status_t::NOT_OK;
    }
    SM_free(hits);
    return s;
}

status_t Dataset::find(const char* name, int* count, tag_t** tags) {
    *count = 0;
    *tags = nullptr;
    searchKey = name;
    if (!nameQueriesBound.current()) exactQuery = anyCaseQuery = 0;
    if (exactQuery == 0 || anyCaseQuery == 0) {
        UNDO_save_bytes(&exactQuery, static_cast<int>(sizeof exactQuery));
        UNDO_save_bytes(&anyCaseQuery, static_cast<int>(sizeof anyCaseQuery));
        int classId = 0, attrId = 0;
        int rc = POM_class_id_of_class("Dataset", &classId);
        if (rc == 0) rc = POM_attr_id_of_attr("object_name", "Dataset", &attrId);
        if (rc == 0 && exactQuery == 0) rc = POM_create_enquiry_on_string(classId, attrId, 8, &searchKey, &exactQuery);
        if (rc == 0 && anyCaseQuery == 0)
            rc = POM_create_enquiry_on_string(classId, attrId, 0x408, &searchKey, &anyCaseQuery);
        if (rc != 0) {
            ERROR_store_initial_error(3, rc);
            return status_t::NOT_OK;
        }
    }
    POM_enquiry_t query = QueryPrefsWindow::ignoreCaseWhenSearch() ? anyCaseQuery : exactQuery;
    int rc = POM_execute_enquiry(query, count, tags);
    if (rc != 0) {
        ERROR_store_initial_error(3, rc);
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

status_t Dataset::find(const char* typeName, const char* id, const char* rev, int* count, tag_t** tags) {
    *count = 0;
    *tags = nullptr;
    tag_t type = NULLTAG;
    status_t s = DatasetType::find(typeName, &type);
    if (s != status_t::OK) return s;
    // A name that names no type leaves the tag 0: the search accepts every type.
    return find(type, id, rev, count, tags);
}

// Answers with the latest version of each chain whose anchor matches, not with every version.
// Anchors or versions that cannot be loaded are left out without an error. The array comes from
// SM_alloc and is the caller's to free.
status_t Dataset::find(tag_t type, const char* id, const char* rev, int* count, tag_t** tags) {
    *count = 0;
    *tags = nullptr;
    int anchors = 0;
    tag_t* found = nullptr;
    status_t s = RevisionAnchor::find(id, rev, &anchors, &found);
    if (s != status_t::OK || anchors == 0) {
        SM_free(found);
        return s;
    }
    // The number of anchors is the upper bound: with 3 anchors, one of them for a chain of another
    // type, the array has room for 3 tags and the count is 2.
    tag_t* out = static_cast<tag_t*>(SM_alloc(sizeof(tag_t) * anchors));
    if (!out) {
        SM_free(found);
        ERROR_store_initial_error(3, 9304);
        return status_t::NOT_OK;
    }
    int n = 0;
    for (int i = 0; i < anchors; ++i) {
        RevisionAnchor* a = nullptr;
        if (Tag(found[i]).object("RevisionAnchor", &a) != status_t::OK || !a) continue;
        Dataset* latest = dynamic_cast<Dataset*>(a->latestObject());
        if (!latest) continue;
        if (type == NULLTAG || latest->datasetType().getValue() == type) out[n++] = a->latestTag();
    }
    SM_free(found);
    *count = n;
    if (n == 0) {
        SM_free(out);
        out = nullptr;
    }
    *tags = out;
    return status_t::OK;
}

// The buffer needs at least 33 bytes: up to 32 characters and the terminator. Without a tool it is
// left untouched; with an unnamed tool it is emptied, and both answer null.
char* Dataset::application(char* buffer) {
    Tool* tool = toolObject();
    if (!tool) return nullptr;
    buffer[0] = '\0';
    const char* toolName = tool->name();
    if (!toolName || !*toolName) return nullptr;
    std::snprintf(buffer, 33, "%s", toolName);
    return buffer;
}
