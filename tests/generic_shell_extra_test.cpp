// A host's calls on an open's handler list: reading or taking its entries,
// handing the processed-files collection to it in place of its records, and
// resetting that collection; renaming one element of a collection.
#include "ae/generic_shell.h"

#include "platform/collections.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/processes.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// An open's handler list built as GS_open and the process manager build it:
// [0] .. [8] and the process record [9]; `mark` appends an entry [10].
struct HandlerList {
    PM_args list;
    Collection* records = new Collection(32);
    KeyedCollection* map = new KeyedCollection(32);

    explicit HandlerList(const int* mark = nullptr) {
        records->add(new GS_file_data("memo.txt", "TEXT", "TEXT", 7, 1234));
        records->add(new GS_file_data("notes.log", "LOG", "TEXT", 8, 1235));
        map->set_managed(3);
        Collection* folders = new Collection(32);
        folders->set_managed(1);
        folders->add(new CollectibleTag(9));
        map->putAt(new CollectibleChars("k", "k"), folders);
        tag_t dataset = 5, tool = 6;
        int mode = GS_ACCESS_NORMAL;
        unsigned char context[GS_CONTEXT_SIZE] = {0};
        unsigned char record[PM_PROCESS_RECORD_SIZE] = {0};
        record[PM_RECORD_STATUS_OFFSET] = 3;
        putValue(&dataset, sizeof dataset);
        putValue(&tool, sizeof tool);
        putText("/tmp/ixar_1_0");
        putValue(&records, sizeof records);
        putText("caller text");
        putValue(context, sizeof context);
        putValue(&map, sizeof map);
        putText("/tmp");
        putValue(&mode, sizeof mode);
        putValue(record, sizeof record);
        if (mark) putValue(mark, sizeof *mark);
    }
    ~HandlerList() {
        // What the list still names belongs to the test.
        if (records) {
            records->set_managed(1);
            delete records;
        }
        delete map;
    }
    HandlerList(const HandlerList&) = delete;
    HandlerList& operator=(const HandlerList&) = delete;

    void putValue(const void* data, size_t size) { ASSERT_EQ(0, PM_put_args(data, static_cast<int>(size), &list)); }
    void putText(const char* text) { putValue(text, std::strlen(text) + 1); }

    Collection* recordsEntry() const {
        int size = 0;
        const void* data = PM_view_args(3, &list, &size);
        Collection* c = nullptr;
        EXPECT_EQ(static_cast<int>(sizeof c), size);
        if (data && size == static_cast<int>(sizeof c)) std::memcpy(&c, data, sizeof c);
        return c;
    }
};

TEST(GenericShellLists, EntryTenChoosesBetweenLookingAtAndTakingTheHandlersEntries) {
    struct Case {
        const char* what;
        bool hasMark;
        int mark;
        bool taken;
        int left;  // entries left in the list
    };
    const Case cases[] = {
        {"no entry [10]", false, 0, true, 0},
        {"entry [10] zero", true, 0, true, 0},
        {"entry [10] non-zero", true, 1, false, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandlerList h(c.hasMark ? &c.mark : nullptr);
        bool taken = !c.taken;
        EXPECT_EQ(status_t::OK, GS_view_handler_args(&h.list, &taken));
        EXPECT_EQ(c.taken, taken);
        EXPECT_EQ(c.left, PM_ask_arg_count(&h.list));
        if (taken) {
            // Taken entries leave the records and the map to the reader, which
            // deleted them; the sanitizer build sees a leak or a double delete.
            h.records = nullptr;
            h.map = nullptr;
        } else {
            EXPECT_EQ(h.records, h.recordsEntry());
            EXPECT_EQ(2, h.records->count());
        }
    }
}

TEST(GenericShellLists, AListTheHandlerCouldNotReadIsLeftAlone) {
    bool taken = true;
    EXPECT_EQ(status_t::NOT_OK, GS_view_handler_args(nullptr, &taken));
    EXPECT_FALSE(taken);
    HandlerList h;
    EXPECT_EQ(status_t::NOT_OK, GS_view_handler_args(&h.list, nullptr));
    // Nine entries: the process record is missing.
    h.list.entries().pop_back();
    EXPECT_EQ(status_t::NOT_OK, GS_view_handler_args(&h.list, &taken));
    EXPECT_FALSE(taken);
    EXPECT_EQ(9, PM_ask_arg_count(&h.list));
    EXPECT_EQ(h.records, h.recordsEntry());
}

TEST(GenericShellLists, TheProcessedFilesReplaceTheRecordsOfAListOnce) {
    pt::set_recording(true);
    pt::clear_recorders();
    ASSERT_EQ(status_t::OK, GS_reset_processed_files());
    // The collection was absent: no record is listed; the loss is noted.
    for (const std::string& line : pt::log_lines()) EXPECT_EQ(std::string::npos, line.find(">>>-->>")) << line;
    bool noted = false;
    for (const pt::Note& n : pt::notes())
        if (n.line == 2847 && n.text == "losing old collection of processed files") noted = true;
    EXPECT_TRUE(noted);

    HandlerList first;
    ASSERT_EQ(status_t::OK, GS_take_file_data(&first.list));
    // The old records were deleted with the take; the list holds the new,
    // empty collection, which its owner deletes.
    first.records = nullptr;
    Collection* processed = first.recordsEntry();
    ASSERT_NE(nullptr, processed);
    EXPECT_TRUE(processed->isEmpty());
    EXPECT_EQ(10, PM_ask_arg_count(&first.list));

    // The shell forgot the collection: the next list gets none.
    HandlerList second;
    ASSERT_EQ(status_t::OK, GS_take_file_data(&second.list));
    second.records = nullptr;
    EXPECT_EQ(nullptr, second.recordsEntry());
    delete processed;

    // A reset while the collection is absent starts a new one.
    ASSERT_EQ(status_t::OK, GS_reset_processed_files());
    ASSERT_EQ(status_t::OK, GS_reset_processed_files());
    HandlerList third;
    ASSERT_EQ(status_t::OK, GS_take_file_data(&third.list));
    third.records = nullptr;
    Collection* again = third.recordsEntry();
    EXPECT_NE(nullptr, again);
    delete again;
}

TEST(GenericShellLists, AListWithoutARecordEntryIsNotChanged) {
    EXPECT_EQ(status_t::NOT_OK, GS_take_file_data(nullptr));
    PM_args shortList;
    int word = 1;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, PM_put_args(&word, sizeof word, &shortList));
    EXPECT_EQ(status_t::NOT_OK, GS_take_file_data(&shortList));
    EXPECT_EQ(3, PM_ask_arg_count(&shortList));

    // Entry [3] is a text, not a collection.
    HandlerList h;
    Collection* records = h.records;
    ASSERT_EQ(0, PM_modify_args(3, "text", 5, &h.list));
    EXPECT_EQ(status_t::NOT_OK, GS_take_file_data(&h.list));
    int size = 0;
    EXPECT_STREQ("text", static_cast<const char*>(PM_view_args(3, &h.list, &size)));
    EXPECT_EQ(2, records->count());
}

