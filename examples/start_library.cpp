// Starts the library as a platform process would and uses what it offers
// today: opens the database file named on the command line, installs the
// library's schema through its definers when it is not there yet, starts the
// classes and the module, then makes sure a tool "TextEditor" and a dataset
// type "PlainText" (default tool TextEditor, one reference declaration) are
// saved, and lists the saved tools and dataset types with their declarations.
// The first run against a file creates them; a later run finds them. Then it
// opens a dataset with a tool that edits it and takes the edit back as a new
// version (each run adds one).
//
// Descriptor files of the dataset types go to the directory named by
// QV_GS_INFO (IXAR_NT_GS_INFO for the earlier build); when it is not set, the
// example uses "<database>.gs_info" beside the database file.
#include "ae/dataset.h"
#include "ae/dataset_itk.h"
#include "ae/datasettype.h"
#include "ae/datasettype_oper_itk.h"
#include "ae/generic_shell.h"
#include "ae/datasettype_itk.h"
#include "ae/module.h"
#include "ae/schema.h"
#include "ae/tool.h"
#include "ae/tool_itk.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/persistence.h"
#include "platform/ixar_file.h"
#include "platform/processes.h"
#include "platform/tag.h"
#include "platform/volumes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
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


// ---- Open with a tool, edit, take back ----
// A dataset "notes" of PlainText holding one text file is opened with the
// tool "LineAppender", a small program that appends a line to the file it is
// given. The library places the file in a work directory, starts the program
// from an argument vector, and when it has ended (the host's dispatch) takes
// the changed file back as a new version. Each run adds one version.

const char* const kAppenderName = "LineAppender";
const char* const kAppenderProgram = "dorvat-append";
const char* const kNotesName = "notes";

// Files of the example beside the database: the volume, and the tool's program
// on PATH.
bool prepareFiles(const std::string& database) {
    if (VM_ask_current_volume() == NULLTAG) {
        tag_t volume = NULLTAG;
        if (!ok(VM_create_volume("example", (database + ".volume").c_str(), &volume), "VM_create_volume"))
            return false;
    }
    std::string bin = database + ".tools";
    if (mkdir(bin.c_str(), 0755) != 0 && errno != EEXIST) return false;
    std::string program = bin + "/" + kAppenderProgram;
    std::ofstream(program) << "#!/bin/sh\necho 'a line added by the tool' >> \"$1\"\n";
    if (chmod(program.c_str(), 0755) != 0) return false;
    // Work directories are made in the current directory.
    std::string work = database + ".work";
    if ((mkdir(work.c_str(), 0755) != 0 && errno != EEXIST) || chdir(work.c_str()) != 0) return false;
    const char* path = std::getenv("PATH");
    return setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1) == 0;
}

// The type "MISC", which receives files of a tool's run that no type claims.
bool ensureMiscType() {
    tag_t misc = NULLTAG;
    if (!ok(AE_find_datasettype("MISC", &misc), "AE_find_datasettype")) return false;
    if (misc != NULLTAG) return true;
    tag_t tool = NULLTAG;
    if (!ok(AE_find_tool(kToolName, &tool), "AE_find_tool")) return false;
    DatasetType* t = nullptr;
    return ok(AE_create_datasettype(tool, "MISC", "files no other type claims", &misc), "AE_create_datasettype") &&
           ok(AE_add_datasettype_file_ref(misc, "MISC_TEXT", "*", "TEXT"), "AE_add_datasettype_file_ref") &&
           ok(AE_add_datasettype_file_ref(misc, "MISC_BINARY", "*", "BINARY"), "AE_add_datasettype_file_ref") &&
           ok(Tag(misc).object("DatasetType", &t), "Tag::object") && ok(t->save(), "saving MISC");
}

