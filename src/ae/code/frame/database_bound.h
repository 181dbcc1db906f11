// What the library keeps for the process from the open database (cached
// enquiries, class, attribute and message identifiers, tags of platform
// objects) belongs to that one open: once the database is closed and opened
// again, the same file or another, it is stale. Each keeper holds a
// DatabaseBound beside what it keeps and asks it before each use; the answer
// false tells it to forget what it kept and make it again.
#pragma once

#include "platform/messages.h"
#include "platform/persistence.h"

namespace ae {

class DatabaseBound {
public:
    // True when what is kept was made in the open database of now; false at
    // the first use and after every reopen (from then on the open of now
    // counts as the one it was made in).
    bool current() {
        const unsigned int now = POM_database_generation();
        if (now == made_) return true;
        made_ = now;
        return false;
    }

private:
    unsigned int made_ = 0;
};

// The identifier of a platform message, asked once per open database into
// `id`, kept with `bound`. False when the platform cannot give it (its code
// stored, nothing kept).
inline bool cachedMessageId(const char* message, int& id, DatabaseBound& bound) {
    if (!bound.current()) id = 0;
    if (id != 0) return true;
    if (METHOD_get_message_id(message, &id) == 0 && id != 0) return true;
    id = 0;
    return false;
}

}  // namespace ae
