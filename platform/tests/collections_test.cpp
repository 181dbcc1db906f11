#include "objects_fixture.h"
#include "platform/collections.h"
#include "platform/error_store.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// An element that notes its own deletion, to see what a collection owns.
std::vector<std::string> deleted;

class Probe : public EIMObject {
public:
    explicit Probe(const char* n) : EIMObject(n) {}
    // The name is still readable here, as the base class is destroyed after this body. An unnamed
    // probe is noted as "?".
    ~Probe() override { deleted.push_back(name() ? name() : "?"); }
};

class CollectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Also removes injected faults left over from an earlier test. The list of deletions is
        // global, so it has to be emptied separately.
        pt::reset();
        deleted.clear();
    }
};

// A null element and an unnamed one both show as "-".
std::vector<std::string> names(const Collection& c) {
    std::vector<std::string> out;
    for (EIMObject* e : c) out.push_back(e && e->name() ? e->name() : "-");
    return out;
}

TEST_F(CollectionsTest, OrderedCollectionKeepsOrderAndInsertsAfterThePlace) {
    // The 2 is an initial size and no limit: five elements go in below.
    OrderedCollection c(2);
    Probe a("a"), b("b"), x("x"), y("y"), z("z");
    ASSERT_TRUE(c.append(&a).ok());
    ASSERT_TRUE(c.append(&b).ok());
    // The second argument is the element to insert after. The list goes from a b to a x b, then a
    // x b y, then a x b y z.
    EXPECT_TRUE(c.add(&x, &a).ok());       // after a
    EXPECT_TRUE(c.add(&y, &b).ok());       // after the last: at the end
    EXPECT_TRUE(c.add(&z, nullptr).ok());  // no place: appended
    EXPECT_EQ((std::vector<std::string>{"a", "x", "b", "y", "z"}), names(c));
    EXPECT_EQ(5, c.size());
    EXPECT_EQ(&a, c.first());
    EXPECT_EQ(&z, c.last());
    // With five elements the last index is 4; positions outside the range give null at both ends.
    EXPECT_EQ(nullptr, c.at(5));
    EXPECT_EQ(nullptr, c.at(-1));
    EXPECT_TRUE(c.remove(&x).ok());
    // Removing an element that is no longer held is reported as a failure.
    EXPECT_FALSE(c.remove(&x).ok());
    EXPECT_EQ((std::vector<std::string>{"a", "b", "y", "z"}), names(c));
    EXPECT_TRUE(deleted.empty());  // unmanaged: the elements stay the caller's
}

TEST_F(CollectionsTest, ManagedModesDecideWhatIsDeleted) {
    {
        auto* c = new OrderedCollection(4);
        c->set_managed(1);
        Probe* a = new Probe("a");
        c->append(a);
        c->append(new Probe("b"));
        // `a` dangles after this line; the name in the list is what proves the deletion.
        c->remove(a);  // deleted at once
        EXPECT_EQ(std::vector<std::string>{"a"}, deleted);
        delete c;
        // The list is not cleared in between, so "a" comes from the removal and "b" from deleting
        // the collection.
        EXPECT_EQ((std::vector<std::string>{"a", "b"}), deleted);
    }
    deleted.clear();
    {
        // Mode 3: an owned inner collection goes with its elements, although
        // the inner one is not managed itself; mode 1 leaves them.
        for (int mode : {1, 3}) {
            auto* outer = new Collection(2);
            auto* inner = new Collection(2);
            Probe* kept = new Probe("inner");
            inner->add(kept);
            outer->add(inner);
            // Set after the elements were added: the mode counts when the collection is deleted,
            // not when an element goes in.
            outer->set_managed(mode);
            delete outer;
            if (mode == 1) {
                EXPECT_TRUE(deleted.empty());
                // In mode 1 the probe outlives both collections, so the test deletes it. That
                // deletion is noted too, hence the clear before the pass with mode 3.
                delete kept;
                deleted.clear();
            } else {
                EXPECT_EQ(std::vector<std::string>{"inner"}, deleted);
            }
        }
    }
}

