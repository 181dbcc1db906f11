// The fixture of the generic shell's tests: a volume, a type "Text" with the
// references TEXT (*.txt) and LOG (*.log), the type "MISC" a site sets up, a
// tool whose program is a small script of the tests (found on PATH) and the
// tool data of its "Open" and "Print" operations, a dataset "memo" holding
// one text file, and a current directory of the test's own.
//
// The script records its working directory, its arguments and the files of
// its working directory in $GS_TEST_OUT, then acts as $GS_TEST_ACT says:
// "edit" appends a line to the file named by its first argument, "new"
// also makes the file $GS_TEST_NEW, "delete" removes the first argument's
// file, "link" replaces it by a symbolic link to $GS_TEST_LINK; "relink"
// moves its working directory aside and puts a link to $GS_TEST_LINK_DIR in
// its place, "redir" puts a new directory there. With $GS_TEST_STRAY set it
// also makes that file with binary content.
#pragma once

#include "ae/generic_shell.h"
#include "ae/operationdesc.h"
#include "ae/parameterdesc.h"
#include "dataset_support.h"
#include "platform/ixar_file.h"
#include "platform/processes.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace aetest {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

class OpenFixture : public DatasetFixture {
protected:
    void SetUp() override {
        DatasetFixture::SetUp();
        if (HasFatalFailure()) return;
        volumeAndDeclarations({{"TEXT", "*.txt", 4096}, {"LOG", "*.log", 4096}});
        if (HasFatalFailure()) return;
        makeMiscType();
        binDir_ = dir_ + "/bin";
        ASSERT_EQ(0, mkdir(binDir_.c_str(), 0755));
        writeFile(binDir_ + "/dorvat-edit",
                  "#!/bin/sh\n"
                  "{ pwd; echo --; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo --; ls -1Ab; } > \"$GS_TEST_OUT\"\n"
                  "if [ -n \"$GS_TEST_MODE\" ]; then stat -c %a \"$1\" > \"$GS_TEST_MODE\"; fi\n"
                  "case \"$GS_TEST_ACT\" in\n"
                  "  edit|new) chmod u+w \"$1\"; echo edited >> \"$1\";;\n"
                  "  delete) rm -f \"$1\";;\n"
                  "  link) rm -f \"$1\"; ln -s \"$GS_TEST_LINK\" \"$1\";;\n"
                  "  relink) d=$(pwd); mv \"$d\" \"$d.moved\" && ln -s \"$GS_TEST_LINK_DIR\" \"$d\";;\n"
                  "  redir) d=$(pwd); mv \"$d\" \"$d.moved\" && mkdir \"$d\" && echo other > \"$d/other.txt\";;\n"
                  "esac\n"
                  "if [ \"$GS_TEST_ACT\" = new ]; then echo made > \"$GS_TEST_NEW\"; fi\n"
                  "if [ -n \"$GS_TEST_STRAY\" ]; then printf 'bin\\000ary' > \"$GS_TEST_STRAY\"; fi\n"
                  "exit 0\n",
                  0755);
        std::string path = binDir_ + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        setenv("PATH", path.c_str(), 1);
        outFile_ = dir_ + "/tool.out";
        setenv("GS_TEST_OUT", outFile_.c_str(), 1);
        setenv("GS_TEST_ACT", "edit", 1);
        setenv("GS_TEST_NEW", "notes.log", 1);
        unsetenv("GS_TEST_STRAY");
        unsetenv("GS_TEST_MODE");

        ASSERT_EQ(status_t::OK, tool_->refresh(1, 0));
        ASSERT_EQ(status_t::OK, tool_->symbolName("dorvat-edit"));
        ASSERT_EQ(status_t::OK, tool_->save());
        addToolData("Open", {"$TEXT", "-log=${LOG}"}, {{"TEXT", 1}, {"LOG", 1}});
        addToolData("Print", {"$TEXT", "-log=${LOG}"}, {{"TEXT", 1}, {"LOG", 1}});

        cwd_ = dir_ + "/cwd";
        ASSERT_EQ(0, mkdir(cwd_.c_str(), 0755));
        ASSERT_EQ(0, chdir(cwd_.c_str()));
        memo_ = textDataset("memo", "memo.txt", "hello\n");
        ASSERT_NE(nullptr, memo_);
        pt::clear_recorders();
    }

