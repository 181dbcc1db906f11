#include "ae/datasettype.h"
#include "catalogue/descriptor_tokens.h"

#include "frame/cached_query.h"
#include "frame/class_startup.h"
#include "frame/markpoint_guard.h"
#include "frame/protect_mark.h"
#include "frame/toolkit_frame.h"
#include "platform/enquiry.h"
#include "platform/error_store.h"
#include "platform/markpoint.h"
#include "platform/memory.h"
#include "platform/log_manager.h"
#include "platform/persistence.h"
#include "platform/files.h"
#include "platform/journal.h"
#include "platform/types_service.h"
#include "platform/user_exits.h"
#include "frame/trace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

int DatasetType::object_class_id = 0;
POMClass* DatasetType::pomClassDefinition = nullptr;

#if !AE_EARLIER_BUILD
bool DatasetType::is_type_message_initialized = false;
bool DatasetType::is_prop_message_initialized = false;

const BMF_MSG_ENTRY DatasetType::methodEntries[] = {
    {"", "IXARTYPE_init_intl_props", "DatasetType::DatasetType__initProps", BMF_ENTRY_METHOD, "",
     DatasetType__initProps},
    {nullptr, nullptr, nullptr, BMF_ENTRY_END, "", nullptr},
};
const BMF_MSG_MAP DatasetType::methodMap = {"DatasetType", DatasetType::methodEntries};

const BMF_PROP_MSG_ENTRY DatasetType::propMethodEntries[] = {
    {"", "PROP_ask_value_tag", "parent_type", "", BMF_ENTRY_METHOD, "", DatasetType__ask_parent_type},
    {"", "PROP_set_value_tag", "parent_type", "", BMF_ENTRY_METHOD, "", DatasetType__set_parent_type},
    {nullptr, nullptr, nullptr, nullptr, BMF_ENTRY_END, "", nullptr},
};
const BMF_PROP_MSG_MAP DatasetType::propMethodMap = {"DatasetType", DatasetType::propMethodEntries};

namespace {
bool methodsRegistered = false;
}
#endif

namespace {

// The cached find query, built at its first use; a rollback past its
// creation deletes it and puts the pointer back to null.
Enquiry* findQuery = nullptr;
ae::DatabaseBound findQueryBound;

// The named next-id query and the flag the platform clears when it drops the
// session's cached queries.
const char* const kNextIdQuery = "Ixar_Nextid finds the ixar_nextid for the given name";
logical nextIdQueryBuilt = 0;

[[maybe_unused]] const char* orNull(const char* s) { return s ? s : "NULL"; }

const int kTypeExists = 9093;
const int kPlatformTypeFailed = 9094;
const int kPlatformTypeLookup = 9095;
const int kDescriptorFileFailed = 9099;  // the descriptor file cannot be put in place or removed
const int kPlatformTypeClass = 9096;
const int kNotFound = 39014;

// The class identifier of "Dataset", looked up once per open database.
int datasetClassId = 0;
ae::DatabaseBound datasetClassBound;

// The platform type of a name: 0 with the tag (NULLTAG when there is none,
// its "not found" dropped from the error store), or the lookup's code.
int askPlatformType(const char* name, tag_t* type) {
    *type = NULLTAG;
    int code = IXARTYPE_ask_type(name, type);
    if (code == kNotFound) {
        ERROR_store_forget_last_error(kNotFound);
        *type = NULLTAG;
        return 0;
    }
    return code;
}

// The saved types whose names begin with `head`, through the flat prefix
// query made once per open database (its text is read through fileNameHead
// when it runs). False when the query fails; nothing is left stored.
std::string fileNameHead;
const char* fileNameHeadText = nullptr;
POM_enquiry_t fileNameQuery = 0;
POM_session_t fileNameQuerySession = 0;

bool typesBeginningWith(const std::string& head, std::vector<tag_t>* out) {
    int before = ERROR_store_count();
    auto quiet = [before]() {
        while (ERROR_store_count() > before) ERROR_store_forget_last_error();
        return false;
    };
    POM_session_t session = 0;
    if (POM_ask_session(&session) != 0) return quiet();
    if (fileNameQuery == 0 || fileNameQuerySession != session) {
        int classId = 0, attrId = 0;
        POM_enquiry_t query = 0;
        if (POM_class_id_of_class("DatasetType", &classId) != 0 ||
            POM_attr_id_of_attr("datasettype_name", "DatasetType", &attrId) != 0 ||
            POM_create_enquiry_on_string(classId, attrId, POM_enquiry_begins_with, &fileNameHeadText, &query) != 0)
            return quiet();
        fileNameQuery = query;
        fileNameQuerySession = session;
    }
    fileNameHead = head;
    fileNameHeadText = fileNameHead.c_str();
    int count = 0;
    tag_t* tags = nullptr;
    if (POM_execute_enquiry(fileNameQuery, &count, &tags) != 0) return quiet();
    out->assign(tags, tags + count);
    SM_free(tags);
    return true;
}

// Descriptor files are named by the first 26 characters of the type name,
// made safe for a file name, so two different names can give one file (a
// long common beginning, or "a/b" and "a_b") and would overwrite each
// other's declarations. True (with the other name) when a saved type other
// than `self` has a different name whose file name is the same. No file of
// that name in the directory means no saved type writes it; only otherwise
// are the saved types walked.
bool sharesDescriptorFile(const char* name, const DatasetType* self, std::string* other) {
    if (!name) return false;
    std::string file = ae::descriptorFileName(name);
    std::unique_ptr<char[]> path(ae::descriptorPath(name));
    if (file.empty() || !path) return false;
    bool exists = true;
    ae::ProtectMark failures;
    if (OSFile(path.get(), 2, 4096).exists(&exists) != status_t::OK) exists = true;
    failures.clear();
    if (!exists) return false;
    // Only the saved types whose names begin like this one can give the
    // same file name. Making a name safe turns each of these characters into
    // "_", so where this name has one of them (or "_") the other name has any
    // of them: indexed prefix queries, one per such character at the first
    // place, up to the second place, find the candidates.
    const std::string madeSafe = "_\\/:*?\"<>|";
    std::string head(name, std::min<size_t>(std::strlen(name), 26));
    std::vector<std::string> heads;
    size_t first = head.find_first_of(madeSafe);
    if (first == std::string::npos) {
        heads.push_back(head);
    } else {
        size_t second = head.find_first_of(madeSafe, first + 1);
        std::string rest = head.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        for (char c : madeSafe) heads.push_back(head.substr(0, first) + c + rest);
    }
    std::vector<tag_t> saved;
    for (const std::string& h : heads) {
        std::vector<tag_t> some;
        if (!typesBeginningWith(h, &some)) return false;
        saved.insert(saved.end(), some.begin(), some.end());
    }
    for (tag_t t : saved) {
        DatasetType* type = nullptr;
        if (Tag(t).object("DatasetType", &type) != status_t::OK || !type) {
            ERROR_store_forget_last_error();
            continue;
        }
        const char* n = type->name();
        if (type == self || !n || std::strcmp(n, name) == 0) continue;
        if (ae::descriptorFileName(n) == file) {
            *other = n;
            return true;
        }
    }
    return false;
}

// Refuses a name whose descriptor file another type already has (9093).
bool refuseSharedDescriptorFile(const char* name, const DatasetType* self) {
    std::string other;
    if (!sharesDescriptorFile(name, self, &other)) return false;
    ERROR_store(3, kTypeExists, name);
    ERROR_note(__FILE__, __LINE__, "DatasetType [%s] would share the descriptor file of DatasetType [%s]", name,
               other.c_str());
    return true;
}

// The parts of a name a session gives a file in the descriptor directory
// ("<file>.<token>.<kind>", the writer's temporary "<file>.<token>.XXXXXX.tmp"
// with the kind "tmp"), `file` being a descriptor file name. False for any
// other name.
bool sessionNameParts(const std::string& name, std::string* file, std::string* token, std::string* kind) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    *kind = name.substr(dot + 1);
    std::string rest = name.substr(0, dot);
    if (*kind == "tmp") {
        if (rest.size() < 7 || rest[rest.size() - 7] != '.') return false;
        rest.resize(rest.size() - 7);
    } else if (*kind != "keep" && *kind != "new" && *kind != "old" && *kind != "gone") {
        return false;
    }
    if (rest.size() < 9 || rest[rest.size() - 9] != '.') return false;
    *token = rest.substr(rest.size() - 8);
    for (char c : *token)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    *file = rest.substr(0, rest.size() - 9);
    return file->size() > 4 && file->compare(file->size() - 4, 4, ".des") == 0;
}