TEST_F(CollectionsTest, UntypedElementsAreHeldButNeverComparedOrDeleted) {
    // Neither this array nor the int below comes from new, so a managed collection that tried to
    // delete them would corrupt the heap.
    static char text[] = "keyword";
    int word = 0;
    auto* c = new Collection(4);
    c->set_managed(1);
    EXPECT_TRUE(c->add(static_cast<void*>(&word)).ok());
    EXPECT_TRUE(c->add(text).ok());
    c->add(new CollectibleChars("keyword", "value"));
    EXPECT_EQ(3, c->count());
    // at() answers null for an untyped element because it has no object to return; rawAt() gives
    // the stored address.
    EXPECT_EQ(nullptr, c->at(0));
    EXPECT_EQ(&word, c->rawAt(0));
    EXPECT_EQ(text, c->rawAt(1));
    CollectibleChars probe("keyword");
    // Element 1 holds the same letters but is untyped, so the search passes over it and finds the
    // CollectibleChars at 2.
    EXPECT_EQ(c->at(2), c->findEquiv(&probe));
    EXPECT_STREQ("value", c->findEquiv(&probe)->name());
    // An untyped element is found again by its address.
    EXPECT_TRUE(c->remove(&word).ok());
    delete c;  // must not free the untyped elements
}

TEST_F(CollectionsTest, EquivalenceOfTheElementKinds) {
    // Text elements compare by exact text and numbers by value, while the second constructor
    // argument, the name, does not count. Elements of different classes differ even when both hold
    // 7.
    struct Case {
        EIMObject* a;
        EIMObject* b;
        bool equiv;
    } cases[] = {
        {new CollectibleChars("x", "n1"), new CollectibleChars("x", "n2"), true},
        {new CollectibleChars("x"), new CollectibleChars("X"), false},
        {new CollectibleInt(1, "a"), new CollectibleInt(1, "b"), true},
        {new CollectibleInt(1), new CollectibleInt(2), false},
        {new CollectibleTag(7), new CollectibleTag(7), true},
        {new CollectibleTag(7), new CollectibleInt(7), false},
        {new CollectibleChars("7"), new CollectibleInt(7), false},
    };
    for (const Case& c : cases) {
        // equiv() gives a number, so it is turned into a bool before comparing. The class names
        // identify the failing pair.
        EXPECT_EQ(c.equiv, c.a->equiv(c.b) != 0) << c.a->className() << " " << c.b->className();
        delete c.a;
        delete c.b;
    }
    CollectibleChars chars(nullptr);
    // A null text is held as an empty one, so callers get a valid pointer.
    EXPECT_STREQ("", chars.asCharPointer());
    CollectibleTag tag(12);
    EXPECT_EQ(12u, tag.objectTag());
    EXPECT_TRUE(tag.areYouA("CollectibleTag"));
    // areYouA() accepts the base classes as well as the object's own class, but not a sibling.
    EXPECT_TRUE(tag.areYouA("EIMObject"));
    EXPECT_FALSE(tag.areYouA("CollectibleInt"));
    EXPECT_TRUE(OrderedCollection(1).areYouA("Collection"));
}

TEST_F(CollectionsTest, KeyedCollectionReplacesADuplicateKeyInPlace) {
    auto* map = new KeyedCollection(4);
    // In this mode the map deletes the values it lets go of: v1 when replaced, v3 when its key is
    // removed and v2 together with the map.
    map->set_managed(2);
    auto* k1 = new CollectibleChars("open");
    ASSERT_TRUE(map->putAt(k1, new Probe("v1")).ok());
    ASSERT_TRUE(map->putAt(new CollectibleChars("print"), new Probe("v2")).ok());
    auto* k3 = new CollectibleChars("open");
    ASSERT_TRUE(map->putAt(k3, new Probe("v3")).ok());  // replaces v1, keeps the first position
    EXPECT_EQ(std::vector<std::string>{"v1"}, deleted);
    EXPECT_EQ(2, map->count());
    // The new key object takes over position 0 along with the new value, so `k1` must not be used
    // after the replacement.
    EXPECT_EQ(k3, map->keyAt(0));
    EXPECT_STREQ("v3", map->valueAt(0)->name());
    EXPECT_STREQ("v2", map->valueAt(1)->name());
    CollectibleChars probe("open"), upper("OPEN");
    EXPECT_STREQ("v3", map->at(&probe)->name());
    EXPECT_EQ(nullptr, map->at(&upper));  // exact
    // A null key is refused.
    EXPECT_FALSE(map->putAt(nullptr, nullptr).ok());
    // The probe serves for comparison alone. It lives on the stack and is not taken over by the
    // map.
    EXPECT_TRUE(map->removeKey(&probe).ok());
    EXPECT_FALSE(map->removeKey(&probe).ok());
    EXPECT_EQ((std::vector<std::string>{"v1", "v3"}), deleted);
    delete map;
    EXPECT_EQ((std::vector<std::string>{"v1", "v3", "v2"}), deleted);
}

