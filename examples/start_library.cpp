// Starts the library as a platform process would and uses it: opens the
// database file named on the command line, installs the library's schema
// through its definers when it is not there yet, starts the classes and the
// module, then makes sure a tool "TextEditor" and a dataset type "PlainText"
// (default tool TextEditor, one reference declaration) are saved, and lists
// the saved tools and dataset types with their declarations.
//
// Then it keeps a dataset "notes" of that type with a keep limit of 2: each
// run attaches a real text file to it and saves it four times (a new file
// each time), and prints the chain before and after: each version with its
// revision number, its owner (the user who runs it, with the session's
// group) and the file it holds in the volume. The first run against
// a file creates everything; a later run finds the same chain and adds to it,
// the oldest versions and their files trimmed away. Then it opens the dataset
// with a tool that appends a line to its file and takes the edit back as a
// new version (each run adds one).
//
// With --site, --export and --import (see exchange() below) it moves the
// chain to a second database file, each step a process of its own.
//
// Descriptor files of the dataset types go to the directory named by
// QV_GS_INFO (IXAR_NT_GS_INFO for the earlier build); when it is not set, the
// example uses "<database>.gs_info" beside the database file. The volume of
// the dataset's files is "<database>.volume", its work files go to
// "<database>.work".
#include "ae/dataset.h"
#include "ae/dataset_itk.h"
#include "ae/datasettype.h"
#include "ae/generic_shell.h"
#include "ae/datasettype_oper_itk.h"
#include "ae/datasettype_itk.h"
#include "ae/module.h"
#include "ae/schema.h"
#include "ae/tool.h"
#include "platform/session.h"
#include "ae/tool_itk.h"
#include "ae/revisionanchor.h"
#include "platform/bier.h"
#include "platform/error_store.h"
#include "platform/ixar_file.h"
#include "platform/memory.h"
#include "platform/persistence.h"
#include "platform/processes.h"
#include "platform/sites.h"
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
const char* const kDatasetName = "notes";
const char* const kReference = "Text";
const char* const kVolumeName = "example";
const int kKeepLimit = 2;
const int kSavesPerRun = 4;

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
#if AE_EARLIER_BUILD
        // The earlier build registers the dataset messages on the types that
        // exist when the classes start: a type made since needs them too.
        if (!ok(Dataset::methodRegisterAllTypes(), "Dataset::methodRegisterAllTypes")) return false;
#endif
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

// Makes the example's volume current, creating it beside the database the
// first time.
bool useVolume(const std::string& database) {
    tag_t volume = NULLTAG;
    if (!ok(VM_find_volume(kVolumeName, &volume), "VM_find_volume")) return false;
    if (volume == NULLTAG) {
        std::string dir = database + ".volume";
        if (!ok(VM_create_volume(kVolumeName, dir.c_str(), &volume), "VM_create_volume")) return false;
    }
    return ok(VM_set_current_volume(volume, nullptr), "VM_set_current_volume");
}

// Version 0 of the example's dataset: found, or created with its keep limit
// (saved by its first save). *created tells which.
Dataset* ensureDataset(bool* created) {
    tag_t found = NULLTAG, type = NULLTAG;
    *created = false;
    if (!ok(AE_find_dataset(kDatasetName, &found), "AE_find_dataset")) return nullptr;
    if (found == NULLTAG) {
        if (!ok(AE_find_datasettype(kTypeName, &type), "AE_find_datasettype") ||
            !ok(AE_create_dataset(type, kDatasetName, "an example chain", &found), "AE_create_dataset"))
            return nullptr;
        *created = true;
    }
    Dataset* d = nullptr;
    if (!ok(Tag(found).object("Dataset", &d), "Tag::object")) return nullptr;
    if (*created && d->revisionLimit(kKeepLimit) != kKeepLimit) {
        std::fprintf(stderr, "setting the keep limit failed: error %d\n", ERROR_store_ask_last_ifail());
        return nullptr;
    }
    return d;
}

// A new saved file object holding `text`, written through a work file.
IxarFile* savedFile(const std::string& workDir, const std::string& text) {
    std::string work = workDir + "/notes.txt";
    {
        std::ofstream out(work, std::ios::trunc);
        out << text << "\n";
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", work.c_str());
            return nullptr;
        }
    }
    IxarFile* f = nullptr;
    if (!ok(IxarFile::createInstance(4096, "notes.txt", &f), "IxarFile::createInstance") ||
        !ok(f->copyIn(work.c_str()), "IxarFile::copyIn") || !ok(f->save(), "saving the file"))
        return nullptr;
    f->unlock();
    return f;
}

