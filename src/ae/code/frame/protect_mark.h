// The scope guard of an error-store protect mark: the failures stored inside
// the scope are discarded when it ends (or at `clear`), however it ends, so a
// step whose failures are tolerated leaves the store as it found it.
#pragma once

#include "platform/error_store.h"

namespace ae {

using ProtectMark = ::ErrorStoreProtectMark;

}  // namespace ae
