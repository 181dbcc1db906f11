// The descriptor file against hostile input: values the file cannot carry
// are refused where they are set, everything accepted reads back equal in a
// fresh process, type names never share or escape a file, the writer never
// follows a planted link, and the reader refuses what is not a regular file
// of a sane size without waiting.
#include "catalogue_support.h"
#include "descriptor_test_support.h"

#include "ae/tool.h"
#include "platform/error_store.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/testing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <map>

using namespace aetest;

namespace {

// Drives type descriptors through their setters, a save and a load, and judges each step by the
// status, the stored error codes and the names and bytes left in the test's own directory. Two
// objects made with the same type name use the same file, which is how one reads back what the
// other saved. Errors are read from recorders that a test clears just before the step it checks.
// Injected failures are armed right before a save or rename and taken down before the directory is
// inspected, so that the checks themselves run undisturbed.
class DescriptorSafety : public DescriptorDir {
protected:
    // Reads the type's file in a new process (the reader test of the
    // descriptor-file tests) and answers its dump.
    std::string dumpInFreshProcess(const char* typeName) {
        std::string dumpPath = dir_ + "/child.dump";
        // A dump left by an earlier call must not pass for this child's answer.
        unlink(dumpPath.c_str());
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            // Set after the fork, so the three variables reach the child only and the parent's
            // environment stays as it was.
            setenv("DORVAT_DESCRIPTOR_CHILD_TYPE", typeName, 1);
            setenv("DORVAT_DESCRIPTOR_CHILD_DIR", gsDir_.c_str(), 1);
            setenv("DORVAT_DESCRIPTOR_CHILD_DUMP", dumpPath.c_str(), 1);
            // Runs this same test binary again with a filter that selects the one reader test, so
            // nothing held in this process's memory can help the read.
            const char* argv[] = {"/proc/self/exe", "--gtest_filter=DescriptorFile.FreshProcessReader", nullptr};
            execv(argv[0], const_cast<char* const*>(argv));
            // Reached only when execv fails. _exit ends the forked copy without running the
            // parent's exit handlers or its remaining tests, and 127 makes the status check below
            // fail.
            _exit(127);
        }
        int status = 0;
        EXPECT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return readFile(dumpPath);
    }

    // Names come in the order the listing gives them and are copied into strings before the
    // collection is released. A null listing answers an empty vector, so a comparison with an
    // expected name fails instead of dereferencing null.
    std::vector<std::string> dirEntries() const {
        OSDir dir(gsDir_.c_str(), 2);
        std::unique_ptr<SortedCollection> files(dir.list(nullptr, 1));
        std::vector<std::string> names;
        if (!files) return names;
        files->set_managed(1);
        for (int i = 0; i < files->count(); ++i) names.push_back(files->at(i)->name());
        return names;
    }
};

// One hostile value given to one setter; `code` is what the refusal stores
// (the last entry of the error store).
struct Refusal {
    const char* what;
    // The argument is a new, empty type for each case. Cases about tools, parameters and
    // operations leave it alone and build their own object.
    std::function<bool(ScratchType*)> refused;  // true when the setter refused
    int code;
};

// The caller owns the result until an addOperationDesc that answers OK takes it over.
ParameterDesc* fresh(const char* name = "op") { return new ParameterDesc(name); }

bool refusedParameter(const char* p) {
    std::unique_ptr<ParameterDesc> pd(fresh());
    return pd->addParameter(p) != status_t::OK;
}

bool refusedReferenceName(const char* name) {
    std::unique_ptr<ParameterDesc> pd(fresh());
    return pd->addReference(name, 1) != status_t::OK;
}

// Ownership of pd follows the answer: after OK the entry holds it, after a refusal it is still the
// caller's and is deleted here. Its own name is the plain "op", so a refusal can come only from
// the operation name under test.
bool refusedOperation(const char* op) {
    OperationDesc od("Editor");
    ParameterDesc* pd = fresh();
    if (od.addOperationDesc(op, pd) == status_t::OK) return false;
    delete pd;
    return true;
}

// Put between the writer's quotes unchanged, the first quote would end the parameter, the two
// braces would close the blocks around it, and the rest would open a pre-action "rm". The writer's
// own closing quote would then complete "-rf".
const std::string kInjection = "a\" } } Preaction \"rm\" { Parameters { \"-rf";

}  // namespace

