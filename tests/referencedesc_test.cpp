// Reference declarations: the ReferenceDesc class and the reference
// operations of a dataset type.
#include "descriptor_test_support.h"

#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/testing.h"

#include <cstring>

using namespace aetest;

namespace {

// Adds nothing to the fixture it derives from; it gives the tests that need a dataset type and its
// descriptor file a suite name of their own.
class ReferenceDeclarations : public DescriptorDir {};

std::string textOf(const ReferenceDesc& d) { return takeString(d.asString()); }

}  // namespace

TEST(ReferenceDescClass, TheTextFormIsTabSeparatedWithTheNameQuoted) {
    pt::reset();
    ReferenceDesc d(4096, "Text", "*", -1);
    // The fields are format name, quoted name, template and limit, each with a tab before it, the
    // first included. Format 4096 is written as TEXT.
    EXPECT_EQ("\tTEXT\t\"Text\"\t*\t-1", textOf(d));
    ReferenceDesc blank;
    // With nothing set the format is 0, written as Object, and the limit is -1. The missing name
    // still gets its quotes, and the missing template leaves two tabs side by side.
    EXPECT_EQ("\tObject\t\"\"\t\t-1", textOf(blank));
    EXPECT_STREQ("ReferenceDesc", d.className());
}

TEST(ReferenceDescClass, ATemplateThatCannotFitItsLineIsRefused) {
    pt::reset();
    std::string longTemplate(5000, 't');
    ReferenceDesc d(8192, "Big", longTemplate.c_str(), 7);
    ASSERT_FALSE(pt::errors().empty());
    EXPECT_EQ(9087, pt::errors().back().code);
    // The constructor goes on after the refusal: format, name and limit are taken, and just the
    // template stays empty.
    EXPECT_EQ("\tBINARY\t\"Big\"\t\t7", textOf(d));
    // The longest template that fits beside the shortest format, name and limit.
    std::string longest(1012, 't');
    // d holds BINARY, longer than the shortest format, and 1012 characters still pass while 1013
    // do not. The bound therefore does not shrink with the other members.
    EXPECT_EQ(status_t::OK, d.referenceTemplate(longest.c_str()));
    EXPECT_EQ(status_t::NOT_OK, d.referenceTemplate((longest + "t").c_str()));
}

TEST(ReferenceDescClass, NamesLoseTheirQuotesAndKeep33Characters) {
    pt::reset();
    ReferenceDesc d;
    std::string forty(40, 'n');
    // The setter returns the stored name, so the cut from 40 to 33 characters shows in its result.
    // Cutting a long name is no error.
    EXPECT_STREQ(forty.substr(0, 33).c_str(), d.name(forty.c_str()));
    EXPECT_STREQ("Text", d.name("\"Text\""));
    // A quote among the first 33 characters is dropped, not replaced.
    std::string quoted = "\"" + std::string(33, 'q');
    // The cut comes before the quotes are dropped: of these 34 characters the first 33 are the
    // quote and 32 q's, and dropping the quote leaves 32.
    EXPECT_EQ(std::string(32, 'q'), d.name(quoted.c_str()));
    // The description itself accepts a blank; it is addReference that refuses such a name.
    EXPECT_STREQ("with blank", d.name("with blank"));

    pt::clear_recorders();
    // A null name is an error, not a query: the setter answers null and stores 9083, while the
    // former name stays readable through the call without an argument.
    EXPECT_EQ(nullptr, d.name(nullptr));
    EXPECT_STREQ("with blank", d.name());
    ASSERT_EQ(1u, pt::errors().size());
    EXPECT_EQ(9083, pt::errors()[0].code);
    EXPECT_EQ(std::vector<std::string>{"NULL"}, pt::errors()[0].texts);
}