// Past a few entries keys are found by hash: the answers must be those of
// a walk, for texts, ints and tags, through replacements and removals, and
// with a key of another class in the map (found by equiv alone).
TEST_F(CollectionsTest, ALargeKeyedCollectionAnswersAsAWalkWould) {
    KeyedCollection map(4);
    map.set_managed(2);
    const int n = 200;
    for (int i = 0; i < n; ++i) {
        // Each pass adds three entries, so for a given i the text key sits at 3i, the int key at
        // 3i + 1 and the tag key at 3i + 2. The value ranges start at 0, 1000 and 2000, so an
        // answer from the wrong kind of key shows.
        ASSERT_TRUE(map.putAt(new CollectibleChars(("op" + std::to_string(i)).c_str()), new CollectibleInt(i)).ok());
        ASSERT_TRUE(map.putAt(new CollectibleInt(i), new CollectibleInt(1000 + i)).ok());
        // The shift by one avoids tag 0. It also makes int key 8 and tag key 8 lead to different
        // values, 1008 and 2007.
        ASSERT_TRUE(map.putAt(new CollectibleTag(static_cast<tag_t>(i + 1)), new CollectibleInt(2000 + i)).ok());
    }
    EXPECT_EQ(3 * n, map.count());
    // Every seventh i is enough as a sample: 29 of the 200, from 0 to 196.
    for (int i = 0; i < n; i += 7) {
        CollectibleChars text(("op" + std::to_string(i)).c_str());
        CollectibleInt value(i);
        CollectibleTag tag(static_cast<tag_t>(i + 1));
        EXPECT_EQ(i, static_cast<CollectibleInt*>(map.at(&text))->value());
        EXPECT_EQ(1000 + i, static_cast<CollectibleInt*>(map.at(&value))->value());
        EXPECT_EQ(2000 + i, static_cast<CollectibleInt*>(map.at(&tag))->value());
    }
    // One past the last text key, which is "op199".
    CollectibleChars absent("op200");
    EXPECT_EQ(nullptr, map.at(&absent));
    // A replacement keeps the position; a removal moves the later entries.
    ASSERT_TRUE(map.putAt(new CollectibleChars("op5"), new CollectibleInt(-5)).ok());
    // Key "op5" was the 16th entry added, at 3 * 5 = 15, and is still there after the replacement.
    EXPECT_STREQ("op5", static_cast<CollectibleChars*>(map.keyAt(15))->asCharPointer());
    CollectibleChars op5("op5"), op6("op6");
    EXPECT_EQ(-5, static_cast<CollectibleInt*>(map.at(&op5))->value());
    ASSERT_TRUE(map.removeKey(&op5).ok());
    EXPECT_EQ(nullptr, map.at(&op5));
    // The removal moved "op6" from 18 to 17, so a lookup that kept the old position would answer
    // with a neighbour's value.
    EXPECT_EQ(6, static_cast<CollectibleInt*>(map.at(&op6))->value());
    // 599: the replacement added no entry and the removal took one.
    EXPECT_EQ(3 * n - 1, map.count());
    // A plain object as key matches by name: a text probe of that name finds it.
    ASSERT_TRUE(map.putAt(new EIMObject("named"), new CollectibleInt(7)).ok());
    // The probe's own text is "x", so the match can come only from its name.
    CollectibleChars named("x");
    named.name("named");
    EXPECT_EQ(7, static_cast<CollectibleInt*>(map.at(&named))->value());
    // Keys that are found by their text must still be found with the plain object in the map.
    EXPECT_EQ(6, static_cast<CollectibleInt*>(map.at(&op6))->value());
}

TEST_F(CollectionsTest, UnmanagedKeyedCollectionLeavesKeysAndValuesToTheCaller) {
    KeyedCollection map(2);
    CollectibleChars k("a"), k2("a");
    Probe v("v"), w("w");
    map.putAt(&k, &v);
    // `k2` equals `k`, so this replaces v by w. Neither v nor the first key is deleted, and `k`
    // still works as a probe.
    map.putAt(&k2, &w);
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(&w, map.at(&k));
}

TEST_F(CollectionsTest, CharKeyedCollectionIgnoresCaseWhenAskedAndKeepsTheFirst) {
    CharKeyedCollection table(32);
    // Chosen before the first key goes in, so all keys are compared by the same rule.
    table.setCaseSensitive(0);
    Probe pdf("pdf"), other("other");
    EXPECT_TRUE(table.putAt("PDF", &pdf).ok());
    // Unlike KeyedCollection, this class refuses a duplicate key and leaves the stored value
    // alone.
    EXPECT_FALSE(table.putAt("pdf", &other).ok());  // kept the first
    EXPECT_EQ(&pdf, table.at("pdf"));
    EXPECT_EQ(&pdf, table.at("Pdf"));
    EXPECT_EQ(nullptr, table.at("txt"));
    // The key keeps the spelling it was added with, although lookups ignore case.
    EXPECT_STREQ("PDF", table.keyAt(0));
    EXPECT_TRUE(table.removeKey("pDf").ok());
    EXPECT_EQ(0, table.count());

    // Without the switch, keys are compared exactly.
    CharKeyedCollection exact(4);
    exact.putAt("A", &pdf);
    EXPECT_EQ(nullptr, exact.at("a"));
    EXPECT_FALSE(exact.putAt(nullptr, &pdf).ok());
}

