// The workspace-object information descriptor: the workspace object's own
// rows, the call of the object's addInfo, and the release of what getInfo
// allocated.
#include "platform/pom_object.h"
#include "platform/workspace_info.h"

#include "internal/core.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/pom_codes.h"

#include <cstring>
#include <string>

namespace {

void emptyDescriptor(WSO_descriptor_s* d) {
    d->count = 0;
    d->entries = nullptr;
}

// The label is cut to fit and then terminated by hand, because strncpy adds no terminator when it
// fills its limit. The value pointer is stored, not copied, so its text must live as long as the
// row. setInfo writes a row back only when both flags are set, so a fresh row with second_flag at
// 0 is left alone.
void setRow(WSO_entry_s& e, const char* label, int width, char* value) {
    std::strncpy(e.label, label, WSO_label_size - 1);
    e.label[WSO_label_size - 1] = '\0';
    e.width = width;
    e.value = value;
    e.marker = 0;
    e.first_flag = 1;
    e.second_flag = 0;
}

}  // namespace

// count is the size of the whole table and may exceed the four rows filled here. The rest stay
// zeroed for an overriding addInfo, which finds the total in d->count.
status_t WorkspaceObject::getInfo(WSO_descriptor_s* d, int count) {
    if (!d || count < WSO_own_rows) {
        if (d) emptyDescriptor(d);
        ERROR_store(3, POM_invalid_argument);
        return status_t::NOT_OK;
    }
    emptyDescriptor(d);
    if (platform_internal::fault_fails("WorkspaceObject::getInfo", tag())) return status_t::NOT_OK;
    WSO_entry_s* entries = static_cast<WSO_entry_s*>(SM_alloc(sizeof(WSO_entry_s) * static_cast<size_t>(count)));
    if (!entries) return status_t::NOT_OK;
    std::memset(entries, 0, sizeof(WSO_entry_s) * static_cast<size_t>(count));

    const char* texts[] = {objectName_.getValue(), objectDesc_.getValue(), objectType_.getValue(),
                           objectApplication_.getValue()};
    // All four texts share one block, each with its terminator. Texts "ab", "", null and "x" need
    // 3 + 1 + 1 + 2 = 7 bytes, and their rows point to offsets 0, 3, 4 and 5.
    size_t size = 0;
    for (const char* t : texts) size += std::strlen(t ? t : "") + 1;
    char* block = static_cast<char*>(SM_alloc(size));
    if (!block) {
        SM_free(entries);
        return status_t::NOT_OK;
    }
    static const char* const labels[] = {"object_name", "object_desc", "object_type", "object_application"};
    static const int widths[] = {32, 240, 32, 32};
    char* at = block;
    for (int i = 0; i < 4; ++i) {
        const char* t = texts[i] ? texts[i] : "";
        size_t n = std::strlen(t) + 1;
        std::memcpy(at, t, n);
        setRow(entries[i], labels[i], widths[i], at);
        at += n;
    }
    d->count = count;
    d->entries = entries;
    if (addInfo(d) != status_t::OK) {
        // A failed addInfo may have emptied the descriptor or lowered its
        // count: freeInfo gets back every entry allocated here, so that the
        // object's own freeInfo releases what its addInfo allocated.
        d->count = count;
        d->entries = entries;
        freeInfo(d);
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

status_t WorkspaceObject::addInfo(WSO_descriptor_s* d) {
    platform_internal::log_call("wso", "addInfo " + std::to_string(tag()) + " " + std::to_string(d ? d->count : 0));
    if (platform_internal::fault_fails("WorkspaceObject::addInfo", tag())) {
        if (d) d->count = 0;
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

status_t WorkspaceObject::freeInfo(WSO_descriptor_s* d) {
    if (!d) return status_t::OK;
    // Row 0 points to the start of the shared text block, so this one call releases all four
    // texts. It has to come before the entries array goes, and row 0's value must not be
    // redirected in between.
    if (d->entries) SM_free(d->entries[0].value);
    SM_free(d->entries);
    emptyDescriptor(d);
    return status_t::OK;
}