TEST(ReferenceDescClass, FormatsAreTheThreeCodesAndTheirExactNames) {
    pt::reset();
    // One row for either overload of the format setter. In rows with a text the code column is not
    // used.
    struct Case {
        const char* text;  // null: the code is set
        int code;
        bool ok;
        int stored;         // format afterwards (starting from 4096)
        const char* error;  // text of 9086, or null
    };
    const Case cases[] = {
        {nullptr, 8192, true, 8192, nullptr}, {nullptr, 0, true, 0, nullptr},
        {nullptr, 1, false, 4096, "1"},       {nullptr, -5, false, 4096, "-5"},
        {"BINARY", 0, true, 8192, nullptr},   {"Object", 0, true, 0, nullptr},
        {"TEXT", 0, true, 4096, nullptr},     {"text", 0, false, 4096, "text"},
        {"OBJECT", 0, false, 4096, "OBJECT"},
    };
    // Each row gets a new description at 4096, so a refused value shows as 4096 left in place. For
    // "TEXT", which also ends at 4096, the status and the empty error list tell success from
    // refusal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : std::to_string(c.code));
        ReferenceDesc d(4096, "n", "*", -1);
        pt::clear_recorders();
        status_t s = c.text ? d.format(c.text) : d.format(c.code);
        EXPECT_EQ(c.ok ? status_t::OK : status_t::NOT_OK, s);
        EXPECT_EQ(c.stored, d.format());
        if (c.error) {
            ASSERT_EQ(1u, pt::errors().size());
            EXPECT_EQ(9086, pt::errors()[0].code);
            EXPECT_EQ(std::vector<std::string>{c.error}, pt::errors()[0].texts);
        } else {
            EXPECT_TRUE(pt::errors().empty());
        }
    }
    ReferenceDesc d;
    pt::clear_recorders();
    // The cast selects the text overload. Null is reported like an unknown name, with "NULL" as
    // the error's text, and the format stays at its initial 0, which reads as Object.
    EXPECT_EQ(status_t::NOT_OK, d.format(static_cast<const char*>(nullptr)));
    EXPECT_EQ(std::vector<std::string>{"NULL"}, pt::errors()[0].texts);
    EXPECT_EQ("Object", takeString(d.formatAsString()));
}

TEST(ReferenceDescClass, ATemplateCanBeReplacedButNotCleared) {
    pt::reset();
    ReferenceDesc d(4096, "n", "*.txt", -1);
    // Null gives the same code, 9087, as a template that is too long, and the old template stays.
    EXPECT_EQ(status_t::NOT_OK, d.referenceTemplate(nullptr));
    EXPECT_EQ(9087, pt::errors().back().code);
    EXPECT_EQ("*.txt", takeString(d.referenceTemplate()));
    EXPECT_EQ(status_t::OK, d.referenceTemplate("*"));
    EXPECT_EQ("*", takeString(d.referenceTemplate()));
    EXPECT_EQ("", takeString(ReferenceDesc().referenceTemplate()));
}

TEST(ReferenceDescClass, AConstructorSetterThatRefusesLeavesItsMemberAndCode) {
    pt::reset();
    // 77 is no format code, and name and template are null, so three setters refuse and the limit
    // 5 is still taken. The codes stand in the order format, name, template, which fixes the order
    // in which the constructor calls its setters.
    ReferenceDesc d(77, nullptr, nullptr, 5);
    EXPECT_EQ(0, d.format());
    EXPECT_EQ(nullptr, d.name());
    EXPECT_EQ(5, d.fileLimit());
    EXPECT_EQ((std::vector<int>{9086, 9083, 9087}), storedCodes());
}

TEST(ReferenceDescClass, CopiesAreDeepAndEquivalenceComparesTheWholeText) {
    pt::reset();
    ReferenceDesc a(4096, "Text", "*", 3);
    ReferenceDesc b(a);
    EXPECT_TRUE(a.equiv(&b));
    EXPECT_TRUE(a.equiv(&a));
    EXPECT_FALSE(a.equiv(nullptr));
    // Changing the copy must not reach the original; a shared template buffer would show here.
    b.referenceTemplate("*.txt");
    EXPECT_EQ("*", takeString(a.referenceTemplate()));
    ReferenceDesc c(4096, "Text", "*", -1);
    EXPECT_FALSE(a.equiv(&c));  // only the limit differs
    c = a;
    EXPECT_TRUE(a.equiv(&c));
    EXPECT_EQ(3, c.fileLimit());
    // Another class with the same text form is not equivalent.
    EIMObject other("\tTEXT\t\"Text\"\t*\t3");
    EXPECT_FALSE(a.equiv(&other));
}

TEST_F(ReferenceDeclarations, DuplicatesAreNameFormatAndTemplate) {
    TypePtr t(ScratchType::make("Note"));
    ASSERT_EQ(status_t::OK, t->addReference("Text", "*", 4096));
    // Name, format and template together form the key. The two additions further down each change
    // one part of it and are accepted.
    EXPECT_EQ(status_t::NOT_OK, t->addReference("Text", "*", 4096));
    EXPECT_EQ(9036, pt::errors().back().code);
    EXPECT_EQ(std::vector<std::string>{"Text"}, pt::errors().back().texts);
    EXPECT_EQ(1, t->refs()->count());
    // A declaration differing only in its limit is a duplicate too.
    ReferenceDesc* limited = new ReferenceDesc(4096, "Text", "*", 3);
    EXPECT_EQ(status_t::NOT_OK, t->addReference(limited));
    // A refused description still belongs to the caller. If the type kept it, this delete would
    // free it twice.
    delete limited;
    EXPECT_EQ(status_t::OK, t->addReference("Text", "*.txt", 4096));
    EXPECT_EQ(status_t::OK, t->addReference("Text", "*", 8192));
    EXPECT_EQ(3, t->refs()->count());
}

