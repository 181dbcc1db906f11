// The state of the runtime query index, shared with its test controls.
#pragma once

#include "platform/types.h"

#include <map>
#include <string>
#include <vector>

namespace platform_internal {

struct QueryIndexEntry {
    tag_t tag = NULLTAG;
    std::string name, type;
};
struct QueryIndexCall {
    std::string call;
    tag_t tag;
    std::string key;
    int result;
};
struct QueryIndexState {
    std::map<std::string, QueryIndexEntry> entries;  // by key (uid text)
    bool recording = false;
    size_t limit = 1000;
    std::vector<QueryIndexCall> calls;
};
PLATFORM_API QueryIndexState& query_index();

}  // namespace platform_internal