// Attaches a new file to version 0 (in place of the one it holds) and saves
// it: a new version of the chain.
bool attachAndSave(Dataset* v0, const std::string& workDir, int save) {
    tag_t held = NULLTAG;
    int type = 0;
    ERROR_store_clear();
    if (AE_ask_dataset_named_ref(v0->tag(), kReference, &type, &held) != 0) {
        held = NULLTAG;
        ERROR_store_clear();
    }
    std::string text = "save " + std::to_string(save) + " of " + kDatasetName;
    IxarFile* f = savedFile(workDir, text);
    if (!f || !ok(v0->lock(0), "locking the dataset")) return false;
    int rc = held == NULLTAG ? AE_add_dataset_named_ref(v0->tag(), kReference, AE_PART_OF, f->tag())
                             : AE_replace_dataset_named_ref(v0->tag(), held, kReference, AE_PART_OF, f->tag());
    if (!ok(rc, "attaching the file")) return false;
    return ok(v0->save(), "saving the dataset");
}

// "user (group)" of an object's owners; "no owner" for an object saved
// before objects were given owners.
std::string ownerOf(tag_t object) {
    tag_t user = NULLTAG, group = NULLTAG;
    if (POM_ask_owner(object, &user, &group) != 0) return "unknown";
    if (user == NULLTAG) return "no owner";
    POMUser* u = nullptr;
    POMGroup* g = nullptr;
    std::string out = Tag(user).object("POMUser", &u) == status_t::OK && u->name() ? u->name() : "?";
    if (group != NULLTAG && Tag(group).object("POMGroup", &g) == status_t::OK && g->name())
        out += std::string(" (") + g->name() + ")";
    ERROR_store_clear();
    return out;
}

// The chain as "version, revision, owner, file" lines.
bool printChain(Dataset* v0, const char* when) {
    RevisionAnchor* a = v0->anchor();
    if (!a) return ok(1, "reading the chain");
    std::printf("chain of %s %s (keep limit %d, highest revision %d):\n", kDatasetName, when, v0->revisionLimit(),
                a->highestRevision());
    for (int i = 0; i < a->size(); ++i) {
        Dataset* d = nullptr;
        if (!ok(Tag(a->at(i)).object("Dataset", &d), "Tag::object")) return false;
        tag_t file = NULLTAG;
        int type = 0;
        std::string where = "no file";
        if (AE_ask_dataset_named_ref(d->tag(), kReference, &type, &file) == 0 && file != NULLTAG) {
            IxarFile* f = nullptr;
            if (Tag(file).object("IxarFile", &f) == status_t::OK && f) {
                struct stat st {};
                std::string path = f->pathName();
                where = std::string(f->originalFileName() ? f->originalFileName() : "") + " at " + path +
                        (stat(path.c_str(), &st) == 0 ? "" : " (missing)");
            }
        }
        ERROR_store_clear();
        std::printf("  version %-8s revision %d  owner %s  file %s\n", i == 0 ? "0" : d->idName(), d->revision(),
                    ownerOf(d->tag()).c_str(), where.c_str());
    }
    return true;
}

bool keepChain(const std::string& database) {
    std::string workDir = database + ".work";
    if (mkdir(workDir.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "cannot make %s: %s\n", workDir.c_str(), std::strerror(errno));
        return false;
    }
    bool created = false;
    Dataset* v0 = ensureDataset(&created);
    if (!v0 || !useVolume(database)) return false;
    if (created)
        std::printf("created dataset %s\n", kDatasetName);
    else if (!printChain(v0, "as found"))
        return false;
    RevisionAnchor* a = v0->anchor();
    const int first = a ? a->highestRevision() + 1 : 1;
    for (int i = 0; i < kSavesPerRun; ++i)
        if (!attachAndSave(v0, workDir, first + i)) return false;
    bool good = printChain(v0, "after this run's saves");
    // Nothing stays locked for the next process.
    return ok(v0->unlock(), "unlocking the dataset") && good;
}

// ---- Open with a tool, edit, take back ----
// A dataset "notes" of PlainText holding one text file is opened with the
// tool "LineAppender", a small program that appends a line to the file it is
// given. The library places the file in a work directory, starts the program
// from an argument vector, and when it has ended (the host's dispatch) takes
// the changed file back as a new version. Each run adds one version.