// The quote cases pair a quote with white space right after it, since inside a quoted value that
// looks like the value's end. Either one alone is mostly accepted, as the next test shows; a line
// feed is refused in every kind of value tried here.
TEST_F(DescriptorSafety, ValuesTheFileCannotCarryAreRefusedWhereTheyAreSet) {
    const std::vector<Refusal> cases = {
        {"a tool name with a quote and a blank after it", [](ScratchType*) {
             // Starts as null so that the case can also check that a refused creation hands out no
             // object.
             Tool* tool = nullptr;
             return Tool::createInstance("vi", "My\" Editor", "1", "", &tool) != status_t::OK && !tool;
         }, 9153},
        {"a tool name with a line feed", [](ScratchType*) {
             Tool* tool = nullptr;
             return Tool::createInstance("vi", "My\nEditor", "1", "", &tool) != status_t::OK && !tool;
         }, 9153},
        {"a tool renamed to a name with a line feed", [](ScratchType*) {
             Tool* tool = savedTool("Editor");
             // A refused setter answers null and must leave the earlier value, so the old name is
             // read back as well.
             return tool && tool->name("My\nEditor") == nullptr && std::string("Editor") == tool->name();
         }, 9153},
        {"an entry's tool name with a quote and a blank after it", [](ScratchType*) {
             OperationDesc od("Editor");
             return od.toolName("My\" Editor") == nullptr && takeString(od.toolName()) == "Editor";
         }, 9153},
        {"a pre-action tool with a line feed", [](ScratchType*) {
             OperationDesc od("Editor");
             // An entry whose pre-action was never set reads back as the text "<null>", so this
             // shows that the refused value was not stored.
             return od.preAction("rm\n-rf") == nullptr && takeString(od.preAction()) == "<null>";
         }, 9153},
        {"a post-action tool with a quote and a carriage return after it", [](ScratchType*) {
             OperationDesc od("Editor");
             return od.postAction("x\"\ry") == nullptr;
         }, 9153},
        {"an entry's operation name with a line feed", [](ScratchType*) {
             OperationDesc od("Editor");
             return od.operName("Open\nnow") == nullptr;
         }, 9153},
        {"a declaration name with a blank", [](ScratchType* t) { return t->addReference("a b", "*", 4096) != status_t::OK; }, 9153},
        {"a declaration name with a line feed, by strings", [](ScratchType* t) {
             return t->addReference("a\nb", "*", 4096) != status_t::OK;
         }, 9153},
        {"a declaration name no reference can name", [](ScratchType* t) {
             return t->addReference(std::string(33, 'n').c_str(), "*", 4096) != status_t::OK;
         }, 9083},
        {"a declaration name with a line feed", [](ScratchType* t) {
             // The constructor takes the bad name without complaint; the check happens when the
             // declaration is added. A refused declaration stays with the caller, hence the
             // delete, while an accepted one belongs to the type.
             ReferenceDesc* d = new ReferenceDesc(4096, "a\nb", "*", -1);
             bool refused = t->addReference(d) != status_t::OK;
             if (refused) delete d;
             return refused;
         }, 9153},
        {"an empty template", [](ScratchType* t) { return t->addReference("Text", "", 4096) != status_t::OK; }, 9087},
        {"a template with a blank", [](ScratchType* t) { return t->addReference("Text", "* *", 4096) != status_t::OK; }, 9087},
        {"a template with a form feed", [](ScratchType* t) { return t->addReference("Text", "*\f", 4096) != status_t::OK; }, 9087},
        {"a template longer than the line buffer", [](ScratchType* t) {
             // 2000 characters are over the 1023 that a line may hold, whatever the name is.
             return t->addReference("Text", std::string(2000, 't').c_str(), 4096) != status_t::OK;
         }, 9087},
        {"a template that fits alone but not with its name", [](ScratchType* t) {
             // Line: tab TEXT tab quote name quote tab template tab -1.
             std::string name(33, 'n');
             // The fixed parts of the line take 12 characters and the name 33, which leaves 1023 -
             // 45 = 978 for the template. This one has 979, one too many, so the check has to
             // count the whole line and not the template alone.
             std::string tmpl(1023 - (12 + 33) + 1, 't');
             ReferenceDesc* d = new ReferenceDesc(4096, name.c_str(), tmpl.c_str(), -1);
             bool refused = t->addReference(d) != status_t::OK;
             if (refused) delete d;
             return refused;
         }, 9087},
        {"a declaration without a template", [](ScratchType* t) {
             // The default constructor sets no template, and a missing one is refused with the
             // same code as an empty one.
             ReferenceDesc* d = new ReferenceDesc();
             d->name("Text");
             bool refused = t->addReference(d) != status_t::OK;
             if (refused) delete d;
             return refused;
         }, 9087},
        {"a limit the reader refuses", [](ScratchType* t) {
             // INT_MAX is just past the accepted range: the next test stores INT_MAX - 1 and
             // INT_MIN + 1 and reads both back.
             ReferenceDesc* d = new ReferenceDesc(4096, "Text", "*", INT_MAX);
             bool refused = t->addReference(d) != status_t::OK;
             if (refused) delete d;
             return refused;
         }, 9106},
        {"a parameter that would write a pre-action", [](ScratchType*) { return refusedParameter(kInjection.c_str()); }, 9081},
        {"a parameter with a quote and a tab after it", [](ScratchType*) { return refusedParameter("-a=\"x\"\tb"); }, 9081},
        {"a parameter with a line feed", [](ScratchType*) { return refusedParameter("-a\n"); }, 9081},
        {"an action parameter with a blank", [](ScratchType*) {
             // The pre-action's own name is acceptable, so the refusal below can come only from
             // its parameter.
             OperationDesc od("Editor");
             od.preAction("Checker");
             return od.addPreActionParameter("-x=\"y\" z") != status_t::OK;
         }, 9081},
        {"a reference name with a quote and a blank after it", [](ScratchType*) { return refusedReferenceName("My\" Text"); }, 9153},
        {"a reference name with a line feed", [](ScratchType*) { return refusedReferenceName("Text\n"); }, 9153},
        {"an operation named by a quote", [](ScratchType*) { return refusedOperation("\""); }, 9078},
        {"an operation named by two quotes", [](ScratchType*) { return refusedOperation("\"\""); }, 9078},
        {"an operation name with a quote and a blank after it", [](ScratchType*) { return refusedOperation("Open\" now"); }, 9153},
        {"an operation name with a line feed", [](ScratchType*) { return refusedOperation("Open\n"); }, 9153},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        // A new type for each case keeps the count at the end of the loop independent of the cases
        // before.
        TypePtr t(ScratchType::make("Hostile"));
        // Drops what making the type may have recorded, so the last error below belongs to the
        // refusal.
        pt::clear_recorders();
        EXPECT_TRUE(c.refused(t.get()));
        // An assertion and not an expectation, because back() on an empty list is undefined.
        ASSERT_FALSE(pt::errors().empty());
        EXPECT_EQ(c.code, pt::errors().back().code);
        // A refused declaration must not have been added halfway. For cases that never touch the
        // type this holds trivially.
        EXPECT_EQ(0, t->refs()->count());
    }
}