// Whether a committed type's name gives the descriptor file name `file`
// (in *named). False when the saved types cannot be read. A "_" in the file
// name may stand for any character that making the name safe replaces, so
// the saved types beginning like the name up to its first "_" are the
// candidates, each compared by the file name its own name gives.
bool committedTypeGives(const std::string& file, bool* named) {
    *named = false;
    std::string base = file.substr(0, file.size() - 4);
    std::vector<tag_t> saved;
    if (!typesBeginningWith(base.substr(0, base.find('_')), &saved)) return false;
    for (tag_t t : saved) {
        DatasetType* type = nullptr;
        if (Tag(t).object("DatasetType", &type) != status_t::OK || !type) return false;
        // A saved type always has a name: one that reads as none was not
        // read, and decides nothing.
        const char* n = type->name();
        if (!n) return false;
        if (ae::descriptorFileName(n) == file) {
            *named = true;
            break;
        }
    }
    return true;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

namespace ae {

bool recoverDescriptorNames(const std::vector<std::string>& tokens) {
    std::set<std::string> over(tokens.begin(), tokens.end());
    bool done = true;
    // The recovery runs inside another call's start-up: nothing of it stays
    // on the error store.
    ERROR_store__set_protect_mark();
    try {
        // A directory that cannot be named or read is not done with; one
        // that is not there holds nothing.
        std::string directory;
        if (!descriptorDirectory(&directory)) done = false;
        DIR* d = done ? ::opendir(directory.c_str()) : nullptr;
        if (!d && done && errno != ENOENT && errno != ENOTDIR) done = false;
        std::vector<std::string> names;
        if (d) {
            errno = 0;
            while (dirent* e = ::readdir(d)) names.push_back(e->d_name);
            if (errno != 0) done = false;
            ::closedir(d);
        }
        std::map<std::string, bool> namedFiles;
        bool changed = false;
        for (const std::string& n : names) {
            std::string file, token, kind;
            if (!sessionNameParts(n, &file, &token, &kind) || !over.count(token)) continue;
            const std::string path = directory + "/" + n;
            const std::string target = directory + "/" + file;
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (kind != "tmp") {
                auto known = namedFiles.find(file);
                if (known == namedFiles.end()) {
                    bool named = false;
                    if (!committedTypeGives(file, &named)) {
                        done = false;
                        continue;
                    }
                    known = namedFiles.emplace(file, named).first;
                }
                if (known->second) {
                    // A committed type's file: it stays, put back from this
                    // name when the dead session had moved it aside.
                    if (::lstat(target.c_str(), &st) != 0 && errno == ENOENT &&
                        ::rename(path.c_str(), target.c_str()) == 0) {
                        changed = true;
                        continue;
                    }
                } else if (sameFile(path, target)) {
                    // The dead session's file, named by no committed type.
                    if (::unlink(target.c_str()) != 0) done = false;
                }
            }
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) done = false;
            changed = true;
        }
        if (changed) {
            int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0) {
                ::fsync(fd);
                ::close(fd);
            }
        }
    } catch (...) {
        done = false;
    }
    ERROR_store_clear_protect_mark();
    return done;
}

}  // namespace ae

