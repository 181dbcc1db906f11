#include "frame/search_indexes.h"

#include "platform/error_store.h"
#include "platform/pom_schema.h"

namespace ae {

void declareSearchIndexes() {
    static const struct {
        const char* cls;
        const char* attr;
        const char* index;
    } indexes[] = {
        {"DatasetType", "datasettype_name", "datasettype_name_index"},
        {"DatasetType", "parent_type", "parent_type_index"},
        {"DatasetType", "list_of_tools", "list_of_tools_index"},
        {"RevisionAnchor", "rev", "rev_index"},
    };
    int before = ERROR_store_count();
    for (const auto& x : indexes) {
        int classId = 0, attrId = 0;
        if (POM_class_id_of_class(x.cls, &classId) == 0 && POM_attr_id_of_attr(x.attr, x.cls, &attrId) == 0)
            POM_define_index(x.index, classId, 1, &attrId, 0);
    }
    while (ERROR_store_count() > before) ERROR_store_forget_last_error();
}

}  // namespace ae