TEST_F(ReferenceDeclarations, ANameWithABlankIsRefusedAsInitialError) {
    TypePtr t(ScratchType::make("Note"));
    // An older code is put in the store first. Finding a single entry afterwards shows that 9153
    // was stored as an initial error, which discards what was there.
    ERROR_store(3, 1234);
    EXPECT_EQ(status_t::NOT_OK, t->addReference("my text", "*", 4096));
    ASSERT_EQ(1u, pt::errors().size());
    EXPECT_EQ(9153, pt::errors()[0].code);
    EXPECT_TRUE(pt::errors()[0].initial);
    EXPECT_EQ(0, t->refs()->count());
}

TEST_F(ReferenceDeclarations, ARefusedAppendLeavesTheTypeUnchanged) {
    TypePtr t(ScratchType::make("Note"));
    // Makes the append to the collection fail, after the checks on name and duplicates have let
    // the reference through.
    pt::inject("OrderedCollection::append", 1, pt::Fail::NotOk, 1);
    EXPECT_EQ(status_t::NOT_OK, t->addReference("Text", "*", 4096));
    EXPECT_EQ(9090, storedCodes().back());
    EXPECT_EQ(0, t->refs()->count());
#if !AE_EARLIER_BUILD
    ASSERT_EQ(1u, pt::notes().size());
    // Position 0 from find means that the note begins with this text. The limit in it is -1
    // because adding by values has no argument for a limit.
    EXPECT_EQ(0u, pt::notes()[0].text.find("Error AE_no_add_ref: DatasetType::addReference(\"\tTEXT\t\"Text\"\t*\t-1\")"));
#else
    EXPECT_TRUE(pt::notes().empty());
#endif
}

TEST_F(ReferenceDeclarations, RemovalByValuesFindsOnlyADeclarationWithoutALimit) {
    // Each entry in the descriptor file is format, name, template and limit, so Text has the limit
    // 3 and Other has -1.
    writeFile(pathOf("Note.des"), "References { TEXT Text * 3 TEXT Other * -1 }");
    TypePtr t(ScratchType::make("Note"));
    ASSERT_EQ(status_t::OK, t->loadReferences());
    ASSERT_EQ(2, t->refs()->count());
    // By description: equivalence counts the limit.
    ReferenceDesc wrongLimit(4096, "Text", "*", -1);
    EXPECT_EQ(status_t::NOT_OK, t->removeReference(&wrongLimit));
    EXPECT_EQ(9091, storedCodes().back());
    ReferenceDesc exact(4096, "Text", "*", 3);
    EXPECT_EQ(status_t::OK, t->removeReference(&exact));
    EXPECT_EQ(1, t->refs()->count());

    // By values: the probe carries the limit -1, so the declaration with the
    // limit 3 stays and the one with -1 goes.
    ASSERT_EQ(status_t::OK, t->loadReferences());
    pt::clear_recorders();
    EXPECT_EQ(status_t::NOT_OK, t->removeReference("Text", "*", 4096));
    ASSERT_EQ(std::vector<int>{9091}, storedCodes());
    // The error names the dataset type, not the reference that was looked for.
    EXPECT_EQ(std::vector<std::string>{"Note"}, pt::errors()[0].texts);
    EXPECT_EQ(2, t->refs()->count());
    EXPECT_EQ(status_t::OK, t->removeReference("Other", "*", 4096));
    EXPECT_EQ(1, t->refs()->count());
    pt::clear_recorders();
    EXPECT_EQ(status_t::NOT_OK, t->removeReference("Other", "*", 4096));
    EXPECT_EQ(std::vector<int>{9091}, storedCodes());
}

