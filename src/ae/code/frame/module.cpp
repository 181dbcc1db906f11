// The module frame's process-wide services: debug switch, trace lines, the
// known-actions table and the internal tool registry.
#include "ae/module.h"

#include "platform/environment.h"
#include "platform/error_store.h"
#include "platform/foundation.h"
#include "platform/projects.h"
#include "frame/search_indexes.h"
#include "frame/trace.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

#if !AE_EARLIER_BUILD
// The switch's value is cached here after the first query; debugRead tells a cached 0 from one not
// yet looked up.
int debugValue = 0;
bool debugRead = false;
#endif

// The action code is the index, so the order is part of the interface: 2 gives "print" and 12
// gives "send". The closing null counts as an entry, which makes the reported size 14 and code 13
// answer null.
const char* const knownActions[14] = {"",      "create",  "print", "open",       "openusing",          "saveas", "destroy",
                                      "purge", "import",  "printusing", "more", "import_to_existing", "send",   nullptr};

struct RegisteredTool {
    String name;
    int kind;
    uint32_t word;
    RegisteredTool* next;
};
// New entries go in at the head, and nothing here unlinks or frees them.
RegisteredTool* registryHead = nullptr;

// The registry's lookup behind both exported calls: newest entry first,
// name compared byte for byte.
RegisteredTool* findRegisteredTool(const char* name, int kind) {
    for (RegisteredTool* t = registryHead; t; t = t->next)
        if (t->kind == kind && std::strcmp(t->name.chars(), name ? name : "") == 0) return t;
    return nullptr;
}

}  // namespace

namespace ae {

#if AE_EARLIER_BUILD
bool tracing() { return false; }
bool referenceTracing() { return Project__projectDebugFlag && MACH__checking_level >= 1; }
#else
bool tracing() { return AE__debug_flag() && MACH__checking_level >= 1; }
bool referenceTracing() { return tracing(); }
#endif

void traceLine(const char* file, int line, const char* fmt, ...) {
    va_list ap, sizing;
    va_start(ap, fmt);
    va_copy(sizing, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, sizing);
    va_end(sizing);
    std::string message(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(&message[0], message.size() + 1, fmt, ap);
    va_end(ap);
    std::string text = std::string(file) + "(" + std::to_string(line) + "): " + message;
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    ERROR_lprintf("%s", text.c_str());
}

}  // namespace ae

extern "C" {

#if !AE_EARLIER_BUILD
int AE__debug_flag(void) {
    if (!debugRead) {
        debugValue = 0;
        char buffer[256];
        buffer[0] = '\0';
        int unset = SS_getenv("QV_DATASET_DEBUG", buffer);
        if (unset == 0) {
            static const char* const offWords[] = {"OFF", "Off", "off", "false", "False", "FALSE", "0"};
            bool off = false;
            for (const char* w : offWords)
                if (std::strcmp(buffer, w) == 0) off = true;
            if (!off) debugValue = 1;
        } else {
            EMH_destroy_error(unset);
        }
        debugRead = true;
    }
    return debugValue;
}

void AE__set_debug_flag(int value) { debugValue = value; }
#endif

const char* AE_ask_known_actions(int code) {
    // The table has no bounds of its own; a code outside it names nothing.
    if (code < 0 || code >= AE_ask_known_actions_array_size()) return nullptr;
    return knownActions[code];
}

int AE_ask_known_actions_array_size(void) { return static_cast<int>(sizeof knownActions / sizeof knownActions[0]); }

int AE_register_tool(const char* name, int kind, uint32_t word) {
    // A second registration under the same name and kind answers 0 and keeps the first entry,
    // including its word.
    if (findRegisteredTool(name, kind)) return 0;
    RegisteredTool* t = new (std::nothrow) RegisteredTool{String(name), kind, word, registryHead};
    // The head moves only once the entry exists, so a failed allocation leaves the list as it was.
    if (t) registryHead = t;
    return 0;
}

int AE_find_registered_internal_tool(const char* name, int kind) { return findRegisteredTool(name, kind) ? 1 : 0; }

}  // extern "C"

// Module entry points: class start-up and the dataset-type extent.
#include "ae/dataset.h"
#include "ae/datasettype.h"
#include "ae/namedrevisionanchor.h"
#include "ae/revisionanchor.h"
#include "ae/tool.h"
#include "platform/memory.h"
#include "platform/persistence.h"
#include "frame/toolkit_frame.h"
#include "catalogue/descriptor_tokens.h"
#include "platform/files.h"

namespace {
bool moduleLoaded = false;
}

extern "C" {

int AE__init_classes(void) {
    typedef int (*Start)();
    static const Start starts[] = {Dataset::initializeClass, DatasetType::initializeClass,
                                   NamedRevisionAnchor::initializeClass, RevisionAnchor::initializeClass,
                                   Tool::initializeClass};
    for (Start start : starts) {
        int code = start();
        if (code != 0) return code;
    }
    ae::declareSearchIndexes();
    // What dead sessions left in the descriptor directory is recovered once
    // the classes are started (at once, when this process's open found such
    // sessions).
    SS_register_file_recoverer(ae::recoverDescriptorNames);
    return 0;
}

int AE_init_module(void) {
    ae::ToolkitCall frame("AE_init_module");
    return frame.run([&]() {
        if (!moduleLoaded) {
            int count = 0;
            tag_t* tags = nullptr;
            int code = POM_load_class_extent("DATASETTYPE", &count, &tags, 0);
            if (code != 0) {
                frame.fail(code);
                return;
            }
            // Set only after a successful load, so a failed call is tried again next time while
            // later calls skip the load. The tags are not needed, only the loading, so the array
            // is freed at once.
            moduleLoaded = true;
            SM_free(tags);
        }
    });
}

int AE_exit_module(void) {
    ae::ToolkitCall frame("AE_exit_module");
    frame.call();
    return frame.finish();
}

}  // extern "C"
