// The search for unreferenced datasets: one SQL query over the persistence
// layer's tables finds every version 0 that nothing but revision anchors
// refers to, for administration callers who clean up what no folder, item or
// relation holds any more.
//
// The table names come from the layer's own metadata at every call; no
// value of the caller's goes into the query text.
#include "ae/dataset.h"

#if !AE_EARLIER_BUILD

#include "platform/eim.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/pom_schema.h"

#include <cstring>

namespace {

const char* const kContext = "finding unreferenced datasets";

// The table and column of an attribute, as the persistence layer names them.
struct DbName {
    char* table = nullptr;
    char* column = nullptr;
    ~DbName() {
        SM_free(table);
        SM_free(column);
    }
    int ask(const char* cls, const char* attr) {
        int classId = 0, attrId = 0;
        int rc = POM_class_id_of_class(cls, &classId);
        if (rc == 0) rc = POM_attr_id_of_attr(attr, cls, &attrId);
        if (rc == 0) rc = POM_dbname_of_att(classId, attrId, &table, &column);
        return rc;
    }
};

// Makes sure the failure's code is the last one on the store.
void keepCode(int code) {
    if (code != 0 && ERROR_store_ask_last_ifail() != code) ERROR_store(3, code);
}

}  // namespace

status_t Dataset::findUnreferenced(TagList& result) {
    result.clear();
    DbName datasets, anchors;
    int rc = datasets.ask("Dataset", "rev_chain_anchor");
    if (rc == 0) rc = anchors.ask("RevisionAnchor", "revisions");
    if (rc != 0) {
        keepCode(rc);
        return status_t::NOT_OK;
    }
    if (MACH__checking_level >= 1) {
        ERROR_lprintf("\nDataset(rev_chain_anchor) = %s [%s] \n", datasets.table, datasets.column);
        ERROR_lprintf("RevisionAnchor(revisions) = %s [%s] \n\n", anchors.table, anchors.column);
    }

    rc = EIM_start_transaction();
    // The rows of D (every dataset, older versions included) that no back
    // pointer names except from an anchor listed in R, and that stand at
    // position 0 of some anchor's list of versions.
    char* query = SM_sprintf(
        "SELECT t1.puid FROM %s t1 WHERE NOT EXISTS (SELECT t2.to_uid FROM POM_BACKPOINTER t2 WHERE t2.to_uid = "
        "t1.puid AND NOT EXISTS (SELECT t3.puid FROM %s t3 WHERE t3.puid = t2.from_uid)) AND EXISTS (SELECT t3.puid "
        "FROM %s t3 WHERE t3.pseq = 0 AND t3.pvalu_0 = t1.puid)",
        datasets.table, anchors.table, anchors.table);
    if (!query) {
        EIM_commit_transaction(kContext);
        ERROR_store(3, 26003);
        return status_t::NOT_OK;
    }
    if (MACH__checking_level >= 1) ERROR_lprintf("SQL(%d): %s\n\n", static_cast<int>(std::strlen(query)), query);

    EIM_result_t handle = nullptr;
    EIM_row_t* first = nullptr;
    if (rc == 0) rc = EIM__exec_sql_timing(__FILE__, __LINE__, query, &handle, &first, 0);
    int checked = EIM_check_error(kContext);
    int committed = EIM_commit_transaction(kContext);
    if (rc == 0) rc = checked != 0 ? checked : committed;

    // A failed run hands back no rows: the answer is a failure with the
    // list empty, never a partial list reported as complete.
    for (EIM_row_t* row = first; row && rc == 0; row = row->next) {
        const char* uid = nullptr;
        tag_t found = NULLTAG;
        rc = EIM_find_value(handle, row, "puid", 0, &uid);
        if (rc == 0) rc = EIM_tag_of_uid(uid, &found);
        if (rc == 0 && found != NULLTAG) result.add(found);
    }
    EIM_free_result(handle, first);
    SM_free(query);
    if (rc != 0) {
        result.clear();
        keepCode(rc);
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

#endif  // !AE_EARLIER_BUILD
