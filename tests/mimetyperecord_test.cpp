// The MIME table: reading "mime.types" of the data directory once per
// process and looking extensions up. The table is process-wide; every test
// runs in its own process.
#include "ae/mimetyperecord.h"

#include "platform/testing.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

// Gives each test a fresh data directory and points IXAR_DATA at it. A test must write its file
// before its first mimeType call, since that call settles the table for the rest of the process.
class MimeTable : public ::testing::Test {
protected:
    void SetUp() override {
        pt::reset();
        char pattern[] = "/tmp/dorvat-mime-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
        setenv("IXAR_DATA", dir_.c_str(), 1);
    }
    void TearDown() override {
        // The file goes first because rmdir removes only an empty directory. In a test that wrote
        // no file, remove fails and its result is ignored.
        std::remove((dir_ + "/mime.types").c_str());
        rmdir(dir_.c_str());
    }
    void writeTypes(const std::string& bytes) {
        std::ofstream out(dir_ + "/mime.types", std::ios::binary);
        out << bytes;
    }
    std::string dir_;
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

TEST_F(MimeTable, LooksUpExtensionsIgnoringCaseAndALeadingDot) {
    // The backslash joins the next line, so jpeg belongs to image/jpeg. txt is named twice and
    // keeps text/plain from its first line. That leaves txt, text, jpg, jpeg, hsh and two: six
    // entries.
    writeTypes(
        "# comment text/x-comment cmt\n"
        "\n"
        "text/plain\ttxt text\n"
        "image/jpeg jpg \\\n"
        "\tjpeg\n"
        "  #hash hsh\n"
        "application/x-lonely\n"
        "text/x-second txt two\n");
    struct Case {
        const char* extension;
        const char* type;
    };
    // One leading dot is dropped, no more: "..txt" becomes ".txt", which no line names. Null, the
    // empty string and a lone dot get the default type, like an unknown extension.
    const Case cases[] = {
        {"txt", "text/plain"},
        {"TXT", "text/plain"},
        {".txt", "text/plain"},
        {"text", "text/plain"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"hsh", "#hash"},  // blanks before "#": not a comment
        {"two", "text/x-second"},
        {"cmt", "application/octet-stream"},
        {"", "application/octet-stream"},
        {".", "application/octet-stream"},
        {"..txt", "application/octet-stream"},
        {"absent", "application/octet-stream"},
        {nullptr, "application/octet-stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension ? c.extension : "null");
        EXPECT_STREQ(c.type, MimeTypeRecord::mimeType(c.extension));
    }
    // Every further token is one extension; the type alone adds nothing.
    EXPECT_EQ(6, MimeTypeRecord::mimeTypeTable->count());
    EXPECT_TRUE(pt::notes().empty());
}

TEST_F(MimeTable, AContinuedLineCutOffByTheEndOfTheFileIsDropped) {
    // The backslash asks for a further line that never comes, so png is not entered, while the
    // complete line before it still counts.
    writeTypes("text/plain txt\nimage/png png \\\n");
    EXPECT_STREQ("text/plain", MimeTypeRecord::mimeType("txt"));
    EXPECT_STREQ("application/octet-stream", MimeTypeRecord::mimeType("png"));
}

TEST_F(MimeTable, ALineLongerThan1023CharactersIsReadAsSeveralLines) {
    // The 7 characters of "t/long " plus 1016 x's make exactly 1023, so the first piece ends after
    // the x's. The rest, "tail/type more", is then parsed as a line with its own type.
    writeTypes("t/long " + std::string(1016, 'x') + "tail/type more\n");
    EXPECT_STREQ("t/long", MimeTypeRecord::mimeType(std::string(1016, 'x').c_str()));
    EXPECT_STREQ("tail/type", MimeTypeRecord::mimeType("more"));
}

TEST_F(MimeTable, AMissingFileIsNotedOnceAndNotLookedForAgain) {
    EXPECT_STREQ("application/octet-stream", MimeTypeRecord::mimeType("txt"));
    ASSERT_EQ(1u, pt::notes().size());
    EXPECT_EQ("Failed to find mime type file '" + dir_ + "/mime.types'", pt::notes()[0].text);
    // The file exists from here on, yet the failed first read counts as the one read: the answer
    // stays the default and no second note appears.
    writeTypes("text/plain txt\n");
    EXPECT_STREQ("application/octet-stream", MimeTypeRecord::mimeType("txt"));
    EXPECT_EQ(1u, pt::notes().size());
}

TEST_F(MimeTable, WithoutTheVariableTheLiteralDirectoryIsUsed) {
    unsetenv("IXAR_DATA");
    EXPECT_STREQ("application/octet-stream", MimeTypeRecord::mimeType("txt"));
    ASSERT_EQ(1u, pt::notes().size());
    EXPECT_EQ("Failed to find mime type file '$IXAR_DATA/mime.types'", pt::notes()[0].text);
}

TEST_F(MimeTable, DeletingACopyLeavesTheTablesRecord) {
    writeTypes("text/plain txt\n");
    ASSERT_STREQ("text/plain", MimeTypeRecord::mimeType("txt"));
    MimeTypeRecord* held = static_cast<MimeTypeRecord*>(MimeTypeRecord::mimeTypeTable->at("txt"));
    ASSERT_NE(nullptr, held);
    // The copy carries the same extension as the table's record, so its destructor must not drop
    // the entry by name alone.
    MimeTypeRecord* copy = new MimeTypeRecord(*held);
    EXPECT_STREQ("txt", copy->extension());
    delete copy;
    EXPECT_STREQ("text/plain", MimeTypeRecord::mimeType("TXT"));
    // The table's own record takes its entry with it.
    delete held;
    EXPECT_STREQ("application/octet-stream", MimeTypeRecord::mimeType("txt"));
}

// The system's own "mime.types" loads as it is: every extension answers the
// type of the first line that names it.
TEST(MimeTableSystemFile, TheDebianFileLoadsUnchanged) {
    pt::reset();
    std::ifstream in("/etc/mime.types");
    ASSERT_TRUE(in.good()) << "/etc/mime.types is missing (package media-types)";
    setenv("IXAR_DATA", "/etc", 1);

    // emplace leaves an existing key alone, so the first line naming an extension wins. The loop
    // below neither joins backslash lines nor splits long ones, so the comparison counts on a file
    // without either.
    std::map<std::string, std::string> expected;  // lower-case extension -> type
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string type, extension;
        if (!(words >> type)) continue;
        while (words >> extension) expected.emplace(lower(extension), type);
    }
    ASSERT_GT(expected.size(), 500u);

    EXPECT_STREQ("text/plain", MimeTypeRecord::mimeType("txt"));
    EXPECT_STREQ("application/pdf", MimeTypeRecord::mimeType(".PDF"));
    EXPECT_STREQ("image/png", MimeTypeRecord::mimeType("png"));
    EXPECT_STREQ("text/html", MimeTypeRecord::mimeType("html"));
    EXPECT_TRUE(pt::notes().empty());
    // Equal counts rule out extra entries and the loop then checks each expected one, so together
    // they show that both maps agree.
    EXPECT_EQ(static_cast<int>(expected.size()), MimeTypeRecord::mimeTypeTable->count());
    for (const auto& e : expected) EXPECT_STREQ(e.second.c_str(), MimeTypeRecord::mimeType(e.first.c_str())) << e.first;
}
