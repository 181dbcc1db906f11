// Builders of datasets and version chains for the library's tests: a saved
// tool and dataset type, datasets made through Dataset::createInstance, and
// older versions appended to a chain as the versioning save leaves them.
#pragma once

#include "ae/dataset.h"
#include "ae/revisionanchor.h"
#include "ae_fixture.h"
#include "catalogue_support.h"
#include "platform/error_store.h"
#include "platform/ixar_file.h"
#include "platform/persistence.h"
#include "platform/pom_schema.h"
#include "platform/testing_platform_objects.h"
#include "second_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace aetest {

class DatasetFixture : public Database {
protected:
    void SetUp() override {
        Database::SetUp();
        if (HasFatalFailure() || !startClasses()) return;
        makeCatalogue();
    }

    void makeCatalogue() {
        tool_ = savedTool("Editor");
        ASSERT_NE(nullptr, tool_);
        type_ = newType("Text", tool_->tag());
        ASSERT_NE(nullptr, type_);
        ASSERT_EQ(status_t::OK, type_->save());
#if AE_EARLIER_BUILD
        // The earlier build registers the dataset messages on the dataset
        // types that exist when it asks: the new type's too.
        ASSERT_EQ(0, Dataset::methodRegisterAllTypes());
#endif
        pt::clear_recorders();
    }

    struct Declaration {
        const char* name;
        const char* templ;
        int format;
    };
    // Makes the volume directory `volumeDir_` the current volume and declares
    // `declarations` on the fixture's type, saved.
    void volumeAndDeclarations(std::initializer_list<Declaration> declarations) {
        volumeDir_ = dir_ + "/volume";
        ASSERT_NE(NULLTAG, pt::make_volume(volumeDir_));
        ASSERT_EQ(status_t::OK, type_->refresh(1, 0));
        for (const Declaration& d : declarations)
            ASSERT_EQ(status_t::OK, type_->addReference(d.name, d.templ, d.format)) << d.name;
        ASSERT_EQ(status_t::OK, type_->save());
    }

    // A new dataset of the fixture's type (or of `type`), checked.
    Dataset* newDataset(const char* name, tag_t type = NULLTAG, const char* id = nullptr, const char* rev = nullptr) {
        Dataset* d = nullptr;
        EXPECT_EQ(status_t::OK,
                  Dataset::createInstance(type ? type : type_->tag(), name, "a description", id, rev, &d))
            << name;
        return d;
    }

    // Writes the dataset through at once without a new version (its new or
    // changed anchor first): the state a chain is built from.
    static status_t writeThrough(Dataset* d) {
        RevisionAnchor* a = d->anchor();
        if (a && (a->isNew() || a->isModified()) && a->save() != status_t::OK) return status_t::NOT_OK;
        return d->WorkspaceObject::save();
    }

    static void setTagAttr(tag_t object, const char* attr, tag_t value) {
        int attrId = 0;
        ASSERT_EQ(0, POM_attr_id_of_attr(attr, "Dataset", &attrId)) << attr;
        ASSERT_EQ(0, POM_set_attr_tag(1, &object, attrId, value)) << attr;
    }

    // An older version of v0's chain, appended to its anchor, as a versioning
    // save leaves it: the same name and type, the chain's anchor and the
    // next revision number. Unsaved.
    Dataset* appendVersion(Dataset* v0) {
        RevisionAnchor* a = v0->anchor();
        EXPECT_NE(nullptr, a);
        if (!a) return nullptr;
        Dataset* d = static_cast<Dataset*>(Dataset::constructor());
        EXPECT_EQ(status_t::OK, d->create());
        EXPECT_EQ(status_t::OK, d->WorkspaceObject::initialize(v0->name(), ""));
        setTagAttr(d->tag(), "dataset_type", v0->datasetType().getValue());
        setTagAttr(d->tag(), "rev_chain_anchor", a->tag());
        EXPECT_EQ(status_t::OK, a->append(d->tag()));
        EXPECT_EQ(status_t::OK, d->revision(a->highestRevision()));
        return d;
    }

    // V and `older` older versions, all saved with the anchor.
    std::vector<Dataset*> savedChain(const char* name, int older) {
        std::vector<Dataset*> chain{newDataset(name)};
        if (!chain[0]) return chain;
        for (int i = 0; i < older; ++i) chain.push_back(appendVersion(chain[0]));
        for (Dataset* d : chain) EXPECT_EQ(status_t::OK, writeThrough(d));
        EXPECT_EQ(status_t::OK, chain[0]->anchor()->save());
        return chain;
    }

    // A new dataset written through at once (with its anchor), checked; the
    // first save leaves the creator's lock on it.
    Dataset* savedDataset(const char* name) {
        Dataset* d = newDataset(name);
        EXPECT_NE(nullptr, d);
        if (d) {
            EXPECT_EQ(status_t::OK, writeThrough(d));
        }
        return d;
    }

    // A saved file object of the file type holding `content` (copied in from
    // a host file), its lock given back.
    IxarFile* savedFile(const char* name, int fileType, const std::string& content = "data\n") {
        std::string source = dir_ + "/source";
        std::ofstream(source) << content;
        IxarFile* f = nullptr;
        EXPECT_EQ(status_t::OK, IxarFile::createInstance(fileType, name, &f)) << name;
        if (!f) return nullptr;
        EXPECT_EQ(status_t::OK, f->copyIn(source.c_str()));
        EXPECT_EQ(status_t::OK, f->save());
        EXPECT_EQ(status_t::OK, f->unlock());
        return f;
    }

    std::vector<int> codes() const {
        std::vector<int> out;
        for (const pt::Entry& e : pt::errors()) out.push_back(e.code);
        return out;
    }

    std::string uid(tag_t t) const {
        char* s = POM_tag_to_string(t);
        std::string out = s ? s : "";
        SM_free(s);
        return out;
    }

    Tool* tool_ = nullptr;
    DatasetType* type_ = nullptr;
    std::string volumeDir_;  // the current volume, once volumeAndDeclarations made it
};

// Runs the test `filter` of this program as a second process with the
// variables set; its exit status (see runSecondProcess).
inline int runChildTest(const char* filter, std::initializer_list<std::pair<const char*, std::string>> variables) {
    std::vector<std::pair<std::string, std::string>> env;
    for (const auto& v : variables) env.emplace_back(v.first, v.second);
    return runSecondProcess(filter, env);
}

}  // namespace aetest
