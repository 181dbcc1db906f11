// The descriptor file of a dataset type: its location, the bytes the writer
// produces, the round trip through a fresh process, and the reader's answer
// to malformed files.
#include "descriptor_test_support.h"

#include "platform/error_store.h"
#include "platform/files.h"
#include "platform/testing.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

using namespace aetest;

namespace {

// A refused path comes out as the text <null>, so tests can compare it like any other path.
std::string pathString(DatasetType* t) { return takeString(t->referenceFile()); }

// Returns the texts of event 3201 in the order they were logged and passes over other events. It
// also checks that each of them went to the application log, so every caller tests this too.
std::vector<std::string> events3201() {
    std::vector<std::string> out;
    for (const pt::LogEvent& e : pt::log_events())
        if (e.event == 3201) {
            EXPECT_EQ("application", e.log);
            out.push_back(e.text);
        }
    return out;
}

// The worked example: one text declaration and one editor entry.
void fillWorkedExample(ScratchType* t) {
    // The number 4096 is the format that the file shows as TEXT. No read limit can be given in
    // this call, and the file then shows -1.
    ASSERT_EQ(status_t::OK, t->addReference("Text", "*", 4096));
    // Nothing here is deleted afterwards: pd goes into od, and od goes into the type. The name
    // Open is given three times, as the entry's operation, as the key and as the description's own
    // name, and the three must agree.
    OperationDesc* od = new OperationDesc("Editor");
    od->operName("Open");
    ParameterDesc* pd = new ParameterDesc("Open");
    ASSERT_EQ(status_t::OK, pd->addParameter("-print"));
    ASSERT_EQ(status_t::OK, pd->addReference("Text", 1));
    ASSERT_EQ(status_t::OK, od->addOperationDesc("Open", pd));
    ASSERT_EQ(status_t::OK, t->addToolData(od));
}

// The expected file for fillWorkedExample. The flag 1 given with the reference becomes the word
// Export in front of its name. The blank lines count too, since tests compare the whole content.
const char* const kWorkedExampleBytes =
    "References\t{\n"
    "\t\tTEXT\t\"Text\"\t*\t-1\n"
    "}\n"
    "\n\n"
    "Tool\t\"Editor\"\t{\n\n"
    "Operations\t\"Open\"\t{\n\tParameters\t{\n\t\t\"-print\"\n\t}\n\n\tReferences\t{\n\t\tExport \"Text\"\n\t}\n}\n\n\n"
    "}\n";

// One entry with one operation, made as the toolkit makes them.
OperationDesc* entry(const char* tool, const char* op, std::initializer_list<const char*> params,
                     std::initializer_list<std::pair<const char*, int>> refs) {
    // The caller gets an entry that is not yet part of a type and passes it on to addToolData. The
    // second value of each reference is its export flag.
    OperationDesc* od = new OperationDesc(tool);
    od->operName(op);
    ParameterDesc* pd = new ParameterDesc(op);
    for (const char* p : params) EXPECT_EQ(status_t::OK, pd->addParameter(p));
    for (const auto& r : refs) EXPECT_EQ(status_t::OK, pd->addReference(r.first, r.second));
    EXPECT_EQ(status_t::OK, od->addOperationDesc(op, pd));
    return od;
}

// Declarations of three formats and tool data for two tools with several
// operations, a pre-action with parameters and a post-action without a
// description of its own.
void fillFullType(ScratchType* t) {
    // The three formats 4096, 8192 and 0 appear in the file as TEXT, BINARY and Object. Only Image
    // is built with a limit of its own, 3; the other two are written with -1.
    ASSERT_EQ(status_t::OK, t->addReference("Text", "*", 4096));
    ReferenceDesc* image = new ReferenceDesc(8192, "Image", "*.png", 3);
    ASSERT_EQ(status_t::OK, t->addReference(image));
    ASSERT_EQ(status_t::OK, t->addReference("Link", "*", 0));

    OperationDesc* open = entry("Editor", "Open", {"-edit"}, {{"Text", 1}, {"Image", 0}});
    open->preAction("Checker");
    ASSERT_EQ(status_t::OK, open->addPreActionParameter("-strict"));
    ASSERT_EQ(status_t::OK, t->addToolData(open));
    // The post-action gets a name but no parameters. The writer must still give it a complete
    // block with two empty lists, or the reader would refuse the action with 9082 and 9074.
    OperationDesc* print = entry("Editor", "Print", {"-print", "-landscape"}, {{"Text", 1}});
    print->postAction("Cleaner");
    ASSERT_EQ(status_t::OK, t->addToolData(print));
    // The Viewer entries have an empty parameter list in one case and an empty reference list in
    // the other; both lists keep their braces in the file.
    ASSERT_EQ(status_t::OK, t->addToolData(entry("Viewer", "Open", {}, {{"Image", 1}})));
    ASSERT_EQ(status_t::OK, t->addToolData(entry("Viewer", "Print", {"-q"}, {})));
}

// Each entry has a Tool block of its own, so Editor and Viewer appear twice. Text was added with
// flag 1 and gets the word Export; Image in the same list has flag 0 and gets blanks instead,
// which keeps the names in one column.
const char* const kFullTypeBytes =
    "References\t{\n"
    "\t\tTEXT\t\"Text\"\t*\t-1\n"
    "\t\tBINARY\t\"Image\"\t*.png\t3\n"
    "\t\tObject\t\"Link\"\t*\t-1\n"
    "}\n"
    "\n\n"
    "Tool\t\"Editor\"\t{\n\n"
    "Operations\t\"Open\"\t{\n\tParameters\t{\n\t\t\"-edit\"\n\t}\n\n\tReferences\t{\n"
    "\t\tExport \"Text\"\n\t\t       \"Image\"\n\t}\n}\n\n\n"
    "Preaction\t\"Checker\"\t{\n\tParameters\t{\n\t\t\"-strict\"\n\t}\n\n\tReferences\t{\n\t}\n}\n\n\n"
    "}\n"
    "Tool\t\"Editor\"\t{\n\n"
    "Operations\t\"Print\"\t{\n\tParameters\t{\n\t\t\"-print\"\n\t\t\"-landscape\"\n\t}\n\n\tReferences\t{\n"
    "\t\tExport \"Text\"\n\t}\n}\n\n\n"
    "Postaction\t\"Cleaner\"\t{\n\tParameters\t{\n\t}\n\n\tReferences\t{\n\t}\n}\n\n\n"
    "}\n"
    "Tool\t\"Viewer\"\t{\n\n"
    "Operations\t\"Open\"\t{\n\tParameters\t{\n\t}\n\n\tReferences\t{\n\t\tExport \"Image\"\n\t}\n}\n\n\n"
    "}\n"
    "Tool\t\"Viewer\"\t{\n\n"
    "Operations\t\"Print\"\t{\n\tParameters\t{\n\t\t\"-q\"\n\t}\n\n\tReferences\t{\n\t}\n}\n\n\n"
    "}\n";

// Adds nothing to its base, but gives the suite its name. The fresh-process test selects its
// reader by this name in a filter string, so a new name must be carried over there.
class DescriptorFile : public DescriptorDir {};

}  // namespace