    void TearDown() override {
        if (chdir(dir_.c_str()) != 0) ADD_FAILURE() << "cannot leave the work directory";
        // Work files made read-only must not stop the clean-up.
        std::string cmd = "chmod -R u+w '" + dir_ + "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) {
        }
        DatasetFixture::TearDown();
    }

    void makeMiscType() {
        DatasetType* misc = newType("MISC");
        ASSERT_NE(nullptr, misc);
        ASSERT_EQ(status_t::OK, misc->addReference("MISC_TEXT", "*", 4096));
        ASSERT_EQ(status_t::OK, misc->addReference("MISC_BINARY", "*", 8192));
        ASSERT_EQ(status_t::OK, misc->save());
#if AE_EARLIER_BUILD
        ASSERT_EQ(0, Dataset::methodRegisterAllTypes());
#endif
    }

    struct Ref {
        const char* name;
        int exportFlag;
    };
    void addToolData(const char* op, std::vector<const char*> parameters, std::vector<Ref> refs,
                     DatasetType* type = nullptr, const char* toolName = nullptr) {
        type = type ? type : type_;
        ASSERT_EQ(status_t::OK, type->refresh(1, 0));
        OperationDesc* od = new OperationDesc(toolName ? toolName : tool_->name());
        od->operName(op);
        ParameterDesc* pd = new ParameterDesc(op);
        for (const char* p : parameters) ASSERT_EQ(status_t::OK, pd->addParameter(p));
        for (const Ref& r : refs) ASSERT_EQ(status_t::OK, pd->addReference(r.name, r.exportFlag));
        ASSERT_EQ(status_t::OK, od->addOperationDesc(op, pd));
        ASSERT_EQ(status_t::OK, type->addToolData(od));
        ASSERT_EQ(status_t::OK, type->save());
    }

    // A saved dataset (version 0 and version 1) whose TEXT reference is a file
    // object made from `content` with the original file name `fileName`.
    Dataset* textDataset(const char* name, const char* fileName, const std::string& content) {
        std::string source = dir_ + "/source.tmp";
        writeFile(source, content);
        tag_t file = NULLTAG;
        EXPECT_EQ(0, IMF_import_file(source.c_str(), fileName, 4096, &file));
        Dataset* d = newDataset(name);
        if (!d || !file) return nullptr;
        EXPECT_EQ(status_t::OK, d->associate("TEXT", file, AE_PART_OF));
        EXPECT_EQ(status_t::OK, d->save()) << ERROR_store_ask_last_ifail();
        EXPECT_EQ(status_t::OK, d->unlock());
        return d;
    }

public:
    // The content of the file of `refName` of the dataset ("<none>" without one).
    static std::string refContent(Dataset* d, const char* refName) {
        if (!d) return "<no dataset>";
        ERROR_store__set_protect_mark();
        AENamedReference* r = d->reference(refName);
        ERROR_store_clear_protect_mark();
        if (!r) return "<none>";
        IxarFile* f = nullptr;
        Tag(r->referencedObject).object(&f);
        delete r;
        return f ? readFile(f->pathName()) : "<no file>";
    }

protected:

    // What a second process (the test GenericShellChild.Read of this program)
    // reads of the dataset's latest version: "<revision> <TEXT>|<LOG>".
    std::string readInSecondProcess(const char* name) {
        std::string out = dir_ + "/child.txt";
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            setenv("GS_CHILD_DB", dbPath_.c_str(), 1);
            setenv("GS_CHILD_NAME", name, 1);
            setenv("GS_CHILD_OUT", out.c_str(), 1);
            const char* argv[] = {"tests", "--gtest_filter=GenericShellChild.Read", nullptr};
            execv("/proc/self/exe", const_cast<char* const*>(argv));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
        return readFile(out);
    }

    // Runs the exit handlers of ended tools until none is pending (at most 10 s).
    static void dispatchAll() {
        for (int i = 0; i < 100 && PM_ask_pending_count() > 0; ++i) PM_dispatch(100);
        EXPECT_EQ(0, PM_ask_pending_count());
    }

    // The results the exit handlers returned, in order.
    static std::vector<std::string> handlerResults() {
        std::vector<std::string> out;
        for (const std::string& line : pt::call_log("process"))
            if (line.find("handler ") == 0) out.push_back(line.substr(line.find("result ") + 7));
        return out;
    }

    // What the tool recorded: its directory, its arguments and its directory's files.
    struct ToolRun {
        std::string dir;
        std::vector<std::string> args;
        std::vector<std::string> files;
    };
    ToolRun toolRun() const {
        ToolRun run;
        std::stringstream in(readFile(outFile_));
        std::string line;
        int part = 0;
        while (std::getline(in, line)) {
            if (line == "--") {
                ++part;
                continue;
            }
            if (part == 0) run.dir = line;
            if (part == 1) run.args.push_back(line);
            if (part == 2) run.files.push_back(line);
        }
        return run;
    }

    // Every path under the test directory except the volume and the database.
    std::set<std::string> treeOutsideVolume() const {
        std::set<std::string> out;
        for (auto& e : std::filesystem::recursive_directory_iterator(dir_)) {
            std::string p = e.path().string();
            if (p.rfind(volumeDir_, 0) == 0 || p.rfind(dbPath_, 0) == 0 || p == outFile_) continue;
            out.insert(p);
        }
        return out;
    }

    int busy(Dataset* d) const {
        int n = -1;
        EXPECT_EQ(status_t::OK, d->getBusyState(&n));
        return n;
    }

    std::string binDir_, outFile_, cwd_;
    Dataset* memo_ = nullptr;
};

}  // namespace aetest
