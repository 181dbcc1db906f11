// The tool list, the action mask and the hierarchy of a dataset type.
#include "ae/datasettype.h"

#include "ae/datasettype_itk.h"
#include "ae/operation_table.h"
#include "ae/operationdesc.h"
#include "ae/referencedesc.h"
#include "frame/cached_query.h"
#include "platform/enquiry.h"
#include "platform/error_store.h"
#include "platform/journal.h"
#include "platform/markpoint.h"
#include "platform/memory.h"
#include "platform/messages.h"
#include "platform/types_service.h"
#include "frame/protect_mark.h"
#include "frame/trace.h"

#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

namespace {

const int kChildrenNotFound = 9044;
const int kNoActionList = 9053;
const int kActionListAccess = 9054;
const int kBadAction = 9055;
// Stored only by the earlier build of defaultTool(tag_t). The other build accepts a tool that is
// already first.
const int kAlreadyDefault = 9039;
const int kNoPlatformType = 9095;
const int kCannotLock = 9151;
const int kNoTools = 9167;
const int kUnexpected = 26003;
// Never stored here: listOfTool() looks it up to decide whether a tool that failed to load
// deserves a note.
const int kObjectGone = 515177;

// The cached children query; a rollback past its creation deletes it.
Enquiry* childrenQuery = nullptr;
ae::DatabaseBound childrenQueryBound;

[[maybe_unused]] const char* orNull(const char* s) { return s ? s : "NULL"; }

// A new[] text handed out by the descriptor classes, freed at scope end.
struct OwnedText {
    // Takes over the text. Null is allowed, as delete[] on null does nothing.
    explicit OwnedText(char* p) : text(p) {}
    ~OwnedText() { delete[] text; }
    // Copying is disabled because two owners would free the same text twice.
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;
    // Null equals nothing, not even another null, so a null operation or tool name passed by a
    // caller matches no entry.
    bool equals(const char* other) const { return text && other && std::strcmp(text, other) == 0; }
    char* release() {
        char* p = text;
        text = nullptr;
        return p;
    }
    char* text;
};

}  // namespace

// ---- tools ----

status_t DatasetType::addTool(tag_t tool) {
    // index() reports through position, which stays negative for a tool that is not listed.
    int position = -1;
    if (list_of_tools.index(tool, &position) != status_t::OK) return status_t::NOT_OK;
    // A listed tool counts as success and keeps its place, so adding it again neither duplicates
    // it nor changes the default.
    if (position >= 0) return status_t::OK;
    AE_TRACE("Add tool %u to DatasetType %u [%s]\n", tool, tag(), orNull(name()));
    // The first place in the list is the default tool, so a tool appended here becomes the default
    // only when the list was empty.
    return list_of_tools.append(tool);
}

// Takes the tool out of the list and then drops its tool data for each valid operation. If it was
// first, the tool that moves up to index 0 becomes the default.
status_t DatasetType::removeTool(tag_t tool) {
    AE_TRACE("DatasetType::removeTool(tag_t %u) type %u [%s]  \n", tool, tag(), orNull(name()));
    if (list_of_tools.remove(tool) != status_t::OK) return status_t::NOT_OK;
    AE_TRACE("Removed tool %u from DatasetType %u [%s]\n", tool, tag(), orNull(name()));
    Collection* operations = GS_validOperation();
    if (operations) {
        // Makes the delete below free the operation names together with the collection.
        operations->set_managed(1);
        status_t result = status_t::OK;
        for (EIMObject* element : *operations) {
            const char* op = element ? static_cast<CollectibleChars*>(element)->asCharPointer() : nullptr;
            if (!op || !*op) continue;
            // This answers OK for an operation the tool has no entry for, so the walk can try each
            // valid operation without checking first.
            if (removeToolParameter(tool, op) != status_t::OK) {
                result = status_t::NOT_OK;
                break;
            }
        }
        // Deleted before the result is looked at, so a walk that broke off also frees the names.
        delete operations;
        if (result != status_t::OK) return result;
    }
    AE_TRACE("Done DatasetType::removeTool(tag_t %u) type %u [%s]  \n", tool, tag(), orNull(name()));
    return status_t::OK;
}