namespace {

// The descriptor file as it was before a save writes it: the save writes
// the file before its markpoint is released (the commit), so a save that
// fails after the write, or is left by an exception, must put the old file
// back (or remove the new one when there was none). The old file is kept as
// a hard link "<file>.<token>.keep" beside it (link never follows or
// replaces an existing name); the writer replaces the file by renaming over
// it, which leaves the kept inode whole. While it lives, the writer links
// the new file as "<file>.<token>.new" before putting it in place, so that
// the next open after a crash can tell this session's file from a live
// one's and keep it only when a committed type names it.
class DescriptorBackup {
public:
    explicit DescriptorBackup(const std::string& path) : path_(path) {
        if (path_.empty()) return;
        intent_ = ae::descriptorSessionName(path_, "new");
        ::unlink(intent_.c_str());  // this session's own, left by an earlier save
        ae::setDescriptorIntent(path_, intent_);
        struct stat st;
        existed_ = ::lstat(path_.c_str(), &st) == 0;
        if (!existed_ || !S_ISREG(st.st_mode)) return;
        std::string candidate = ae::descriptorSessionName(path_, "keep");
        ::unlink(candidate.c_str());
        if (::link(path_.c_str(), candidate.c_str()) == 0) backup_ = candidate;
    }
    ~DescriptorBackup() {
        if (!kept_) restore();
        if (!backup_.empty()) ::unlink(backup_.c_str());
        if (!intent_.empty()) {
            ::unlink(intent_.c_str());
            ae::setDescriptorIntent(std::string(), std::string());
        }
    }
    DescriptorBackup(const DescriptorBackup&) = delete;
    DescriptorBackup& operator=(const DescriptorBackup&) = delete;

    // The save committed: the new file stays.
    void keep() { kept_ = true; }

private:
    void restore() {
        if (path_.empty()) return;
        if (!existed_) {
            ::unlink(path_.c_str());
            return;
        }
        if (backup_.empty()) return;
        // A file never replaced is still the kept inode: a rename of one
        // link onto another of the same file does nothing, so the kept name
        // is left to the destructor's unlink.
        struct stat kept, now;
        if (::lstat(backup_.c_str(), &kept) == 0 && ::lstat(path_.c_str(), &now) == 0 && kept.st_dev == now.st_dev &&
            kept.st_ino == now.st_ino)
            return;
        if (::rename(backup_.c_str(), path_.c_str()) == 0) backup_.clear();
    }

    std::string path_;
    std::string backup_;
    std::string intent_;
    bool existed_ = false;
    bool kept_ = false;
};

// The descriptor file of a type being destroyed, moved aside as
// "<file>.<token>.gone" before the destruction commits: the commit removes
// it for good, a rollback (or an exception passing through) puts it back, so
// the file and the database rows go together.
class DescriptorRemoval {
public:
    explicit DescriptorRemoval(const std::string& path) : path_(path) {}
    ~DescriptorRemoval() {
        if (aside_.empty()) return;
        if (committed_) ::unlink(aside_.c_str());
        else ::rename(aside_.c_str(), path_.c_str());
    }
    DescriptorRemoval(const DescriptorRemoval&) = delete;
    DescriptorRemoval& operator=(const DescriptorRemoval&) = delete;

    // Moves the file aside; true when it is aside or there is none.
    bool stage() {
        if (path_.empty()) return true;
        std::string candidate = ae::descriptorSessionName(path_, "gone");
        if (::rename(path_.c_str(), candidate.c_str()) == 0) {
            aside_ = candidate;
            return true;
        }
        return errno == ENOENT;
    }
    // The destruction committed: the file goes for good.
    void commit() {
        committed_ = true;
        if (!aside_.empty() && ::unlink(aside_.c_str()) == 0) aside_.clear();
    }

private:
    std::string path_;
    std::string aside_;
    bool committed_ = false;
};

// A renamed type's old descriptor file, linked as "<file>.<token>.old"
// before the rename commits, so that the next open after a crash removes it
// when the committed rows hold the new name (and keeps it otherwise). The
// removal after the commit takes the link with the file
// (removeRenamedDescriptorFile); a rename that does not commit drops the
// link.
class RenamedAway {
public:
    // True when the link is made or there is no old file.
    bool stage(const std::string& path) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
        if (!S_ISREG(st.st_mode)) return true;
        std::string candidate = ae::descriptorSessionName(path, "old");
        ::unlink(candidate.c_str());
        if (::link(path.c_str(), candidate.c_str()) != 0) return false;
        link_ = candidate;
        return true;
    }
    ~RenamedAway() {
        if (!committed_ && !link_.empty()) ::unlink(link_.c_str());
    }
    void commit() { committed_ = true; }

private:
    std::string link_;
    bool committed_ = false;
};

IxarType* typeObject(tag_t type) {
    IxarType* object = nullptr;
    if (Tag(type).object("IxarType", &object) != status_t::OK) return nullptr;
    return object;
}


}  // namespace

DatasetType::DatasetType() : reference_descriptions(nullptr), tool_data(nullptr) {
    bindPomDefinition();
    reference_descriptions = newDescriptorCollection();
    tool_data = newDescriptorCollection();
}

DatasetType::~DatasetType() {
    delete reference_descriptions;
    delete tool_data;
}

OrderedCollection* DatasetType::newDescriptorCollection() {
    OrderedCollection* c = new OrderedCollection(32);
    if (c) c->set_managed(1);
    return c;
}

POMObject* DatasetType::constructor() { return new DatasetType; }

const char* DatasetType::className() const { return "DatasetType"; }

const int* DatasetType::classId() const { return &object_class_id; }

int DatasetType::areYouA(const char* cls) const {
    if (cls && std::strcmp(cls, "DatasetType") == 0) return 1;
    return POMAppObject::areYouA(cls);
}

