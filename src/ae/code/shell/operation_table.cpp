/*
 * Translates between action keywords, display names and numeric codes by scanning one constant
 * table. The lookups return pointers to string literals, which callers must not delete; the name
 * list and the copy in ae are built on the heap for the caller.
 */
#include "ae/operation_table.h"
#include "shell/operation_names.h"

#include "platform/collections.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

struct OperationRow {
    const char* action;
    const char* operation;
    int code;
};

const OperationRow GS_operation_table[] = {
    {"print", "Print", 2}, {"open", "Open", 3}, {"openusing", "Open...", 4}, {"printusing", "Print...", 9}, {"send", "send", 12},
};

// Returns the first matching row, so a duplicate added further down would never be found.
template <class Match>
const OperationRow* findRow(Match match) {
    for (const OperationRow& row : GS_operation_table)
        if (match(row)) return &row;
    return nullptr;
}

}  // namespace

Collection* GS_validOperation(void) {
    Collection* operations = new Collection(5);
    if (!operations) return nullptr;
    for (const OperationRow& row : GS_operation_table) {
        char name[128];
        std::snprintf(name, sizeof name, "%s", row.operation);
        CollectibleChars* element = new CollectibleChars(name, name);
        // A refused element is deleted here and the loop goes on, so the result can lack a name.
        if (element && operations->add(element) != status_t::OK) delete element;
    }
    return operations;
}

// Matching is case-sensitive: "Open..." gives "openusing", while "open" gives null.
const char* GS_check_if_valid_operation(const char* operation) {
    if (!operation) return nullptr;
    const OperationRow* row = findRow([&](const OperationRow& r) { return std::strcmp(r.operation, operation) == 0; });
    return row ? row->action : nullptr;
}

const char* GS_check_if_valid_action(const char* action) {
    if (!action) return nullptr;
    const OperationRow* row = findRow([&](const OperationRow& r) { return std::strcmp(r.action, action) == 0; });
    return row ? row->operation : nullptr;
}

// Code 9 gives "Print..."; a code without a row, such as 5, gives null.
const char* GS_check_if_valid_operation(int code) {
    const OperationRow* row = findRow([&](const OperationRow& r) { return r.code == code; });
    return row ? row->operation : nullptr;
}

namespace ae {

char* GS_operation_name(int code) {
    const char* name = GS_check_if_valid_operation(code);
    if (!name) return nullptr;
    // Counts the terminator, so "Print" takes 6 bytes and memcpy copies it too.
    size_t n = std::strlen(name) + 1;
    char* copy = new (std::nothrow) char[n];
    if (copy) std::memcpy(copy, name, n);
    return copy;
}

}  // namespace ae
