// The tool data of a dataset type: finding, copying, adding, inserting and
// removing the OperationDesc entries of tool_data.
#include "ae/datasettype.h"
#include "ae/operationdesc.h"
#include "ae/parameterdesc.h"
#include "ae/tool.h"

#include "catalogue/descriptor_tokens.h"
#include "platform/error_store.h"
#include "platform/tag.h"
#include "frame/trace.h"

#include <cstring>
#include <memory>

using ae::orNull;

namespace {

// Lets any of the three names in the not-found report be null and still print as a readable mark.
const char* orNullMark(const char* text) { return text ? text : "<<NULL>>"; }

// The entry matches (op, tool): its toolName equals tool and its operName
// without double quotes equals op, both exactly.
bool matches(const OperationDesc* entry, const char* op, const char* tool) {
    // A null op or tool matches no entry, so callers pass their arguments on unchecked and simply
    // find nothing.
    if (!entry || !op || !tool) return false;
    // Both accessors hand out new[] texts that the caller must free, hence the array form of
    // unique_ptr.
    std::unique_ptr<char[]> entryTool(entry->toolName());
    std::unique_ptr<char[]> entryOp(entry->operName());
    if (!entryTool || !entryOp) return false;
    return std::strcmp(entryTool.get(), tool) == 0 && std::strcmp(entryOp.get(), op) == 0;
}

// The cast is unchecked, so a list given here must hold only OperationDesc objects. A null element
// stays null, which is why callers test the result.
OperationDesc* entryAt(const OrderedCollection* list, int i) { return static_cast<OperationDesc*>(list->at(i)); }

}  // namespace

// Searches tool_data in order and lets the first entry with both names equal decide the result.
// The stored codes tell the failures apart: 9150 for a null operation, 9089 for a missing list,
// 9130 for a list without a match.
ParameterDesc* DatasetType::toolParameters(const char* op, const char* tool) {
    AE_TRACE("Enter DatasetType::toolParameters(operation [%s], tool [%s]) DatasetType %u [%s]\n", orNull(op),
             orNull(tool), tag(), orNull(name()));
    if (!op) {
        ERROR_store(3, 9150, "NULL");
        return nullptr;
    }
    if (!tool_data) {
        ERROR_store(3, 9089);
        return nullptr;
    }
    AE_TRACE(" %d tool_data defined\n", tool_data->count());
    for (int i = 0; i < tool_data->count(); ++i) {
        OperationDesc* entry = entryAt(tool_data, i);
        if (!entry) continue;
        std::unique_ptr<char[]> entryOp(entry->operName());
        std::unique_ptr<char[]> entryTool(entry->toolName());
        if (!entryOp) {
            // The traces count from 1, so the entry at index 0 is shown as tool_data[1].
            AE_TRACE(" tool_data[%d]. op [%s]\n", i + 1, "NULL");
            continue;
        }
        if (!entryTool) {
            AE_TRACE(" tool_data[%d]. op [%s] toolName [%s]\n", i + 1, entryOp.get(), "NULL");
            continue;
        }
        AE_TRACE(" tool_data[%d]. op [%s] toolName [%s]\n", i + 1, entryOp.get(), entryTool.get());
        // A null tool is not refused at the start as a null op is. It fails this test for each
        // entry, so the call ends in the not-found report.
        if (!tool || std::strcmp(entryTool.get(), tool) != 0 || std::strcmp(entryOp.get(), op) != 0) continue;
        ParameterDesc* found = entry->operationParameters(entryOp.get());
        // A matching entry without parameters ends the search: later duplicates of the pair are
        // not tried and 9130 is not stored.
        if (!found) {
            ERROR_internal(__FILE__, __LINE__, "no operationParameters for tool %s, op %s", tool, op);
            return nullptr;
        }
        AE_TRACE("  Found mathcing tool_data.\n");
        return found;
    }

#if AE_EARLIER_BUILD
    ERROR_lprintf("datasettype::toolParameters on %s did not find op %s type %s\n", orNullMark(name()),
                  orNullMark(op), orNullMark(tool));
#else
    // Both branches give the same message. Below level 1 the file and line are written into the
    // text itself instead of being passed to ERROR_note.
    if (MACH__checking_level >= 1)
        ERROR_note(__FILE__, __LINE__, "datasettype::toolParameters on %s did not find op %s type %s\n",
                   orNullMark(name()), orNullMark(op), orNullMark(tool));
    else
        ERROR_lprintf("%s(%d): datasettype::toolParameters on %s did not find op %s type %s\n", __FILE__, __LINE__,
                      orNullMark(name()), orNullMark(op), orNullMark(tool));
#endif
    if (tool_data->count() == 0) {
        ERROR_lprintf("             no tools defined for this dataset type\n");
    } else {
        ERROR_lprintf("    available combinations\n");
        for (int i = 0; i < tool_data->count(); ++i) {
            OperationDesc* entry = entryAt(tool_data, i);
            if (!entry) continue;
            std::unique_ptr<char[]> entryOp(entry->operName());
            std::unique_ptr<char[]> entryTool(entry->toolName());
            // Entries with a missing name were passed over by the search but are listed here with
            // the null mark, so an incomplete entry shows up in the report.
            ERROR_lprintf("    operation %s   tool %s\n", orNullMark(entryOp.get()), orNullMark(entryTool.get()));
        }
    }
    ERROR_store(3, 9130);
    return nullptr;
}