// Makes a tool the default by bringing it to index 0. At position 2 it is removed and put at 0, at
// position 0 nothing changes, and at -1 (not listed) it is put at 0 without a removal.
status_t DatasetType::defaultTool(tag_t tool) {
    int position = -1;
    status_t s = list_of_tools.index(tool, &position);
#if AE_EARLIER_BUILD
    if (s != status_t::OK) return s;
    // The earlier build reports a tool that is already first as an error; the other build leaves
    // it there and returns OK.
    if (position == 0) {
        ERROR_store(3, kAlreadyDefault);
        return status_t::NOT_OK;
    }
    // The old place has to be cleared first, or the tool would be listed twice.
    if (position > 0 && list_of_tools.remove(tool) != status_t::OK) return status_t::NOT_OK;
    return list_of_tools.putAt(tool, 0);
#else
    // Each step runs only while s is OK, so a failure of any of the three calls reaches the single
    // trace below.
    if (s == status_t::OK && position > 0) s = list_of_tools.remove(tool);
    if (s == status_t::OK && position != 0) s = list_of_tools.putAt(tool, 0);
    if (s != status_t::OK) {
        AE_TRACE("Error %d: DatasetType::defaultTool(%u) for for type %u [%s] FAILED\n", ERROR_store_ask_last_ifail(),
                 tool, tag(), orNull(name()));
    } else if (tool == NULLTAG) {
        AE_TRACE("DatasetType::defaultTool(%u) for for type %u [%s]\n", tool, tag(), orNull(name()));
    } else if (ae::tracing()) {
        // The object is loaded just for its name in the trace, so this happens only while tracing,
        // and a failed load does not change the result.
        POMObject* object = nullptr;
        if (Tag(tool).object(&object) == status_t::OK && object)
            AE_TRACE("DatasetType::defaultTool(%u [%s]) for for type %u [%s]\n", tool, orNull(object->name()), tag(),
                     orNull(name()));
    }
    (void)kAlreadyDefault;
    return s;
#endif
}

// The default is simply the first listed tool. An empty list stores kNoTools and gives NULLTAG,
// which defaultTool() turns into null.
tag_t DatasetType::defaultToolTag() const {
    if (list_of_tools.length() > 0) return list_of_tools.at(0);
    ERROR_store_initial_error(3, kNoTools);
    return NULLTAG;
}

POMObject* DatasetType::defaultTool() {
    tag_t tool = defaultToolTag();
    if (tool == NULLTAG) return nullptr;
    POMObject* object = nullptr;
#if AE_EARLIER_BUILD
    // The earlier build asks for an object of class "Tool"; the other one accepts whatever
    // POMObject the tag leads to.
    if (Tag(tool).object("Tool", &object) != status_t::OK) return nullptr;
#else
    if (Tag(tool).object(&object) != status_t::OK) return nullptr;
#endif
    AE_TRACE("Tool %u is the default tool for DatasetType %u [%s]\n", tool, tag(), orNull(name()));
    return object;
}

// Resets the tools and their data together. If clearing the list fails, the tool data is left as
// it was.
status_t DatasetType::clearRefTools() {
    if (list_of_tools.clear() != status_t::OK) return status_t::NOT_OK;
    if (ae::tracing())
        ERROR_note(__FILE__, __LINE__, "DatasetType::clearRefTools() %u [%s] tool_data reset\n", tag(), orNull(name()));
    // The managed entries go with the collection, so pointers taken from tool_data before this
    // call must not be used afterwards. An empty list replaces it.
    delete tool_data;
    tool_data = newDescriptorCollection();
    return status_t::OK;
}

