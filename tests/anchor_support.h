// Support of the revision-anchor tests: a small persistent class of plain
// versions that leave their chain when they are deleted (as a deleted dataset
// version does: it removes itself from the anchor and saves the anchor), with
// a record of every deletion asked for and a switch that refuses deletions
// the way a version whose deletion is not possible answers.
#pragma once

#include "ae_fixture.h"

#include "ae/revisionanchor.h"
#include "platform/error_store.h"
#include "platform/markpoint.h"
#include "platform/pom_schema.h"

#include <algorithm>
#include <set>
#include <vector>

namespace aetest {

class ChainVersion : public WorkspaceObject {
public:
    static POMClass* definition;
    static tag_t anchor;                // the chain a deleted version leaves
    static std::vector<tag_t> destroyCalls;
    static std::set<tag_t> refused;     // deletions answered 26003

    static POMObject* make() { return new ChainVersion; }
    const char* className() const override { return "ChainVersion"; }
    int areYouA(const char* cls) const override {
        return std::string("ChainVersion") == (cls ? cls : "") || WorkspaceObject::areYouA(cls);
    }
    POMClass* pomDefinition() const override { return definition; }
    void pomDefinition(POMClass* def) override { definition = def; }

    status_t destroy() override {
        destroyCalls.push_back(tag());
        if (refused.count(tag())) {
            ERROR_store(3, 26003);
            return status_t::NOT_OK;
        }
        // All or nothing: the chain loses the version only when it is gone.
        int mark = 0;
        if (POM_place_markpoint(&mark) != 0) return status_t::NOT_OK;
        try {
            RevisionAnchor* chain = nullptr;
            bool done = true;
            if (anchor != NULLTAG && Tag(anchor).object("RevisionAnchor", &chain) == status_t::OK)
                done = chain->remove(tag()) == status_t::OK && chain->save() == status_t::OK;
            done = done && WorkspaceObject::destroy() == status_t::OK;
            if (done && POM_forget_markpoint(mark) == 0) return status_t::OK;
            rollBack(mark);
            return status_t::NOT_OK;
        } catch (...) {
            rollBack(mark);
            throw;
        }
    }

    // Rolls back to the markpoint; a roll-back refused once (a fault sweep
    // fails one call) is asked again.
    static void rollBack(int mark) {
        int depth = POM_markpoint_depth();
        for (int attempt = 0; attempt < 2 && POM_markpoint_depth() >= depth && depth > 0; ++attempt) {
            try {
                logical scratch = 0;
                POM_roll_to_markpoint(mark, &scratch);
            } catch (...) {
            }
        }
    }

    // Defines the class in the open database (once) and registers its factory.
    static void install() {
        if (!POMClass::askPOMClass("ChainVersion")) {
            POMClass* cls = definePOMClass("ChainVersion", "WorkspaceObject", 0, "TEST");
            ASSERT_NE(nullptr, cls);
            ASSERT_EQ(status_t::OK, savePOMClass(cls));
        }
        ASSERT_EQ(status_t::OK, POMObject::restorePomDefinition("ChainVersion", &definition));
        int rc = CXPOM::registerConstructor("ChainVersion", make);
        if (rc == 26006) ERROR_store_forget_last_error(26006);
    }
};

inline POMClass* ChainVersion::definition = nullptr;
inline tag_t ChainVersion::anchor = NULLTAG;
inline std::vector<tag_t> ChainVersion::destroyCalls;
inline std::set<tag_t> ChainVersion::refused;

}  // namespace aetest