// Compares the bytes on disk and also the separate pieces that the writer hands over, one for each
// written line.
TEST_F(DescriptorFile, TheWorkedExampleIsWrittenPieceByPiece) {
    TypePtr t(ScratchType::make("Note"));
    fillWorkedExample(t.get());
    pt::clear_recorders();
    pt::record_written_lines(true);
    ASSERT_EQ(status_t::OK, t->saveReferences());
    EXPECT_EQ(kWorkedExampleBytes, readFile(pathOf("Note.des")));

    std::vector<std::string> pieces;
    for (const pt::WrittenLine& w : pt::written_lines()) pieces.push_back(w.piece);
    // The pieces lack their last newline, which is added when they are written. The piece with a
    // single newline thus gives the two blank lines after the declarations, and the Tool piece,
    // which ends in one newline, gives one blank line after its brace.
    const std::vector<std::string> expected = {
        "References\t{",
        "\t\tTEXT\t\"Text\"\t*\t-1",
        "}",
        "\n",
        "Tool\t\"Editor\"\t{\n",
        "Operations\t\"Open\"\t{\n\tParameters\t{\n\t\t\"-print\"\n\t}\n\n\tReferences\t{\n\t\tExport \"Text\"\n\t}\n}\n\n",
        "}",
    };
    EXPECT_EQ(expected, pieces);
}

TEST_F(DescriptorFile, TwoToolsWithSeveralOperationsHaveTheirExactBytesAndReadBackEqual) {
    TypePtr t(ScratchType::make("Drawing"));
    fillFullType(t.get());
    ASSERT_EQ(status_t::OK, t->saveReferences());
    EXPECT_EQ(kFullTypeBytes, readFile(pathOf("Drawing.des")));

    // A second object does the reading, so the comparison cannot succeed through anything that the
    // first one still holds in memory.
    TypePtr back(ScratchType::make("Drawing"));
    ASSERT_EQ(status_t::OK, back->loadReferences());
    EXPECT_EQ(dumpType(*t), dumpType(*back));
    // The parameter block reads back with its parameter and its exported reference.
    std::unique_ptr<ParameterDesc> print(back->toolParameters("Print", "Editor"));
    ASSERT_NE(nullptr, print);
    // In this dump p: marks a parameter and r: a reference with its export flag. Editor has two
    // entries, so the right one is found only by tool and operation together.
    EXPECT_EQ("p:-print p:-landscape r:Text=1", dumpParameters(print.get()));
    // Read limits survive in the stored declaration.
    EXPECT_EQ(3, static_cast<ReferenceDesc*>(back->refs()->at(1))->fileLimit());

    // Saving what was read gives the same bytes again.
    ASSERT_EQ(status_t::OK, back->saveReferences());
    EXPECT_EQ(kFullTypeBytes, readFile(pathOf("Drawing.des")));
}

// The second half of the fresh-process round trip: run only when the first
// half starts this program again with the variables below.
TEST_F(DescriptorFile, FreshProcessReader) {
    // All three variables must be set; in an ordinary run they are not, and the test is skipped.
    const char* typeName = std::getenv("DORVAT_DESCRIPTOR_CHILD_TYPE");
    const char* gsDir = std::getenv("DORVAT_DESCRIPTOR_CHILD_DIR");
    const char* dumpPath = std::getenv("DORVAT_DESCRIPTOR_CHILD_DUMP");
    if (!typeName || !gsDir || !dumpPath) GTEST_SKIP() << "runs as the reader of another test";
    // The path is worked out from this variable at each question, so it must point to the
    // directory of the first process before the load.
    setenv(descriptorVariable(), gsDir, 1);
    TypePtr t(ScratchType::make(typeName));
    ASSERT_EQ(status_t::OK, t->loadReferences());
    // Reached only if the load succeeded, as the assertion above leaves the test otherwise. The
    // first process therefore finds no dump after a failed read.
    writeFile(dumpPath, dumpType(*t));
}

