#include "platform/memory.h"

#include "internal/core.h"
#include "internal/memory.h"
#include "platform/error_store.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

// Every block carries a header with a magic word and its size, so a free of a
// foreign pointer or a second free is caught at once instead of corrupting the heap.
namespace {
const unsigned long kLive = 0x5a4d424cUL;  // "SMBL"
const unsigned long kDead = 0x44454144UL;  // "DEAD"
struct alignas(16) Header {
    unsigned long magic;
    size_t size;
};
long live_blocks = 0;
// Addresses of the blocks handed out and not yet freed: a free of anything
// else is a double free or a foreign pointer. The set is made at the first
// allocation and never destroyed, so that it outlives every other static: a
// block freed by a destructor or an exit handler that runs after the statics
// are gone (a host closing the database at exit) is still found in it.
std::unordered_set<void*>& live_set() {
    static std::unordered_set<void*>* s = new std::unordered_set<void*>;
    return *s;
}
long allocations = 0;

void reset_memory() {
    // Blocks handed out before a reset stay valid; only the counters start anew.
    live_blocks = 0;
    allocations = 0;
}
platform_internal::ResetHook hook(reset_memory);

Header* header_of(void* p) { return static_cast<Header*>(p) - 1; }

void* raw_alloc(size_t n) {
    Header* h = static_cast<Header*>(std::malloc(sizeof(Header) + n));
    if (!h) return nullptr;
    h->magic = kLive;
    h->size = n;
    ++live_blocks;
    ++allocations;
    live_set().insert(h + 1);
    return h + 1;
}

void* alloc_checked(const char* call, size_t n, int failCode) {
    platform_internal::Fault f;
    if (platform_internal::fault_check(call, NULLTAG, &f)) {
        ERROR_store(3, f.code ? f.code : failCode);
        return nullptr;
    }
    void* p = raw_alloc(n);
    if (!p) ERROR_store(3, failCode);
    return p;
}

void free_block(void* p) {
    if (!p) return;
    if (live_set().erase(p) == 0) {
        std::fprintf(stderr, "SM_free: double free or foreign block %p\n", p);
        std::abort();
    }
    Header* h = header_of(p);
    h->magic = kDead;
    --live_blocks;
    std::free(h);
}

void* realloc_checked(const char* call, void* p, size_t n, int failCode) {
    if (!p) return alloc_checked(call, n, failCode);
    platform_internal::Fault f;
    if (platform_internal::fault_check(call, NULLTAG, &f)) {
        ERROR_store(3, f.code ? f.code : failCode);
        return nullptr;
    }
    if (live_set().count(p) == 0) {
        std::fprintf(stderr, "SM_realloc: double free or foreign block %p\n", p);
        std::abort();
    }
    Header* h = header_of(p);
    Header* nh = static_cast<Header*>(std::realloc(h, sizeof(Header) + n));
    if (!nh) {
        ERROR_store(3, failCode);
        return nullptr;
    }
    live_set().erase(p);
    live_set().insert(nh + 1);
    nh->size = n;
    return nh + 1;
}

char* copy_string(const char* call, const char* s) {
    if (!s) s = "";
    size_t n = std::strlen(s) + 1;
    char* p = static_cast<char*>(alloc_checked(call, n, 9304));
    if (p) std::memcpy(p, s, n);
    return p;
}
}  // namespace

namespace platform_internal {
long sm_live_blocks() { return live_blocks; }
long sm_allocations() { return allocations; }
}  // namespace platform_internal

extern "C" {

void* SM_alloc(size_t n) { return alloc_checked("SM_alloc", n, 9304); }

void* SM_calloc(size_t count, size_t size) {
    if (size != 0 && count > static_cast<size_t>(-1) / size) {
        ERROR_store(3, 9304);
        return nullptr;
    }
    void* p = alloc_checked("SM_alloc", count * size, 9304);
    if (p) std::memset(p, 0, count * size);
    return p;
}

void* SM_realloc(void* p, size_t n) { return realloc_checked("SM_realloc", p, n, 9304); }

void* SM_alloc_persistent(size_t n) { return alloc_checked("SM_alloc_persistent", n, 1023); }

void* SM_realloc_persistent(void* p, size_t n) { return realloc_checked("SM_realloc_persistent", p, n, 1023); }

char* SM_string_copy(const char* s) { return copy_string("SM_string_copy", s); }

char* SM_string_copy_persistent(const char* s) { return copy_string("SM_string_copy_persistent", s); }

char* SM_sprintf(const char* fmt, ...) {
    va_list ap, copy;
    va_start(ap, fmt);
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    char* p = nullptr;
    if (n >= 0) {
        p = static_cast<char*>(alloc_checked("SM_sprintf", static_cast<size_t>(n) + 1, 9304));
        if (p) std::vsnprintf(p, static_cast<size_t>(n) + 1, fmt, ap);
    }
    va_end(ap);
    return p;
}

void SM_free(void* p) { free_block(p); }

void MEM_free(void* p) { free_block(p); }

}  // extern "C"
