/*
 * Runs OSFile, OSDir and the SS_* calls against real files and checks results, modes, contents and
 * stored error codes. Each test works in the fixture's temporary directory, which is also the
 * current one, so relative names and path() reach the same files. OSFile and OSDir calls answer
 * with a status and leave their code in the error store, while SS_* calls return a handle that
 * code_of turns into a code. Injected faults stand in for failures that are hard to bring about.
 * Environment variables, the umask and the current directory belong to the whole process, so a
 * test that changes the last two puts them back before relying on them again.
 */
#include "platform/collections.h"
#include "platform/error_store.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/testing.h"

#include "file_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Files = FileFixture;

// getToken hands over a new[] array for each token, so it is copied and deleted before the next
// call. The loop ends at the first null, which also means that a file that is not being parsed
// gives an empty list.
std::vector<std::string> tokens_of(OSFile& f, const char* seps) {
    std::vector<std::string> out;
    while (char* t = f.getToken(seps)) {
        out.push_back(t);
        delete[] t;
    }
    return out;
}

// Takes over a new[] string. A null becomes "(null)", so a test can tell a null result from an
// empty text in one comparison.
std::string take(char* s) {
    std::string out = s ? s : "(null)";
    delete[] s;
    return out;
}

// The counterpart of take for strings from the SS_* calls, which must go back through SM_free and
// not delete[]. SM_free is called for a null result too.
std::string take_sm(char* s) {
    std::string out = s ? s : "(null)";
    SM_free(s);
    return out;
}

// ------------------------------------------------------------ host paths

TEST_F(Files, HostPathExpandsALeadingVariableIgnoringCaseAndTurnsBackslashes) {
    // The value is absolute, so an expanded name starts at the root. The other variable is removed
    // because the environment the tests run in might define it, and the row that expects it to
    // stay unexpanded would fail.
    ASSERT_EQ(0, setenv("DORVAT_DATA", "/srv/data", 1));
    unsetenv("DORVAT_UNSET_VAR");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"%DORVAT_DATA%\\gs_info", "/srv/data/gs_info"},
        {"%dorvat_data%\\gs_info", "/srv/data/gs_info"},
        {"%Dorvat_Data%", "/srv/data"},
        {"%DORVAT_UNSET_VAR%\\bin\\x", "%DORVAT_UNSET_VAR%/bin/x"},  // never a root path
        {"a\\b\\c.txt", "a/b/c.txt"},
        {"/plain/path", "/plain/path"},
        {"x%DORVAT_DATA%", "x%DORVAT_DATA%"},  // only a leading variable
        {"%%", "%%"},
        {"", ""},
    };
    // For "%dorvat_data%\gs_info" the name between the percent signs finds DORVAT_DATA, its value
    // replaces both signs and the name, and the backslash turns: "/srv/data/gs_info". When no
    // variable is found the percent signs stay and the backslashes still turn.
    for (const Case& k : cases) EXPECT_EQ(k.out, SS_host_path(k.in)) << k.in;
    EXPECT_EQ("", SS_host_path(nullptr));
}

TEST_F(Files, HostPathPrefersTheExactCaseName) {
    // Both names exist and differ only in case, so a search that ignored case from the start could
    // return either value. Each spelling must find its own variable.
    ASSERT_EQ(0, setenv("DORVAT_MIXED", "upper", 1));
    ASSERT_EQ(0, setenv("dorvat_mixed", "lower", 1));
    EXPECT_EQ("lower/x", SS_host_path("%dorvat_mixed%\\x"));
    EXPECT_EQ("upper/x", SS_host_path("%DORVAT_MIXED%\\x"));
}

// Slashes on both sides of the seam collapse, so "/a//" and "/b" give "/a/b", but the root keeps
// its slash. An empty or null directory leaves the name relative instead of moving it to the root,
// and an empty name adds no slash at the end.
TEST_F(Files, JoinUsesExactlyOneSlash) {
    struct Case {
        const char* dir;
        const char* name;
        const char* out;
    } cases[] = {
        {"/a", "b.des", "/a/b.des"},   {"/a/", "b", "/a/b"},  {"/a//", "/b", "/a/b"}, {"/", "b", "/b"},
        {"", "b", "b"},                {nullptr, "b", "b"},   {"/a", "", "/a"},       {"a\\b", "c", "a/b/c"},
    };
    for (const Case& k : cases) EXPECT_EQ(k.out, SS_join_path(k.dir, k.name)) << k.dir << " + " << k.name;
    // mergePath returns a new[] string, hence take. Two nulls give null, not an empty path.
    EXPECT_EQ("/a/b", take(OSFile::mergePath("/a", "b", 0)));
    EXPECT_EQ("(null)", take(OSFile::mergePath(nullptr, nullptr, 0)));
}

// ------------------------------------------------------------ OSFile reading

TEST_F(Files, TokensSplitOnlyAtTheSeparatorsAndQuotesStayInTheToken) {
    // The text mixes tabs, CR LF, a blank line and a form feed, and has no line feed at its end,
    // so the last token is ended by the end of the file. In "Open"{x} the second quote is followed
    // by a brace, which is no separator, so the whole stays one token.
    write(path("t.des"),
          "References\t{\n\tTEXT\t\"Text\"\t*\t-1\n}\r\n\n\fTool\t\"My Tool\"\t{\n"
          "Operations \"Open\"{x}");
    OSFile f(path("t.des").c_str(), 2, 4096);
    ASSERT_TRUE(f.parse().ok());
    EXPECT_EQ((std::vector<std::string>{"References", "{", "TEXT", "\"Text\"", "*", "-1", "}", "Tool",
                                        "\"My Tool\"", "{", "Operations", "\"Open\"{x}"}),
              tokens_of(f, " \n\t\r\f"));
    EXPECT_EQ(nullptr, f.getToken(" "));  // stays at the end
    EXPECT_TRUE(f.stopParsing().ok());
    EXPECT_EQ(nullptr, f.getToken(" "));
}