// A second object in the same process could still share static state with the writer. A new
// process has nothing but the file, so equal dumps show that the file alone carries the whole
// type.
TEST_F(DescriptorFile, ASavedTypeReadsBackEqualInAFreshProcess) {
    TypePtr t(ScratchType::make("Drawing"));
    fillFullType(t.get());
    ASSERT_EQ(status_t::OK, t->saveReferences());
    // The dump is placed in the outer directory, apart from the descriptor files.
    std::string dumpPath = dir_ + "/child.dump";

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The copied process only sets its variables and then replaces itself, so none of the objects
    // of this test reach the reader.
    if (pid == 0) {
        setenv("DORVAT_DESCRIPTOR_CHILD_TYPE", "Drawing", 1);
        setenv("DORVAT_DESCRIPTOR_CHILD_DIR", gsDir_.c_str(), 1);
        setenv("DORVAT_DESCRIPTOR_CHILD_DUMP", dumpPath.c_str(), 1);
        // The link /proc/self/exe leads to the running program itself, wherever it was built. The
        // filter restricts the new run to the one reader test.
        const char* argv[] = {"/proc/self/exe", "--gtest_filter=DescriptorFile.FreshProcessReader", nullptr};
        execv(argv[0], const_cast<char* const*>(argv));
        // Reached only when execv fails. Without it the copy would go on through the remaining
        // tests as a second test run; 127 makes the exit check in the first process fail.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    // An exit code of 0 is not enough, since a reader that was skipped ends with 0 too. The dump
    // shows that it did read.
    ASSERT_TRUE(fileExists(dumpPath));
    EXPECT_EQ(dumpType(*t), readFile(dumpPath));
}

// The long name has 30 characters, of which the last four, 0123, are dropped. The ending is added
// after the cut and does not count towards the 26.
TEST_F(DescriptorFile, TheFileNameIsTheFirst26CharactersOfTheTypeName) {
    TypePtr t(ScratchType::make("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"));
    EXPECT_EQ(pathOf("ABCDEFGHIJKLMNOPQRSTUVWXYZ.des"), pathString(t.get()));
    TypePtr shortName(ScratchType::make("Note"));
    EXPECT_EQ(pathOf("Note.des"), pathString(shortName.get()));
}

// Each slash is replaced by an underscore, so the name stays a single path component: ../x/y gives
// .._x_y.des. Dots may stay, because the added ending turns the name .. into ...des, which is an
// ordinary file name.
TEST_F(DescriptorFile, ATypeNameCannotLeadOutOfTheDescriptorDirectory) {
    TypePtr t(ScratchType::make("../x/y"));
    EXPECT_EQ(pathOf(".._x_y.des"), pathString(t.get()));
    TypePtr dots(ScratchType::make(".."));
    EXPECT_EQ(pathOf("...des"), pathString(dots.get()));
}

TEST_F(DescriptorFile, TheDirectoryDefaultsToTheDataDirectoryAndIsRefusedBeyond103Characters) {
    // Without the variable the directory is gs_info below the one that IXAR_DATA names.
    unsetenv(descriptorVariable());
    setenv("IXAR_DATA", dir_.c_str(), 1);
    TypePtr t(ScratchType::make("Note"));
    EXPECT_EQ(dir_ + "/gs_info/Note.des", pathString(t.get()));

    // 103 characters fit the buffer; 104 and more are refused, never cut
    // (a cut path would name another directory).
    std::string fits = "/" + std::string(102, 'd');
    // One slash and 102 letters make exactly 103 characters. The directory need not exist, because
    // only the path is asked for.
    setenv(descriptorVariable(), fits.c_str(), 1);
    EXPECT_EQ(fits + "/Note.des", pathString(t.get()));
    // The directory's own path comes in front of the n letters, so all three values are beyond the
    // limit, the first one included.
    for (size_t n : {103u, 110u, 300u}) {
        SCOPED_TRACE(n);
        // A cut value would name this directory, which exists.
        std::string longDir = gsDir_ + "/" + std::string(n, 'd');
        // The first 103 characters are the same in every round, so the directory is there already
        // from the second round on and EEXIST is accepted. It has to exist: otherwise a write to
        // the cut path would fail by itself and the check for stray files would prove nothing.
        ASSERT_EQ(0, mkdir(longDir.substr(0, 103).c_str(), 0777) == 0 || errno == EEXIST ? 0 : -1);
        setenv(descriptorVariable(), longDir.c_str(), 1);
        EXPECT_EQ("<null>", pathString(t.get()));
        pt::clear_recorders();
        EXPECT_EQ(status_t::NOT_OK, t->saveReferences());
        // The save reports the refusal with 9099 alone. The load below stores the same code and
        // then adds its own, 9075, after it.
        EXPECT_EQ((std::vector<int>{9099}), storedCodes());
        EXPECT_EQ(std::vector<std::string>{"Note"}, pt::errors().back().texts);
        pt::clear_recorders();
        EXPECT_EQ(status_t::NOT_OK, t->loadReferences());
        EXPECT_EQ((std::vector<int>{9099, 9075}), storedCodes());
        // Lists the directory that a cut value would have named; it must be empty after both the
        // save and the load.
        OSDir cut(longDir.substr(0, 103).c_str(), 2);
        std::unique_ptr<SortedCollection> files(cut.list(nullptr, 1));
        ASSERT_NE(nullptr, files);
        files->set_managed(1);
        EXPECT_EQ(0, files->count());
    }
}

// A type without a file is a normal case: the collections are empty but present, nothing is put on
// the error store, and only a line in the log tells of it. A read that fails before parsing leaves
// the collections null instead.
TEST_F(DescriptorFile, AMissingFileLoadsAsAnEmptyTypeAndIsLogged) {
    TypePtr t(ScratchType::make("Note"));
    ASSERT_EQ(status_t::OK, t->loadReferences());
    ASSERT_NE(nullptr, t->refs());
    ASSERT_NE(nullptr, t->tools());
    EXPECT_EQ(0, t->refs()->count());
    EXPECT_EQ(0, t->tools()->count());
    bool logged = false;
    for (const std::string& line : pt::log_lines())
        if (line.find("we seem to be missing the datasettype descriptor file " + pathOf("Note.des")) !=
            std::string::npos)
            logged = true;
    EXPECT_TRUE(logged);
    EXPECT_TRUE(pt::errors().empty());
}

namespace {

// One row of the table below: the content of a file and all that its load must leave behind. A
// failed load may still keep what it read before the failure, so the counts are checked in both
// cases.
struct ReadCase {
    // Also becomes the name of the test, with every character that is no letter or digit turned
    // into an underscore; two rows must therefore still differ after that change.
    const char* what;
    // A string with its own length, since content may hold zero bytes. The last row passes 13 for
    // that reason; taken from the literal alone, it would end at the first zero byte.
    std::string content;
    // Tells the status only. A load can succeed and still store a code, as with a duplicate
    // declaration, which gives 9036.
    bool ok;
    std::vector<int> codes;             // the error store afterwards, oldest first
    std::vector<std::string> events;    // texts of event 3201
    int declarations;                   // -1: the collection is absent
    int entries;                        // -1: the collection is absent
};

// Makes tokens that are one character too long: 133 for a parameter, 33 for a reference name or an
// operation name.
std::string longText(size_t n) { return std::string(n, 'p'); }

// The inner reason is stored first. A failure inside a declaration is followed by 9072, one inside
// a parameter block by 9074. Each 9082 comes with one event that holds the unexpected token, or
// NULL where the file ended. In the row with two sections the second declaration of a is dropped
// with 9036, so a and b make 2. A tool block that fails adds no entry, while one that is merely
// cut off inside a list still counts as 1.
const ReadCase kReadCases[] = {
    {"empty file", "", true, {}, {}, 0, 0},
    {"a lone Tool", "Tool", true, {}, {}, 0, 0},
    {"a lone References", "References", false, {9082}, {"NULL"}, 0, 0},
    {"References without its brace", "References [ }", false, {9082}, {"["}, 0, 0},
    {"section cut before a declaration", "References {", false, {9088, 9072}, {}, 0, 0},
    {"declaration cut after its format", "References { TEXT", false, {9083, 9072}, {}, 0, 0},
    {"declaration cut after its name", "References { TEXT a", false, {9087, 9072}, {}, 0, 0},
    {"declaration cut after its template", "References { TEXT a *", false, {9106, 9072}, {}, 0, 0},
    {"format names count case", "References { text a * 1 }", false, {9086, 9072}, {}, 0, 0},
    {"largest limit refused", "References { TEXT a * 2147483647 }", false, {9106, 9072}, {}, 0, 0},
    {"smallest limit refused", "References { TEXT a * -2147483648 }", false, {9106, 9072}, {}, 0, 0},
    {"limit out of range refused", "References { TEXT a * 99999999999 }", false, {9106, 9072}, {}, 0, 0},
    {"a limit that is no number reads as 0", "References { TEXT a * abc }", true, {}, {}, 1, 0},
    {"two sections and a duplicate", "References { TEXT a * 1 TEXT a * 2 } References { BINARY b * -1 }", true,
     {9036}, {}, 2, 0},
    {"unknown top-level token", "References { TEXT a * 1 } Bogus", false, {9082}, {"Bogus"}, 1, 0},
    {"a token before the operation block", "Tool E x { }", false, {9082}, {"x"}, 0, 0},
    {"an operation without a name", "Tool E { Operations", false, {9082}, {"NULL"}, 0, 0},
    {"an operation without its parameter block", "Tool E { Operations Open", false, {9082, 9074}, {"NULL"}, 0, 0},
    {"an unknown token in a parameter block", "Tool E { Operations Open { Bogus } }", false, {9082, 9074},
     {"Bogus"}, 0, 0},
    {"a Parameters list without its brace", "Tool E { Operations Open { Parameters x } }", false, {9082, 9074},
     {"x"}, 0, 0},
    {"a References list without its brace", "Tool E { Operations Open { References x } }", false, {9082, 9074},
     {"x"}, 0, 0},
    {"an action without a name", "Tool E { Preaction", false, {9082}, {"NULL"}, 0, 0},
    {"an action without its parameter block", "Tool E { Postaction P }", false, {9082, 9074}, {"}"}, 0, 0},
    {"a parameter of 133 characters", "Tool E { Operations Open { Parameters { " + longText(133) + " } } }", false,
     {9081, 9074}, {}, 0, 0},
    {"a reference name of 33 characters", "Tool E { Operations Open { References { " + longText(33) + " } } }",
     false, {9083, 9074}, {}, 0, 0},
    {"a block cut off inside a parameter list", "Tool E { Operations Open { Parameters { -p", true, {}, {}, 0, 1},
    {"a block cut off after Export", "Tool E { Operations Open { References { Export", true, {}, {}, 0, 1},
    {"unknown tokens inside an operation block are skipped", "Tool E { junk { Operations Open { } more }", true,
     {}, {}, 0, 1},
    {"an operation name of 33 characters is left out", "Tool E { Operations " + longText(33) + " { } }", true,
     {9078}, {}, 0, 1},
    {"bytes that are no text", std::string("Tool \0\x01\xff {\0 }", 13), true, {}, {}, 0, 1},
};

// Joins the prepared descriptor directory with the table, so each row runs as a test of its own.
class MalformedFile : public DescriptorDir, public ::testing::WithParamInterface<ReadCase> {};

}  // namespace

TEST_P(MalformedFile, GivesItsCodesAndEvents) {
    const ReadCase& c = GetParam();
    writeFile(pathOf("Bad.des"), c.content);
    TypePtr t(ScratchType::make("Bad"));
    // Cleared just before the load, so the codes and events compared below come from the load
    // alone.
    pt::clear_recorders();
    EXPECT_EQ(c.ok ? status_t::OK : status_t::NOT_OK, t->loadReferences());
    EXPECT_EQ(c.codes, storedCodes());
    EXPECT_EQ(c.events, events3201());
    // The collection may be null after a failed load; the value -1 keeps that apart from a
    // collection that is present and empty.
    EXPECT_EQ(c.declarations, t->refs() ? t->refs()->count() : -1);
    EXPECT_EQ(c.entries, t->tools() ? t->tools()->count() : -1);
}

// GoogleTest accepts only letters, digits and underscores in the name of a parameterised test, and
// each name only once. The row "a lone Tool" thus runs as a_lone_Tool.
INSTANTIATE_TEST_SUITE_P(Cases, MalformedFile, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                             std::string n;
                             // The cast below is needed because isalnum is undefined for negative
                             // values, which a plain char can have.
                             for (const char* p = info.param.what; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// The inner error carries the refused token and the outer one the path of the file, so a message
// can name both the place and the cause.
TEST_F(DescriptorFile, TheTextsOfReadFailuresNameTheToken) {
    writeFile(pathOf("Bad.des"), "References { TEXT a * 2147483647 }");
    TypePtr t(ScratchType::make("Bad"));
    pt::clear_recorders();
    EXPECT_EQ(status_t::NOT_OK, t->loadReferences());
    std::vector<pt::Entry> errors = pt::errors();
    ASSERT_EQ(2u, errors.size());
    EXPECT_EQ(std::vector<std::string>{"2147483647"}, errors[0].texts);
    EXPECT_EQ(std::vector<std::string>{pathOf("Bad.des")}, errors[1].texts);
}

// Covers how each kind of value is stripped, since names of declarations, tool names and
// parameters do not follow the same rule.
TEST_F(DescriptorFile, ReadValuesLoseTheirQuotesAsTheWriterPutThem) {
    // A lone quote ends its line, as the writer puts each parameter and
    // reference on a line of its own (a quote with a later quote and blank on
    // its line would begin a quoted token).
    writeFile(pathOf("Q.des"),
              "References { TEXT \"Te\"xt\" * 5 }\n"
              "Tool \"\"Ed\"\" { Operations \"Open\" { Parameters { \"-p\" \"\n} References { Export \"R\" \"\n} }"
              " Preaction \" { } }\n");
    TypePtr t(ScratchType::make("Q"));
    ASSERT_EQ(status_t::OK, t->loadReferences());
    ASSERT_EQ(1, t->refs()->count());
    // The name of a declaration loses the quote in its middle as well as the outer pair: "Te"xt"
    // is read as Text.
    EXPECT_EQ("\tTEXT\t\"Text\"\t*\t5", takeString(t->refs()->at(0)->asString()));
    ASSERT_EQ(1, t->tools()->count());
    const OperationDesc* od = static_cast<const OperationDesc*>(t->tools()->at(0));
    // One enclosing pair is removed from the tool name; a lone quote is kept.
    EXPECT_EQ("\"Ed\"", takeString(od->toolName()));
    // The name of the action is a single quote with no partner, so there is no pair to remove and
    // it stays as it is.
    EXPECT_EQ("\"", takeString(od->preAction()));
    std::unique_ptr<ParameterDesc> open(od->operationParameters("Open"));
    ASSERT_NE(nullptr, open);
    // Export holds for the next name only: R has the flag 1, and the lone quote after it has 0.
    EXPECT_EQ("p:-p p:\" r:R=1 r:\"=0", dumpParameters(open.get()));
    // The operation's description is named with the token as read.
    EXPECT_EQ("\"Open\"", takeString(open->toolName()));
}

// Files written before quoted tokens were kept together hold values without
// separators; such files read as they always did, odd quotes included (a
// token that starts with a quote but has no closing quote on its line is an
// ordinary token).
TEST_F(DescriptorFile, FilesWrittenBeforeQuotedTokensReadAsTheyDid) {
    // The dump is what dumpType must give after the load, with one line for each declaration and
    // then the entry with its operations. In the first file the parameter "a"b" loses its outer
    // pair and becomes a"b, and three quotes in a row leave one, while the operation "Op"en" loses
    // all its quotes and becomes Open.
    struct OldFile {
        const char* what;
        std::string bytes;
        std::string dump;
    } files[] = {
        {"values with odd quotes, as the writer put them",
         "References\t{\n\tTEXT\t\"Text\"\t\"*\t-1\n\tBINARY\t\"Bin\"\t*\"\t3\n\tTEXT\t\"Q\"\t\"x\"\t-1\n}\n\n"
         "Tool\t\"\"Ed\"\t{\n"
         "Operations\t\"Op\"en\"\t{\n\tParameters\t{\n\t\t\"a\"b\"\n\t\t\"\"\"\n\t\t\"\"x\"\n\t}\n\n"
         "\tReferences\t{\n\t\tExport \"R\"\"\n\t\t       \"\"\"\n\t}\n}\n\n\n}\n",
         "decl\tTEXT\t\"Text\"\t\"*\t-1\ndecl\tBINARY\t\"Bin\"\t*\"\t3\ndecl\tTEXT\t\"Q\"\t\"x\"\t-1\n"
         "entry tool=\"Ed op=Open pre=<null> post=<null>\n  op Open p:a\"b p:\" p:\"x r:R\"=1 r:\"=0\n  pre \n  post \n"},
        {"bare tokens, written by hand",
         "References { TEXT Text * -1 }\nTool Editor { Operations Open { Parameters { -p $TEXT } "
         "References { Export Text } } Preaction Check { } }\n",
         "decl\tTEXT\t\"Text\"\t*\t-1\n"
         "entry tool=Editor op=Open pre=Check post=<null>\n  op Open p:-p p:$TEXT r:Text=1\n  pre \n  post \n"},
    };
    for (const OldFile& f : files) {
        SCOPED_TRACE(f.what);
        writeFile(pathOf("Old.des"), f.bytes);
        // Each file is read into a new type, so nothing of the file before can show up in the
        // dump.
        TypePtr t(ScratchType::make("Old"));
        ASSERT_EQ(status_t::OK, t->loadReferences());
        EXPECT_EQ(f.dump, dumpType(*t));
    }
}

// A declaration keeps 33 characters of its name, a reference of the tool
// data names at most 32: a name added by strings that no reference could
// name is refused, one of 32 is named; a file that holds a 33-character
// declaration still reads it and writes it back.
TEST_F(DescriptorFile, DeclarationNamesAreAddedOnlyAsLongAsAReferenceCanName) {
    std::string name32(32, 'n'), name33(33, 'n');
    TypePtr t(ScratchType::make("Long"));
    pt::clear_recorders();
    // The name has 36 characters. It must be refused as a whole and not be cut to a length that
    // fits, because the tool data could then not refer to it by the name that was given.
    EXPECT_EQ(status_t::NOT_OK, t->addReference((name33 + "cut").c_str(), "*", 4096));
    EXPECT_EQ(std::vector<int>{9083}, storedCodes());
    EXPECT_EQ(0, t->refs()->count());
    // The quotes the name drops do not count.
    ASSERT_EQ(status_t::OK, t->addReference(("\"" + name32 + "\"").c_str(), "*", 4096));
    EXPECT_STREQ(name32.c_str(), t->refs()->at(0)->name());
    // The other side of the rule: 32 characters are accepted as a reference, and 33 are refused
    // with the same code 9083 as the declaration.
    std::unique_ptr<ParameterDesc> pd(new ParameterDesc("Open"));
    EXPECT_EQ(status_t::OK, pd->addReference(name32.c_str(), 1));
    pt::clear_recorders();
    EXPECT_EQ(status_t::NOT_OK, pd->addReference(name33.c_str(), 1));
    EXPECT_EQ(std::vector<int>{9083}, storedCodes());

    // Written by hand, as addReference would not accept a name of 33 characters.
    writeFile(pathOf("Old.des"), "References\t{\n\tTEXT\t\"" + name33 + "\"\t*\t-1\n}\n\n");
    TypePtr old(ScratchType::make("Old"));
    // The second round reads what the first one saved, so the long name must survive the writing
    // as well as the reading.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(status_t::OK, old->loadReferences());
        ASSERT_EQ(1, old->refs()->count());
        EXPECT_STREQ(name33.c_str(), old->refs()->at(0)->name());
        ASSERT_EQ(status_t::OK, old->saveReferences());
    }
}

// Tests the limit from the accepted side: 32 characters come back after a save and a load, while
// the table above has a name of 33 left out with 9078.
TEST_F(DescriptorFile, AnOperationNameOf32CharactersSurvivesSaveAndLoad) {
    std::string op32(32, 'o');
    TypePtr t(ScratchType::make("LongOp"));
    OperationDesc* od = new OperationDesc("Editor");
    od->operName(op32.c_str());
    ASSERT_EQ(status_t::OK, od->addOperationDesc(op32.c_str(), new ParameterDesc(op32.c_str())));
    ASSERT_EQ(status_t::OK, t->addToolData(od));
    ASSERT_EQ(status_t::OK, t->saveReferences());
    ASSERT_EQ(status_t::OK, t->loadReferences());
    std::unique_ptr<ParameterDesc> found(t->toolParameters(op32.c_str(), "Editor"));
    EXPECT_NE(nullptr, found);
}

// An entry has room for one operation name, and each further Operations block replaces it. The
// descriptions themselves are all kept.
TEST_F(DescriptorFile, SeveralOperationsInOneToolBlockMakeOneEntryNamedByTheLast) {
    writeFile(pathOf("Multi.des"), "Tool Editor { Operations Open { } Operations Print { Parameters { -p } } }");
    TypePtr t(ScratchType::make("Multi"));
    ASSERT_EQ(status_t::OK, t->loadReferences());
    ASSERT_EQ(1, t->tools()->count());
    std::unique_ptr<ParameterDesc> print(t->toolParameters("Print", "Editor"));
    EXPECT_NE(nullptr, print);
    pt::clear_recorders();
    std::unique_ptr<ParameterDesc> open(t->toolParameters("Open", "Editor"));
    // The lookup goes by the entry's operation name, which is now Print. Open is therefore
    // answered with null and 9130, although its description is still there, as the rewritten file
    // shows.
    EXPECT_EQ(nullptr, open);
    EXPECT_EQ(std::vector<int>{9130}, storedCodes());
    // The rewritten file keeps both operations.
    ASSERT_EQ(status_t::OK, t->saveReferences());
    std::string bytes = readFile(pathOf("Multi.des"));
    EXPECT_NE(std::string::npos, bytes.find("Operations\t\"Open\""));
    EXPECT_NE(std::string::npos, bytes.find("Operations\t\"Print\""));
}

TEST_F(DescriptorFile, TheRootTypeGetsNoFileInTheCurrentBuild) {
    TypePtr t(ScratchType::make("Dataset"));
    // The type is given content, so a missing file cannot be explained by there being nothing to
    // write. The save answers OK in both builds, and only the file shows the difference.
    ASSERT_EQ(status_t::OK, t->addReference("Text", "*", 4096));
    EXPECT_EQ(status_t::OK, t->saveReferences());
#if AE_EARLIER_BUILD
    EXPECT_TRUE(fileExists(pathOf("Dataset.des")));
#else
    EXPECT_FALSE(fileExists(pathOf("Dataset.des")));
#endif
}

// With both collections absent there is nothing to write, and the save succeeds without touching
// the file. Collections that are present but empty are another matter: they do get a file, as the
// test of the umask shows.
TEST_F(DescriptorFile, ATypeWithoutContentLeavesAnExistingFileAlone) {
    writeFile(pathOf("Note.des"), kWorkedExampleBytes);
    TypePtr t(ScratchType::make("Note"));
    t->dropCollections();
    EXPECT_EQ(status_t::OK, t->saveReferences());
    EXPECT_EQ(kWorkedExampleBytes, readFile(pathOf("Note.des")));
}

// After a failed load the type holds only part of its file, and saving that part would lose the
// rest. The type therefore refuses to save until a load has succeeded.
TEST_F(DescriptorFile, AFailedReadIsNotWrittenBackOverTheFile) {
    // The second section fails; the first one's declaration was read.
    std::string bytes = "References { TEXT a * 1 } References { TEXT b *";
    writeFile(pathOf("Half.des"), bytes);
    TypePtr t(ScratchType::make("Half"));
    EXPECT_EQ(status_t::NOT_OK, t->loadReferences());
    ASSERT_NE(nullptr, t->refs());
    // The count is 1 because only the first section was complete; this is exactly the partial
    // state that must not reach the file.
    EXPECT_EQ(1, t->refs()->count());
    // The file stays as it is, and the save says so: the edits since the
    // read are not taken for saved.
    ASSERT_EQ(status_t::OK, t->addReference("Edit", "*", 4096));
    pt::clear_recorders();
    EXPECT_EQ(status_t::NOT_OK, t->saveReferences());
    EXPECT_EQ(std::vector<int>{9099}, storedCodes());
    EXPECT_EQ(std::vector<std::string>{"Half"}, pt::errors().back().texts);
    EXPECT_EQ(bytes, readFile(pathOf("Half.des")));
    // A read that could not even parse the file leaves no collections: the
    // save refuses all the same.
    TypePtr u(ScratchType::make("Half"));
    // Without collections a save would normally answer OK and do nothing. Here it has to fail,
    // which shows that the failed load itself is remembered and not just an incomplete content.
    pt::inject("OSFile::parse", 1, pt::Fail::NotOk, 44012);
    EXPECT_EQ(status_t::NOT_OK, u->loadReferences());
    EXPECT_EQ(nullptr, u->refs());
    pt::clear_recorders();
    EXPECT_EQ(status_t::NOT_OK, u->saveReferences());
    EXPECT_EQ(std::vector<int>{9099}, storedCodes());
    EXPECT_EQ(bytes, readFile(pathOf("Half.des")));

    // Once the file reads whole again, saves write it.
    writeFile(pathOf("Half.des"), kWorkedExampleBytes);
    // A load that succeeds lifts the refusal for the same object, and the declaration added after
    // it then arrives in the file.
    ASSERT_EQ(status_t::OK, t->loadReferences());
    ASSERT_EQ(status_t::OK, t->addReference("Extra", "*", 8192));
    ASSERT_EQ(status_t::OK, t->saveReferences());
    EXPECT_NE(std::string::npos, readFile(pathOf("Half.des")).find("\"Extra\""));
}

// The new content goes to a temporary file first and takes the place of the old one only when it
// is complete. So whichever step fails, the old file must keep all its bytes.
TEST_F(DescriptorFile, AFailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
    writeFile(pathOf("Note.des"), "References {\n}\n");
    TypePtr t(ScratchType::make("Note"));
    fillWorkedExample(t.get());
    // The three calls are the stages of a write: making the temporary file, writing a line and
    // putting it in place. The fault hits the first call of each.
    for (const char* call : {"OSFile::createTemporary", "OSFile::fwriteLine", "OSFile::commitTo"}) {
        SCOPED_TRACE(call);
        pt::clear_recorders();
        pt::inject(call, 1, pt::Fail::NotOk, 44013);
        EXPECT_EQ(status_t::NOT_OK, t->saveReferences());
        pt::clear_faults();
        std::vector<int> codes = storedCodes();
        ASSERT_FALSE(codes.empty());
        // The failing step may leave codes of its own, so only the last one is fixed: 9099, with
        // the name of the type as its text.
        EXPECT_EQ(9099, codes.back());
        EXPECT_EQ(std::vector<std::string>{"Note"}, pt::errors().back().texts);
        EXPECT_EQ("References {\n}\n", readFile(pathOf("Note.des")));
        OSDir dir(gsDir_.c_str(), 2);
        std::unique_ptr<SortedCollection> files(dir.list(nullptr, 1));
        ASSERT_NE(nullptr, files);
        files->set_managed(1);
        // Exactly one file may be in the directory, the old one; a temporary file left behind
        // would make it 2.
        EXPECT_EQ(1, files->count());
    }
    // Unlike a failed load, a failed write does not block the type: once the faults are gone the
    // same object saves completely.
    ASSERT_EQ(status_t::OK, t->saveReferences());
    EXPECT_EQ(kWorkedExampleBytes, readFile(pathOf("Note.des")));
}

// Not knowing whether the file exists is not the same as knowing that it is missing. Taken for a
// missing file, the failure would give an empty type, and a later save could replace a good file
// with it.
TEST_F(DescriptorFile, AnExistenceQuestionThatFailsStopsTheReadAndTheWrite) {
    TypePtr t(ScratchType::make("Note"));
    pt::inject("OSFile::exists", 1, pt::Fail::NotOk, 44010);
    EXPECT_EQ(status_t::NOT_OK, t->loadReferences());
    EXPECT_EQ(9075, storedCodes().back());
    EXPECT_EQ(nullptr, t->refs());
    EXPECT_EQ(nullptr, t->tools());

    // A separate type is used for the write, since the first one has a failed load behind it and
    // would refuse to save for that reason alone.
    TypePtr u(ScratchType::make("Other"));
    pt::clear_recorders();
    pt::inject("OSFile::exists", 1, pt::Fail::NotOk, 44010);
    EXPECT_EQ(status_t::NOT_OK, u->saveReferences());
    EXPECT_EQ(9099, storedCodes().back());
    EXPECT_FALSE(fileExists(pathOf("Other.des")));
}

TEST_F(DescriptorFile, TheFileIsCreatedWith0666ThroughTheUmask) {
    // The mask 027 takes the write bit from the group and all bits from others, so 0666 becomes
    // 0640.
    mode_t old = umask(027);
    TypePtr t(ScratchType::make("Note"));
    EXPECT_EQ(status_t::OK, t->saveReferences());
    // Put back before the first assertion, as an assertion that fails leaves the test at once and
    // later tests would then run with the changed mask.
    umask(old);
    struct stat st;
    ASSERT_EQ(0, ::stat(pathOf("Note.des").c_str(), &st));
    // The mask 0777 keeps the permission bits and drops those for the kind of file.
    EXPECT_EQ(0640u, st.st_mode & 0777);
}

// Without tool data the file ends after the two blank lines that follow the declarations, so this
// separator does not depend on a Tool block coming next.
TEST_F(DescriptorFile, ATypeWithoutToolDataWritesItsDeclarationsAlone) {
    TypePtr t(ScratchType::make("Plain"));
    ASSERT_EQ(status_t::OK, t->addReference("Text", "*", 4096));
    t->dropToolData();
    ASSERT_EQ(status_t::OK, t->saveReferences());
    EXPECT_EQ("References\t{\n\t\tTEXT\t\"Text\"\t*\t-1\n}\n\n\n", readFile(pathOf("Plain.des")));
}

#if !AE_EARLIER_BUILD
// The writer's traces name the file it replaces, and a replacement that fails.
TEST_F(DescriptorFile, TheWriterTracesTheFileItDeletesAndAFailedDeletion) {
    // The traces are looked for with both the debug flag and the checking level raised. Both hold
    // for the whole process and are put back to 0 after the second save.
    AE__set_debug_flag(1);
    MACH__checking_level = 1;
    writeFile(pathOf("Note.des"), "References {\n}\n");
    TypePtr t(ScratchType::make("Note"));
    fillWorkedExample(t.get());
    // Only the save runs while the output is captured, so the text searched below is the writer's
    // own.
    testing::internal::CaptureStdout();
    EXPECT_EQ(status_t::OK, t->saveReferences());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("): Found referenceFile, deleting the referenceFile\n")) << out;

    // A directory in the file's place cannot be replaced by the new file.
    TypePtr other(ScratchType::make("Other"));
    // The directory is given a file to hold, so it cannot be removed like an empty one either. The
    // save must report this with a trace and with 9099.
    ASSERT_EQ(0, mkdir(pathOf("Other.des").c_str(), 0755));
    writeFile(pathOf("Other.des") + "/keep", "x");
    testing::internal::CaptureStdout();
    EXPECT_EQ(status_t::NOT_OK, other->saveReferences());
    out = testing::internal::GetCapturedStdout();
    MACH__checking_level = 0;
    AE__set_debug_flag(0);
    EXPECT_NE(std::string::npos, out.find("): Error ")) << out;
    EXPECT_NE(std::string::npos, out.find(": unale to delete referenceFile\n")) << out;
    EXPECT_EQ(9099, ERROR_store_ask_last_ifail());
}
#endif
