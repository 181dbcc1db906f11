// Fault sweeps of the anchor's writes. Each point fails the n-th platform
// call of one operation (with a code, NOT_OK, or a thrown platform
// exception) on objects of its own, and checks what the operation leaves:
//   - the chain edits and the initialisation change the anchor wholly or not
//     at all;
//   - the purge leaves every version either deleted and out of the saved
//     chain, or present and in it; no protect mark, markpoint or bypass
//     grant of its own stays; a reported failure has a code.
// Points are taken with a stride so that a sweep stays within seconds.
#include "anchor_support.h"

#include "platform/exception.h"
#include "platform/markpoint.h"
#include "platform/persistence.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using aetest::ChainVersion;
using Tags = std::vector<tag_t>;

const int kMaxPoints = 60;

struct Kind {
    const char* name;
    pt::Fail fail;
};
const Kind kKinds[] = {{"code", pt::Fail::Code}, {"not ok", pt::Fail::NotOk}, {"throw", pt::Fail::Throw}};

class AnchorSweep : public aetest::Database {
protected:
    void SetUp() override {
        setenv("POM_SYNCHRONOUS", "NORMAL", 1);
        aetest::Database::SetUp();
        ChainVersion::install();
        ERROR_store_clear();
    }

    tag_t version(const std::string& name) {
        ChainVersion* v = static_cast<ChainVersion*>(ChainVersion::make());
        EXPECT_EQ(status_t::OK, v->create());
        EXPECT_EQ(status_t::OK, v->initialize(name.c_str(), nullptr));
        EXPECT_EQ(status_t::OK, v->save());
        EXPECT_EQ(status_t::OK, v->unlock());
        return v->tag();
    }

    RevisionAnchor* chain(int older, Tags* v) {
        RevisionAnchor* a = nullptr;
        EXPECT_EQ(status_t::OK, RevisionAnchor::createInstance(3, "ID", "A", &a));
        for (int i = 0; i <= older; ++i) {
            v->push_back(version("v" + std::to_string(i)));
            EXPECT_EQ(status_t::OK, a->append(v->back()));
        }
        EXPECT_EQ(status_t::OK, a->save());
        EXPECT_EQ(status_t::OK, a->unlock());
        ChainVersion::anchor = a->tag();
        return a;
    }

    static bool saved(tag_t t) {
        return !pt::query_rows("SELECT puid FROM POM_object WHERE puid = ?", {std::to_string(pt::uid_of(t))}).empty();
    }
    static bool inSavedChain(RevisionAnchor* a, tag_t t) {
        return !pt::query_rows("SELECT puid FROM RevisionAnchor_revisions WHERE puid = ? AND pvalu_0 = ?",
                               {std::to_string(pt::uid_of(a->tag())), std::to_string(pt::uid_of(t))})
                    .empty();
    }

    // Runs `op` once per point of each kind; `op` builds its own objects and
    // returns the check to make after the point.
    using Check = std::function<void(bool failed, const std::string& where)>;
    void sweep(const std::function<Check(const std::function<status_t(std::function<status_t()>)>&)>& op) {
        // The clean run counts the calls.
        long calls = 0;
        op([&](std::function<status_t()> run) {
            long before = pt::all_calls();
            status_t s = run();
            calls = pt::all_calls() - before;
            return s;
        })(false, "clean run");
        ASSERT_GT(calls, 0);
        long stride = (calls + kMaxPoints - 1) / kMaxPoints;
        for (const Kind& kind : kKinds) {
            for (long n = 1; n <= calls; n += stride) {
                std::string where = std::string(kind.name) + " at call " + std::to_string(n);
                std::string* failedCall = &where;
                bool failed = false;
                Check check = op([&](std::function<status_t()> run) {
                    ERROR_store_clear();
                    pt::inject_any(static_cast<int>(n), kind.fail);
                    status_t s = status_t::NOT_OK;
                    try {
                        s = run();
                    } catch (const Vorn::Error::Exception&) {
                        s = status_t::NOT_OK;
                    }
                    pt::clear_faults();
                    *failedCall += " (" + pt::last_failed_call() + ")";
                    failed = s != status_t::OK;
                    return s;
                });
                check(failed, where);
                EXPECT_EQ(0, pt::protect_depth()) << where;
                EXPECT_EQ(0, POM_markpoint_depth()) << where;
                // A refused revocation is the platform's own failure: the
                // guard asked for it.
                if (pt::last_failed_call() != "loginUser::revokeByPassPrivilege") {
                    EXPECT_FALSE(pt::bypass_held()) << where;
                }
                pt::set_bypass(false);
            }
        }
    }
};

TEST_F(AnchorSweep, ThePurgeLeavesEachVersionWhollyDeletedOrWhollyKept) {
    sweep([&](const std::function<status_t(std::function<status_t()>)>& runPoint) -> Check {
        Tags v;
        RevisionAnchor* a = chain(3, &v);
        bool threwOrFailedWithCode = true;
        runPoint([&] {
            status_t s = a->makeRoom(1, NULLTAG);
            if (s != status_t::OK) threwOrFailedWithCode = ERROR_store_ask_last_ifail() != 0;
            return s;
        });
        return [=](bool failed, const std::string& where) {
            if (failed) {
                EXPECT_TRUE(threwOrFailedWithCode) << where << ": a failure without a code";
            }
            for (tag_t t : v) EXPECT_EQ(saved(t), inSavedChain(a, t)) << where << ", version " << t;
            EXPECT_TRUE(saved(v[0]) && saved(v[3])) << where;
        };
    });
}

TEST_F(AnchorSweep, ChainEditsAndInitialisationChangeAllOrNothing) {
    struct State {
        Tags chain;
        int highest;
        int keep;
        std::string id, rev;
        bool operator==(const State& o) const {
            return chain == o.chain && highest == o.highest && keep == o.keep && id == o.id && rev == o.rev;
        }
    };
    auto state = [](RevisionAnchor* a) {
        State s;
        for (int i = 0; i < a->unsafeSize(); ++i) s.chain.push_back(a->at(i));
        s.highest = a->highestRevision();
        s.keep = a->keepLimit().getValue();
        String id, rev;
        a->askDatasetId(id);
        a->askDatasetRev(rev);
        s.id = id.chars();
        s.rev = rev.chars();
        return s;
    };
    const std::vector<std::pair<const char*, std::function<status_t(RevisionAnchor*, tag_t)>>> edits = {
        {"append", [](RevisionAnchor* a, tag_t t) { return a->append(t); }},
        {"insert", [](RevisionAnchor* a, tag_t t) { return a->insert(t, 1); }},
        {"insert at the end", [](RevisionAnchor* a, tag_t t) { return a->insert(t, 99); }},
        {"initialize", [](RevisionAnchor* a, tag_t) { return a->initialize(9, "NEW", "Z"); }},
    };
    for (const auto& edit : edits) {
        sweep([&](const std::function<status_t(std::function<status_t()>)>& runPoint) -> Check {
            Tags v;
            RevisionAnchor* a = chain(2, &v);
            tag_t extra = version("extra");
            State before = state(a);
            runPoint([&] { return edit.second(a, extra); });
            State after = state(a);
            // The clean result of the same edit on a copy of the state.
            return [=](bool failed, const std::string& where) {
                if (failed) {
                    EXPECT_TRUE(before == after) << edit.first << ", " << where << ": half done";
                } else {
                    EXPECT_FALSE(before == after) << edit.first << ", " << where;
                }
            };
        });
    }
}

}  // namespace