// A token that begins with a double quote runs to the first later quote that
// a separator or the end follows, on its own line; otherwise it is an
// ordinary token. getToken and viewToken read alike.
TEST_F(Files, QuotedTokensKeepTheirSeparatorsWithinOneLine) {
    using Tokens = std::vector<std::string>;
    // In the row "a"b c" the quote after a is followed by b, so it does not close the token. The
    // search goes on to the quote before the line feed, and the space stays inside the single
    // token.
    struct Case {
        std::string text;
        Tokens tokens;
    } cases[] = {
        {"\"a b\"\t\"c\td\"\n", {"\"a b\"", "\"c\td\""}},
        {"  \" lead and trail \"  x", {"\" lead and trail \"", "x"}},
        {"\"-title \"My doc\"\"\n", {"\"-title \"My doc\"\""}},
        {"\"a\"b c\"\n", {"\"a\"b c\""}},
        {"\"\"", {"\"\""}},
        {"\"", {"\""}},
        // A quote that a separator follows ends the token early.
        {"\"-n=\"a b\" -g\"", {"\"-n=\"a b\"", "-g\""}},
        // No closing quote on the line: an ordinary token, as before.
        {"\"a b\nc\"", {"\"a", "b", "c\""}},
        {"\"ab\tx\n\"y\"", {"\"ab", "x", "\"y\""}},
        {"\"a\"b\tc", {"\"a\"b", "c"}},
        {"\"a b", {"\"a", "b"}},
        // A quote inside an unquoted token is an ordinary character.
        {"x\"a b\"", {"x\"a", "b\""}},
        // A NUL byte ends the search for the closing quote like a line feed.
        {std::string("\"a \0b\"", 6), {"\"a", "b\""}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Files are numbered because the case texts hold characters that do not suit a file name.
        std::string name = "q" + std::to_string(n++) + ".txt";
        write(path(name), c.text);
        OSFile f(path(name).c_str());
        ASSERT_TRUE(f.parse().ok());
        // A null separator list splits at white space; these cases rely on space, tab and line
        // feed.
        EXPECT_EQ(c.tokens, tokens_of(f, nullptr)) << c.text;
        // getToken has read to the end, so parsing starts over to give viewToken the same text
        // from its beginning.
        ASSERT_TRUE(f.parse().ok());
        // Viewed tokens are copied at once and not deleted, unlike those of getToken.
        Tokens viewed;
        while (const char* t = f.viewToken(nullptr)) viewed.push_back(t);
        EXPECT_EQ(c.tokens, viewed) << c.text;
    }
}

// The viewed token's length is its strlen, for tokens ended by a separator,
// by the end of the file and by a quote; 0 at the end and when not parsing.
TEST_F(Files, AViewedTokenComesWithItsLength) {
    // The length 22 is passed because the text holds a NUL, at which a plain C string would stop.
    // That NUL ends the token "e, whose quote never closes, and f becomes a token of its own.
    write(path("len.txt"), std::string("ab \"c d\"\t\"e\0f\n\"\"  last", 22));
    OSFile f(path("len.txt").c_str());
    // Starting at 99 shows that a null answer still writes the length, as 0.
    size_t n = 99;
    EXPECT_EQ(nullptr, f.viewToken(nullptr, &n));
    EXPECT_EQ(0u, n);
    ASSERT_TRUE(f.parse().ok());
    std::vector<std::string> viewed;
    while (const char* t = f.viewToken(" \n\t\r\f", &n)) {
        EXPECT_EQ(std::strlen(t), n) << t;
        // The text is built from the pointer and the reported length, so a wrong length would also
        // spoil the comparison of the tokens.
        viewed.push_back(std::string(t, n));
    }
    EXPECT_EQ((std::vector<std::string>{"ab", "\"c d\"", "\"e", "f", "\"\"", "last"}), viewed);
    EXPECT_EQ(0u, n);
    // The length pointer may be null.
    EXPECT_EQ(nullptr, f.viewToken(nullptr, nullptr));
}

TEST_F(Files, TokensWithOtherSeparatorsAndWithoutParsing) {
    write(path("c.txt"), "a,b;;c d,");
    OSFile f(path("c.txt").c_str());
    EXPECT_EQ(nullptr, f.getToken(","));  // not parsing yet
    ASSERT_TRUE(f.parse().ok());
    // The two semicolons yield no empty token between them, nor does the comma at the end. The
    // space in "c d" stays, as it is not in the given list.
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c d"}), tokens_of(f, ",;"));
    ASSERT_TRUE(f.parse().ok());  // parsing again starts over
    EXPECT_EQ((std::vector<std::string>{"a,b;;c", "d,"}), tokens_of(f, nullptr));

    OSFile missing(path("missing.des").c_str(), 2, 4096);
    EXPECT_FALSE(missing.parse().ok());
    EXPECT_EQ(FILE_E_OPEN, ERROR_store_ask_last_ifail());
    // The position counts from the injection: f has been parsed twice by now, and the fault still
    // hits the next parse. The injected code ends up in the error store like a real one.
    pt::inject("OSFile::parse", 1, pt::Fail::Code, 9075);
    EXPECT_FALSE(f.parse().ok());
    EXPECT_EQ(9075, ERROR_store_ask_last_ifail());
}

// An empty line reads as "\n" and the end of the file as "", so a loop can stop at the empty text
// without mistaking a blank line for the end. Null is kept for failure, as when the file is not
// open.
TEST_F(Files, LinesAreReadWithTheirLineEndAndAnEmptyTextAtTheEnd) {
    write(path("batchplot.log"), "first\nsecond\n\nlast");
    OSFile f("batchplot.log", 2, 4096);
    EXPECT_EQ("(null)", take(f.freadLine()));  // not open
    EXPECT_EQ(FILE_E_STATE, ERROR_store_ask_last_ifail());
    ASSERT_TRUE(f.open(1).ok());
    std::vector<std::string> lines;
    // Six reads for four lines: the last two show that reading past the end keeps giving an empty
    // text.
    for (int i = 0; i < 6; ++i) lines.push_back(take(f.freadLine()));
    EXPECT_EQ((std::vector<std::string>{"first\n", "second\n", "\n", "last", "", ""}), lines);
    EXPECT_TRUE(f.close().ok());
    EXPECT_TRUE(f.close().ok());  // nothing open: OK

    OSFile missing("no.log", 2, 4096);
    EXPECT_FALSE(missing.open(1).ok());
    // The file exists and is closed, so it is the argument 2 that open refuses here.
    EXPECT_FALSE(f.open(2).ok());
}

// ------------------------------------------------------------ OSFile writing

TEST_F(Files, EachPieceIsWrittenAsALineAndReadsBackAsTokens) {
    std::string p = path("Type.des");
    OSFile f(p.c_str(), 2, 4096);
    ASSERT_TRUE(f.create(0666).ok());
    // Recording starts before the first piece, so the list matches the pieces one for one.
    pt::record_written_lines(true);
    const std::vector<std::string> pieces = {"References\t{", "\t\tTEXT\t\"Text\"\t*\t-1", "}", "\n",
                                             "Tool\t\"Editor\"\t{\n", "}"};
    // Each piece gets a line feed, even one that already ends with its own. The piece "\n"
    // therefore makes two line feeds and the one ending in "{\n" leaves a blank line after it,
    // which does no harm to a reader that splits at white space.
    for (const auto& piece : pieces) ASSERT_TRUE(f.fwriteLine(piece.c_str()).ok());
    ASSERT_TRUE(f.close().ok());
    EXPECT_EQ("References\t{\n\t\tTEXT\t\"Text\"\t*\t-1\n}\n\n\nTool\t\"Editor\"\t{\n\n}\n", read(p));

    // The record keeps each piece as it was passed, without the added line feed, under the name
    // the OSFile was made with.
    auto recorded = pt::written_lines();
    ASSERT_EQ(pieces.size(), recorded.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(p, recorded[i].file);
        EXPECT_EQ(pieces[i], recorded[i].piece);
    }

    // The closing brace of one block never runs into the next keyword.
    OSFile in(p.c_str(), 2, 4096);
    ASSERT_TRUE(in.parse().ok());
    auto tokens = tokens_of(in, " \n\t\r\f");
    EXPECT_EQ((std::vector<std::string>{"References", "{", "TEXT", "\"Text\"", "*", "-1", "}", "Tool", "\"Editor\"",
                                        "{", "}"}),
              tokens);
}

// Written lines are kept only while a test records them, and only so many.
TEST_F(Files, WrittenLinesAreRecordedOnlyWhenAskedAndBounded) {
    std::string p = path("r.des");
    OSFile f(p.c_str(), 2, 4096);
    ASSERT_TRUE(f.create(0666).ok());
    ASSERT_TRUE(f.fwriteLine("unrecorded").ok());
    EXPECT_TRUE(pt::written_lines().empty());
    // With a limit of 2, "one" and "two" are kept and "three" is left out of the record. The limit
    // does not touch the file, which receives all the lines.
    pt::record_written_lines(true, 2);
    for (const char* piece : {"one", "two", "three"}) ASSERT_TRUE(f.fwriteLine(piece).ok());
    auto recorded = pt::written_lines();
    ASSERT_EQ(2u, recorded.size());
    EXPECT_EQ("two", recorded[1].piece);
    // Switching the recording off also drops what was kept, so the list is empty afterwards.
    pt::record_written_lines(false);
    ASSERT_TRUE(f.fwriteLine("four").ok());
    EXPECT_TRUE(pt::written_lines().empty());
    ASSERT_TRUE(f.close().ok());
    EXPECT_EQ("unrecorded\none\ntwo\nthree\nfour\n", read(p));
}

TEST_F(Files, TheNthLineCanBeMadeToFail) {
    std::string p = path("n.des");
    OSFile f(p.c_str(), 2, 4096);
    ASSERT_TRUE(f.create(0666).ok());
    // Only the second write after this point fails. It writes nothing, the third succeeds again,
    // and the failed call still counts among the three calls.
    pt::inject("OSFile::fwriteLine", 2, pt::Fail::NotOk);
    EXPECT_TRUE(f.fwriteLine("one").ok());
    EXPECT_FALSE(f.fwriteLine("two").ok());
    EXPECT_TRUE(f.fwriteLine("three").ok());
    ASSERT_TRUE(f.close().ok());
    EXPECT_EQ("one\nthree\n", read(p));
    EXPECT_EQ(3, pt::calls("OSFile::fwriteLine"));
}

// fwriteLine is refused before create, with a null text and after close. Only the null text is
// tried on an open file, so that refusal comes from the argument and not from the state.
TEST_F(Files, WritingNeedsACreatedFile) {
    OSFile f(path("w.des").c_str(), 2, 4096);
    EXPECT_FALSE(f.fwriteLine("x").ok());
    EXPECT_EQ(FILE_E_STATE, ERROR_store_ask_last_ifail());
    ASSERT_TRUE(f.create(0644).ok());
    EXPECT_FALSE(f.fwriteLine(nullptr).ok());
    EXPECT_TRUE(f.close().ok());
    EXPECT_FALSE(f.fwriteLine("after close").ok());
    // create does not make missing parent directories.
    OSFile inMissingDir(path("no/such/dir.des").c_str(), 2, 4096);
    EXPECT_FALSE(inMissingDir.create(0644).ok());
    EXPECT_EQ(FILE_E_OPEN, ERROR_store_ask_last_ifail());
}

// The expected mode is the requested one without the bits of the mask: 0666 under 022 gives 0644,
// and under 077 gives 0600. A mask of 0 adds nothing to 0600.
TEST_F(Files, CreateModeGoesThroughTheUmaskAndIsNeverWidened) {
    struct Case {
        mode_t mask;
        int mode;
        int expected;
    } cases[] = {{022, 0666, 0644}, {077, 0666, 0600}, {022, 0644, 0644}, {0, 0600, 0600}};
    for (const Case& k : cases) {
        // The umask holds for the whole process. The checks up to its restoration use EXPECT,
        // because an ASSERT would leave the test with the changed mask still in force for later
        // tests.
        mode_t old = umask(k.mask);
        // The numbers are printed in decimal, so mask 022 with mode 0666 gives m18_438. Mask and
        // mode together make the name unique, so each create makes a new file.
        std::string p = path("m" + std::to_string(k.mask) + "_" + std::to_string(k.mode));
        OSFile f(p.c_str(), 2, 4096);
        EXPECT_TRUE(f.create(k.mode).ok());
        EXPECT_TRUE(f.close().ok());
        umask(old);
        EXPECT_EQ(k.expected, mode_of(p)) << std::oct << k.mode << " under " << k.mask;
    }
    // create empties an existing file
    write(path("old"), "old content");
    OSFile f(path("old").c_str(), 2, 4096);
    ASSERT_TRUE(f.create(0644).ok());
    ASSERT_TRUE(f.close().ok());
    EXPECT_EQ("", read(path("old")));
}

// ------------------------------------------------------------ OSFile status

TEST_F(Files, ExistsAnswersAbsentApartFromAFailingQuestion) {
    write(path("here"), "x");
    bool answer = false;
    EXPECT_TRUE(OSFile(path("here").c_str(), 2, 4096).exists(&answer).ok());
    EXPECT_TRUE(answer);
    EXPECT_TRUE(OSFile(path("gone").c_str(), 2, 4096).exists(&answer).ok());
    EXPECT_FALSE(answer);
    EXPECT_TRUE(OSFile(path("here/below").c_str(), 2, 4096).exists(&answer).ok());  // ENOTDIR is absent
    EXPECT_FALSE(answer);
    // A component of 5000 characters exceeds what the file system accepts, so the question cannot
    // be answered. That is a failure with FILE_E_STAT, not an answer of absent.
    std::string tooLong = path(std::string(5000, 'n'));
    EXPECT_FALSE(OSFile(tooLong.c_str(), 2, 4096).exists(&answer).ok());
    EXPECT_EQ(FILE_E_STAT, ERROR_store_ask_last_ifail());
    pt::inject("OSFile::exists", 1, pt::Fail::Code, 9099);
    EXPECT_FALSE(OSFile(path("here").c_str(), 2, 4096).exists(&answer).ok());
    EXPECT_EQ(9099, ERROR_store_ask_last_ifail());
}

TEST_F(Files, StampFoldsTheNanosecondsIn) {
    std::string p = path("s.txt");
    write(p, "x");
    OSFile f(p.c_str(), 2, 4096);
    // Sets access and modification time to the same instant and returns the stamp read back. The
    // steps of 1000 nanoseconds need a file system that stores times more finely than whole
    // seconds.
    auto stamp_at = [&](time_t sec, long nsec) {
        struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
        EXPECT_EQ(0, utimensat(AT_FDCWD, p.c_str(), times, 0));
        OSFileStat st;
        EXPECT_TRUE(f.stat(&st).ok());
        return st.stamp;
    };
    // With no nanoseconds the stamp is the plain second count. Otherwise the fraction changes it,
    // so two writes within one second can be told apart, while an unchanged time must give an
    // unchanged stamp.
    EXPECT_EQ(1700000000, stamp_at(1700000000, 0));
    int32_t a = stamp_at(1700000000, 1000);
    int32_t b = stamp_at(1700000000, 2000);
    EXPECT_NE(a, b);
    EXPECT_NE(1700000000, a);
    EXPECT_EQ(a, stamp_at(1700000000, 1000));  // same mtime, same stamp

    OSFileStat st;
    ASSERT_TRUE(f.stat(&st).ok());
    EXPECT_EQ(1, st.size);
    // The mode holds the permission bits without the file type.
    EXPECT_EQ(0644u, st.mode);
    // An absent file is a failure for stat, whereas exists answers it successfully with false.
    EXPECT_FALSE(OSFile(path("none").c_str()).stat(&st).ok());
    EXPECT_EQ(FILE_E_ABSENT, ERROR_store_ask_last_ifail());
}

// The answer is 4096 for text, 8192 for binary and -1 when the file cannot be read. A NUL at
// offset 4095 is the last byte looked at and makes the file binary; one at offset 4096 lies just
// outside and does not. The format given to the constructor has no say, as each object here is
// made with 4096.
TEST_F(Files, FileTypeIsBinaryWhenTheFirstFourKiBHoldANul) {
    struct Case {
        const char* name;
        std::string content;
        int type;
    } cases[] = {
        {"empty", "", 4096},
        {"text", "plain text\n", 4096},
        {"nul_first", std::string("\0abc", 4), 8192},
        {"nul_4095", std::string(4095, 'a') + std::string(1, '\0'), 8192},
        {"nul_4096", std::string(4096, 'a') + std::string(1, '\0'), 4096},
        {"high_bytes", "\xff\xfe\x80", 4096},
    };
    for (const Case& k : cases) {
        write(path(k.name), k.content);
        EXPECT_EQ(k.type, OSFile(path(k.name).c_str(), 2, 4096).fileType()) << k.name;
    }
    EXPECT_EQ(-1, OSFile(path("absent").c_str(), 2, 4096).fileType());
}

// Only the name is looked at; none of these files exists. Both slash and backslash end a
// component, so the dot in "a\b.c\d" belongs to a directory and gives no extension.
TEST_F(Files, ExtensionIsTheTextAfterTheLastDotOfTheLastComponent) {
    struct Case {
        const char* name;
        const char* ext;
    } cases[] = {{"part.prt", "prt"}, {"x.tar.gz", "gz"}, {"dir.d/file", ""}, {"noext", ""},
                 {"trailing.", ""},   {"a\\b.c\\d", ""},  {"a\\b.txt", "txt"}};
    for (const Case& k : cases) EXPECT_STREQ(k.ext, OSFile(k.name, 2, 4096).extension()) << k.name;
    // Built from a format alone, the object has no name: name() is null, yet extension() is still
    // an empty string that can be compared.
    OSFile probe(4096);
    EXPECT_STREQ("", probe.extension());
    EXPECT_EQ(nullptr, probe.name());
}

TEST_F(Files, ChmodSetsExactBitsAndDeleteRemoves) {
    std::string p = path("ro.txt");
    write(p, "x", 0664);
    OSFile f(p.c_str(), 2, 4096);
    // 0x100 is 0400 in octal, read permission for the owner alone. The deletion below still works,
    // because removing a file needs write permission on its directory and not on the file.
    ASSERT_TRUE(f.chmod(0x100).ok());
    EXPECT_EQ(0400, mode_of(p));
    ASSERT_TRUE(f.deleteFile().ok());
    EXPECT_FALSE(exists(p));
    EXPECT_FALSE(f.deleteFile().ok());
    EXPECT_EQ(FILE_E_ABSENT, ERROR_store_ask_last_ifail());
    EXPECT_FALSE(f.chmod(0644).ok());
}

// No file has to exist for this. The format 8192 given to b plays no part in the comparison, and
// areYouA also accepts the name of the base class.
TEST_F(Files, EqualityAndClassAreByName) {
    OSFile a("same.txt"), b("same.txt", 2, 8192), c("other.txt");
    EXPECT_TRUE(a.equiv(&b));
    EXPECT_FALSE(a.equiv(&c));
    EXPECT_TRUE(a.areYouA("OSFile"));
    EXPECT_TRUE(a.areYouA("EIMObject"));
    EXPECT_STREQ("OSFile", a.className());
    EXPECT_EQ(8192, b.format());
}

// ------------------------------------------------------------ validateName

TEST_F(Files, ValidatedNamesNeverLeaveTheirDirectory) {
    // Each offending character becomes one underscore, so the length stays the same. Dots are
    // replaced only when the name consists of nothing else; in "../x" replacing the slash is
    // enough. Different inputs can meet in one result: "a/b", "a\b" and "a*b" all give "a_b", so a
    // caller cannot count on the results being distinct.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"../x", ".._x"},   {"..", "__"},         {".", "_"},          {"...", "___"},
        {"a\\b", "a_b"},    {"a/b", "a_b"},       {"c:d", "c_d"},      {"a*b", "a_b"},
        {"a?b", "a_b"},     {"a\"b\"", "a_b_"},   {"a<b", "a_b"},      {"a>b", "a_b"},
        {"a|b", "a_b"},     {"My Type.des", "My Type.des"}, {"..x.des", "..x.des"},
        {"/etc/passwd", "_etc_passwd"},
        // Control characters go; bytes that are not UTF-8 stay (a name is bytes).
        {"two\nlines.txt", "two_lines.txt"}, {"\x1b[2Jclear", "_[2Jclear"}, {"tab\tcr\r", "tab_cr_"},
        {"del\x7f", "del_"}, {"caf\xe9.txt", "caf\xe9.txt"}, {"\xff\xfe", "\xff\xfe"},
    };
    for (const Case& k : cases) {
        std::string v = take(OSFile::validateName(k.in));
        EXPECT_EQ(k.out, v) << k.in;
        // Joining must leave the validated name as it is and add just one component to the
        // directory.
        std::string joined = take(OSFile::mergePath("/dir", v.c_str(), 0));
        EXPECT_EQ("/dir/" + v, joined);
        EXPECT_EQ(std::string::npos, v.find('/')) << k.in;
    }
    const char withNul[] = "ab\0/../c";
    EXPECT_EQ("ab", take(OSFile::validateName(withNul)));  // a name ends at its NUL
    // Nothing can be made of an empty or null name, so the result is null and not a made-up name.
    EXPECT_EQ("(null)", take(OSFile::validateName("")));
    EXPECT_EQ("(null)", take(OSFile::validateName(nullptr)));
    EXPECT_EQ(FILE_E_ARGUMENT, ERROR_store_ask_last_ifail());
}