// A record that takes itself out of its table when deleted.
CharKeyedCollection* recordTable = nullptr;
class SelfRemoving : public EIMObject {
public:
    explicit SelfRemoving(const char* key) : EIMObject(key) {}
    ~SelfRemoving() override {
        // The check lets a record be deleted after its table is gone, provided that the pointer
        // was set to null first.
        if (recordTable) recordTable->removeKey(name());
    }
};

TEST_F(CollectionsTest, AValueMayRemoveItselfFromAnUnmanagedTable) {
    recordTable = new CharKeyedCollection(4);
    auto* r = new SelfRemoving("txt");
    recordTable->putAt("txt", r);
    // The destructor removes the entry from the table, which leaves no dangling value behind.
    delete r;
    EXPECT_EQ(0, recordTable->count());
    recordTable->putAt("doc", new SelfRemoving("doc"));
    // Fetched before the table goes: the table is unmanaged, so the value survives it and the test
    // has to delete it.
    auto* doc = recordTable->valueAt(0);
    CharKeyedCollection* t = recordTable;
    delete t;  // the value's removal during the table's deletion finds nothing
    // Must come before the next line, or the destructor of `doc` would call into the deleted
    // table.
    recordTable = nullptr;
    delete doc;
}

// A positive result puts `a` behind `b`, so the larger tag comes first: 9, 5, 1.
int byTagDescending(const EIMObject* a, const EIMObject* b) {
    tag_t x = a->objectTag(), y = b->objectTag();
    return x < y ? 1 : x > y ? -1 : 0;
}

TEST_F(CollectionsTest, SortedCollectionOrdersByItsComparatorAndKeepsEqualsInOrder) {
    SortedCollection byName(SortedCollection::sortByName);
    Probe c("c"), a("a"), b1("b"), b2("b");
    EIMObject unnamed;
    // Added as c, b1, a, b2 and the unnamed one. The unnamed element sorts to the front, and b1
    // stays before b2 because it was added first.
    for (EIMObject* e : std::vector<EIMObject*>{&c, &b1, &a, &b2, &unnamed}) byName.add(e);
    EXPECT_EQ((std::vector<std::string>{"-", "a", "b", "b", "c"}), names(byName));
    EXPECT_EQ(&b1, byName.at(2));
    EXPECT_EQ(&b2, byName.at(3));

    SortedCollection byTag(byTagDescending);
    CollectibleTag t1(1), t9(9), t5(5);
    byTag.add(&t1);
    byTag.add(&t9);
    byTag.add(&t5);
    EXPECT_EQ(&t9, byTag.at(0));
    EXPECT_EQ(&t1, byTag.at(2));
    // Another object with the same tag, which shows that the search does not go by address.
    CollectibleTag probe(5);
    EXPECT_EQ(&t5, byTag.findEquiv(&probe));
}

TEST_F(CollectionsTest, SetsRefuseDuplicates) {
    // Without a comparator the set uses its own order: 30 and then 4 go in, and 4 comes out first.
    auto* remembered = new SortedSet(nullptr, 10);
    remembered->set_managed(1);
    EXPECT_TRUE(remembered->add(new CollectibleTag(30)).ok());
    EXPECT_TRUE(remembered->add(new CollectibleTag(4)).ok());
    auto* dup = new CollectibleTag(30);
    // The set is managed, but a refused element is not taken over, so the test deletes it itself.
    EXPECT_FALSE(remembered->add(dup).ok());  // stays the caller's
    delete dup;
    CollectibleTag probe(4);
    EXPECT_NE(nullptr, remembered->find(&probe));
    EXPECT_EQ(4u, remembered->at(0)->objectTag());  // tags ascending
    EXPECT_EQ(2, remembered->count());
    delete remembered;

    Set set(32);
    CollectibleChars x("x"), x2("x"), y("y");
    EXPECT_TRUE(set.add(&x).ok());
    EXPECT_FALSE(set.add(&x2).ok());
    EXPECT_TRUE(set.add(&y).ok());
    EXPECT_TRUE(set.containsEquiv(&x2));
    EXPECT_TRUE(set.contains(&x));
    // contains() looks for this very object, while containsEquiv() accepts an equal one; `x2`
    // equals `x` but was not stored.
    EXPECT_FALSE(set.contains(&x2));
}