// Gives every tool-data entry of `oldName` the new name.
static void renameInToolData(OrderedCollection* toolData, const char* oldName, const char* newName) {
    for (EIMObject* element : *toolData) {
        OperationDesc* od = static_cast<OperationDesc*>(element);
        // A separate text to compare with, so changing the entry's name below does not affect it.
        OwnedText current(od->toolName());
        if (current.equals(oldName)) od->toolName(newName);
    }
}

status_t DatasetType::renameTool(const char* oldName, const char* newName) {
    if (!tool_data) {
        AE_TRACE("No tool_data found for datasettype [%s]\n", orNull(name()));
        return status_t::OK;
    }
#if AE_EARLIER_BUILD
    if (refresh(1, 0) != status_t::OK) {
        ERROR_store(3, kCannotLock, name());
        return status_t::NOT_OK;
    }
    if (!tool_data) return refresh(0, 0);
    int before = ERROR_store_count();
    ae::ProtectMark failures;
    renameInToolData(tool_data, oldName, newName);
    bool failed = ERROR_store_count() > before;
    failures.clear();
    if (failed) {
        refresh(0, 0);
        return status_t::NOT_OK;
    }
    status_t s = save();
    refresh(0, 0);
    return s;
#else
    bool wasLocked = isLocked();
    status_t s = status_t::OK;
    if (!wasLocked && lock(0) != status_t::OK) {
        ERROR_store(3, kCannotLock, name());
        s = status_t::NOT_OK;
    }
    if (s == status_t::OK) renameInToolData(tool_data, oldName, newName);
    if (s == status_t::OK && !wasLocked) {
        s = save();
        unlock();
    }
    return s;
#endif
}

// The caller gets an array that it must release with SM_free, as listOfTool() and addSubType() do.
status_t DatasetType::listOfTool(int* count, tag_t** tags) {
    TagList tools;
    if (list_of_tools.getValues(tools) != status_t::OK) return status_t::NOT_OK;
    return tools.list(count, tags);
}

// Loads the listed tools as objects. Null stands for an empty list as well as for a failure to
// read it.
Collection* DatasetType::listOfTool() {
    int count = 0;
    tag_t* tags = nullptr;
    if (listOfTool(&count, &tags) != status_t::OK || count == 0) {
        SM_free(tags);
        return nullptr;
    }
    Collection* tools = new Collection(count);
    for (int i = 0; tools && i < count; ++i) {
        POMObject* tool = nullptr;
#if AE_EARLIER_BUILD
        if (Tag(tags[i]).object("Tool", &tool) == status_t::OK && tool) tools->add(tool);
#else
        // A tool that cannot be loaded is left out, so the result may hold fewer objects than the
        // list has tags. A note is written unless the error store holds kObjectGone.
        if (Tag(tags[i]).object(&tool) == status_t::OK && tool)
            tools->add(tool);
        else if (!ERROR_store_ask_had_error(kObjectGone))
            ERROR_note(__FILE__, __LINE__, "Error code %d: failed to load tool object", ERROR_store_ask_last_ifail());
#endif
    }
    SM_free(tags);
    return tools;
}

// Gives tool names, not tool objects, for one operation. A tool with two entries for it appears
// twice. No match gives an empty collection, while a missing tool_data gives null.
Collection* DatasetType::listOfTool(const char* operation) {
    if (!tool_data) return nullptr;
    Collection* tools = new Collection(32);
    if (!tools) return nullptr;
    for (EIMObject* element : *tool_data) {
        OperationDesc* od = static_cast<OperationDesc*>(element);
        OwnedText op(od->operName());
        if (!op.equals(operation)) continue;
        OwnedText tool(od->toolName());
        EIMObject* named = new EIMObject(tool.text);
        // Ownership passes to the collection only when add() succeeds.
        if (named && tools->add(named) != status_t::OK) delete named;
    }
    return tools;
}

