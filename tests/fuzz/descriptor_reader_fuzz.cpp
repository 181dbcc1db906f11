// Fuzz target of the dataset-type descriptor reader. Each input is written as
// the descriptor file of one dataset type and read. The reader must never
// crash, and whatever it reads whole must survive the writer: the file
// written from it reads back to the same content, and writing that again
// gives the same bytes.
//
// Built with DORVAT_LIBFUZZER the program is a libFuzzer target; otherwise
// its main replays every file of the corpus directory given as argv[1] and
// exits non-zero when one breaks the round trip.
#include "ae/datasettype.h"
#include "ae/module.h"
#include "ae/operationdesc.h"
#include "ae/parameterdesc.h"
#include "ae/referencedesc.h"
#include "ae/schema.h"
#include "platform/collections.h"
#include "platform/error_store.h"
#include "platform/persistence.h"
#include "platform/testing.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A dataset type with its name set directly and its collections in view.
class FuzzType : public DatasetType {
public:
    bool setName(const char* n) { return create() == status_t::OK && datasettype_name.assign(n) == status_t::OK; }
    const OrderedCollection* refs() const { return reference_descriptions; }
    const OrderedCollection* tools() const { return tool_data; }
};

std::string take(char* s) {
    std::string out = s ? s : "<null>";
    delete[] s;
    return out;
}

std::string dumpParameters(const ParameterDesc* pd) {
    if (!pd) return "";
    return take(pd->asString());
}

// The operation name of an entry when its map holds it, else "<unmapped>"
// (a name left out for its length finds nothing, as no name does).
std::string mappedOperation(const OperationDesc* od) {
    std::unique_ptr<char[]> op(od->operName());
    std::unique_ptr<ParameterDesc> mapped(op ? od->operationParameters(op.get()) : nullptr);
    return mapped ? std::string(op.get()) : "<unmapped>";
}

// The declarations and tool data of a type as text. The operation name is
// compared apart (see sameOperations).
std::string dump(const FuzzType& t) {
    std::string out;
    for (int i = 0; t.refs() && i < t.refs()->count(); ++i) out += "decl" + take(t.refs()->at(i)->asString()) + "\n";
    for (int i = 0; t.tools() && i < t.tools()->count(); ++i) {
        const OperationDesc* od = static_cast<const OperationDesc*>(t.tools()->at(i));
        out += "entry " + take(od->toolName()) + " " + take(od->preAction()) + " " + take(od->postAction()) + "\n";
        std::unique_ptr<KeyedCollection> ops(od->toolParameters());
        for (int k = 0; ops && k < ops->count(); ++k)
            out += std::string(static_cast<CollectibleChars*>(ops->keyAt(k))->asCharPointer()) + " " +
                   dumpParameters(static_cast<ParameterDesc*>(ops->valueAt(k)));
        out += dumpParameters(od->preActionParameters()) + dumpParameters(od->postActionParameters());
    }
    return out;
}

// Every entry that the first read finds under its operation name is found
// under the same name after the round trip.
bool sameOperations(const FuzzType& first, const FuzzType& second) {
    if (!first.tools() || !second.tools() || first.tools()->count() != second.tools()->count()) return false;
    for (int i = 0; i < first.tools()->count(); ++i) {
        std::string a = mappedOperation(static_cast<const OperationDesc*>(first.tools()->at(i)));
        std::string b = mappedOperation(static_cast<const OperationDesc*>(second.tools()->at(i)));
        if (a != "<unmapped>" && a != b) return false;
    }
    return true;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void fail(const char* what) {
    std::fprintf(stderr, "descriptor round trip broken: %s\n", what);
    std::abort();
}

struct World {
    std::string dir;
    std::string file;
    FuzzType* type = nullptr;
    FuzzType* again = nullptr;
};

World& world() {
    static World* w = nullptr;
    if (w) return *w;
    w = new World;
    char pattern[] = "/tmp/dorvat-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) fail("no temporary directory");
    w->dir = pattern;
    std::string gs = w->dir + "/gs_info";
    mkdir(gs.c_str(), 0777);
    setenv("QV_GS_INFO", gs.c_str(), 1);
    setenv("IXAR_NT_GS_INFO", gs.c_str(), 1);
    w->file = gs + "/Fuzz.des";
    pt::reset();
    if (POM_open_database((w->dir + "/db.sqlite").c_str()) != 0) fail("no database");
    defineToolClass();
    defineDatasetTypeClass();
    defineRevisionAnchor();
    defineDatasetClass();
    defineNamedRevisionAnchor();
    AE__init_classes();
    w->type = new FuzzType;
    w->again = new FuzzType;
    if (!w->type->setName("Fuzz") || !w->again->setName("Fuzz")) fail("no dataset type");
    // The database goes with the process, and the temporary directory with it.
    std::atexit([] {
        POM_close_database();
        std::string cmd = "rm -rf '" + world().dir + "'";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", world().dir.c_str());
    });
    return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = world();
    {
        std::ofstream out(w.file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    pt::clear_recorders();
    if (w.type->loadReferences() == status_t::OK) {
        std::string first = dump(*w.type);
        if (w.type->saveReferences() != status_t::OK) fail("the file read cannot be written");
        std::string written = readAll(w.file);
        if (w.again->loadReferences() != status_t::OK) fail("the file written cannot be read");
        std::string second = dump(*w.again);
        if (second != first || !sameOperations(*w.type, *w.again)) {
            std::fprintf(stderr, "read:\n%s\nread back:\n%s\n", first.c_str(), second.c_str());
            fail("the file written reads back different");
        }
        if (w.again->saveReferences() != status_t::OK) fail("the file read back cannot be written");
        if (readAll(w.file) != written) fail("writing again gives other bytes");
    }
    ERROR_store_clear();
    pt::clear_recorders();
    return 0;
}

#ifndef DORVAT_LIBFUZZER
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIRECTORY\n", argv[0]);
        return 2;
    }
    DIR* d = opendir(argv[1]);
    if (!d) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<std::string> files;
    while (dirent* e = readdir(d)) {
        std::string path = std::string(argv[1]) + "/" + e->d_name;
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
    }
    closedir(d);
    for (const std::string& path : files) {
        std::string bytes = readAll(path);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("replayed %zu inputs\n", files.size());
    return files.empty() ? 1 : 0;
}
#endif
