// The generic shell's steps reached through its internal header: which new
// files of a work directory a declaration takes back, and the lookup of a
// declaration by name.
#include "open_support.h"

#include "ae/referencedesc.h"
#include "platform/collections.h"
#include "shell/generic_shell_internal.h"

#include <gtest/gtest.h>

namespace {

using aetest::writeFile;

class GenericShellSteps : public aetest::OpenFixture {};

// A file goes to the declaration of its template whose format is the file's
// type, else to the first of that template; a "TEXT" declaration never takes
// a binary file, which stays unselected for later steps. A file an earlier
// step claimed (no longer listed) is never selected.
TEST_F(GenericShellSteps, ADeclarationSelectsTheNewFilesItOwnsAndTakes) {
    DatasetType* pair = aetest::newType("Pair");
    ASSERT_NE(nullptr, pair);
    ASSERT_EQ(status_t::OK, pair->addReference("PLAIN", "*.txt", 4096));
    ASSERT_EQ(status_t::OK, pair->addReference("RAW", "*.txt", 8192));
    ASSERT_EQ(status_t::OK, pair->addReference("NOTE", "*.log", 4096));
    ASSERT_EQ(status_t::OK, pair->save());
    DatasetType* textOnly = aetest::newType("TextOnly");
    ASSERT_NE(nullptr, textOnly);
    ASSERT_EQ(status_t::OK, textOnly->addReference("PLAIN", "*.txt", 4096));
    ASSERT_EQ(status_t::OK, textOnly->addReference("ANY", "*", 8192));
    ASSERT_EQ(status_t::OK, textOnly->save());

    std::string work = cwd_ + "/sel";
    ASSERT_EQ(0, mkdir(work.c_str(), 0755));
    writeFile(work + "/a.txt", "text\n");
    writeFile(work + "/b.txt", std::string("bin\0ary", 7));
    writeFile(work + "/c.log", "log\n");
    writeFile(work + "/claimed.txt", "taken before\n");
    OSDir dir(work.c_str(), 2);
    ASSERT_EQ(status_t::OK, dir.hold());
    std::unique_ptr<SortedCollection> listing(dir.list(nullptr, 1));
    ASSERT_NE(nullptr, listing);
    listing->set_managed(1);
    for (int i = 0; i < listing->count(); ++i)
        if (std::string(listing->at(i)->name()) == "claimed.txt") listing->remove(listing->at(i));

    struct Case {
        DatasetType* type;
        const char* declaration;
        std::vector<std::string> selected;
    };
    const Case cases[] = {
        {pair, "PLAIN", {"a.txt"}},
        {pair, "RAW", {"b.txt"}},
        {pair, "NOTE", {"c.log"}},
        {textOnly, "PLAIN", {"a.txt"}},
        // Alone in its template, a declaration that is not "TEXT" takes every file.
        {textOnly, "ANY", {"a.txt", "b.txt", "c.log"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type->name()) + " " + c.declaration);
        std::unique_ptr<OrderedCollection> declarations(c.type->referenceTypes());
        ASSERT_NE(nullptr, declarations);
        declarations->set_managed(1);
        ReferenceDesc* d = nullptr;
        ASSERT_EQ(status_t::OK, ae::gs::GS_find_reference_desc(declarations.get(), c.declaration, &d));
        ASSERT_NE(nullptr, d);
        std::unique_ptr<SortedCollection> selected;
        ASSERT_EQ(status_t::OK, ae::gs::GS_select_files_for_ref(d, &dir, listing.get(), c.type, &selected));
        ASSERT_NE(nullptr, selected);
        std::vector<std::string> names;
        for (int i = 0; i < selected->count(); ++i) names.push_back(selected->at(i)->name());
        EXPECT_EQ(c.selected, names);
    }

    // The lookup takes the name exactly; none found leaves no declaration.
    std::unique_ptr<OrderedCollection> declarations(pair->referenceTypes());
    ASSERT_NE(nullptr, declarations);
    declarations->set_managed(1);
    ReferenceDesc* d = static_cast<ReferenceDesc*>(declarations->at(0));
    EXPECT_EQ(status_t::NOT_OK, ae::gs::GS_find_reference_desc(declarations.get(), "plain", &d));
    EXPECT_EQ(nullptr, d);
}

}  // namespace