// Collects the operation names of one tool in tool_data order, without merging repeats. A tool
// with no entries gives an empty list; null is kept for a null tool (9089), a missing tool_data
// (9072) or a failed allocation. The caller owns the list.
OrderedCollection* DatasetType::toolOperations(const char* tool) {
    AE_TRACE("DatasetType::toolOperations - tool %s \n", orNull(tool));
    if (!tool) {
        ERROR_store(3, 9089);
        return nullptr;
    }
    if (!tool_data) {
        ERROR_store(3, 9072);
        return nullptr;
    }
    OrderedCollection* names = new OrderedCollection(32);
    if (!names) return nullptr;
    // A managed collection deletes its elements, so the caller frees the names by deleting the
    // list.
    names->set_managed(1);
    for (int i = 0; i < tool_data->count(); ++i) {
        OperationDesc* entry = entryAt(tool_data, i);
        if (!entry) continue;
        std::unique_ptr<char[]> entryTool(entry->toolName());
        std::unique_ptr<char[]> entryOp(entry->operName());
        if (!entryTool || !entryOp || std::strcmp(entryTool.get(), tool) != 0) continue;
        EIMObject* opName = new EIMObject(entryOp.get());
        // The list owns the name only after a successful append; a refused one must be deleted
        // here.
        if (opName && names->append(opName) != status_t::OK) delete opName;
    }
    return names;
}

// The result holds new OperationDesc objects, so deleting it leaves the entries of tool_data in
// place. Null means that the type has no tool_data, while an empty tool_data gives an empty list.
// addSubType() moves these copies into the new type.
OrderedCollection* DatasetType::toolData() {
    if (!tool_data) return nullptr;
    OrderedCollection* copies = new OrderedCollection(32);
    if (!copies) return nullptr;
    copies->set_managed(1);
    for (int i = 0; i < tool_data->count(); ++i) {
        OperationDesc* entry = entryAt(tool_data, i);
        if (!entry) continue;
        OperationDesc* copy = new OperationDesc(entry);
        if (copy && copies->append(copy) != status_t::OK) delete copy;
    }
    return copies;
}

// Returns a new copy of the first match, which the caller must delete. No error is stored here
// when the list or the match is missing.
OperationDesc* DatasetType::getToolData(const char* op, const char* tool) {
    if (!tool_data) return nullptr;
    for (int i = 0; i < tool_data->count(); ++i) {
        OperationDesc* entry = entryAt(tool_data, i);
        if (matches(entry, op, tool)) return new OperationDesc(entry);
    }
    return nullptr;
}

// Uses the same test as getToolData() but makes no copy, so there is nothing to free.
bool DatasetType::checkExists(const char* op, const char* tool) const {
    if (!tool_data) return false;
    for (int i = 0; i < tool_data->count(); ++i)
        if (matches(entryAt(tool_data, i), op, tool)) return true;
    return false;
}

// Creates the list on first use and leaves an existing one untouched. The adding and inserting
// methods call it before they use tool_data.
bool DatasetType::ensureToolData() {
    if (!tool_data) tool_data = newDescriptorCollection();
    if (tool_data) return true;
    ERROR_store(3, 9127);
    return false;
}