int DatasetType::areYouA(const int* id) const {
    if (id == &object_class_id) return 1;
    return POMAppObject::areYouA(id);
}

const char* DatasetType::name() const { return datasettype_name.getValue(); }

status_t DatasetType::bindPomDefinition() {
    const ae::HolderBinding bindings[] = {{&datasettype_name, "datasettype_name"}, {&description_, "description"},
                                {&list_of_tools, "list_of_tools"},       {&parent_type, "parent_type"},
                                {&action_list, "action_list"},           {&named_ref_list, "named_ref_list"}};
    return ae::bindHolders(this, pomClassDefinition, bindings);
}

#if AE_EARLIER_BUILD

int DatasetType::initializeClass() { return ae::startClass("DatasetType", DatasetType::constructor, &pomClassDefinition); }

#else

const BMF_MSG_MAP* DatasetType::GetMethodMap() { return &methodMap; }
const BMF_PROP_MSG_MAP* DatasetType::GetPropMethodMap() { return &propMethodMap; }
bool* DatasetType::IsTypePropMessageMapInitialized() { return &is_prop_message_initialized; }

int DatasetType::initializeClass() {
    initializeMethods();
    AE_TRACE("Dataset DEBUG is ON\n");
    return 0;
}

void DatasetType::initializeMethods() {
    int code = ae::registerClassClearingDuplicate("DatasetType", DatasetType::constructor, &pomClassDefinition);
    if (code == 0 && !methodsRegistered) {
        if (BMF_use_methods_in_DB()) {
            if (!is_type_message_initialized) {
                BusinessModelingFramework::addMethodMapEntries(GetMethodMap());
                is_type_message_initialized = true;
            }
        } else {
            code = ae::registerMethodOnce("DatasetType", "IXARTYPE_init_intl_props", DatasetType__initProps);
        }
        if (code == 0) methodsRegistered = true;
    }
    if (code != 0) ERROR_internal(__FILE__, __LINE__, "ERROR %d: DatasetType::initializeMethods()  failed\n", code);
}


namespace {

const PROPUTILS_method_t parentTypeMethods[] = {
    {"PROP_ask_value_tag", DatasetType__ask_parent_type},
    {"PROP_set_value_tag", DatasetType__set_parent_type},
    {nullptr, nullptr},
};
// The property table registered on each type without the maps: one row.
const PROPUTILS_prop_methods_t parentTypeProperty[] = {{"parent_type", parentTypeMethods}};

// The dataset type a property message was raised on; null with *rc set when
// it does not load (or is no dataset type: the methods are registered only
// on dataset types, so that is an unexpected error).
DatasetType* messageObject(tag_t tag, int* rc) {
    POMObject* object = nullptr;
    if (Tag(tag).object(&object) != status_t::OK || !object) {
        *rc = ae::failureCode();
        return nullptr;
    }
    DatasetType* type = dynamic_cast<DatasetType*>(object);
    if (!type) *rc = ERROR_store(3, 26003);
    return type;
}

}  // namespace

int DatasetType__initProps(METHOD_message_t*, METHOD_args_t args) {
    if (BMF_use_methods_in_DB() && !DatasetType::is_prop_message_initialized) {
        BusinessModelingFramework::addMethodPropMapEntries(DatasetType::GetPropMethodMap());
        DatasetType::is_prop_message_initialized = true;
    }
    tag_t typeTag = args.tag();
    String typeName;
    IxarType* type = typeObject(typeTag);
    if (type) type->askName(typeName);
    return PROPUTILS_register_prop_methods(typeTag, parentTypeProperty, 1, typeName == "DatasetType" ? 0 : 1);
}

int DatasetType__ask_parent_type(METHOD_message_t* message, METHOD_args_t args) {
    args.tag();  // the property
    tag_t* parent = args.pointerTo<tag_t>();
    if (parent) *parent = NULLTAG;
    Journal journal(JOURNAL_module_ae_type_hierarchy, "DatasetType__ask_parent_type");
    journal.in(static_cast<unsigned>(message->object_tag));
    journal.call();
    int rc = 0;
    DatasetType* type = messageObject(message->object_tag, &rc);
    if (type) {
        if (DatasetType* found = type->parentType())
            if (parent) *parent = found->tag();
    }
    journal.out("parent_type", static_cast<unsigned>(parent ? *parent : NULLTAG));
    journal.returnValue(rc);
    return rc;
}

int DatasetType__set_parent_type(METHOD_message_t* message, METHOD_args_t args) {
    args.tag();  // the property
    tag_t parent = args.tag();
    Journal journal(JOURNAL_module_ae_type_hierarchy, "DatasetType__set_parent_type");
    journal.in(static_cast<unsigned>(message->object_tag));
    journal.in(static_cast<unsigned>(parent));
    journal.call();
    int rc = 0;
    DatasetType* type = messageObject(message->object_tag, &rc);
    if (type && type->parentType(parent) != status_t::OK) rc = ae::failureCode();
    journal.returnValue(rc);
    return rc;
}

#endif

status_t DatasetType::find(const char* name, tag_t* out) {
    *out = NULLTAG;
    auto build = [name](Enquiry& query) {
        DatasetType scratch;
        return query.create(scratch.datasettype_name, name, 8);
    };
    if (ae::prepareCachedQuery(findQuery, findQueryBound, name, build) != status_t::OK) return status_t::NOT_OK;

    POM_session_t session = 0;
    if (POM_ask_session(&session) != 0) return status_t::NOT_OK;
    // This session's new types first, so a type created but not yet saved is found.
    for (POM_session_t scope : {session, POM_session_t(0)}) {
        if (findQuery->setSearchScope(scope) != status_t::OK) return status_t::NOT_OK;
        int count = 0;
        tag_t* tags = nullptr;
        if (findQuery->execute(&count, &tags) != status_t::OK) return status_t::NOT_OK;
        if (count > 0) *out = tags[0];
        SM_free(tags);
        if (*out != NULLTAG) break;
    }
    return status_t::OK;
}

