// The scope guard of an error-store protect mark: the failures stored inside
// the scope are discarded when it ends (or at `clear`), however it ends, so a
// step whose failures are tolerated leaves the store as it found it.
#pragma once

#include "platform/error_store.h"

namespace ae {

class ProtectMark {
public:
    ProtectMark() { ERROR_store__set_protect_mark(); }
    ~ProtectMark() { clear(); }
    ProtectMark(const ProtectMark&) = delete;
    ProtectMark& operator=(const ProtectMark&) = delete;
    // Discards what was stored since the mark and removes it, once.
    void clear() {
        if (set_) ERROR_store_clear_protect_mark();
        set_ = false;
    }

private:
    bool set_ = true;
};

}  // namespace ae
