// User exits (next-id counters, file names, scripted dataset names) and the
// text server.

#include "objects_fixture.h"
#include "platform/text_server.h"
#include "platform/user_exits.h"

#include <cstring>

namespace {

using UserExitsTest = ObjectsTest;

TEST_F(UserExitsTest, AnIdCounterIsCreatedOnceAndRollsBackWithTheMarkpoint) {
    ASSERT_EQ(0, USER_create_id_counter("Text"));
    EXPECT_EQ(1u, rows("SELECT puid FROM IxarNextId WHERE name = ?", {"Text"}));
    // The second creation is refused by its return value and in the error store, and the count
    // over the whole table shows that it added no row.
    EXPECT_EQ(USER_id_counter_exists, USER_create_id_counter("Text"));
    EXPECT_EQ(USER_id_counter_exists, ERROR_store_ask_last_ifail());
    EXPECT_EQ(1u, rows("SELECT puid FROM IxarNextId"));

    int mp = 0;
    ASSERT_EQ(0, POM_place_markpoint(&mp));
    ASSERT_EQ(0, USER_create_id_counter("Drawing"));
    EXPECT_EQ(1u, rows("SELECT puid FROM IxarNextId WHERE name = ?", {"Drawing"}));
    ASSERT_EQ(0, POM_roll_to_markpoint(mp, nullptr));
    EXPECT_EQ(0u, rows("SELECT puid FROM IxarNextId WHERE name = ?", {"Drawing"}));
    // The code from the refused duplicate is still in the store. Without clearing it, the check
    // for an empty store below would fail.
    ERROR_store_clear();
    EXPECT_EQ(0, USER_create_id_counter("Drawing"));  // nothing of the rolled-back one is left
    EXPECT_TRUE(codes().empty());
}

TEST_F(UserExitsTest, IdCounterNamesAreChecked) {
    // One character more than 128. Null, empty and overlong names are refused with the same code,
    // and none of them may leave a row.
    std::string tooLong(129, 'n');
    const char* names[] = {nullptr, "", tooLong.c_str()};
    for (const char* n : names) {
        ERROR_store_clear();
        EXPECT_EQ(USER_invalid_counter_name, USER_create_id_counter(n));
        EXPECT_EQ(USER_invalid_counter_name, ERROR_store_ask_last_ifail());
    }
    EXPECT_EQ(0u, rows("SELECT puid FROM IxarNextId"));
    // The injected failure concerns a valid name, so the missing row shows that a failed call
    // writes nothing.
    pt::inject("USER_create_id_counter", 1, pt::Fail::Code, 48099);
    EXPECT_EQ(48099, USER_create_id_counter("Text"));
    EXPECT_EQ(0u, rows("SELECT puid FROM IxarNextId"));
}

// The name is put together as name, underscore, reference and, if there is an extension, a dot and
// the extension. A null name counts as empty, which gives "_Text.dat". Slashes and backslashes
// become underscores in each part, so "../etc/x" turns into ".._etc_x" and cannot lead out of the
// directory.
TEST_F(UserExitsTest, NewFileNamesAreDeterministicAndStayInTheirDirectory) {
    struct Case {
        const char* name;
        const char* ref;
        const char* ext;
        int flag;
        const char* expected;
    } cases[] = {
        {"model", "KXPART", "prt", 1, "model_KXPART.prt"},
        {"notes", "Text", "", -1, "notes_Text"},
        {"notes", "Text", nullptr, 1, "notes_Text"},
        {nullptr, "Text", "dat", 1, "_Text.dat"},
        {"../etc/x", "a\\b", "t/xt", 1, ".._etc_x_a_b.t_xt"},
    };
    long blocks = pt::live_blocks();
    for (const Case& c : cases) {
        char* n = USER_new_file_name(c.name, c.ref, c.ext, c.flag);
        ASSERT_NE(nullptr, n);
        EXPECT_STREQ(c.expected, n);
        EXPECT_EQ(nullptr, std::strchr(n, '/'));
        SM_free(n);
    }
    EXPECT_EQ(blocks, pt::live_blocks());
    auto calls = pt::new_file_name_calls();
    ASSERT_EQ(5u, calls.size());
    // The flag does not show in the expected names. It is checked through the call record, where
    // the second call must have kept its -1.
    EXPECT_EQ(-1, calls[1].flag);
    EXPECT_EQ("model_KXPART.prt", calls[0].result);
}

// A stem ending in "_r" and digits has its number raised; otherwise "_r1" is added before the last
// extension. In "a_r9.tar.gz" only ".gz" counts as extension, and the stem "a_r9.tar" does not end
// in a number, so the result is "a_r9.tar_r1.gz". The leading dot of ".profile" starts no
// extension, and "_r" without digits is ordinary text.
TEST_F(UserExitsTest, RevFileNamesCountOn) {
    struct Case {
        const char* old;
        const char* expected;
    } cases[] = {
        {"a.txt", "a_r1.txt"}, {"a_r1.txt", "a_r2.txt"}, {"a_r9.tar.gz", "a_r9.tar_r1.gz"},
        {"README", "README_r1"}, {".profile", ".profile_r1"}, {"x_r", "x_r_r1"}, {"x_rab.c", "x_rab_r1.c"},
    };
    for (const Case& c : cases) {
        char* n = USER_rev_file_name(c.old);
        ASSERT_NE(nullptr, n) << c.old;
        EXPECT_STREQ(c.expected, n) << c.old;
        MEM_free(n);
    }
    EXPECT_EQ(nullptr, USER_rev_file_name(nullptr));
}

TEST_F(UserExitsTest, DatasetNameExitsAnswerWhatIsScripted) {
    struct Case {
        pt::NameScript script;
        int rc;
        const char* name;  // null: no name
        logical modifiable;
    } cases[] = {
        {{}, 0, nullptr, 0},
        {{0, pt::NameAnswer::Empty, "", false}, 0, "", 0},
        {{0, pt::NameAnswer::Text, "Report-7", true}, 0, "Report-7", 1},
        {{9163, pt::NameAnswer::Text, "ignored", false}, 9163, nullptr, 0},
    };
    for (const Case& c : cases) {
        // Each script runs through both exits, first the one for new datasets and then the one for
        // copied ones, which have to behave alike.
        for (int copied = 0; copied < 2; ++copied) {
            // An invalid address, never followed. Where no name is expected, the exit must have
            // replaced it with null.
            char* name = reinterpret_cast<char*>(1);
            logical mod = 7;
            int rc;
            if (copied) {
                pt::script_copied_dataset_name(c.script);
                rc = USER_copied_dataset_name(NULLTAG, 5, NULLTAG, nullptr, &name, &mod);
            } else {
                pt::script_new_dataset_name(c.script);
                rc = USER_new_dataset_name(NULLTAG, 5, NULLTAG, nullptr, &name, &mod);
            }
            EXPECT_EQ(c.rc, rc);
            // An empty name is still a name: it arrives as an allocated "" and differs from null.
            // With the error code 9163 the scripted text is withheld, and the modifiable flag is
            // checked only when a name is given.
            if (c.name) {
                ASSERT_NE(nullptr, name);
                EXPECT_STREQ(c.name, name);
                EXPECT_EQ(c.modifiable, mod);
            } else {
                EXPECT_EQ(nullptr, name);
            }
            SM_free(name);
        }
    }
}

TEST_F(UserExitsTest, TheTextServerAnswersSetKeysOnly) {
    // Taken before any text is set, and one text is still set at the end. The texts kept by the
    // server must therefore not count as live blocks, while each answer is a copy that the caller
    // frees.
    long blocks = pt::live_blocks();
    EXPECT_EQ(nullptr, IXAR_text("gk_app_encapsulation_label"));
    EXPECT_EQ(nullptr, IXAR_text(nullptr));
    pt::set_text("gk_app_encapsulation_label", "Encapsulation");
    pt::set_text("k_dataset_format", "");
    char* t = IXAR_text("gk_app_encapsulation_label");
    ASSERT_NE(nullptr, t);
    EXPECT_STREQ("Encapsulation", t);
    MEM_free(t);
    // A key set to an empty text answers "", which differs from the null given for a key that is
    // not set or was removed.
    t = IXAR_text("k_dataset_format");
    ASSERT_NE(nullptr, t);
    EXPECT_STREQ("", t);
    MEM_free(t);
    pt::remove_text("k_dataset_format");
    EXPECT_EQ(nullptr, IXAR_text("k_dataset_format"));
    // The key is still set here, so the null comes from the fault. A failure looks to the caller
    // just like a missing text.
    pt::inject("IXAR_text", 1, pt::Fail::NotOk);
    EXPECT_EQ(nullptr, IXAR_text("gk_app_encapsulation_label"));
    EXPECT_EQ(blocks, pt::live_blocks());
}

}  // namespace