Collection* DatasetType::extent() {
    TagList tags;
    if (POMObject::extent("DatasetType", tags) != status_t::OK) return nullptr;
    Collection* types = new Collection(32);
    if (!types) return nullptr;
    for (tag_t t : tags.tags()) {
        DatasetType* type = nullptr;
        if (Tag(t).object("DatasetType", &type) == status_t::OK && type)
            types->add(type);
        else
            ERROR_store_clear();
    }
    return types;
}

status_t DatasetType::initialize(const char* name, tag_t tool) {
    if (datasettype_name.assign(name) != status_t::OK) return status_t::NOT_OK;
    if (parent_type.assign(NULLTAG) != status_t::OK) return status_t::NOT_OK;
    if (description_.assign(nullptr) != status_t::OK) return status_t::NOT_OK;
    if (tool != NULLTAG && list_of_tools.append(tool) != status_t::OK) return status_t::NOT_OK;
    // A new type's mask was never set; it starts empty so that the four
    // actions below are what it allows (adding to an unset mask would fail).
    if (action_list.getValue() == POM_unset_int && setActionList(0) != status_t::OK) return status_t::NOT_OK;
    AE_action_e allowed[] = {AE_create, AE_open, AE_openusing, AE_send};
    return setActions(1, 4, allowed);
}

const char* DatasetType::description() const { return description_.getValue(); }

status_t DatasetType::description(const char* text) { return description_.assign(text); }

status_t DatasetType::load(int lockIt) {
    AE_TRACE("DatasetType::load(lockIt %d)\n", lockIt);
    delete reference_descriptions;
    reference_descriptions = nullptr;
    delete tool_data;
    tool_data = nullptr;
    if (POMAppObject::load(lockIt) != status_t::OK) return status_t::NOT_OK;
    return loadReferences();
}

status_t DatasetType::refresh(int lockIt, int isLockForDelete) {
    if (POMAppObject::refresh(lockIt, isLockForDelete) != status_t::OK) return status_t::NOT_OK;
    return loadReferences();
}

tag_t DatasetType::copy() { return POMAppObject::copy(); }

int DatasetType::findNextIdByName(const char* name, tag_t* out) {
    *out = NULLTAG;
    const char* values[1] = {name};
    int code = 0;
    if (!nextIdQueryBuilt) {
        const char* select[1] = {"puid"};
        code = POM_enquiry_create(kNextIdQuery);
        if (code == 0) code = POM_enquiry_add_select_attrs(kNextIdQuery, "IxarNextId", 1, select);
        if (code == 0) code = POM_enquiry_set_string_value(kNextIdQuery, "nameval", 1, values, 0);
        if (code == 0) code = POM_enquiry_set_attr_expr(kNextIdQuery, "expr1", "IxarNextId", "name", 15000, "nameval");
        if (code == 0) code = POM_enquiry_set_where_expr(kNextIdQuery, "expr1");
        if (code == 0) code = POM_cache_for_session(&nextIdQueryBuilt);
        if (code == 0) nextIdQueryBuilt = 1;
    } else {
        code = POM_enquiry_set_string_value(kNextIdQuery, "nameval", 1, values, 0);
    }
    if (code != 0) return code;

    int rows = 0, cols = 0;
    void** report = nullptr;
    code = POM_enquiry_execute(kNextIdQuery, &rows, &cols, &report);
    if (code != 0) return code;
    if (rows >= 1) {
        // Row 0, column 0 ("puid"): each row is an array of column pointers.
        *out = *static_cast<tag_t*>(static_cast<void**>(report[0])[0]);
        AE_TRACE("Found Ixar_Nextid %u [%s] by query\n", *out, orNull(name));
        if (rows > 1) AE_TRACE("ERROR: Found %d Ixar_Nextids for Ixar_Nextid NAME [%s]\n", rows, orNull(name));
    }
    SM_free(report);
    return 0;
}

// ---- creation, renaming, saving and destruction ----

// Which class the platform type of a new dataset type gets: 0 and the class
// in `cls`, or NOT_OK with the code stored.
[[maybe_unused]] static status_t classForNewType(const char* name, std::string& cls) {
    cls = "Dataset";
    if (!name || std::strcmp(name, "Dataset") == 0) return status_t::OK;
    logical exists = 0;
    if (POM_does_class_exist(name, &exists) != 0 || !exists) return status_t::OK;
    int id = 0;
    logical descends = 0;
    if (POM_class_id_of_class(name, &id) != 0 || POM_is_descendant(datasetClassId, id, &descends) != 0)
        return status_t::NOT_OK;
    if (!descends) {
        ERROR_store(3, kTypeExists, name);
        ERROR_note(__FILE__, __LINE__, "Failed to create DatasetType [%s] because the name is taken by an existing class [%s]",
                   name, name);
        return status_t::NOT_OK;
    }
    cls = name;
    return status_t::OK;
}

