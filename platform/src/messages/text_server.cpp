// The text server: texts by key, set by the test controls.

#include "platform/text_server.h"

#include "internal/core.h"
#include "internal/objects.h"
#include "platform/memory.h"

namespace pi = platform_internal;

extern "C" {

char* IXAR_text(const char* key) {
    pi::Fault f;
    if (pi::fault_check("IXAR_text", 0, &f)) return nullptr;
    if (!key) return nullptr;
    const auto& texts = pi::objects_control().texts;
    auto it = texts.find(key);
    if (it == texts.end()) return nullptr;
    return SM_string_copy(it->second.c_str());
}

}  // extern "C"