// ------------------------------------------------------------ OSDir

TEST_F(Files, DirectoryNameIsAbsoluteAndSurvivesAChangeOfDirectory) {
    // Without a name the object stands for the directory that is current now. Its absolute path is
    // fixed here, which lets here.chdir() find the way back later.
    OSDir here;
    EXPECT_EQ(dir(), here.pathName());
    OSDir work("work_1", 2);
    EXPECT_EQ(dir() + "/work_1", work.pathName());
    EXPECT_STREQ(work.pathName(), work.name());
    ASSERT_TRUE(work.mkdir(0755).ok());
    EXPECT_FALSE(work.mkdir(0755).ok());  // exists
    EXPECT_EQ(FILE_E_DIR, ERROR_store_ask_last_ifail());
    ASSERT_TRUE(work.chdir().ok());
    // Resolved from inside work_1, the path goes up, back into work_1, and into x and out again. x
    // does not exist, so the steps are worked out on the text of the path.
    OSDir inner("./../work_1/x/..", 2);
    EXPECT_EQ(dir() + "/work_1", inner.pathName());
    // The bare name lands in whatever directory is current, so finding the file under work_1 later
    // proves that chdir moved the process.
    write("made_here.txt", "x");
    ASSERT_TRUE(here.chdir().ok());
    EXPECT_TRUE(exists(path("work_1/made_here.txt")));
    EXPECT_FALSE(work.rmdir().ok());  // not empty
    ASSERT_EQ(0, unlink(path("work_1/made_here.txt").c_str()));
    ASSERT_TRUE(work.rmdir().ok());
    EXPECT_FALSE(exists(path("work_1")));
    EXPECT_FALSE(work.chdir().ok());

    // mkdir obeys the umask as create does: 0777 under 022 gives 0755.
    mode_t old = umask(022);
    OSDir perm("perm", 2);
    ASSERT_TRUE(perm.mkdir(0777).ok());
    umask(old);
    EXPECT_EQ(0755, mode_of(path("perm")));
}