status_t DatasetType::createInstance(const char* name, tag_t tool, DatasetType** out) {
    return ae::withCode([&]() -> status_t {
        *out = nullptr;
        AE_TRACE("DatasetType::createInstance(%s)\n", orNull(name));
#if !AE_EARLIER_BUILD
        if (name) {
            tag_t existing = NULLTAG;
            if (find(name, &existing) != status_t::OK) return status_t::NOT_OK;
            if (existing != NULLTAG) {
                ERROR_store(3, kTypeExists, name);
                AE_TRACE("Error %d: DatasetType [%s] already exists, refuse to create\n", kTypeExists, name);
                ERROR_note(__FILE__, __LINE__, "DatasetType [%s] already exists, refuse to create\n", name);
                return status_t::NOT_OK;
            }
        }
#endif
        if (refuseSharedDescriptorFile(name, nullptr)) return status_t::NOT_OK;
        if (!datasetClassBound.current()) datasetClassId = 0;
        if (datasetClassId == 0 && POM_class_id_of_class("Dataset", &datasetClassId) != 0) {
            datasetClassId = 0;
            return status_t::NOT_OK;
        }

        tag_t typeTag = NULLTAG;
        int code = IXARTYPE_ask_type(name, &typeTag);
        if (code != 0 && code != kNotFound) {
            ERROR_store(3, kPlatformTypeLookup, name);
            return status_t::NOT_OK;
        }
        IxarType* created = nullptr;
        if (code == 0) {
#if AE_EARLIER_BUILD
            ERROR_store(3, kTypeExists, name);
            return status_t::NOT_OK;
#else
            IxarType* existingType = typeObject(typeTag);
            char* cls = nullptr;
            // A class name answered as null counts as one that cannot be read.
            if (!existingType || existingType->askClassName(&cls) != status_t::OK || !cls) {
                SM_free(cls);
                ERROR_store(3, kPlatformTypeClass, name);
                return status_t::NOT_OK;
            }
            std::string className = cls;
            SM_free(cls);
            if (className != "Dataset") {
                int id = 0;
                logical descends = 0;
                if (POM_class_id_of_class(className.c_str(), &id) != 0 ||
                    POM_is_descendant(datasetClassId, id, &descends) != 0)
                    return status_t::NOT_OK;
                if (!descends) {
                    ERROR_store(3, kTypeExists, name);
                    ERROR_note(__FILE__, __LINE__,
                               "Failed to create DatasetType [%s] because the name is taken by an existing class [%s]", name,
                               className.c_str());
                    return status_t::NOT_OK;
                }
            }
#endif
        } else {
            ERROR_store_forget_last_error(kNotFound);
            std::string cls = "Dataset";
#if AE_EARLIER_BUILD
            if (IxarType::create(name, cls.c_str(), &created) != status_t::OK || !created) {
#else
            if (classForNewType(name, cls) != status_t::OK) return status_t::NOT_OK;
            AE_TRACE("DatasetType::createInstance ==> Creating Type [%s] for class [%s]\n", orNull(name), cls.c_str());
            if (IxarType::create(name, cls.c_str(), &created, false) != status_t::OK || !created) {
#endif
                ERROR_store(3, kPlatformTypeFailed, name);
                return status_t::NOT_OK;
            }
        }

        // Ours until its creation puts it in the cache, also when the creation
        // throws.
        std::unique_ptr<DatasetType> made(static_cast<DatasetType*>(constructor()));
        if (!made || made->create() != status_t::OK) {
            if (created) created->destroy();
            return status_t::NOT_OK;
        }
        DatasetType* type = made.release();
        *out = type;
        if (type->initialize(name, tool) != status_t::OK) {
            if (created) created->destroy();
            return status_t::NOT_OK;
        }
        CXPOM::registerObject(type);

#if AE_EARLIER_BUILD
        code = USER_create_id_counter(name);
        if (code != 0) {
            if (ERROR_store_ask_last_ifail() != code) ERROR_store(3, code, name);
            if (created) created->destroy();
            delete type;
            *out = nullptr;
            return status_t::NOT_OK;
        }
#else
        tag_t nextId = NULLTAG;
        if (findNextIdByName(name, &nextId) == 0) {
            if (nextId != NULLTAG) {
                AE_TRACE("Found an existing IxarNextId named [%s]\n", orNull(name));
                ERROR_note(__FILE__, __LINE__,
                           "%s(%d): Unable to create corresponding IxarNextId while creating datasetType [%s], ROLL BACK\n",
                           __FILE__, __LINE__, orNull(name));
            } else {
                AE_TRACE("OK, Found no IxarNextId while creating datasetType [%s]\n", orNull(name));
            }
        }
#endif
        LM_post_event(LM_administration_log(), 2000, type->tag(), name);
        LM_post_event(LM_application_log(), 2000, type->tag(), name);
        return status_t::OK;
    }());
}

// Renames the next-id object of `oldName`, when there is one. 0 or the code.
static int renameNextId(const char* oldName, const char* newName) {
    int classId = 0, attr = 0, count = 0;
    tag_t* ids = nullptr;
    // The instance array is freed on every way out, an exception included.
    std::unique_ptr<tag_t, void (*)(void*)> idsHeld(nullptr, SM_free);
    int code = POM_class_id_of_class("IxarNextId", &classId);
    if (code == 0) code = POM_instances_of_class(classId, &count, &ids);
    idsHeld.reset(ids);
    if (code == 0) code = POM_attr_id_of_attr("name", "IxarNextId", &attr);
    for (int i = 0; code == 0 && i < count; ++i) {
        tag_t id = ids[i];
        code = POM_refresh_instances_any_class(1, &id, 1);
        if (code != 0) break;
        char* value = nullptr;
        logical isNull = 0;
        code = POM_ask_attr_string(id, attr, &value, &isNull, nullptr);
        // A set value answered as null (its copy failed) is a failed read,
        // not a name other than the old one.
        if (code == 0 && !value && !isNull) code = ae::failureCode();
        bool match = code == 0 && value && *value && std::strcmp(value, oldName) == 0;
        SM_free(value);
        if (code != 0) break;
        if (!match) {
            code = POM_refresh_instances_any_class(1, &id, 0);
            continue;
        }
        code = POM_set_attr_string(1, &id, attr, newName);
        if (code == 0) code = POM_save_instances(1, &id, 0);
        int unlock = POM_refresh_instances_any_class(1, &id, 0);
        if (code == 0) code = unlock;
        break;
    }
    return code;
}

// A rename is one unit of work under one markpoint: the platform type's new
// name (or the platform type made for it), the attribute, the next-id
// object's new name, its lock and unlock, and the platform type's save and
// unlock. Any failure, or an exception passing through, rolls all of it back
// (the cached attribute images and the locks taken here included), so the
// type keeps its old name everywhere and no object of the new name is left
// behind; the code stays on the error store.
const char* DatasetType::name(const char* newName) {
    return ae::withCode([&]() -> const char* {
        const char* current = name();
        if (current && newName && std::strcmp(current, newName) == 0) return current;
        std::string oldName = current ? current : "";
        if (refuseSharedDescriptorFile(newName, this)) return nullptr;

        tag_t clash = NULLTAG;
        int code = IXARTYPE_ask_type(newName, &clash);
        if (code == 0) {
            ERROR_store(3, kTypeExists, newName);
            return nullptr;
        }
        if (code != kNotFound) {
            ERROR_store(3, kPlatformTypeLookup, newName);
            return nullptr;
        }
        ERROR_store_forget_last_error(kNotFound);

        tag_t typeTag = NULLTAG;
        if (askPlatformType(current, &typeTag) != 0) {
            ERROR_store(3, kPlatformTypeLookup, current);
            return nullptr;
        }

        // The old name's descriptor file is named before anything changes: a
        // rename that cannot name it fails whole instead of leaving it behind.
        std::unique_ptr<char[]> oldFile(ae::descriptorPath(oldName.c_str()));
        if (!oldFile) {
            ae::failureCode();
            return nullptr;
        }

        ae::MarkpointGuard markpoint;
        if (!markpoint.placed()) return nullptr;
        IxarType* type = nullptr;
        if (typeTag == NULLTAG) {
            if (IxarType::create(newName, "Dataset", &type, false) != status_t::OK || !type) {
                ERROR_store(3, kPlatformTypeFailed, newName);
                return nullptr;
            }
        } else {
            type = typeObject(typeTag);
            char* cls = nullptr;
            // A class name answered as null counts as one that cannot be read.
            if (!type || type->askClassName(&cls) != status_t::OK || !cls) {
                SM_free(cls);
                ERROR_store(3, kPlatformTypeClass, current);
                return nullptr;
            }
            bool isDataset = std::strcmp(cls, "Dataset") == 0;
            SM_free(cls);
            if (!isDataset) {
                ERROR_store(3, kTypeExists, newName);
                return nullptr;
            }
            if (type->setName(newName) != status_t::OK) {
                ERROR_store(3, kPlatformTypeFailed, newName);
                return nullptr;
            }
        }
        if (datasettype_name.assign(newName) != status_t::OK) return nullptr;
        if (renameNextId(oldName.c_str(), newName) != 0) return nullptr;
        if (type->save() != status_t::OK) {
            ERROR_store(3, kPlatformTypeFailed, newName);
            return nullptr;
        }
        if (type->refresh(0, 0) != status_t::OK) {
            ERROR_store(3, kPlatformTypeFailed, newName);
            return nullptr;
        }
        // A saved type's row goes with its platform type and next-id object
        // in the same commit, and so does its descriptor file under the new
        // name: a process that dies after the rename never leaves the
        // platform type renamed and the row not (which would refuse a later
        // type of the new name). The old name's file goes after the commit.
        std::unique_ptr<DescriptorBackup> newFile;
        RenamedAway away;
        if (!isNew()) {
            if (POMAppObject::save() != status_t::OK) return nullptr;
            std::unique_ptr<char[]> path(referenceFile());
            if (!path) {
                ERROR_store(3, kDescriptorFileFailed, newName);
                return nullptr;
            }
            newFile.reset(new DescriptorBackup(path.get()));
            if (saveReferences() != status_t::OK) return nullptr;
            if (!away.stage(oldFile.get())) {
                ERROR_store(3, kDescriptorFileFailed, oldName.c_str());
                return nullptr;
            }
        }
        if (!markpoint.release()) return nullptr;
        away.commit();
        descriptorFileRenamed(oldFile.get());
        if (newFile) {
            newFile->keep();
            newFile.reset();
            removeRenamedDescriptorFile();
        }
        return name();
    }());
}

status_t DatasetType::save() {
    return ae::withCode([&]() -> status_t {
        const char* typeName = name();
        AE_TRACE("DatasetType::save() for type %u [%s] \n", tag(), orNull(typeName));
        tag_t typeTag = NULLTAG;
        if (askPlatformType(typeName, &typeTag) != 0) {
            ERROR_store(3, kPlatformTypeLookup, typeName);
            return status_t::NOT_OK;
        }
        logical typeIsNew = 0;
        if (typeTag != NULLTAG && POM_is_newly_created(typeTag, &typeIsNew) != 0) {
            ERROR_store(3, kPlatformTypeLookup, typeName);
            return status_t::NOT_OK;
        }
        IxarType* type = typeTag != NULLTAG ? typeObject(typeTag) : nullptr;
        if (typeTag != NULLTAG && !type) {
            ERROR_store(3, kPlatformTypeLookup, typeName);
            return status_t::NOT_OK;
        }

        ae::MarkpointGuard markpoint;
        if (!markpoint.placed()) return status_t::NOT_OK;
        // On a failure the markpoint is rolled back first; a platform type made
        // for this type is then destroyed, so nothing of the save remains.
        auto fail = [&]() {
            markpoint.rollBack();
            if (typeIsNew && type) type->destroy();
            return status_t::NOT_OK;
        };

#if !AE_EARLIER_BUILD
        if (isNew()) {
            int code = USER_create_id_counter(typeName);
            if (code != 0) {
                if (ERROR_store_ask_last_ifail() != code) ERROR_store(3, code, typeName);
                if (!typeIsNew) {
                    ERROR_note(__FILE__, __LINE__, "USER_create_id_counter failed for [%s]", orNull(typeName));
                    markpoint.rollBack();
                    return status_t::NOT_OK;
                }
                ERROR_store(3, kPlatformTypeFailed, typeName);
                return fail();
            }
        }
#endif
        if (typeIsNew && type && type->save() != status_t::OK) {
            ERROR_store(3, kPlatformTypeFailed, typeName);
            return fail();
        }
        if (POMAppObject::save() != status_t::OK) return fail();
        std::string file;
        if (char* path = referenceFile()) {
            file = path;
            delete[] path;
        }
        DescriptorBackup oldFile(file);
        if (saveReferences() != status_t::OK) return fail();
#if !AE_EARLIER_BUILD
        IxarType::addToChangedTagList(tag(), 0);
#endif
        // The release commits the save; when it fails everything is rolled back,
        // the descriptor file included.
        if (!markpoint.release()) return fail();
        oldFile.keep();
        removeRenamedDescriptorFile();
        AE_TRACE("Done DatasetType::save() for type %u [%s] \n", tag(), orNull(typeName));
        return status_t::OK;
    }());
}

#if !AE_EARLIER_BUILD

status_t DatasetType::destroy() {
    return ae::withCode([&]() -> status_t {
        std::string kept = name() ? name() : "";
        logical wasNew = 0;
        if (POM_is_newly_created(tag(), &wasNew) != 0) return status_t::NOT_OK;
        char* path = referenceFile();
        std::string file = path ? path : "";
        delete[] path;
        // A saved type whose descriptor file cannot be named is not destroyed:
        // its file would stay behind for the next type of that name.
        if (file.empty() && !wasNew) return status_t::NOT_OK;

        ae::MarkpointGuard markpoint;
        if (!markpoint.placed()) return status_t::NOT_OK;
        if (POMAppObject::destroy() != status_t::OK) return status_t::NOT_OK;

        tag_t typeTag = NULLTAG;
        if (IXARTYPE_find_type(kept.c_str(), "", &typeTag) != 0) return status_t::NOT_OK;
        bool deleteFile = false;
        if (typeTag != NULLTAG) {
            IxarType* type = typeObject(typeTag);
            bool isDataset = false;
            if (!type || type->isTypeOf("Dataset", &isDataset) != status_t::OK) return status_t::NOT_OK;
            logical typeIsNew = 0;
            POM_is_newly_created(typeTag, &typeIsNew);
            // A type that was never saved destroys only a platform type that is
            // itself new, the one its own creation made.
            if (isDataset && (!wasNew || typeIsNew)) {
                if (type->destroy() != status_t::OK) return status_t::NOT_OK;
                deleteFile = !wasNew;
            }
        }

        tag_t nextId = NULLTAG;
        if (findNextIdByName(kept.c_str(), &nextId) != 0) return status_t::NOT_OK;
        if (nextId == NULLTAG) {
            AE_TRACE("Found no IxarNextId while deleting datasetType [%s]\n", kept.c_str());
        } else if (POM_delete_instances(1, &nextId) == 0) {
            AE_TRACE("Deleted corresponding IxarNextId while deleting datasetType [%s]\n", kept.c_str());
        } else {
            ERROR_note(__FILE__, __LINE__,
                       "%s(%d): Unable to delete corresponding IxarNextId while deleting datasetType [%s], ROLL BACK\n",
                       __FILE__, __LINE__, kept.c_str());
            return status_t::NOT_OK;
        }

        // The file is moved aside before the commit and goes with it; a
        // failed commit puts it back.
        DescriptorRemoval removal(deleteFile ? file : std::string());
        if (!removal.stage()) {
            ERROR_store(3, kDescriptorFileFailed, kept.c_str());
            return status_t::NOT_OK;
        }
        if (!markpoint.release()) return status_t::NOT_OK;
        removal.commit();
        if (deleteFile) removeRenamedDescriptorFile();
        // The event is posted once the destruction has committed; a log that
        // cannot take it does not undo a committed destruction.
        try {
            LM_post_info(LM_administration_log(), 2003, kept.c_str());
        } catch (...) {
            ERROR_store_clear();
        }
        return status_t::OK;
    }());
}

#else

status_t DatasetType::destroy() {
    return ae::withCode([&]() -> status_t {
        std::string kept = name() ? name() : "";
        logical wasNew = 0;
        if (POM_is_newly_created(tag(), &wasNew) != 0) {
            pomStoreError(ERROR_store_ask_last_ifail());
            return status_t::NOT_OK;
        }
        char* path = referenceFile();
        std::string file = path ? path : "";
        delete[] path;
        if (POMAppObject::destroy() != status_t::OK) return status_t::NOT_OK;
        if (!wasNew && !file.empty()) OSFile(file.c_str(), 2, 4096).deleteFile();
        if (!wasNew) removeRenamedDescriptorFile();

        ERROR_store_clear();
        ae::ProtectMark failures;
        tag_t typeTag = NULLTAG;
        if (IXARTYPE_ask_type(kept.c_str(), &typeTag) == 0) {
            IxarType* type = typeObject(typeTag);
            char* cls = nullptr;
            if (type && type->askClassName(&cls) == status_t::OK && cls && std::strcmp(cls, "Dataset") == 0)
                type->destroy();
            SM_free(cls);
        }
        failures.clear();

        int classId = 0, attr = 0, count = 0;
        tag_t* ids = nullptr;
        if (POM_class_id_of_class("IxarNextId", &classId) == 0 && POM_instances_of_class(classId, &count, &ids) == 0 &&
            POM_attr_id_of_attr("name", "IxarNextId", &attr) == 0) {
            for (int i = 0; i < count; ++i) {
                char* value = nullptr;
                bool match = POM_ask_attr_string(ids[i], attr, &value, nullptr, nullptr) == 0 && value &&
                             kept == value;
                SM_free(value);
                if (match) {
                    POM_delete_instances(1, &ids[i]);
                    break;
                }
            }
        }
        SM_free(ids);
        LM_post_info(LM_administration_log(), 2003, kept.c_str());
        return status_t::OK;
    }());
}

#endif
