#include "ae_fixture.h"

#include "ae/gs_keywords.h"
#include "ae/tool_itk.h"
#include "platform/collections.h"
#include "platform/memory.h"
#include "platform/error_store.h"
#include "platform/persistence.h"
#include "platform/processes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Copies the new[] text and deletes it. Null becomes "<null>", so a test can tell a null result
// from an empty one.
std::string take(char* text) {
    std::string out = text ? text : "<null>";
    delete[] text;
    return out;
}

class Keywords : public aetest::Database {
protected:
    void SetUp() override {
        aetest::Database::SetUp();
        GS_start_parsing();
        pt::set_user("John Doe", "jdoe");
        pt::set_group("designers");
        pt::set_role("checker");
        // The environment is the last place a name is looked up, so a HOST inherited from the
        // shell would change the results expected below.
        for (const char* name : {"NOPE", "A", "B", "USERx", "HOST", "EMPTY", "FILE1"}) unsetenv(name);
    }
    void TearDown() override {
        // User keywords outlive the call that added them, so they are dropped here before another
        // test can see them.
        GS_start_parsing();
        aetest::Database::TearDown();
    }

    static std::string parse(const char* text, int action = 0, EIMObject* object = nullptr,
                             Collection* keywords = nullptr) {
        return take(GS_parse_parameter(object, keywords, action, text));
    }
};

// A name runs on over letters, digits and underscores: "$USERx" asks for USERx, which is unset,
// and stays as written, while the braces in "${USER}x" end the name early and give "jdoex". In the
// same way "a-$B_c" does not use B, although B is set. A byte above 127 ends a name, so the two
// bytes after "$USER" are kept behind "jdoe".
TEST_F(Keywords, TheScanReplacesKeywordsAndKeepsEverythingElse) {
    setenv("B", "bee", 1);
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"-u=$USER", "-u=jdoe"},
        {"${USER}x", "jdoex"},
        {"$USERx", "$USERx"},
        {"$NOPE", "$NOPE"},
        {"${NOPE}", "${NOPE}"},
        {"100$", "100$"},
        {"$$", "$"},
        {"$A$B", "bee"},
        {"${A.B}", "${A}.B${}"},
        {"$USER\xc3\xa9!", "jdoe\xc3\xa9!"},
        {"$USER/$GROUP/$ROLE", "jdoe/designers/checker"},
        {"{$USER}", "{jdoe}"},
        {"plain text", "plain text"},
        {"", ""},
        {"${USER", "jdoe"},
        {"a-$B_c", "a-$B_c"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, parse(c.text)) << c.text;
    // Null text gives null, unlike "", which gives an empty text.
    EXPECT_EQ("<null>", take(GS_parse_parameter(nullptr, nullptr, 0, nullptr)));
}

TEST_F(Keywords, ActionNamesTheKnownActionOfTheCode) {
    EXPECT_EQ("printusing", parse("$ACTION", 9));
    EXPECT_EQ("open", parse("$ACTION", 3));
    EXPECT_EQ("send", parse("$ACTION", 12));
    // A code with no known action gives the empty text; the keyword does not stay as written. The
    // brackets make that visible.
    for (int code : {0, 13, -1, 1000}) EXPECT_EQ("[]", parse("[$ACTION]", code)) << code;
}

TEST_F(Keywords, ObjectAndObjectTagComeFromTheObjectPassed) {
    EIMObject transient("sketch");
    // An object that was never saved has a name but no tag, so its tag is written as 0. With no
    // object the name is empty and the tag is still 0.
    EXPECT_EQ("sketch 0", parse("$OBJECT $OBJECT_TAG", 0, &transient));
    EXPECT_EQ(" 0", parse("$OBJECT $OBJECT_TAG", 0, nullptr));

    tag_t tool = NULLTAG;
    ASSERT_EQ(0, AE_create_tool("vi", "Editor", "1", "", &tool));
    POMObject* object = nullptr;
    ASSERT_EQ(status_t::OK, Tag(tool).object(&object));
    char* uid = POM_tag_to_string(tool);
    ASSERT_NE(nullptr, uid);
    // For a saved object the tag is written in the form POM_tag_to_string gives.
    EXPECT_EQ(std::string("Editor ") + uid, parse("$OBJECT ${OBJECT_TAG}", 0, object));
    SM_free(uid);
}

TEST_F(Keywords, PidIsTheProcessId) { EXPECT_EQ(std::to_string(getpid()), parse("$PID")); }

