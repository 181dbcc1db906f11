// The runtime query index of the process.

#include "platform/query_index.h"

#include "internal/core.h"
#include "internal/objects.h"
#include "internal/platform_objects.h"
#include "internal/query_index.h"
#include "persistence/internal.h"
#include "platform/error_store.h"
#include "platform/memory.h"

namespace pi = platform_internal;
namespace pom = pom_internal;

namespace platform_internal {

QueryIndexState& query_index() {
    static QueryIndexState* s = new QueryIndexState;  // never destroyed: usable from exit handlers
    return *s;
}

}  // namespace platform_internal

namespace {

pi::ResetHook queryIndexReset([]() { pi::query_index() = pi::QueryIndexState{}; });

void record(const char* call, tag_t tag, const std::string& key, int result) {
    pi::QueryIndexState& s = pi::query_index();
    if (!s.recording || s.calls.size() >= s.limit) return;
    s.calls.push_back({call, tag, key, result});
}

// Puts the entry of `key` back as it is now when a markpoint rolls back.
void remember(const std::string& key) {
    pi::QueryIndexState& s = pi::query_index();
    auto it = s.entries.find(key);
    if (it == s.entries.end())
        pom::undo_action([key]() { pi::query_index().entries.erase(key); });
    else {
        pi::QueryIndexEntry old = it->second;
        pom::undo_action([key, old]() { pi::query_index().entries[key] = old; });
    }
}

int key_of(tag_t object, std::string* key) {
    if (!object) { ERROR_store(3, POM_null_tag); return POM_null_tag; }
    int code = 0;
    pom::Entry* e = pom::live_entry(object, &code);
    if (!e) return code;
    *key = std::to_string(e->puid);
    return 0;
}

}  // namespace

extern "C" {

int QRY_index_rt_object(tag_t object) {
    std::string key;
    int rc = pi::fault_rc("QRY_index_rt_object", object);
    if (!rc) rc = key_of(object, &key);
    if (!rc) {
        pi::QueryIndexEntry entry;
        entry.tag = object;
        bool set = false;
        pi::read_string_attr(object, "object_name", &entry.name, &set);
        pi::read_string_attr(object, "object_type", &entry.type, &set);
        remember(key);
        pi::query_index().entries[key] = entry;
    }
    record("QRY_index_rt_object", object, key, rc);
    return rc;
}

int QRY_index_rt_validate_delete(tag_t object, char** key) {
    if (key) *key = nullptr;
    std::string k;
    int rc = pi::fault_rc("QRY_index_rt_validate_delete", object);
    if (!rc && !key) { ERROR_store(3, POM_invalid_argument); rc = POM_invalid_argument; }
    if (!rc) rc = key_of(object, &k);
    if (!rc) {
        *key = SM_string_copy(k.c_str());
        if (!*key) rc = 9304;  // stored by the allocation
    }
    record("QRY_index_rt_validate_delete", object, k, rc);
    return rc;
}

int QRY_index_rt_delete(const char* key) {
    std::string k = key ? key : "";
    int rc = pi::fault_rc("QRY_index_rt_delete");
    if (!rc && k.empty()) { ERROR_store(3, QRY_invalid_key); rc = QRY_invalid_key; }
    if (!rc && pi::query_index().entries.count(k)) {
        remember(k);
        pi::query_index().entries.erase(k);
    }
    record("QRY_index_rt_delete", NULLTAG, k, rc);
    return rc;
}

}  // extern "C"