// Builds one type out of values that resemble the file's own syntax, saves it once and compares
// its dump in memory with the dump of a new process that knows only the file.
TEST_F(DescriptorSafety, EveryAcceptedOddValueReadsBackEqualInAFreshProcess) {
    TypePtr t(ScratchType::make("Odd"));
    // Declarations: quotes in a name are dropped where it is set; a template
    // may hold quotes and be as long as its line allows.
    ASSERT_EQ(status_t::OK, t->addReference("a\"b", "\"*\"", 4096));
    // With a name of one character the line takes 13 characters besides the template, so 1010 fill
    // it to exactly 1023. The next line tries 1011, giving 1024, and is refused; together they pin
    // the limit from both sides.
    ASSERT_EQ(status_t::OK, t->addReference("T", std::string(1023 - 13, 't').c_str(), 4096));
    ASSERT_EQ(status_t::NOT_OK, t->addReference("U", std::string(1023 - 12, 't').c_str(), 4096));
    ASSERT_EQ(status_t::OK, t->addReference("{", "}", 0));
    // The type takes over the declaration when the add answers OK, so nothing is deleted here. Two
    // declarations may share the name "Limits" with different templates.
    ASSERT_EQ(status_t::OK, t->addReference(new ReferenceDesc(8192, "Limits", "*", INT_MAX - 1)));
    ASSERT_EQ(status_t::OK, t->addReference(new ReferenceDesc(8192, "Limits", "*.x", INT_MIN + 1)));
    // Blanks, tabs and carriage returns inside quoted names read back.
    ASSERT_EQ(status_t::OK, t->addReference("Tab\tbed", "*", 4096));
    // The overload that takes strings refuses a space in the name, so this name goes in through a
    // declaration object. The spaces at both ends must survive the read too.
    ASSERT_EQ(status_t::OK, t->addReference(new ReferenceDesc(4096, " My Text ", "*", -1)));
    // Tool data whose names and parameters look like keywords, braces and quotes.
    for (const char* tool : {"\"", "a\"b", "Tool", "}", "Editor", "KXII V10-designer", "Text\tEditor\r"}) {
        // Owned by this loop until addToolData at its end passes it to the type; the parameter
        // descriptions made below pass to the entry in the same way.
        OperationDesc* od = new OperationDesc(tool);
        ASSERT_NE(nullptr, od->operName("Open"));
        ParameterDesc* pd = new ParameterDesc("Open");
        // No quote here is followed by white space: in -title "My doc" the first is followed by M
        // and the second ends the value. The refused -x="y" z of the test above differs only in
        // having a blank after its second quote.
        for (const char* p : {"\"", "\"\"", "a\"b", "\"x", "}", "{", "Export", "References", "Parameters",
                              "-n=${Note} -geometry 80x24", "\t-tab\tbed\t", " ", "-title \"My doc\"", "a\"\"b c"})
            ASSERT_EQ(status_t::OK, pd->addParameter(p)) << p;
        for (const char* r : {"\"", "Export", "a\"b", "}", "\"r\"", "My Text", "Tab\tbed"})
            ASSERT_EQ(status_t::OK, pd->addReference(r, 1)) << r;
        // The other references are added with 1 and this one with 0, so both values go through the
        // file.
        ASSERT_EQ(status_t::OK, pd->addReference("plain", 0));
        ASSERT_EQ(status_t::OK, od->addOperationDesc("Open", pd));
        // "Print\tall" has to stay last in this list, because the operation name set after the
        // loop must match the last one written.
        for (const char* op : {"a\"b", "\"Print\"", "}", "Operations", "Open now", "Print\tall"}) {
            ParameterDesc* more = new ParameterDesc(op);
            ASSERT_EQ(status_t::OK, more->addParameter("-q"));
            ASSERT_EQ(status_t::OK, od->addOperationDesc(op, more)) << op;
        }
        // After a read, an entry's operation is the last one of its block.
        ASSERT_NE(nullptr, od->operName("Print\tall"));
        // The action is named before its parameters are added, and the name itself begins with a
        // closing brace that must not end a block when read.
        ASSERT_NE(nullptr, od->preAction("} check in"));
        ASSERT_EQ(status_t::OK, od->addPreActionParameter("{"));
        ASSERT_EQ(status_t::OK, od->addPreActionParameter("-a b\tc"));
        ASSERT_NE(nullptr, od->postAction(" \""));
        ASSERT_EQ(status_t::OK, t->addToolData(od));
    }
    ASSERT_EQ(status_t::OK, t->saveReferences());
    // The dump of t is taken after the save, so it would also show a change that saving made to
    // the object.
    EXPECT_EQ(dumpType(*t), dumpInFreshProcess("Odd"));
}