std::vector<std::string> names_of(SortedCollection* c) {
    std::vector<std::string> out;
    for (int i = 0; i < c->count(); ++i) out.push_back(c->at(i)->name());
    return out;
}

// The order is by byte value: the dot comes before capitals and capitals before small letters.
// Patterns respect case, so x.TXT does not match *.txt, and "*" takes in names that begin with a
// dot. A null or empty pattern means every file.
TEST_F(Files, ListingHoldsTheMatchingFilesOnlySortedByName) {
    ASSERT_EQ(0, mkdir(path("w").c_str(), 0755));
    for (const char* n : {"b.txt", "a.txt", "C.txt", "notes.doc", ".hidden", "x.TXT"}) write(path("w/") + n, n);
    // The directory and the symbolic link carry names that match *.txt, so their absence from the
    // lists comes from their kind and not from the pattern.
    ASSERT_EQ(0, mkdir(path("w/sub.txt").c_str(), 0755));
    ASSERT_EQ(0, symlink("/etc/hostname", path("w/link.txt").c_str()));
    OSDir w("w", 2);
    struct Case {
        const char* pattern;
        std::vector<std::string> names;
    } cases[] = {
        {nullptr, {".hidden", "C.txt", "a.txt", "b.txt", "notes.doc", "x.TXT"}},
        {"", {".hidden", "C.txt", "a.txt", "b.txt", "notes.doc", "x.TXT"}},
        {"*", {".hidden", "C.txt", "a.txt", "b.txt", "notes.doc", "x.TXT"}},
        {"*.txt", {"C.txt", "a.txt", "b.txt"}},
        {"?.txt", {"C.txt", "a.txt", "b.txt"}},
        {"notes.*", {"notes.doc"}},
        {"*.prt", {}},
    };
    for (const Case& k : cases) {
        // The caller owns the returned collection. No match gives an empty collection, so null is
        // left to mean that the listing failed.
        std::unique_ptr<SortedCollection> files(w.list(k.pattern, 1));
        ASSERT_NE(nullptr, files) << (k.pattern ? k.pattern : "(null)");
        files->set_managed(1);
        EXPECT_EQ(k.names, names_of(files.get())) << (k.pattern ? k.pattern : "(null)");
    }
}