// On OK the list owns od; on NOT_OK it still belongs to the caller, who must delete it as
// addSubType() does. Nothing checks for duplicates, so adding the same pair twice gives two
// entries.
status_t DatasetType::addToolData(OperationDesc* od) {
    AE_TRACE("DatasetType::addToolData(op [%s]) for %u [%s]\n", od ? orNull(od->name()) : "NULL", tag(),
             orNull(name()));
    if (!ensureToolData()) return status_t::NOT_OK;
    if (!od || tool_data->append(od) != status_t::OK) {
        ERROR_store(3, 9127);
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

// Keeps entries of one tool together. With entries for tools A and B, a new entry for A is added
// relative to the first A entry, while one for C goes to the end.
status_t DatasetType::insertToolData(OperationDesc* od) {
    // Reading the name first refuses both a null od and one without a tool name before a list is
    // created.
    std::unique_ptr<char[]> odTool(od ? od->toolName() : nullptr);
    if (!odTool) {
        ERROR_store(3, 9089, "NULL");
        return status_t::NOT_OK;
    }
    if (!ensureToolData()) return status_t::NOT_OK;
    for (int i = 0; i < tool_data->count(); ++i) {
        OperationDesc* entry = entryAt(tool_data, i);
        std::unique_ptr<char[]> entryTool(entry ? entry->toolName() : nullptr);
        if (entryTool && std::strcmp(entryTool.get(), odTool.get()) == 0) {
            if (tool_data->add(od, entry) != status_t::OK) {
                ERROR_store(3, 9127);
                return status_t::NOT_OK;
            }
            return status_t::OK;
        }
    }
    if (tool_data->append(od) != status_t::OK) {
        ERROR_store(3, 9127);
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

// Copies the entries of one tool from another list. The source list and its entries stay with the
// caller.
status_t DatasetType::addToolData(const char* tool, OrderedCollection** list) {
    if (!tool) {
        ERROR_store(3, 9089, "NULL");
        return status_t::NOT_OK;
    }
    if (!ensureToolData()) return status_t::NOT_OK;
    // A missing source list counts as nothing to copy, not as an error, and tool_data exists by
    // this point.
    if (!list || !*list) return status_t::OK;
    for (int i = 0; i < (*list)->count(); ++i) {
        OperationDesc* entry = entryAt(*list, i);
        std::unique_ptr<char[]> entryTool(entry ? entry->toolName() : nullptr);
        if (!entryTool || std::strcmp(entryTool.get(), tool) != 0) continue;
        OperationDesc* copy = new OperationDesc(entry);
        if (copy && tool_data->append(copy) != status_t::OK) delete copy;
    }
    return status_t::OK;
}

// Removes the first match only. A missing list and a missing match both give 9134, so callers that
// accept absence must test for it first, as removeToolParameter() does.
status_t DatasetType::removeToolData(const char* op, const char* tool) {
    AE_TRACE("DatasetType::removeToolData(op [%s], tool [%s]) for %u [%s]\n", orNull(op), orNull(tool), tag(),
             orNull(name()));
    if (!tool_data) {
        ERROR_store(3, 9134);
        return status_t::NOT_OK;
    }
    for (int i = 0; i < tool_data->count(); ++i) {
        OperationDesc* entry = entryAt(tool_data, i);
        if (matches(entry, op, tool)) {
            // tool_data is managed: the entry is deleted with its removal.
            tool_data->remove(entry);
            // Returns at once because the removal has shifted the later positions; a second entry
            // of the same pair stays.
            return status_t::OK;
        }
    }
    ERROR_store(3, 9134);
    return status_t::NOT_OK;
}

// Removes each entry of the pair, and unlike removeToolData() returns OK when there is none. A
// failure stops the walk and leaves the earlier removals done.
status_t DatasetType::removeToolParameter(const char* op, const char* tool) {
    AE_TRACE("DatasetType::removeToolParameters - operation [%s]\n", orNull(op));
    if (!op) {
        ERROR_store(3, 9150, "NULL");
        return status_t::NOT_OK;
    }
    if (!tool_data) {
        ERROR_store(3, 9072);
        return status_t::NOT_OK;
    }
    int i = 0;
    // The count is read anew on each pass because removals shorten the list. With entries X, M, M,
    // Y and M matching, position 1 is removed twice, then holds Y, and the walk ends at 2.
    while (i < tool_data->count()) {
        OperationDesc* entry = entryAt(tool_data, i);
        if (!matches(entry, op, tool)) {
            ++i;
            continue;
        }
        std::unique_ptr<char[]> entryOp(entry->operName());
        // The parameters must go first, since removeToolData() deletes the entry they are reached
        // through.
        if (entry->removeOperationParameters(entryOp.get()) != status_t::OK) return status_t::NOT_OK;
        // Removes the first matching entry, which is this one: the walk goes
        // on at the same position, now holding the next entry.
        if (removeToolData(op, tool) != status_t::OK) return status_t::NOT_OK;
    }
    return status_t::OK;
}

// Loads the tool only to turn its tag into the name that the entries are keyed by.
status_t DatasetType::removeToolParameter(tag_t tool, const char* op) {
    Tool* toolObject = nullptr;
    if (Tag(tool).object("Tool", &toolObject) != status_t::OK || !toolObject) {
        ERROR_store(3, 9089);
        return status_t::NOT_OK;
    }
    AE_TRACE("DatasetType::removeToolParameter(tool %u [%s], operName [%s])  for type %u [%s]\n", tool,
             orNull(toolObject->name()), orNull(op), tag(), orNull(name()));
    status_t result = removeToolParameter(op, toolObject->name());
    if (result != status_t::OK) return result;
    // The name passed above belongs to the loaded tool, so unloading waits until the removal is
    // over. Its status becomes the result.
    return Tag(tool).unload();
}