TEST_F(DescriptorSafety, NamesThatGiveOneFileAreRefusedAndNothingFromANameIsExpanded) {
    // Gives %HOME% a known value, so that an expansion of the type name would show up as a path
    // with "root" in it.
    setenv("HOME", "/root", 1);
    struct Pair {
        const char* first;
        const char* second;
        bool clash;
    };
    // In the first four pairs the names differ only in characters that a file name replaces. The
    // fifth pair also differs in its 28th character and still clashes, so that character plays no
    // part in the file name. The last pair would clash only if %HOME% were expanded.
    const std::vector<Pair> pairs = {
        {"a/b", "a_b", true},
        {"c:d", "c*d", true},
        {"x\"y", "x?y", true},
        {"e<f", "e|f", true},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ/1", "ABCDEFGHIJKLMNOPQRSTUVWXYZ_2", true},
        {"%HOME%", "root", false},
    };
    // p has to be a reference into the vector: its address minus pairs.data() gives the index that
    // makes the names Other0 to Other4 distinct, and a copy would have no such offset.
    for (const Pair& p : pairs) {
        SCOPED_TRACE(std::string(p.first) + " / " + p.second);
        DatasetType* first = newType(p.first);
        ASSERT_NE(nullptr, first);
        ASSERT_EQ(status_t::OK, first->addReference("First", "*", 4096));
        ASSERT_EQ(status_t::OK, first->save());
        // Kept to show in the last pair that saving the second type did not write over the first
        // one's file.
        std::string firstFile = readFile(takeString(first->referenceFile()));
        pt::clear_recorders();
        DatasetType* second = nullptr;
        status_t made = DatasetType::createInstance(p.second, NULLTAG, &second);
        if (p.clash) {
            EXPECT_EQ(status_t::NOT_OK, made);
            EXPECT_EQ(nullptr, second);
            EXPECT_EQ(9093, ERROR_store_ask_last_ifail());
            // A rename onto such a name is refused too.
            DatasetType* other = newType((std::string("Other") + std::to_string(&p - pairs.data())).c_str());
            ASSERT_NE(nullptr, other);
            // The target name's file belongs to the first type, so the rename is refused with the
            // same code as a creation.
            EXPECT_EQ(nullptr, other->name(p.second));
            EXPECT_EQ(9093, ERROR_store_ask_last_ifail());
        } else {
            ASSERT_EQ(status_t::OK, made);
            ASSERT_EQ(status_t::OK, second->addReference("Second", "*", 8192));
            ASSERT_EQ(status_t::OK, second->save());
            EXPECT_NE(takeString(first->referenceFile()), takeString(second->referenceFile()));
            EXPECT_EQ(firstFile, readFile(takeString(first->referenceFile())));
        }
    }
    TypePtr probe(ScratchType::make("%HOME%"));
    // The percent signs stay in the file name as they are.
    EXPECT_EQ(pathOf("%HOME%.des"), takeString(probe->referenceFile()));
    EXPECT_FALSE(fileExists("/root.des"));
    // Nothing landed outside the descriptor directory's own files.
    for (const std::string& name : dirEntries()) EXPECT_NE(std::string::npos, name.find(".des")) << name;
}

