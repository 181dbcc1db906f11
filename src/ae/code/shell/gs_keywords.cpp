// Keyword substitution: the scan of a text, the resolution of one keyword,
// the built-in and user keywords, and the file name made from a reference
// template.
#include "ae/gs_keywords.h"

#include "ae/module.h"
#include "platform/collections.h"
#include "platform/environment.h"
#include "platform/error_store.h"
#include "platform/foundation.h"
#include "platform/memory.h"
#include "platform/persistence.h"
#include "platform/pom_object.h"
#include "platform/processes.h"
#include "platform/session.h"
#include "platform/tag.h"
#include "platform/user_exits.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// The user keywords: absent until the first GS_add_keyword. Each element's
// text is a keyword and its object name the value; the collection owns them.
Collection* GS_user_keywords = nullptr;

// Set while the keyword being read was opened with "${".
bool bracedKeyword = false;

char* newCopy(const std::string& text) {
    char* out = new (std::nothrow) char[text.size() + 1];
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// The object name of the object behind a session tag; false when it does not load.
bool sessionObjectName(tag_t tag, std::string* value) {
    POMObject* object = nullptr;
    if (Tag(tag).object(&object) != status_t::OK || !object) return false;
    const char* name = object->name();
    *value = name ? name : "";
    return true;
}

bool userValue(EIMObject*, int, std::string* value) {
    POMUser* user = nullptr;
    if (Tag(loginUser::currentUserTag()).object("POMUser", &user) != status_t::OK || !user) return false;
    const char* id = user->id();
    *value = id ? id : "";
    return true;
}

bool groupValue(EIMObject*, int, std::string* value) { return sessionObjectName(loginUser::currentGroupTag(), value); }

bool roleValue(EIMObject*, int, std::string* value) { return sessionObjectName(loginUser::currentRoleTag(), value); }

bool actionValue(EIMObject*, int action, std::string* value) {
    const char* name = action >= 0 && action <= AE_send ? AE_ask_known_actions(action) : nullptr;
    *value = name ? name : "";
    return true;
}

bool objectValue(EIMObject* object, int, std::string* value) {
    const char* name = object ? object->name() : nullptr;
    *value = name ? name : "";
    return true;
}

bool objectTagValue(EIMObject* object, int, std::string* value) {
    tag_t tag = object && object->areYouA("POMObject") ? object->objectTag() : NULLTAG;
    char* text = POM_tag_to_string(tag);
    *value = text ? text : "";
    SM_free(text);
    return true;
}

bool pidValue(EIMObject*, int, std::string* value) {
    SS_pid pid;
    std::memset(&pid, 0, sizeof pid);
    if (int failure = SS_getpid(&pid)) {
        EMH_destroy_error(failure);
        return false;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(pid.id));
    *value = text;
    return true;
}

struct BuiltinKeyword {
    const char* name;
    // True with the value; false when the keyword has no value now (the
    // resolution goes on).
    bool (*value)(EIMObject* object, int action, std::string* value);
};

const BuiltinKeyword GS_builtin_keywords[] = {
    {"USER", userValue},     {"GROUP", groupValue}, {"ACTION", actionValue}, {"OBJECT", objectValue},
    {"OBJECT_TAG", objectTagValue}, {"PID", pidValue},     {"ROLE", roleValue},
};

// The value of a user keyword. The latest definition of a keyword is found
// first, so defining it again changes its value; an empty value counts as none.
bool userKeywordValue(const char* name, std::string* value) {
    if (!GS_user_keywords) return false;
    CollectibleChars probe(name);
    for (int i = GS_user_keywords->count() - 1; i >= 0; --i) {
        EIMObject* element = GS_user_keywords->at(i);
        if (!element || !element->equiv(&probe)) continue;
        const char* text = element->name();
        if (!text || !*text) return false;
        *value = text;
        return true;
    }
    return false;
}

// The value of a per-call keyword: the text of the first element whose object
// name is the keyword.
bool callKeywordValue(Collection* keywords, const char* name, std::string* value) {
    if (!keywords) return false;
    for (EIMObject* element : *keywords) {
        if (!element || !element->name() || std::strcmp(element->name(), name) != 0) continue;
        if (!element->areYouA("CollectibleChars")) continue;
        *value = static_cast<const CollectibleChars*>(element)->asCharPointer();
        return true;
    }
    return false;
}

// The resolution of one keyword name; a keyword found nowhere stays as written.
std::string GS_resolve_keyword(EIMObject* object, Collection* keywords, int action, const std::string& name) {
    std::string value;
    for (const BuiltinKeyword& builtin : GS_builtin_keywords)
        if (name == builtin.name && builtin.value(object, action, &value)) return value;
    if (userKeywordValue(name.c_str(), &value)) return value;
    if (callKeywordValue(keywords, name.c_str(), &value)) return value;
    char environment[SS_GETENV_MAX + 1];
    int failure = SS_getenv(name.c_str(), environment);
    if (failure == 0) return environment;
    EMH_destroy_error(failure);
    return bracedKeyword ? "${" + name + "}" : "$" + name;
}

bool isNameCharacter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

extern "C" {

status_t GS_start_parsing(void) {
    delete GS_user_keywords;
    GS_user_keywords = nullptr;
    return status_t::OK;
}

status_t GS_add_keyword(const char* keyword, const char* value) {
    if (!keyword || !value) return status_t::NOT_OK;
    if (!GS_user_keywords) {
        GS_user_keywords = new Collection(32);
        if (!GS_user_keywords) return status_t::NOT_OK;
        GS_user_keywords->set_managed(1);
    }
    CollectibleChars* element = new CollectibleChars(keyword, value);
    if (!element) return status_t::NOT_OK;
    if (GS_user_keywords->add(element) != status_t::OK) {
        delete element;
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

char* GS_parse_parameter(EIMObject* object, Collection* keywords, int action, const char* text) {
    if (!text) return nullptr;
    std::string result;
    std::string name;
    std::string literal;
    bool reading = false;
    bracedKeyword = false;
    auto flush = [&]() {
        result += literal;
        literal.clear();
    };
    auto endKeyword = [&]() {
        flush();
        result += GS_resolve_keyword(object, keywords, action, name);
        name.clear();
        reading = false;
    };
    size_t length = std::strlen(text);
    // Up to and including the terminating zero, which ends a keyword being read.
    for (size_t i = 0; i <= length; ++i) {
        char c = text[i];
        if (c == '$') {
            // A keyword being read is dropped unresolved.
            name.clear();
            if (text[i + 1] == '{') {
                bracedKeyword = true;
                ++i;
            }
            reading = true;
        } else if (c == '}' && bracedKeyword) {
            endKeyword();
            bracedKeyword = false;
        } else if (!reading) {
            if (c != '\0') literal += c;
        } else if (isNameCharacter(static_cast<unsigned char>(c))) {
            name += c;
        } else {
            endKeyword();
            if (c != '\0') result += c;
        }
    }
    flush();
    return newCopy(result);
}

Collection* GS_keywords(void) {
    SortedCollection* all = new SortedCollection(SortedCollection::sortByName);
    if (!all) return nullptr;
    auto add = [&](const char* keyword) {
        std::string text = std::string("$") + (keyword ? keyword : "");
        CollectibleChars* element = new CollectibleChars(text.c_str(), text.c_str());
        if (element && all->add(element) != status_t::OK) delete element;
    };
    for (const BuiltinKeyword& builtin : GS_builtin_keywords) add(builtin.name);
    if (GS_user_keywords)
        for (EIMObject* element : *GS_user_keywords)
            if (element) add(static_cast<const CollectibleChars*>(element)->asCharPointer());
    return all;
}

char* GS_new_file_name(EIMObject* object, const char* refName, const char* pattern) {
    char* substituted = GS_parse_parameter(object, nullptr, 0, pattern);
    std::string copy;
    bool starBeforeDot = false;
    bool dotSeen = false;
    for (const char* p = substituted; p && *p; ++p) {
        if (*p == '*') {
            if (!dotSeen) starBeforeDot = true;
            continue;
        }
        if (*p == '.') dotSeen = true;
        copy += *p;
    }
    delete[] substituted;
    const char* objectName = object ? object->name() : nullptr;
    char* exitName = nullptr;
    if (copy.empty())
        exitName = USER_new_file_name(objectName, refName, "dat", 1);
    else if (copy[0] == '.' && starBeforeDot)
        exitName = USER_new_file_name(objectName, refName, copy.c_str() + 1, 1);
    else
        return newCopy(copy);
    // The caller frees every answer one way: the user exit's name is handed
    // over as a new[] copy like a name made here.
    if (!exitName) return nullptr;
    char* out = newCopy(exitName);
    SM_free(exitName);
    return out;
}

}  // extern "C"