const char* const kAppenderName = "LineAppender";
const char* const kAppenderProgram = "dorvat-append";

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
    if (!ok(AE_find_dataset(kDatasetName, dataset), "AE_find_dataset")) return false;
    if (*dataset != NULLTAG) return true;
    std::string source = database + ".notes.txt";
    std::ofstream(source) << "first line\n";
    tag_t type = NULLTAG, file = NULLTAG;
    Dataset* d = nullptr;
    bool good = ok(AE_find_datasettype(kTypeName, &type), "AE_find_datasettype") &&
                ok(IMF_import_file(source.c_str(), "notes.txt", 4096, &file), "IMF_import_file") &&
                ok(AE_create_dataset(type, kDatasetName, "notes of the example", dataset), "AE_create_dataset") &&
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
    std::printf("opened %s with %s in %s\n", kDatasetName, kAppenderName, ae::GS_work_dir());
    // The host's event loop: the take-back runs when the tool has ended.
    for (int i = 0; i < 100 && PM_ask_pending_count() > 0; ++i) PM_dispatch(100);
    Dataset* after = notes->last();
    if (!after || after->revision() != revision + 1) {
        std::fprintf(stderr, "the edit was not taken back: error %d\n", ERROR_store_ask_last_ifail());
        return false;
    }
    std::printf("taken back as version %d of %s:\n%s", after->revision(), kDatasetName, textOf(after).c_str());
    return true;
}

}  // namespace

// Opens a database for the exchange modes: schema, classes and module
// started, the catalogue and the volume there.
bool openForExchange(const std::string& path) {
    if (!useDescriptorDirectory(path)) return false;
    if (POM_open_database(path.c_str()) != 0) {
        std::fprintf(stderr, "cannot open %s: error %d\n", path.c_str(), ERROR_store_ask_last_ifail());
        return false;
    }
    installSchema();
    bool created = false;
    return ok(AE__init_classes(), "AE__init_classes") && ok(AE_init_module(), "AE_init_module") &&
           ensureCatalogue(&created) && useVolume(path);
}

// The exchange between two database files, each mode its own process:
//   --site SECOND               makes the second site ready and prints its site id
//   --export FILE SITE-ID DIR   exports the chain "notes" of FILE, every version, to that site into DIR
//   --import SECOND DIR         imports the transfer and prints the chain as the second site sees it
int exchange(int argc, char** argv) {
    std::string mode = argv[1];
    bool good = false;
    if (mode == "--site" && argc == 3 && openForExchange(argv[2])) {
        tag_t site = NULLTAG;
        int id = 0;
        good = ok(POM_ask_local_site(&site, &id), "POM_ask_local_site");
        if (good) std::printf("%d\n", id);
    } else if (mode == "--export" && argc == 5 && openForExchange(argv[2])) {
        tag_t notes = NULLTAG, site = NULLTAG;
        good = ok(AE_find_dataset(kDatasetName, &notes), "AE_find_dataset") && notes != NULLTAG &&
               ok(POM_create_site("second site", std::atoi(argv[3]), &site), "POM_create_site") &&
               ok(BIER_export(1, &notes, 1, &site, BIER_OPT_NAMED_REFS | BIER_OPT_DATASET_REFS | BIER_OPT_ALL_VERSIONS,
                              argv[4]),
                  "BIER_export");
        if (good) std::printf("%s: exported the chain of %s to site %s\n", argv[2], kDatasetName, argv[3]);
    } else if (mode == "--import" && argc == 4 && openForExchange(argv[2])) {
        int n = 0;
        tag_t* objects = nullptr;
        tag_t notes = NULLTAG;
        Dataset* v0 = nullptr;
        good = ok(BIER_import(argv[3], 0, &n, &objects), "BIER_import");
        SM_free(objects);
        if (good) std::printf("%s: imported %d objects\n", argv[2], n);
        good = good && ok(AE_find_dataset(kDatasetName, &notes), "AE_find_dataset") && notes != NULLTAG &&
               ok(Tag(notes).object("Dataset", &v0), "Tag::object") && printChain(v0, "as the second site sees it");
        POMImc* owner = good ? v0->location() : nullptr;
        if (owner) std::printf("  owned by site %d (%s), this is site %d\n", owner->siteId(), owner->siteName(),
                               POMImc::local() ? POMImc::local()->siteId() : 0);
    } else {
        std::fprintf(stderr, "usage: %s --site SECOND | --export FILE SITE-ID DIR | --import SECOND DIR\n", argv[0]);
        return 2;
    }
    AE_exit_module();
    POM_close_database();
    return good ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc >= 2 && argv[1][0] == '-' && argv[1][1] == '-') return exchange(argc, argv);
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
        good = listTools() && listTypes() && keepChain(path) && openEditTakeBack(path);
    }
    AE_exit_module();
    POM_close_database();
    return good ? 0 : 1;
}
