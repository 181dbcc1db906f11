// The writing calls of sites, reservations, volumes and statuses with each
// platform call they make failing in turn: a clean failure, nothing half done.

#include "platform_objects_fixture.h"

#include "platform/dates.h"

namespace {

// One operation and the names of the platform calls to fail in it. The loop picks its branch by
// comparing `what`, and the last branch takes whatever is neither "checkout" nor "volume".
struct Sweep {
    const char* what;
    std::vector<const char*> calls;
};

}  // namespace

// All rounds share one saved widget, one database and the fixture's volume, so something left
// behind by one failed round would show up in the next.
TEST_F(PlatformObjectsTest, ReservationsVolumesAndSitesFailCleanly) {
    Widget* w = made("w");
    ASSERT_TRUE(w->save().ok());
    tag_t t = w->tag();
    const Sweep sweeps[] = {
        {"checkout", {"RES_checkout", "RES_is_reserved", "create", "POMString::assign", "save", "unlock"}},
        {"volume", {"VM_create_volume", "VM_find_volume", "create", "POMString::assign", "save", "unlock"}},
        {"site", {"POM_create_site", "POMObject::extent", "create", "POMInteger::assign", "POMString::assign", "save"}},
    };
    for (const Sweep& s : sweeps)
        for (const char* call : s.calls) {
            // Drops the fault and the errors of the round before, so the error check at the end of
            // this round can only see a code stored by this round.
            pt::clear_faults();
            ERROR_store_clear();
            // The first call with this name fails with 26003. The checks ask only for a nonzero
            // answer, so the operation may pass the code on or give another.
            pt::inject(call, 1, pt::Fail::Code, 26003);
            std::string where = std::string(s.what) + " / " + call;
            if (std::string(s.what) == "checkout") {
                EXPECT_NE(0, RES_checkout(t, "c", "", "", 5)) << where;
                // Faults are cleared before looking at the result, because the checks may use the
                // same platform calls and must not fail on a fault that is still set.
                pt::clear_faults();
                EXPECT_FALSE(w->isReserved()) << where;
                EXPECT_EQ(0u, rows("SELECT puid FROM ReservationRecord")) << where;
            } else if (std::string(s.what) == "volume") {
                tag_t v = NULLTAG;
                EXPECT_NE(0, VM_create_volume("spare", (dir_ + "/spare").c_str(), &v)) << where;
                pt::clear_faults();
                EXPECT_EQ(NULLTAG, v) << where;
                EXPECT_EQ(0u, rows("SELECT puid FROM IxarVolume WHERE volume_name = ?", {"spare"})) << where;
                // The failed creation must not take over as current volume: that is still the one
                // made in SetUp.
                EXPECT_EQ(volume_, VM_ask_current_volume()) << where;
            } else {
                tag_t site = NULLTAG;
                EXPECT_NE(0, POM_create_site("remote", 500, &site)) << where;
                pt::clear_faults();
                EXPECT_EQ(NULLTAG, site) << where;
                EXPECT_EQ(0u, rows("SELECT puid FROM POM_imc WHERE site_id = ?", {"500"})) << where;
            }
            EXPECT_NE(0, ERROR_store_ask_last_ifail()) << where;
        }
    pt::clear_faults();
    // With no fault set, the same checkout and the same site number now succeed, which they could
    // not if a failed round had left a reservation or a site 500 behind.
    EXPECT_EQ(0, RES_checkout(t, "c", "", "", 5));
    EXPECT_NE(NULLTAG, pt::add_site("remote", 500));
}

// Both statuses share one name, so a single rename has to save two objects, and a failure at the
// second must also undo the first.
TEST_F(PlatformObjectsTest, ARenameOfSeveralStatusesIsAllOrNothing) {
    tag_t first = pt::make_release_status("Approved");
    tag_t second = pt::make_release_status("Approved");
    Widget* w = made("w");
    ASSERT_TRUE(w->addStatus(first, false).ok());
    ASSERT_TRUE(w->addStatus(second, false).ok());
    ASSERT_TRUE(w->save().ok());
    // Set only after the widget and its statuses are saved, so that the count meets the saves of
    // the rename and not those of the preparation.
    pt::inject("save", 2, pt::Fail::Code, 26003);  // the second status's save
    // Starts as true so that the false expected below must have been written by the call.
    bool renamed = true;
    int n = -1;
    tag_t* list = nullptr;
    Date when;
    EXPECT_FALSE(w->renameStatus("Approved", "Released", &renamed, &n, &list, when).ok());
    EXPECT_FALSE(renamed);
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(2u, rows("SELECT puid FROM ReleaseStatus WHERE name = ?", {"Approved"}));
    EXPECT_EQ(0, POM_markpoint_depth());
    char* cached = nullptr;
    // Asks for the first status, whose own save had gone through before the second one failed.
    ASSERT_EQ(0, POM_ask_attr_string(first, attr("name", "ReleaseStatus"), &cached, nullptr, nullptr));
    EXPECT_STREQ("Approved", cached);  // the cache rolled back with the database
    SM_free(cached);
}