TEST_F(ReferenceDeclarations, WithoutACollectionTheOperationsReport9100And9091) {
    TypePtr t(ScratchType::make("Note"));
    t->dropCollections();
    pt::clear_recorders();
    EXPECT_EQ(nullptr, t->referenceTypes());
    EXPECT_EQ(std::vector<int>{9100}, storedCodes());

    pt::clear_recorders();
    int count = 5;
    // The pointer starts as a non-null value, and the count as 5, so that the null and 0 checked
    // below must have been written by the call.
    char** names = reinterpret_cast<char**>(&count);
    // The list call answers OK although it stores 9100, so the status alone does not tell a
    // missing collection from an empty one.
    EXPECT_EQ(status_t::OK, t->listReferences(&count, &names));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, names);
    EXPECT_EQ(std::vector<int>{9100}, storedCodes());

    pt::clear_recorders();
    EXPECT_EQ(status_t::NOT_OK, t->addReference("Text", "*", 4096));
    EXPECT_EQ(std::vector<int>{9100}, storedCodes());

    ReferenceDesc probe(4096, "Text", "*", -1);
    ERROR_store(3, 1234);
    // Removal reports 9091 as an initial error, which replaces the 1234 stored above, and does not
    // add the 9100 that the other operations give.
    EXPECT_EQ(status_t::NOT_OK, t->removeReference(&probe));
    ASSERT_EQ(1u, pt::errors().size());
    EXPECT_EQ(9091, pt::errors()[0].code);
    EXPECT_TRUE(pt::errors()[0].initial);

    pt::clear_recorders();
    EXPECT_EQ(nullptr, t->findReference("Text"));
    // The search stores two codes: 9100 for the missing collection, then 9083 for the name that
    // was not found.
    EXPECT_EQ((std::vector<int>{9100, 9083}), storedCodes());
}

TEST_F(ReferenceDeclarations, QueriesHandOutCopiesWithTheLimitMinusOne) {
    writeFile(pathOf("Note.des"), "References { TEXT Text * 3 BINARY Text *.bin 4 Object Link * -1 }");
    TypePtr t(ScratchType::make("Note"));
    ASSERT_EQ(status_t::OK, t->loadReferences());

    OwnedCollection copies(t->referenceTypes());
    ASSERT_NE(nullptr, copies.get());
    ASSERT_EQ(3, copies->count());
    // The file gave the limit 3, but the copy carries -1. A caller cannot learn the declared limit
    // from these queries, nor use such a copy to remove a declaration that has one.
    EXPECT_EQ("\tTEXT\t\"Text\"\t*\t-1", takeString(copies->at(0)->asString()));
    EXPECT_EQ("\tBINARY\t\"Text\"\t*.bin\t-1", takeString(copies->at(1)->asString()));
    EXPECT_NE(copies->at(0), t->refs()->at(0));

    // By name alone the first declaration wins: Text is declared as TEXT and then as BINARY, so
    // 4096 comes back. The result is a new object that the caller deletes.
    std::unique_ptr<ReferenceDesc> found(t->findReference("Text"));
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(4096, found->format());
    EXPECT_EQ(-1, found->fileLimit());
    std::unique_ptr<ReferenceDesc> binary(t->findReference("Text", 8192));
    ASSERT_NE(nullptr, binary);
    EXPECT_EQ("*.bin", takeString(binary->referenceTemplate()));

    pt::clear_recorders();
    // Link exists, but as Object, so asking for it with 4096 misses. Each of the three misses adds
    // one 9083 entry carrying the name asked for.
    EXPECT_EQ(nullptr, t->findReference("Link", 4096));
    EXPECT_EQ(nullptr, t->findReference("Absent"));
    EXPECT_EQ(nullptr, t->findReference(nullptr));
    std::vector<pt::Entry> e = pt::errors();
    ASSERT_EQ(3u, e.size());
    EXPECT_EQ(std::vector<std::string>{"Link"}, e[0].texts);
    EXPECT_EQ(std::vector<std::string>{"Absent"}, e[1].texts);
    EXPECT_EQ(std::vector<std::string>{"NULL"}, e[2].texts);
    for (const pt::Entry& x : e) EXPECT_EQ(9083, x.code);
}

TEST_F(ReferenceDeclarations, ListReferencesHandsOutNamesInPlatformMemory) {
    TypePtr t(ScratchType::make("Note"));
    long before = pt::live_blocks();
    int count = 0;
    char** names = nullptr;
    ASSERT_EQ(status_t::OK, t->listReferences(&count, &names));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, names);

    ASSERT_EQ(status_t::OK, t->addReference("Text", "*", 4096));
    ASSERT_EQ(status_t::OK, t->addReference("Image", "*.png", 8192));
    ASSERT_EQ(status_t::OK, t->listReferences(&count, &names));
    ASSERT_EQ(2, count);
    EXPECT_STREQ("Text", names[0]);
    EXPECT_STREQ("Image", names[1]);
    EXPECT_EQ(nullptr, names[2]);
    // Three blocks: two name strings and the array. The array ends with a null pointer that count
    // leaves out.
    EXPECT_EQ(before + 3, pt::live_blocks());
    // The names must be freed before the array that holds their addresses.
    for (int i = 0; i < count; ++i) SM_free(names[i]);
    SM_free(names);
    EXPECT_EQ(before, pt::live_blocks());
}