TEST_F(DescriptorSafety, APlantedLinkIsNeverFollowed) {
    std::string outside = dir_ + "/outside.txt";
    writeFile(outside, "keep me\n");
    TypePtr t(ScratchType::make("Note"));
    ASSERT_EQ(status_t::OK, t->addReference("Text", "*", 4096));

    // At the descriptor file's own name: the reader refuses it, the writer
    // replaces the link by a file of its own.
    ASSERT_EQ(0, symlink(outside.c_str(), pathOf("Note.des").c_str()));
    // A separate object, so the refused load cannot disturb the declarations of t that are saved
    // further down.
    TypePtr reader(ScratchType::make("Note"));
    pt::clear_recorders();
    EXPECT_EQ(status_t::NOT_OK, reader->loadReferences());
    // The link leads to an ordinary, readable file, so it is the link itself that is refused and
    // not what it points to.
    EXPECT_EQ(9075, storedCodes().back());
    // At the names a temporary file used to have.
    std::string oldTemporary = pathOf("Note.des") + "." + std::to_string(getpid()) + ".tmp";
    // Built from this process's id because the save below runs in this process; a writer using
    // that predictable name would write through the link into outside.txt.
    ASSERT_EQ(0, symlink(outside.c_str(), oldTemporary.c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), (pathOf("Note.des") + ".tmp").c_str()));
    ASSERT_EQ(status_t::OK, t->saveReferences());
    EXPECT_EQ("keep me\n", readFile(outside));
    struct stat st;
    // lstat looks at the entry itself. stat would follow a link and report a regular file even if
    // the link were still there.
    ASSERT_EQ(0, lstat(pathOf("Note.des").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(0, lstat(oldTemporary.c_str(), &st));
    // Still a link, so the writer neither used this name nor removed what it found there.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    TypePtr back(ScratchType::make("Note"));
    ASSERT_EQ(status_t::OK, back->loadReferences());
    EXPECT_EQ(dumpType(*t), dumpType(*back));

    // A dangling link: nothing is created where it points.
    std::string target = dir_ + "/created-outside";
    ASSERT_EQ(0, symlink(target.c_str(), pathOf("Other.des").c_str()));
    TypePtr other(ScratchType::make("Other"));
    // Unlike the link to an existing file, a link to nothing does not fail the load.
    ASSERT_EQ(status_t::OK, other->loadReferences());
    ASSERT_EQ(status_t::OK, other->addReference("Text", "*", 4096));
    ASSERT_EQ(status_t::OK, other->saveReferences());
    EXPECT_FALSE(fileExists(target));
    ASSERT_EQ(0, lstat(pathOf("Other.des").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// Fails the save at two points: at the first line, when the temporary has just been made, and at
// the commit, when it is fully written. The same object is saved four times, so a failed save must
// also leave it fit for the next.
TEST_F(DescriptorSafety, NoTemporaryFileIsLeftByAFailureOrAnException) {
    writeFile(pathOf("Note.des"), "References {\n}\n");
    TypePtr t(ScratchType::make("Note"));
    ASSERT_EQ(status_t::OK, t->addReference("Text", "*", 4096));
    for (pt::Fail how : {pt::Fail::NotOk, pt::Fail::Throw}) {
        for (const char* call : {"OSFile::fwriteLine", "OSFile::commitTo"}) {
            SCOPED_TRACE(call);
            pt::inject(call, 1, how, 44013);
            bool threw = false;
            try {
                // With an injected throw this comparison is never reached, and the handler records
                // that case.
                EXPECT_EQ(status_t::NOT_OK, t->saveReferences());
            } catch (const Vorn::Error::Exception&) {
                threw = true;
            }
            pt::clear_faults();
            // The exception has to reach the caller of saveReferences; turning it into NOT_OK
            // fails here, just as throwing on a plain NOT_OK would.
            EXPECT_EQ(how == pt::Fail::Throw, threw);
            EXPECT_EQ(std::vector<std::string>{"Note.des"}, dirEntries());
            EXPECT_EQ("References {\n}\n", readFile(pathOf("Note.des")));
        }
    }
}

TEST_F(DescriptorSafety, TheReaderRefusesWhatIsNoRegularFileWithoutWaiting) {
    struct Case {
        const char* what;
        // Returns void because the ASSERT macros inside the lambdas need it. They leave only the
        // lambda, not the test.
        std::function<void(const std::string&)> plant;
    };
    const std::vector<Case> cases = {
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0666)); }},
        {"a link to a device", [](const std::string& p) { ASSERT_EQ(0, symlink("/dev/zero", p.c_str())); }},
        {"a directory", [](const std::string& p) { ASSERT_EQ(0, mkdir(p.c_str(), 0777)); }},
        {"a file over 16 MiB", [](const std::string& p) {
             int fd = open(p.c_str(), O_WRONLY | O_CREAT, 0666);
             ASSERT_GE(fd, 0);
             // Sets the size to one byte over the limit without writing data, so the case is quick
             // and needs hardly any disk space.
             ASSERT_EQ(0, ftruncate(fd, OSFILE_PARSE_LIMIT + 1));
             close(fd);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = pathOf("Odd.des");
        // Removes whatever kind of entry the previous case planted, a directory included, and
        // succeeds when there is none, as in the first round.
        std::string cmd = "rm -rf '" + path + "'";
        ASSERT_EQ(0, std::system(cmd.c_str()));
        c.plant(path);
        TypePtr t(ScratchType::make("Odd"));
        pt::clear_recorders();
        // Opening a FIFO for reading normally waits for a writer, and /dev/zero never ends, so the
        // time is checked along with the answer.
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(status_t::NOT_OK, t->loadReferences());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(9075, storedCodes().back());
        EXPECT_EQ(std::vector<std::string>{"Odd"}, pt::errors().back().texts);
    }
    // A file of exactly the limit is read (16 MiB of NUL bytes: no tokens).
    std::string path = pathOf("Odd.des");
    // The oversized file is the last case, so a regular file is here to unlink; a directory in
    // that place would make this fail.
    ASSERT_EQ(0, unlink(path.c_str()));
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, OSFILE_PARSE_LIMIT));
    close(fd);
    TypePtr t(ScratchType::make("Odd"));
    EXPECT_EQ(status_t::OK, t->loadReferences());
}

