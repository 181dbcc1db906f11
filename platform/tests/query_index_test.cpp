// The runtime query index: indexing, the delete key, removal, rollback, and
// its bounded recorder.

#include "persistence_fixture.h"
#include "platform/query_index.h"

// Drives the index through its C calls and checks the outcome from the side, by asking whether a
// tag is held, under which name, and how many entries there are. One test follows an entry from
// indexing through replacement to deletion by key; the others cover refused arguments, rollback
// and the call recorder. Recording has to be switched on before the calls it is to show.
class QueryIndexTest : public PersistenceTest {};

TEST_F(QueryIndexTest, IndexValidateAndDelete) {
    Widget* w = made();
    ASSERT_TRUE(w->name("first"));
    ASSERT_TRUE(w->save().ok());
    pt::record_query_index(true);
    ASSERT_EQ(0, QRY_index_rt_object(w->tag()));
    std::string name;
    ASSERT_TRUE(pt::query_index_holds(w->tag(), &name));
    EXPECT_EQ("first", name);
    ASSERT_TRUE(w->name("second"));
    ASSERT_EQ(0, QRY_index_rt_object(w->tag()));  // re-indexing replaces the entry
    ASSERT_TRUE(pt::query_index_holds(w->tag(), &name));
    EXPECT_EQ("second", name);
    EXPECT_EQ(1u, pt::query_index_size());

    char* key = nullptr;
    // The key comes back as an allocated string equal to the object's uid text, and the caller
    // releases it with SM_free.
    ASSERT_EQ(0, QRY_index_rt_validate_delete(w->tag(), &key));
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(uid(w->tag()), key);
    EXPECT_TRUE(pt::query_index_holds(w->tag()));  // validating changes nothing
    ASSERT_EQ(0, QRY_index_rt_delete(key));
    EXPECT_FALSE(pt::query_index_holds(w->tag()));
    EXPECT_EQ(0, QRY_index_rt_delete(key));  // not indexed: nothing to do
    // Copied before the free, because the recorded key is compared after the buffer is gone.
    std::string k = key;
    SM_free(key);

    std::vector<pt::QueryIndexCall> calls = pt::query_index_calls();
    // Two indexings, one validation and two deletes: entry 2 is the validation, entry 3 the first
    // delete. The delete that found nothing is recorded too.
    ASSERT_EQ(5u, calls.size());
    EXPECT_EQ("QRY_index_rt_validate_delete", calls[2].call);
    EXPECT_EQ(w->tag(), calls[2].tag);
    EXPECT_EQ(k, calls[2].key);
    EXPECT_EQ("QRY_index_rt_delete", calls[3].call);
}

TEST_F(QueryIndexTest, RefusalsAndRollback) {
    // Starts non-null, so the null below must have been written by the refused call.
    char* key = reinterpret_cast<char*>(1);
    EXPECT_EQ(POM_null_tag, QRY_index_rt_validate_delete(NULLTAG, &key));
    EXPECT_EQ(nullptr, key);
    EXPECT_EQ(POM_invalid_tag, QRY_index_rt_object(4000000));
    EXPECT_EQ(QRY_invalid_key, QRY_index_rt_delete(nullptr));
    EXPECT_EQ(QRY_invalid_key, QRY_index_rt_delete(""));
    // Only the first call fails, and it leaves no entry; the same call succeeds further down.
    pt::inject("QRY_index_rt_object", 1, pt::Fail::Code, 4711);
    Widget* w = made();
    ASSERT_TRUE(w->name("w"));
    EXPECT_EQ(4711, QRY_index_rt_object(w->tag()));
    EXPECT_EQ(0u, pt::query_index_size());
    // Rolling back a markpoint undoes what was indexed under it.
    ASSERT_EQ(0, QRY_index_rt_object(w->tag()));
    int mp = 0;
    ASSERT_EQ(0, POM_place_markpoint(&mp));
    // Both kinds of change happen under the markpoint: a replaced entry, which must return to "w",
    // and a new one, which must vanish.
    ASSERT_TRUE(w->name("renamed"));
    ASSERT_EQ(0, QRY_index_rt_object(w->tag()));
    Widget* v = made("v");
    ASSERT_EQ(0, QRY_index_rt_object(v->tag()));
    ASSERT_EQ(0, POM_roll_to_markpoint(mp, nullptr));
    std::string name;
    ASSERT_TRUE(pt::query_index_holds(w->tag(), &name));
    EXPECT_EQ("w", name);
    EXPECT_FALSE(pt::query_index_holds(v->tag()));
}

TEST_F(QueryIndexTest, TheRecorderIsOffByDefaultAndBounded) {
    Widget* w = made("w");
    ASSERT_EQ(0, QRY_index_rt_object(w->tag()));
    EXPECT_TRUE(pt::query_index_calls().empty());
    pt::record_query_index(true, 3);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(0, QRY_index_rt_object(w->tag()));
    // Ten calls against a limit of 3 leave three recorded.
    EXPECT_EQ(3u, pt::query_index_calls().size());
    pt::reset();
    EXPECT_TRUE(pt::query_index_calls().empty());
}