TEST_F(Files, ListedFilesWorkFromAnyDirectoryAndMatchByName) {
    ASSERT_EQ(0, mkdir(path("w").c_str(), 0755));
    write(path("w/a.txt"), "a");
    write(path("w/b.bin"), std::string("\0", 1));
    OSDir w("w", 2);
    std::unique_ptr<SortedCollection> files(w.list(nullptr, 1));
    ASSERT_NE(nullptr, files);
    files->set_managed(1);
    ASSERT_EQ(2, files->count());
    OSFile* a = dynamic_cast<OSFile*>(files->at(0));
    ASSERT_NE(nullptr, a);
    // A listed file keeps its bare name for comparison and an absolute path for access, so it
    // equals an object made from "a.txt" although that one would be looked up in the current
    // directory.
    OSFile lookFor("a.txt", 2, 4096);
    EXPECT_TRUE(a->equiv(&lookFor));
    EXPECT_EQ(path("w/a.txt"), a->path());
    // The current directory is not w: operations still reach the listed file.
    EXPECT_EQ(8192, dynamic_cast<OSFile*>(files->at(1))->fileType());
    OSFileStat st;
    EXPECT_TRUE(a->stat(&st).ok());
    // rmdir takes only an empty directory, so the listed files have to go first.
    for (int i = 0; i < files->count(); ++i) EXPECT_TRUE(dynamic_cast<OSFile*>(files->at(i))->deleteFile().ok());
    EXPECT_TRUE(w.rmdir().ok());

    OSDir missing("missing", 2);
    EXPECT_EQ(nullptr, missing.list(nullptr, 1));
    EXPECT_EQ(FILE_E_DIR, ERROR_store_ask_last_ifail());
}