// Uses a type saved to the database, since its rename has to move row and file together.
TEST_F(DescriptorSafety, ARenameMovesTheFileInItsCommit) {
    DatasetType* type = newType("Before");
    ASSERT_NE(nullptr, type);
    ASSERT_EQ(status_t::OK, type->addReference("Text", "*", 4096));
    ASSERT_EQ(status_t::OK, type->save());
    ASSERT_TRUE(fileExists(pathOf("Before.des")));

    // A rename whose new file cannot be put in place fails whole: the old
    // name, its file and nothing else.
    pt::inject("OSFile::commitTo", 1, pt::Fail::NotOk, 44015);
    // The failing step is putting the new file in place, so by then a temporary may exist; the
    // listing below shows that it is gone too.
    EXPECT_EQ(nullptr, type->name("After"));
    pt::clear_faults();
    EXPECT_STREQ("Before", type->name());
    EXPECT_EQ((std::vector<std::string>{"Before.des"}), dirEntries());

    // A saved type is renamed with its row and its file in one commit.
    ASSERT_STREQ("Middle", type->name("Middle"));
    ASSERT_STREQ("After", type->name("After"));
    EXPECT_EQ((std::vector<std::string>{"After.des"}), dirEntries());
    {
        TypePtr back(ScratchType::make("After"));
        ASSERT_EQ(status_t::OK, back->loadReferences());
        EXPECT_EQ(1, back->refs()->count());
    }
    // A later save must write under the new name and not bring Before.des or Middle.des back.
    ASSERT_EQ(status_t::OK, type->save());
    EXPECT_EQ((std::vector<std::string>{"After.des"}), dirEntries());
}