// The first entry of the operation supplies the name, so the order of tool_data decides, not the
// first place in list_of_tools. The caller must free the text with delete[].
char* DatasetType::defaultTool(const char* operation) {
    if (!tool_data) return nullptr;
    for (EIMObject* element : *tool_data) {
        OperationDesc* od = static_cast<OperationDesc*>(element);
        OwnedText op(od->operName());
        if (op.equals(operation)) return od->toolName();
    }
    return nullptr;
}

// ---- actions ----

status_t DatasetType::askActionList(int* mask) {
    *mask = action_list.getValue();
    // An unset mask is an error, unlike 0, which is a valid mask with no actions. The caller's
    // variable holds the unset value in that case.
    if (*mask == POM_unset_int) {
        ERROR_store(3, kNoActionList);
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

status_t DatasetType::setActionList(int mask) { return action_list.assign(mask); }

// Action code n is bit n of the mask. Adding codes 1 and 3 to mask 0 gives 2 + 8 = 10; removing 3
// again gives 2. The mask must have been set before, for instance by initActions().
status_t DatasetType::setActions(int add, int count, AE_action_e* codes) {
    int mask = 0;
    if (askActionList(&mask) != status_t::OK) {
        ERROR_store(3, kActionListAccess);
        return status_t::NOT_OK;
    }
    // The bits are changed on an unsigned value because the stored mask can be negative, such as
    // the -2 of initActions().
    unsigned int bits = static_cast<unsigned int>(mask);
    for (int i = 0; i < count; ++i) {
        int code = codes[i];
        // A bad code returns before anything is written, so the codes handled before it have no
        // effect either. Bit 0 is never changed here.
        if (code < 1 || code > 12) {
            ERROR_store(3, kBadAction);
            return status_t::NOT_OK;
        }
        if (add)
            bits |= 1u << code;
        else
            bits &= ~(1u << code);
    }
    // Written once after all codes are applied, so the stored mask goes from the old state to the
    // new one in a single step.
    if (setActionList(static_cast<int>(bits)) != status_t::OK) {
        ERROR_store(3, kActionListAccess);
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

// With mask 10, code 3 gives (10 >> 3) & 1 = 1 and code 2 gives (10 >> 2) & 1 = 0. A failure
// leaves the result at 0.
status_t DatasetType::actionRegistered(AE_action_e code, int* result) {
    *result = 0;
    int mask = 0;
    if (askActionList(&mask) != status_t::OK) {
        ERROR_store(3, kActionListAccess);
        return status_t::NOT_OK;
    }
    // The mask has 32 bits: any other code names no action.
    int bit = static_cast<int>(code);
    // The range test comes before the shift, since shifting a 32-bit value by a negative count or
    // by 32 and more is undefined.
    if (bit >= 0 && bit < 32) *result = (static_cast<unsigned int>(mask) >> bit) & 1u ? 1 : 0;
    return status_t::OK;
}

// In -2 every bit except bit 0 is set, so each code from 1 to 31 counts as registered. The old
// mask is not read, so this also works while it is unset.
status_t DatasetType::initActions(int all) { return setActionList(all ? -2 : 0); }

// ---- hierarchy ----

DatasetType* DatasetType::parentType() {
    tag_t parent = parent_type.getValue();
    // A root type has no parent; null is returned for it without storing an error here.
    if (parent == NULLTAG) return nullptr;
    DatasetType* type = nullptr;
    if (Tag(parent).object("DatasetType", &type) != status_t::OK) return nullptr;
    return type;
}

#if AE_EARLIER_BUILD

// The earlier build records the parent in this object only; the other build also changes the
// platform type of the same name.
status_t DatasetType::parentType(tag_t parent) { return parent_type.assign(parent); }

#else

namespace {

// The platform type object of a name: its tag, or NULLTAG with the code stored.
tag_t platformTypeOf(const char* name) {
    tag_t type = NULLTAG;
    if (IXARTYPE_find_type(name, "", &type) != 0) return NULLTAG;
    // The lookup can succeed and still find nothing, so this case stores its own code.
    if (type == NULLTAG) ERROR_store(3, kNoPlatformType, name);
    return type;
}

// An empty string stands for a null type, a failed call or a missing name; parentType() treats it
// as a failure.
std::string classNameOf(IxarType* type) {
    char* cls = nullptr;
    if (!type || type->askClassName(&cls) != status_t::OK) return std::string();
    // The text is copied before the original is released.
    std::string out = cls ? cls : "";
    SM_free(cls);
    return out;
}

int setClassNameMessage = 0;
ae::DatabaseBound setClassNameBound;

// Gives the platform type the parent's class through "set_class_name" and
// sets its parent, locking it for the change when it was not locked.
status_t takeParentClass(IxarType* type, const std::string& ownClass, const std::string& parentClass, tag_t parent) {
    tag_t typeTag = type->tag();
    bool wasLocked = type->isLocked();
    if (!wasLocked && type->lock(0) != status_t::OK) return status_t::NOT_OK;
    status_t s = status_t::OK;
    if (!setClassNameBound.current()) setClassNameMessage = 0;
    if (setClassNameMessage == 0) {
        int id = 0;
        int code = METHOD_get_message_id("set_class_name", &id);
        if (code != 0) {
            if (ERROR_store_ask_last_ifail() != code) ERROR_store(3, code);
            ERROR_note(__FILE__, __LINE__, "No method defined for message name '%s'\n", "set_class_name");
            s = status_t::NOT_OK;
        } else {
            setClassNameMessage = id;
        }
    }
    if (s == status_t::OK) {
        AE_TRACE("set type class name from [%s] to [%s]\n", ownClass.c_str(), parentClass.c_str());
        if (METHOD_execute(typeTag, setClassNameMessage, typeTag, parentClass.c_str()) != 0) s = status_t::NOT_OK;
    }
    if (s == status_t::OK && IXARTYPE_set_parent_type(typeTag, parent) != 0) s = status_t::NOT_OK;
    if (!wasLocked) {
        if (s == status_t::OK) s = type->save();
        type->unlock();
    }
    if (s == status_t::OK) IxarType::addToChangedTagList(typeTag, 0);
    return s;
}

}  // namespace

// Changes the platform type first and this object's parent_type last, so a failed platform call
// leaves parent_type as it was. Both types must have a platform type of the same name.
status_t DatasetType::parentType(tag_t parent) {
    tag_t typeTag = platformTypeOf(name());
    if (typeTag == NULLTAG) return status_t::NOT_OK;
    if (parent == NULLTAG) {
        // Becoming a root only removes the platform parent; the class of the type stays as it is.
        if (IXARTYPE_set_parent_type(typeTag, NULLTAG) != 0) return status_t::NOT_OK;
    } else {
        // Room for a name of 32 characters and the closing zero.
        char parentName[33] = "";
        if (AE_ask_datasettype_name(parent, parentName) != 0) return status_t::NOT_OK;
        tag_t parentTypeTag = platformTypeOf(parentName);
        if (parentTypeTag == NULLTAG) return status_t::NOT_OK;
        IxarType* type = nullptr;
        IxarType* parentPlatformType = nullptr;
        if (Tag(typeTag).object("IxarType", &type) != status_t::OK ||
            Tag(parentTypeTag).object("IxarType", &parentPlatformType) != status_t::OK)
            return status_t::NOT_OK;
        std::string ownClass = classNameOf(type);
        std::string parentClass = classNameOf(parentPlatformType);
        if (ownClass.empty() || parentClass.empty()) return status_t::NOT_OK;
        // Three cases. Type Report and parent Memo, both of class Dataset, need only the new link.
        // Report of class Report and Memo of class Memo keep their classes and get the link.
        // Report of class Dataset under Memo of class Memo must first take over the class Memo.
        if (ownClass == parentClass) {
            if (IXARTYPE_set_parent_type(typeTag, parentTypeTag) != 0) return status_t::NOT_OK;
        } else if (ownClass == (name() ? name() : "") && parentClass == parentName) {
            // Each of the two types has a class named after itself, so the class name must not be
            // overwritten with the parent's.
            if (IXARTYPE_set_parent_type(typeTag, parentTypeTag) != 0) return status_t::NOT_OK;
            IxarType::addToChangedTagList(typeTag, 0);
        } else if (takeParentClass(type, ownClass, parentClass, parentTypeTag) != status_t::OK) {
            return status_t::NOT_OK;
        }
    }
    // Only assigns the attribute. The caller has to save the object, as addSubType() does at its
    // end.
    status_t s = parent_type.assign(parent);
    if (s == status_t::OK) IxarType::addToChangedTagList(tag(), 0);
    return s;
}

#endif

status_t DatasetType::findChildren(tag_t parent, int* count, tag_t** tags) {
    *count = 0;
    *tags = nullptr;
    auto build = [parent](Enquiry& query) {
        DatasetType scratch;
        return query.create(scratch.parent_type, parent, 8);
    };
    if (ae::prepareCachedQuery(childrenQuery, childrenQueryBound, parent, build) != status_t::OK) return status_t::NOT_OK;
    return childrenQuery->execute(count, tags);
}

// Returns all children or none: a single child that cannot be loaded makes the call fail. Having
// no children is OK with a null collection.
status_t DatasetType::findChildren(tag_t parent, Collection** children) {
    *children = nullptr;
    int count = 0;
    tag_t* tags = nullptr;
    if (findChildren(parent, &count, &tags) != status_t::OK) return status_t::NOT_OK;
    if (count == 0) {
        SM_free(tags);
        return status_t::OK;
    }
    Collection* found = new Collection(count);
    for (int i = 0; found && i < count; ++i) {
        DatasetType* child = nullptr;
        if (Tag(tags[i]).object("DatasetType", &child) != status_t::OK || !child) {
            delete found;
            SM_free(tags);
            return status_t::NOT_OK;
        }
        found->add(child);
    }
    SM_free(tags);
    *children = found;
    return status_t::OK;
}

// Null means no children as well as failure; only the failure stores kChildrenNotFound.
Collection* DatasetType::childType() {
    Collection* children = nullptr;
    if (findChildren(tag(), &children) != status_t::OK) {
        ERROR_store(3, kChildrenNotFound);
        return nullptr;
    }
    return children;
}

status_t DatasetType::childType(int* count, tag_t** tags) {
    if (findChildren(tag(), count, tags) != status_t::OK) {
        ERROR_store(3, kChildrenNotFound);
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

// Root types are the children of NULLTAG. After a failure the result is null, because
// findChildren() sets the collection only when it succeeds.
Collection* DatasetType::rootParents() {
    Collection* roots = nullptr;
    if (findChildren(NULLTAG, &roots) != status_t::OK) ERROR_internal(__FILE__, __LINE__, "ignoring error");
    return roots;
}

#if !AE_EARLIER_BUILD

// Creates a type and fills it with the parent's description, tools, actions, references and tool
// data before saving it. newType stays NULLTAG unless the save succeeds too.
status_t DatasetType::addSubType(tag_t parent, const char* name, tag_t& newType) {
    Journal journal(JOURNAL_module_ae_type_hierarchy, "DatasetType::addSubType");
    journal.in(static_cast<unsigned>(parent));
    journal.in(name);
    journal.call();
    AE_TRACE(" DatasetType::addSubType(%u,%s)\n", parent, orNull(name));
    newType = NULLTAG;

    // Copies the parent's content into the new subtype, each step only while the
    // ones before succeeded.
    auto inheritFrom = [](DatasetType* parent, DatasetType* child, tag_t parentTag) -> status_t {
        if (child->description(parent->description()) != status_t::OK) return status_t::NOT_OK;
        if (child->parentType(parentTag) != status_t::OK) return status_t::NOT_OK;

        int count = 0;
        tag_t* tools = nullptr;
        if (parent->listOfTool(&count, &tools) != status_t::OK) return status_t::NOT_OK;
        AE_TRACE("Inheriting %d tools\n", count);
        status_t s = status_t::OK;
        // Tools are added in the parent's order, so the parent's default also comes first in a
        // child that starts with no tools.
        for (int i = 0; s == status_t::OK && i < count; ++i)
            if (tools[i] != NULLTAG) s = child->addTool(tools[i]);
        SM_free(tools);
        if (s != status_t::OK) return s;

        int mask = 0;
        // A parent whose mask was never set makes the inheritance fail here, since askActionList()
        // refuses an unset mask.
        if (parent->askActionList(&mask) != status_t::OK || child->setActionList(mask) != status_t::OK)
            return status_t::NOT_OK;

        OrderedCollection* references = parent->referenceTypes();
        if (!references) return status_t::NOT_OK;
        AE_TRACE(" Inheriting %d referenceTypes\n", references->count());
        // Ownership moves one element at a time. Once the child refuses one, s stays NOT_OK, so
        // that element and the rest are deleted without being offered.
        for (EIMObject* element : *references) {
            ReferenceDesc* desc = static_cast<ReferenceDesc*>(element);
            if (s == status_t::OK && child->addReference(desc) == status_t::OK) continue;
            s = status_t::NOT_OK;
            delete desc;  // refused: still ours
        }
        // By now each element belongs to the child or is deleted, so the list must stop managing
        // them or its own delete would free them again.
        references->set_managed(0);
        delete references;
        if (s != status_t::OK) return s;

        OrderedCollection* toolData = parent->toolData();
        AE_TRACE(" Inheriting %d toolData\n", toolData ? toolData->count() : 0);
        // No tool data is normal and is skipped, while missing references above count as a
        // failure.
        if (toolData) {
            for (EIMObject* element : *toolData) {
                OperationDesc* od = static_cast<OperationDesc*>(element);
                // The child takes these copies over as they are, by the same rule as the
                // references: accepted ones are its own, the others are deleted here.
                if (s == status_t::OK && child->addToolData(od) == status_t::OK) continue;
                s = status_t::NOT_OK;
                delete od;
            }
            toolData->set_managed(0);
            delete toolData;
        }
        if (s != status_t::OK) return s;
        // The only save of the child in this lambda, reached after each part was copied.
        return child->save();
    };

    status_t s = status_t::OK;
    POMObject* object = nullptr;
    DatasetType* parentType = nullptr;
    // Loaded without a class and then cast, so a tag of some other class is told apart from a
    // failed load and gives kUnexpected.
    if (Tag(parent).object(&object) != status_t::OK) {
        s = status_t::NOT_OK;
    } else if (!(parentType = dynamic_cast<DatasetType*>(object))) {
        ERROR_store(3, kUnexpected);
        s = status_t::NOT_OK;
    } else {
        AE_TRACE(" parenttype %u [%s] \n", parent, orNull(parentType->name()));
    }
    // Checked even when the parent was already refused, so both errors are stored.
    if (!name || !*name) {
        ERROR_store(3, kUnexpected);
        s = status_t::NOT_OK;
    }
    DatasetType* child = nullptr;
    // From here each step needs the one before, so parentType and child are used only when they
    // are set.
    if (s == status_t::OK) s = createInstance(name, NULLTAG, &child);
    if (s == status_t::OK) s = inheritFrom(parentType, child, parent);
    if (s == status_t::OK) {
        newType = child->tag();
        AE_TRACE(" Created/saved DatasetType %u [%s]\n", newType, orNull(name));
    } else {
        AE_TRACE("Error %d: failed to add subtype\n", ERROR_store_ask_last_ifail());
    }
    // The journal gets the tag and the code after failures too: NULLTAG together with the last
    // stored error.
    journal.out("newDatasetType", static_cast<unsigned>(newType));
    journal.returnValue(s == status_t::OK ? 0 : ERROR_store_ask_last_ifail());
    return s;
}

#endif