// A held directory keeps reaching the directory it held when its path is
// replaced, by a link to another directory or by another directory: its
// listing, the listed files' reads, changes and deletion, the change into it
// and its removal never reach what is now at the path.
TEST_F(Files, AHeldDirectoryIsReachedThroughItsDescriptorWhateverReplacesItsPath) {
    struct Case {
        const char* what;
        bool link;  // the path becomes a link to "other", else a directory of its own
    };
    for (const Case c : {Case{"a link", true}, Case{"another directory", false}}) {
        SCOPED_TRACE(c.what);
        // Both rounds use the same names, so what the first one left is cleared before mkdir. For
        // a link, rm -rf removes the link and not what it points to.
        ASSERT_EQ(0, system(("rm -rf '" + path("w") + "' '" + path("moved") + "' '" + path("other") + "'").c_str()));
        ASSERT_EQ(0, mkdir(path("w").c_str(), 0755));
        ASSERT_EQ(0, mkdir(path("other").c_str(), 0755));
        write(path("w/mine.txt"), "mine\n");
        write(path("other/theirs.txt"), "theirs\n");
        OSDir w("w", 2);
        // The hold must come before the rename, while the path still leads to the original
        // directory.
        ASSERT_TRUE(w.hold().ok());
        OSDirIdentity before{};
        ASSERT_TRUE(w.identity(&before).ok());
        ASSERT_EQ(0, rename(path("w").c_str(), path("moved").c_str()));
        if (c.link)
            ASSERT_EQ(0, symlink(path("other").c_str(), path("w").c_str()));
        else
            ASSERT_EQ(0, mkdir(path("w").c_str(), 0755));
        OSDirIdentity after{};
        ASSERT_TRUE(w.identity(&after).ok());
        // The original lives on as "moved", so its inode number cannot have been given to the new
        // directory, and comparing the numbers is enough to tell the two apart.
        EXPECT_EQ(before.inode, after.inode);
        // Without a hold the path is looked up anew, so this object sees what replaced the
        // original.
        OSDir unheld("w", 2);
        OSDirIdentity there{};
        ASSERT_TRUE(unheld.identity(&there).ok());
        EXPECT_NE(before.inode, there.inode);
        if (c.link) {
            // hold does not follow a link in the last component, so a directory swapped for a link
            // is refused from the start.
            EXPECT_FALSE(unheld.hold().ok());
            EXPECT_EQ(FILE_E_DIR, ERROR_store_ask_last_ifail());
        }

        std::unique_ptr<SortedCollection> files(w.list(nullptr, 1));
        ASSERT_NE(nullptr, files);
        files->set_managed(1);
        ASSERT_EQ(1, files->count());
        OSFile* mine = static_cast<OSFile*>(files->at(0));
        EXPECT_STREQ("mine.txt", mine->name());
        EXPECT_EQ(4096, mine->fileType());
        OSFileStat st;
        EXPECT_TRUE(mine->stat(&st).ok());
        // "mine" and its line feed make 5 bytes; the file in "other" has 7, so the size also tells
        // which one was reached.
        EXPECT_EQ(5, st.size);
        ASSERT_TRUE(mine->open(1).ok());
        std::unique_ptr<char[]> line(mine->freadLine());
        EXPECT_STREQ("mine\n", line.get());
        mine->close();
        EXPECT_TRUE(mine->chmod(0x100).ok());
        EXPECT_EQ(0400, mode_of(path("moved/mine.txt")));

        ASSERT_TRUE(w.chdir().ok());
        char cwd[4096];
        ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
        EXPECT_EQ(path("moved"), cwd);
        // The next round's relative "w" must resolve in the test directory, and this round's
        // "moved" is about to be deleted.
        ASSERT_EQ(0, chdir(dir().c_str()));

        EXPECT_TRUE(mine->deleteFile().ok());
        EXPECT_FALSE(exists(path("moved/mine.txt")));
        EXPECT_EQ("theirs\n", read(path("other/theirs.txt")));
        // What is at the path is not the held directory: it stays.
        EXPECT_FALSE(w.rmdir().ok());
        EXPECT_EQ(FILE_E_DIR, ERROR_store_ask_last_ifail());
        // In the second round "w" is an empty directory that a removal by path alone would have
        // taken, so its survival shows that the identity was compared.
        EXPECT_TRUE(exists(path("w")));
        EXPECT_TRUE(exists(path("moved")));
    }
    // A held directory still at its path is removed as any other.
    ASSERT_EQ(0, mkdir(path("plain").c_str(), 0755));
    OSDir plain("plain", 2);
    ASSERT_TRUE(plain.hold().ok());
    EXPECT_TRUE(plain.rmdir().ok());
    EXPECT_FALSE(exists(path("plain")));
}