// The tool, listed by PlainText with its "Open" data: the Text file, exported,
// is its only argument.
bool ensureAppender(tag_t* tool) {
    if (!ok(AE_find_tool(kAppenderName, tool), "AE_find_tool")) return false;
    if (*tool != NULLTAG) return true;
    tag_t type = NULLTAG;
    Tool* t = nullptr;
    DatasetType* dt = nullptr;
    return ok(AE_create_tool(kAppenderProgram, kAppenderName, "1.0", "appends a line", tool), "AE_create_tool") &&
           ok(Tag(*tool).object("Tool", &t), "Tag::object") && ok(t->save(), "saving the tool") &&
           ok(AE_find_datasettype(kTypeName, &type), "AE_find_datasettype") &&
           ok(Tag(type).object("DatasetType", &dt), "Tag::object") && ok(dt->refresh(1, 0), "locking the type") &&
           ok(AE_add_datasettype_tool(type, *tool), "AE_add_datasettype_tool") &&
           ok(AE_add_tool_oper_ref(type, *tool, 3, "Text", 1), "AE_add_tool_oper_ref") &&
           ok(AE_add_tool_oper_param(type, *tool, 3, "$Text"), "AE_add_tool_oper_param") &&
           ok(dt->save(), "saving the dataset type");
}

// The dataset, made with its first file when it does not exist yet.
bool ensureNotes(const std::string& database, tag_t* dataset) {
    if (!ok(AE_find_dataset(kNotesName, dataset), "AE_find_dataset")) return false;
    if (*dataset != NULLTAG) return true;
    std::string source = database + ".notes.txt";
    std::ofstream(source) << "first line\n";
    tag_t type = NULLTAG, file = NULLTAG;
    Dataset* d = nullptr;
    bool good = ok(AE_find_datasettype(kTypeName, &type), "AE_find_datasettype") &&
                ok(IMF_import_file(source.c_str(), "notes.txt", 4096, &file), "IMF_import_file") &&
                ok(AE_create_dataset(type, kNotesName, "notes of the example", dataset), "AE_create_dataset") &&
                ok(AE_add_dataset_named_ref(*dataset, "Text", AE_PART_OF, file), "AE_add_dataset_named_ref") &&
                ok(Tag(*dataset).object("Dataset", &d), "Tag::object") && ok(d->save(), "saving the dataset") &&
                ok(d->unlock(), "unlocking the dataset");
    std::remove(source.c_str());
    return good;
}

std::string textOf(Dataset* version) {
    AENamedReference* ref = version ? version->reference("Text") : nullptr;
    IxarFile* file = nullptr;
    if (ref) Tag(ref->referencedObject).object(&file);
    delete ref;
    if (!file) return "";
    std::ifstream in(file->pathName());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool openEditTakeBack(const std::string& database) {
    tag_t tool = NULLTAG, dataset = NULLTAG;
    if (!prepareFiles(database) || !ensureMiscType() || !ensureAppender(&tool)) return false;
#if AE_EARLIER_BUILD
    // The earlier build serves the dataset messages on the types that exist
    // when it registers them: the types made in this run too.
    if (!ok(Dataset::methodRegisterAllTypes(), "Dataset::methodRegisterAllTypes")) return false;
#endif
    if (!ensureNotes(database, &dataset)) return false;
    Dataset* notes = nullptr;
    if (!ok(Tag(dataset).object("Dataset", &notes), "Tag::object")) return false;
    Dataset* before = notes->last();
    int revision = before ? before->revision() : 0;
    if (!ok(GS_open(dataset, "", tool, "example", 3, nullptr, nullptr), "GS_open")) return false;
    std::printf("opened %s with %s in %s\n", kNotesName, kAppenderName, ae::GS_work_dir());
    // The host's event loop: the take-back runs when the tool has ended.
    for (int i = 0; i < 100 && PM_ask_pending_count() > 0; ++i) PM_dispatch(100);
    Dataset* after = notes->last();
    if (!after || after->revision() != revision + 1) {
        std::fprintf(stderr, "the edit was not taken back: error %d\n", ERROR_store_ask_last_ifail());
        return false;
    }
    std::printf("taken back as version %d of %s:\n%s", after->revision(), kNotesName, textOf(after).c_str());
    return true;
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
        good = listTools() && listTypes() && openEditTakeBack(path);
    }
    AE_exit_module();
    POM_close_database();
    return good ? 0 : 1;
}
