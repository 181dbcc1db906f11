#include "platform/eim.h"

#include "internal/core.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/persistence.h"
#include "platform/pom_codes.h"

#include <cstring>

int EIM_uid_of_tag(tag_t tag, char* buffer) {
    if (!buffer) return ERROR_store(3, POM_invalid_argument);
    buffer[0] = '\0';
    if (int rc = platform_internal::fault_rc("EIM_uid_of_tag", tag)) return rc;
    char* text = POM_tag_to_string(tag);
    if (!text) return ERROR_store(3, POM_invalid_argument);
    int rc = 0;
    if (!*text || std::strlen(text) >= EIM_UID_BUFFER_SIZE)
        rc = ERROR_store(3, POM_invalid_tag);
    else
        std::strcpy(buffer, text);
    SM_free(text);
    return rc;
}

int EIM_tag_of_uid(const char* uid, tag_t* tag) {
    if (tag) *tag = NULLTAG;
    if (!uid || !tag) return ERROR_store(3, POM_invalid_argument);
    if (int rc = platform_internal::fault_rc("EIM_tag_of_uid")) return rc;
    return POM_string_to_tag(uid, tag);
}