// ------------------------------------------------------------ SS_* file calls

int code_of(int handle) {
    // Stays 0 when the handle yields no code, so a comparison with an expected FILE_E_* code fails
    // as well.
    int code = 0;
    EXPECT_EQ(0, EMH_get_err_code(handle, &code));
    return code;
}

// The flags are inverted: 0 means found and 1 means absent. SS_exists finds directories too, while
// SS_dexists counts a plain file as absent. A path below a plain file is absent and no error.
TEST_F(Files, ExistsFlagsMeanAbsent) {
    write(path("file"), "x");
    ASSERT_EQ(0, mkdir(path("dir").c_str(), 0755));
    struct Case {
        const char* name;
        int fileFlag;
        int dirFlag;
    } cases[] = {{"file", 0, 1}, {"dir", 0, 0}, {"absent", 1, 1}, {"file/below", 1, 1}};
    for (const Case& k : cases) {
        // -1 is neither answer, so a call that leaves the flag unwritten fails the check.
        int flag = -1;
        ASSERT_EQ(0, SS_exists(path(k.name).c_str(), 2, &flag));
        EXPECT_EQ(k.fileFlag, flag) << k.name;
        flag = -1;
        ASSERT_EQ(0, SS_dexists(path(k.name).c_str(), 2, &flag));
        EXPECT_EQ(k.dirFlag, flag) << k.name;
    }
    int flag = 0;
    std::string tooLong = path(std::string(5000, 'n'));
    EXPECT_EQ(FILE_E_STAT, code_of(SS_exists(tooLong.c_str(), 2, &flag)));
    EXPECT_EQ(FILE_E_ARGUMENT, code_of(SS_dexists(nullptr, 2, &flag)));
    pt::inject("SS_exists", 1, pt::Fail::Code, 9075);
    EXPECT_EQ(9075, code_of(SS_exists(path("file").c_str(), 2, &flag)));
}