TEST_F(CollectionsTest, InjectedAddingFailuresReportNotOkWithTheCode) {
    OrderedCollection c(2);
    Probe a("a");
    // The next append fails once: the code reaches the error store, nothing is added, and the
    // append after it succeeds.
    pt::inject("OrderedCollection::append", 1, pt::Fail::Code, 9127);
    EXPECT_FALSE(c.append(&a).ok());
    EXPECT_EQ(9127, ERROR_store_ask_last_ifail());
    EXPECT_EQ(0, c.count());
    EXPECT_TRUE(c.append(&a).ok());

    KeyedCollection map(2);
    CollectibleChars k("k");
    // The same for a failure without a code. The map stays empty.
    pt::inject("KeyedCollection::putAt", 1, pt::Fail::NotOk);
    EXPECT_FALSE(map.putAt(&k, &a).ok());
    EXPECT_EQ(0, map.count());
}

// The adding calls and the object allocation count where they are made;
// a reset drops the counters, and the next calls count from zero again and
// are still failed by name at the nth call.
TEST_F(CollectionsTest, AddsAndAllocationsAreCountedAndFailedByNameAcrossResets) {
    for (int round = 0; round < 2; ++round) {
        pt::reset();
        OrderedCollection c(4);
        Probe a("a"), b("b");
        long before = pt::all_calls();
        ASSERT_TRUE(c.append(&a).ok());
        ASSERT_TRUE(c.append(&b).ok());
        EXPECT_EQ(2, pt::calls("OrderedCollection::append"));
        std::unique_ptr<CollectibleChars> made(new CollectibleChars("x"));
        ASSERT_NE(nullptr, made);
        EXPECT_EQ(1, pt::calls("EIMObject::new"));
        EXPECT_EQ(3, pt::all_calls() - before);

        pt::inject("OrderedCollection::append", 2, pt::Fail::Code, 9127);
        EXPECT_TRUE(c.append(&a).ok());
        EXPECT_FALSE(c.append(&b).ok());
        EXPECT_EQ(9127, ERROR_store_ask_last_ifail());
        EXPECT_EQ(3, c.count());
        pt::inject("EIMObject::new", 1, pt::Fail::NotOk);
        EXPECT_EQ(nullptr, new CollectibleChars("y"));
        EXPECT_EQ(2, pt::calls("EIMObject::new"));
    }
}

// Persistent elements are one only when they are the same object: two
// objects of one name, or unnamed ones, are two elements of a set.
using PersistentSetTest = ObjectsTest;

TEST_F(PersistentSetTest, PersistentObjectsAreEqualOnlyByTag) {
    tag_t a = workspace_object("Dataset", nullptr);
    tag_t b = workspace_object("Dataset", nullptr, false);
    POMObject* oa = nullptr;
    POMObject* ob = nullptr;
    ASSERT_TRUE(Tag(a).object(&oa).ok());
    ASSERT_TRUE(Tag(b).object(&ob).ok());
    ASSERT_STREQ(oa->name(), ob->name());  // both "thing"
    // Neither has been created in the store, so equal missing tags must not make the two one
    // element.
    POMAppObject u1, u2;                    // unnamed and never created
    CollectibleChars text("thing");
    CollectibleTag tagOfA(a);

    Set set(8);
    EXPECT_TRUE(set.add(oa).ok());
    EXPECT_TRUE(set.add(ob).ok());
    // The same object a second time is the one addition that is refused, so seven attempts leave
    // six elements.
    EXPECT_FALSE(set.add(oa).ok());
    EXPECT_TRUE(set.add(&u1).ok());
    EXPECT_TRUE(set.add(&u2).ok());
    EXPECT_TRUE(set.add(&text).ok());      // a text of the same name is another element
    EXPECT_TRUE(set.add(&tagOfA).ok());    // so is a tag element
    EXPECT_EQ(6, set.count());
    EXPECT_TRUE(set.containsEquiv(oa));
    CollectibleChars probe("thing");
    // Two persistent objects named "thing" were added earlier, yet the text probe finds the text
    // element.
    EXPECT_EQ(&text, set.findEquiv(&probe));
    EXPECT_FALSE(oa->equiv(ob));
    EXPECT_FALSE(oa->equiv(&text));
    // An object is still equal to itself, which is what makes the second addition of `oa` fail.
    EXPECT_TRUE(oa->equiv(oa));
}

}  // namespace