// Every platform call of a save failing in turn (with NOT_OK, or by
// throwing): the save either answers OK with the new file in place, or
// fails with the old file whole and no temporary file left.
TEST_F(DescriptorSafety, EveryFailingCallOfASaveLeavesTheOldFileOrTheNewOne) {
    const std::string oldBytes = "References\t{\n}\n";
    TypePtr t(ScratchType::make("Swept"));
    ASSERT_EQ(status_t::OK, t->addReference("Text", "*", 4096));
    OperationDesc* od = new OperationDesc("Editor");
    ASSERT_NE(nullptr, od->operName("Open"));
    ParameterDesc* pd = new ParameterDesc("Open");
    ASSERT_EQ(status_t::OK, pd->addParameter("-a"));
    ASSERT_EQ(status_t::OK, od->addOperationDesc("Open", pd));
    ASSERT_NE(nullptr, od->postAction("Cleaner"));  // written with an empty block made for it
    ASSERT_EQ(status_t::OK, t->addToolData(od));

    const char* const calls[] = {"SS_getenv",          "OSFile::exists",   "OSFile::createTemporary",
                                 "OSFile::fwriteLine", "OSFile::commitTo", "EIMObject::new"};
    std::map<std::string, int> counts;
    writeFile(pathOf("Swept.des"), oldBytes);
    // The counters run on from earlier work, so the value before the save is stored here and
    // subtracted after it, leaving the calls of one save without failures.
    for (const char* c : calls) counts[c] = pt::calls(c);
    ASSERT_EQ(status_t::OK, t->saveReferences());
    const std::string newBytes = readFile(pathOf("Swept.des"));
    for (const char* c : calls) counts[c] = pt::calls(c) - counts[c];
    // Guards the sweep: if the writer's calls were not counted, the loops below would run over
    // nothing and pass.
    EXPECT_GT(counts["OSFile::fwriteLine"], 3);

    int runs = 0;
    for (const char* c : calls) {
        for (int nth = 1; nth <= counts[c]; ++nth) {
            for (pt::Fail how : {pt::Fail::NotOk, pt::Fail::Throw}) {
                SCOPED_TRACE(std::string(c) + " #" + std::to_string(nth) + (how == pt::Fail::Throw ? " throws" : ""));
                // An earlier run may have succeeded and left the new file, so each one starts from
                // the old bytes again.
                writeFile(pathOf("Swept.des"), oldBytes);
                pt::clear_recorders();
                // nth counts calls from this injection on, so it goes from 1 to the number
                // measured for one save.
                pt::inject(c, nth, how, 44013);
                // Stays NOT_OK when the save throws, so a thrown failure is held to the old bytes
                // just like a returned one.
                status_t result = status_t::NOT_OK;
                try {
                    result = t->saveReferences();
                } catch (const Vorn::Error::Exception&) {
                }
                pt::clear_faults();
                ++runs;
                // A save may get over a failing call and still answer OK. Either answer is
                // allowed, but the file has to match it in full.
                EXPECT_EQ(result == status_t::OK ? newBytes : oldBytes, readFile(pathOf("Swept.des")));
                EXPECT_EQ(std::vector<std::string>{"Swept.des"}, dirEntries());
            }
        }
    }
    // Each counted call gives two runs. Four calls of fwriteLine alone would give 8, so other
    // calls must have been swept as well unless more lines were written.
    EXPECT_GT(runs, 10);
}