TEST_F(Keywords, AUserWithoutAnIdGivesTheEmptyText) {
    // The user loads here but has an empty id. The built-in then answers with the empty text and
    // the search does not go on to the other sources.
    pt::set_user("Nobody", "", false);
    EXPECT_EQ("-u=", parse("-u=$USER"));
}

// HOST is given a value in one source after another. The environment gives "beta", a user keyword
// hides it with "alpha", and GS_start_parsing drops the user keywords so that "beta" shows again.
TEST_F(Keywords, UserKeywordsComeBeforePerCallKeywordsAndTheEnvironment) {
    setenv("HOST", "beta", 1);
    EXPECT_EQ("beta", parse("$HOST"));
    ASSERT_EQ(status_t::OK, GS_add_keyword("HOST", "alpha"));
    EXPECT_EQ("alpha", parse("$HOST"));
    // Defined again: the latest value.
    ASSERT_EQ(status_t::OK, GS_add_keyword("HOST", "gamma"));
    EXPECT_EQ("gamma", parse("${HOST}"));
    ASSERT_EQ(status_t::OK, GS_start_parsing());
    EXPECT_EQ("beta", parse("$HOST"));

    // An empty value counts as none.
    ASSERT_EQ(status_t::OK, GS_add_keyword("EMPTY", ""));
    EXPECT_EQ("$EMPTY", parse("$EMPTY"));
    setenv("EMPTY", "from-env", 1);
    EXPECT_EQ("from-env", parse("$EMPTY"));

    // A built-in keyword wins over a user keyword of its name.
    ASSERT_EQ(status_t::OK, GS_add_keyword("USER", "impostor"));
    EXPECT_EQ("jdoe", parse("$USER"));

    // Per-call keywords: object name the keyword, text the value.
    Collection files(4);
    // Nothing else in this test deletes the two objects added below.
    files.set_managed(1);
    files.add(new CollectibleChars("/work/a.prt", "FILE1"));
    files.add(new CollectibleChars("per-call", "HOST"));
    setenv("FILE1", "env-file", 1);
    // HOST is still "beta" in the environment and FILE1 is "env-file", so both values show that
    // the collection comes first.
    EXPECT_EQ("-f /work/a.prt per-call", parse("-f $FILE1 $HOST", 0, nullptr, &files));
    ASSERT_EQ(status_t::OK, GS_add_keyword("HOST", "alpha"));
    EXPECT_EQ("alpha", parse("$HOST", 0, nullptr, &files));
}

// A keyword that resolves nowhere ends only the environment's own failure:
// failure handles a caller holds keep their codes, and the store and the
// handle table are left as they were.
TEST_F(Keywords, AnUnresolvedKeywordLeavesTheCallersFailureHandlesAlone) {
    SS_pid pid;
    int first = SS_ascii_to_pid("not a pid", &pid);
    int second = SS_ascii_to_pid("", &pid);
    ASSERT_NE(0, first);
    ASSERT_NE(0, second);
    ERROR_store_clear();
    size_t slots = pt::failure_handle_slots();
    for (int i = 0; i < 1000; ++i) EXPECT_EQ("$NOPE ${NOPE}", parse("$NOPE ${NOPE}")) << i;
    for (int handle : {first, second}) {
        int code = 0;
        EXPECT_EQ(0, EMH_get_err_code(handle, &code)) << handle;
        EXPECT_EQ(SS_E_PID_TEXT, code) << handle;
    }
    EXPECT_TRUE(pt::errors().empty());
    // One handle at a time, its number used again by the next.
    EXPECT_LE(pt::failure_handle_slots(), slots + 1);
    EMH_destroy_error(first);
    EMH_destroy_error(second);
}

TEST_F(Keywords, AddKeywordRefusesNullArguments) {
    EXPECT_EQ(status_t::NOT_OK, GS_add_keyword(nullptr, "v"));
    EXPECT_EQ(status_t::NOT_OK, GS_add_keyword("K", nullptr));
    // The refusal is told by the status alone; no error is stored.
    EXPECT_TRUE(pt::errors().empty());
    std::unique_ptr<Collection> all(GS_keywords());
    all->set_managed(1);
    // Seven is the number of built-ins, so neither refused call left an entry behind.
    EXPECT_EQ(7, all->count());
}