std::vector<std::string> names(const Collection* c) {
    std::vector<std::string> out;
    for (int i = 0; i < c->count(); ++i) out.push_back(c->at(i)->name() ? c->at(i)->name() : "<none>");
    return out;
}

TEST(GenericShellRename, TheFirstMatchingElementIsRenamedAndAddedAgain) {
    struct Case {
        const char* what;
        bool sorted;
        std::vector<const char*> before;
        const char* from;
        const char* to;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"plain: the first match moves to the end", false, {"a", "b", "a"}, "a", "c", {"b", "a", "c"}},
        {"sorted: placed by the new name", true, {"a", "m", "z"}, "a", "q", {"m", "q", "z"}},
        {"no match changes nothing", false, {"a", "b"}, "x", "y", {"a", "b"}},
        {"a name is matched exactly", false, {"A", "a "}, "a", "y", {"A", "a "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Collection* coll = c.sorted ? new SortedCollection(SortedCollection::sortByName, 32) : new Collection(32);
        // Managed: a removal that deleted the element would show in the sanitizer build.
        coll->set_managed(1);
        std::vector<EIMObject*> elements;
        for (const char* n : c.before) {
            elements.push_back(new CollectibleChars("value", n));
            ASSERT_EQ(status_t::OK, coll->add(elements.back()));
        }
        EXPECT_EQ(status_t::OK, GS_rename_entry(&coll, c.from, c.to));
        EXPECT_EQ(c.after, names(coll));
        EXPECT_EQ(c.before.size(), static_cast<size_t>(coll->count()));
        for (EIMObject* e : elements) EXPECT_TRUE(coll->contains(e));
        EXPECT_EQ(1, coll->managed());
        delete coll;
    }
}

TEST(GenericShellRename, NullArgumentsAndAFailedAddAreRefused) {
    Collection* coll = new Collection(32);
    coll->set_managed(1);
    EIMObject* a = new CollectibleChars("value", "a");
    coll->add(a);
    Collection* none = nullptr;
    EXPECT_EQ(status_t::NOT_OK, GS_rename_entry(nullptr, "a", "b"));
    EXPECT_EQ(status_t::NOT_OK, GS_rename_entry(&none, "a", "b"));
    EXPECT_EQ(status_t::NOT_OK, GS_rename_entry(&coll, nullptr, "b"));
    EXPECT_EQ(status_t::NOT_OK, GS_rename_entry(&coll, "a", nullptr));
    EXPECT_EQ(std::vector<std::string>{"a"}, names(coll));

    // The first add again fails: the element goes back under its old name.
    pt::inject("Collection::add", 1, pt::Fail::NotOk, 4711);
    EXPECT_EQ(status_t::NOT_OK, GS_rename_entry(&coll, "a", "b"));
    EXPECT_EQ(std::vector<std::string>{"a"}, names(coll));
    EXPECT_TRUE(coll->contains(a));
    // Every add fails: an element the collection owned is deleted, not leaked.
    pt::inject("Collection::add", 1, pt::Fail::NotOk, 4711, true);
    EXPECT_EQ(status_t::NOT_OK, GS_rename_entry(&coll, "a", "b"));
    pt::clear_faults();
    EXPECT_TRUE(coll->isEmpty());
    delete coll;
}

}  // namespace