TEST_F(Files, CopyChmodAndDelete) {
    std::string src = path("template.prt"), dst = path("copy.prt");
    std::string content(100000, 'z');
    // The NUL near the start shows that the copy goes by byte count, and the 100000 bytes that it
    // does not stop after a small first part.
    content[5] = '\0';
    write(src, content, 0640);
    ASSERT_EQ(0, SS_copy(src.c_str(), dst.c_str(), 2));
    EXPECT_EQ(content, read(dst));
    ASSERT_EQ(0, SS_chmod(dst.c_str(), 2, 0644));
    EXPECT_EQ(0644, mode_of(dst));
    // A shorter source shows that the old target is emptied first; otherwise the rest of the long
    // content would follow "short".
    write(src, "short");
    ASSERT_EQ(0, SS_copy(src.c_str(), dst.c_str(), 2));  // replaces
    EXPECT_EQ("short", read(dst));
    ASSERT_EQ(0, SS_delete(dst.c_str()));
    EXPECT_FALSE(exists(dst));

    // The target was deleted just above, so its absence afterwards shows that a copy without a
    // source leaves no empty file behind.
    EXPECT_EQ(FILE_E_ABSENT, code_of(SS_copy(path("none").c_str(), dst.c_str(), 2)));
    EXPECT_FALSE(exists(dst));
    EXPECT_EQ(FILE_E_COPY, code_of(SS_copy(src.c_str(), path("no/dir/x").c_str(), 2)));
    // SS_delete reports a missing file as FILE_E_DELETE, whereas OSFile::deleteFile stores
    // FILE_E_ABSENT for it.
    EXPECT_EQ(FILE_E_DELETE, code_of(SS_delete(dst.c_str())));
    EXPECT_EQ(FILE_E_CHMOD, code_of(SS_chmod(dst.c_str(), 2, 0644)));
    // The handle is kept in a variable because it is needed twice, to read its code and then to
    // destroy it.
    int h = SS_delete(nullptr);
    EXPECT_EQ(FILE_E_ARGUMENT, code_of(h));
    EMH_destroy_error(h);
}

TEST_F(Files, MergePathAndFullPathOfAName) {
    // Each result below is released by take_sm, so an equal count at the end shows that the calls
    // left no block of their own behind, also where they returned null.
    long blocks = pt::live_blocks();
    EXPECT_EQ("/idle/dir/part.prt", take_sm(SS_merge_path(2, nullptr, nullptr, "/idle/dir", "part.prt")));
    EXPECT_EQ("/idle/dir/part.prt", take_sm(SS_merge_path(2, nullptr, nullptr, "/idle/dir/", "part.prt")));
    EXPECT_EQ("(null)", take_sm(SS_merge_path(2, nullptr, nullptr, nullptr, nullptr)));
    // A relative name is completed with the current directory, and the file need not exist. In
    // "a/../b/." the missing a cancels out on the text alone.
    EXPECT_EQ(dir() + "/kx_manager_01a2_000", take_sm(SS_CFI_dpath("kx_manager_01a2_000", 2)));
    EXPECT_EQ(dir() + "/b", take_sm(SS_CFI_dpath("a/../b/.", 2)));
    EXPECT_EQ("/abs/x", take_sm(SS_CFI_dpath("/abs//y/../x", 2)));
    EXPECT_EQ("(null)", take_sm(SS_CFI_dpath(nullptr, 2)));
    EXPECT_EQ(blocks, pt::live_blocks());
}

}  // namespace