TEST_F(Keywords, KeywordsListsTheBuiltInsAndUserKeywordsInNameOrder) {
    auto texts = [](Collection* c) {
        std::vector<std::string> out;
        for (EIMObject* e : *c) {
            EXPECT_STREQ(static_cast<CollectibleChars*>(e)->asCharPointer(), e->name());
            out.push_back(e->name());
        }
        return out;
    };
    std::unique_ptr<Collection> all(GS_keywords());
    // The list arrives unmanaged, so each test sets the flag itself before the list goes away.
    EXPECT_EQ(0, all->managed());
    EXPECT_EQ((std::vector<std::string>{"$ACTION", "$GROUP", "$OBJECT", "$OBJECT_TAG", "$PID", "$ROLE", "$USER"}),
              texts(all.get()));
    all->set_managed(1);

    ASSERT_EQ(status_t::OK, GS_add_keyword("HOST", "alpha"));
    // DIR is added after HOST but listed before it: the order comes from the names, not from the
    // calls.
    ASSERT_EQ(status_t::OK, GS_add_keyword("DIR", "/tmp"));
    std::unique_ptr<Collection> more(GS_keywords());
    more->set_managed(1);
    EXPECT_EQ((std::vector<std::string>{"$ACTION", "$DIR", "$GROUP", "$HOST", "$OBJECT", "$OBJECT_TAG", "$PID",
                                        "$ROLE", "$USER"}),
              texts(more.get()));
}

// Keywords in the pattern are replaced first, so "*.$EXT" is handled as "*.msh". A pattern that
// then begins with a star asks the user exit, with "dat" where no extension is given. Otherwise
// the text is the name with its star dropped: "abc*.txt" gives "abc.txt".
TEST_F(Keywords, NewFileNameUsesThePatternOrAsksTheUserExit) {
    EIMObject dataset("part1");
    ASSERT_EQ(status_t::OK, GS_add_keyword("EXT", "msh"));
    long blocks = pt::live_blocks();
    struct Case {
        const char* pattern;
        const char* expected;
        const char* askedExtension;  // null: the user exit is not asked
    } cases[] = {
        {"*.txt", "part1_KXPART.txt", "txt"},
        {"*", "part1_KXPART.dat", "dat"},
        {"", "part1_KXPART.dat", "dat"},
        {nullptr, "part1_KXPART.dat", "dat"},
        {"*.$EXT", "part1_KXPART.msh", "msh"},
        {"model.prt", "model.prt", nullptr},
        {"abc*.txt", "abc.txt", nullptr},
        {"x.*", "x.", nullptr},
        {".txt", ".txt", nullptr},
        {"$OBJECT.msh", "part1.msh", nullptr},
    };
    for (const Case& c : cases) {
        // The recorded calls add up over the cases, so each case compares with the count before
        // its own call.
        size_t asked = pt::new_file_name_calls().size();
        EXPECT_EQ(c.expected, take(GS_new_file_name(&dataset, "KXPART", c.pattern))) << c.pattern;
        std::vector<pt::FileNameCall> calls = pt::new_file_name_calls();
        if (!c.askedExtension) {
            EXPECT_EQ(asked, calls.size()) << c.pattern;
            continue;
        }
        ASSERT_EQ(asked + 1, calls.size()) << c.pattern;
        EXPECT_EQ("part1", calls.back().name);
        EXPECT_EQ("KXPART", calls.back().refName);
        EXPECT_EQ(c.askedExtension, calls.back().ext);
        EXPECT_EQ(1, calls.back().flag);
    }
    // The user exit's names were handed over as new[] copies.
    EXPECT_EQ(blocks, pt::live_blocks());
}

TEST_F(Keywords, NewFileNameGivesNullWhenTheUserExitHasNoName) {
    EIMObject dataset("part1");
    // A failing user exit gives null; no name is made up from the pattern.
    pt::inject("USER_new_file_name", 1, pt::Fail::Code, 26003);
    EXPECT_EQ(nullptr, GS_new_file_name(&dataset, "KXPART", "*.txt"));
}

// Without a database the session's user, group and role do not load: their
// keywords fall through to the environment and then stay as written.
TEST(KeywordsWithoutSession, UnloadableBuiltInsFallThrough) {
    pt::reset();
    setenv("GROUP", "env-group", 1);
    unsetenv("ROLE");
    EXPECT_EQ("env-group $ROLE", take(GS_parse_parameter(nullptr, nullptr, 0, "$GROUP $ROLE")));
    // No fixture cleans up after this test, so it removes its variable itself.
    unsetenv("GROUP");
}

}  // namespace
