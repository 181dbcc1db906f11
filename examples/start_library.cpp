// Starts the library as a platform process would and uses what it offers
// today: opens the database file named on the command line, installs the
// library's schema through its definers when it is not there yet, starts the
// classes and the module, then makes sure a tool "TextEditor" and a dataset
// type "PlainText" (default tool TextEditor, one reference declaration) are
// saved, and lists the saved tools and dataset types with their declarations.
// The first run against a file creates them; a later run finds them.
//
// Descriptor files of the dataset types go to the directory named by
// QV_GS_INFO (IXAR_NT_GS_INFO for the earlier build); when it is not set, the
// example uses "<database>.gs_info" beside the database file.
#include "ae/datasettype.h"
#include "ae/datasettype_itk.h"
#include "ae/module.h"
#include "ae/schema.h"
#include "ae/tool.h"
#include "ae/tool_itk.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/persistence.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

#if AE_EARLIER_BUILD
const char* const kDescriptorVariable = "IXAR_NT_GS_INFO";
#else
const char* const kDescriptorVariable = "QV_GS_INFO";
#endif
const char* const kToolName = "TextEditor";
const char* const kTypeName = "PlainText";

// Reports a failed call with the code it returned, and answers false.
bool ok(int rc, const char* what) {
    if (rc != 0) std::fprintf(stderr, "%s failed: error %d\n", what, rc);
    return rc == 0;
}

bool ok(status_t st, const char* what) {
    return ok(st.ok() ? 0 : (ERROR_store_ask_last_ifail() ? ERROR_store_ask_last_ifail() : 1), what);
}

bool useDescriptorDirectory(const std::string& database) {
    const char* set = std::getenv(kDescriptorVariable);
    if (set && *set) return true;
    std::string dir = database + ".gs_info";
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "cannot make %s: %s\n", dir.c_str(), std::strerror(errno));
        return false;
    }
    return setenv(kDescriptorVariable, dir.c_str(), 1) == 0;
}

// The library's five classes, in the order their dependencies ask; each
// definer leaves a class that is already in the database alone.
void installSchema() {
    defineToolClass();
    defineDatasetTypeClass();
    defineRevisionAnchor();
    defineDatasetClass();
    defineNamedRevisionAnchor();
}

// Finds the tool and the type, or creates and saves them. *created tells which.
bool ensureCatalogue(bool* created) {
    tag_t tool = NULLTAG, type = NULLTAG;
    if (!ok(AE_find_tool(kToolName, &tool), "AE_find_tool")) return false;
    if (!ok(AE_find_datasettype(kTypeName, &type), "AE_find_datasettype")) return false;
    *created = false;
    if (tool == NULLTAG) {
        if (!ok(AE_create_tool("vi", kToolName, "1.0", "edits plain text", &tool), "AE_create_tool")) return false;
        if (!ok(AE_add_tool_input_format(tool, "TEXT"), "AE_add_tool_input_format")) return false;
        Tool* t = nullptr;
        if (!ok(Tag(tool).object("Tool", &t), "Tag::object")) return false;
        if (!ok(t->save(), "saving the tool")) return false;
        *created = true;
    }
    if (type == NULLTAG) {
        if (!ok(AE_create_datasettype(tool, kTypeName, "plain text files", &type), "AE_create_datasettype"))
            return false;
        if (!ok(AE_add_datasettype_file_ref(type, "Text", "*.txt", "TEXT"), "AE_add_datasettype_file_ref"))
            return false;
        DatasetType* t = nullptr;
        if (!ok(Tag(type).object("DatasetType", &t), "Tag::object")) return false;
        if (!ok(t->save(), "saving the dataset type")) return false;
        *created = true;
    }
    return true;
}

bool listTools() {
    int count = 0;
    tag_t* tools = nullptr;
    if (!ok(AE_tool_extent(&count, &tools), "AE_tool_extent")) return false;
    std::printf("tools (%d):\n", count);
    bool good = true;
    for (int i = 0; i < count && good; ++i) {
        Tool* t = nullptr;
        char symbol[64] = "", version[64] = "";
        good = ok(Tag(tools[i]).object("Tool", &t), "Tag::object") &&
               ok(AE_ask_tool_symbol_name(tools[i], symbol), "AE_ask_tool_symbol_name") &&
               ok(AE_ask_tool_version(tools[i], version), "AE_ask_tool_version");
        if (good) std::printf("  %s: runs %s, version %s\n", t->name() ? t->name() : "", symbol, version);
    }
    SM_free(tools);
    return good;
}

bool listDeclarations(tag_t type) {
    int names = 0;
    char** refs = nullptr;
    if (!ok(AE_ask_datasettype_refs(type, &names, &refs), "AE_ask_datasettype_refs")) return false;
    bool good = true;
    for (int i = 0; i < names; ++i) {
        int n = 0;
        char** templates = nullptr;
        char** formats = nullptr;
        if (good && ok(AE_ask_datasettype_file_refs(type, refs[i], &n, &templates, &formats),
                       "AE_ask_datasettype_file_refs")) {
            for (int k = 0; k < n; ++k) {
                std::printf("    reference %s: %s %s\n", refs[i], templates[k], formats[k]);
                SM_free(templates[k]);
                SM_free(formats[k]);
            }
            SM_free(templates);
            SM_free(formats);
        } else {
            good = false;
        }
        SM_free(refs[i]);
    }
    SM_free(refs);
    return good;
}

bool listTypes() {
    int count = 0;
    tag_t* types = nullptr;
    if (!ok(AE_datasettype_extent(&count, &types), "AE_datasettype_extent")) return false;
    std::printf("dataset types (%d):\n", count);
    bool good = true;
    for (int i = 0; i < count && good; ++i) {
        char name[64] = "", desc[256] = "";
        tag_t tool = NULLTAG;
        Tool* t = nullptr;
        good = ok(AE_ask_datasettype_name(types[i], name), "AE_ask_datasettype_name") &&
               ok(AE_ask_datasettype_desc(types[i], desc), "AE_ask_datasettype_desc") &&
               ok(AE_ask_datasettype_def_tool(types[i], &tool), "AE_ask_datasettype_def_tool") &&
               ok(Tag(tool).object("Tool", &t), "Tag::object");
        if (!good) break;
        std::printf("  %s: %s; default tool %s\n", name, desc, t->name() ? t->name() : "");
        good = listDeclarations(types[i]);
    }
    SM_free(types);
    return good;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATABASE-FILE\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    if (!useDescriptorDirectory(path)) return 1;
    if (POM_open_database(path.c_str()) != 0) {
        std::fprintf(stderr, "cannot open %s: error %d\n", path.c_str(), ERROR_store_ask_last_ifail());
        return 1;
    }
    installSchema();
    bool created = false;
    bool good = ok(AE__init_classes(), "AE__init_classes") && ok(AE_init_module(), "AE_init_module") &&
                ensureCatalogue(&created);
    if (good) {
        std::printf("%s: %s tool %s and dataset type %s\n", path.c_str(), created ? "created" : "found saved",
                    kToolName, kTypeName);
        good = listTools() && listTypes();
    }
    AE_exit_module();
    POM_close_database();
    return good ? 0 : 1;
}
