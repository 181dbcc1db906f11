// A test class "Widget" under "WorkspaceObject" with one attribute of every
// kind, its C++ class with holders and hooks, and a fixture that opens a
// fresh database and defines the class.
#pragma once

#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/persistence.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Gives the persistence tests a stored class whose members are holders bound to database
// attributes by name, and the fixtures that put it in place. SetUp works in a strict order: reset,
// open the database, define the class, fetch its definition into the static def, register the
// constructor. A Widget can be made only after that, since its constructor binds the holders
// through def. The file fixture takes the same path on disk by overriding path(), which the base
// SetUp calls.
class Widget : public WorkspaceObject {
public:
    static POMClass* def;
    static int loads;
    static int refreshes;
    // Run by every load when set (a load hook that does more than read).
    static void (*onLoad)(Widget*);

    POMString label;
    POMInteger count;
    POMTagList parts;
    POMStringList names;
    POMIntegerList numbers;
    POMTag ref;
    POMDate when;
    POMLogical flag;

    Widget() { bindPomDefinition(); }
    static POMObject* make() { return new Widget; }

    const char* className() const override { return "Widget"; }
    int areYouA(const char* c) const override {
        return (c && std::strcmp(c, "Widget") == 0) || WorkspaceObject::areYouA(c);
    }
    using WorkspaceObject::areYouA;
    using WorkspaceObject::pomDefinition;
    POMClass* pomDefinition() const override { return def; }
    status_t bindPomDefinition() override {
        // The two arrays are read in parallel, so position i must name the attribute of holder i;
        // when, for instance, pairs with when_done. A new attribute needs an entry in both and a
        // higher loop bound.
        POMAttribute* holders[] = {&label, &count, &parts, &names, &numbers, &ref, &when, &flag};
        const char* attrs[] = {"label", "count", "parts", "names", "numbers", "ref", "when_done", "flag"};
        for (int i = 0; i < 8; ++i) {
            if (!holders[i]->pomDeclare(def, attrs[i]).ok()) return status_t::NOT_OK;
            holders[i]->pomInstance(this);
        }
        return status_t::OK;
    }
    status_t load(int lockIt) override {
        // Counted first and hooked next, so onLoad runs before the base class has done its part of
        // the load.
        ++loads;
        if (onLoad) onLoad(this);
        return WorkspaceObject::load(lockIt);
    }
    status_t refresh(int lockIt, int forDelete) override {
        ++refreshes;
        return WorkspaceObject::refresh(lockIt, forDelete);
    }
};

inline void define_widget_class() {
    if (classDefined("Widget")) return;
    POMClass* c = definePOMClass("Widget", "WorkspaceObject", 0, "TEST");
    definePOMString("label", c, 32, 0);
    definePOMInteger("count", c, 0);
    definePOMTagList("parts", c, POM_untyped_reference, 0, 0);
    definePOMStringList("names", c, 32, 0);
    int id = 0;
    POM_define_attr(c->pomId(), "numbers", POM_int_array, 0, 0, -1, 0, &id);
    int self = 0;
    // ref refers to the class being defined, so its id is asked by name here, before savePOMClass.
    POM_class_id_of_class("Widget", &self);
    definePOMTag("ref", c, POM_typed_reference, self, 0);
    definePOMDate("when_done", c, 0);
    POMLogical* flag = definePOMLogical("flag", c, 1);
    flag->setInitialValue(true);
    savePOMClass(c);
}

class PersistenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        pt::reset();
        ASSERT_EQ(0, pt::open_fresh_database(path()));
        define_widget_class();
        ASSERT_TRUE(POMObject::restorePomDefinition("Widget", &Widget::def).ok());
        ASSERT_EQ(0, CXPOM::registerConstructor("Widget", &Widget::make));
        Widget::loads = Widget::refreshes = 0;
        Widget::onLoad = nullptr;
    }
    void TearDown() override {
        pt::reset();
        Widget::def = nullptr;
    }
    virtual std::string path() { return ":memory:"; }

    // A new, created Widget with a label.
    Widget* made(const char* label = nullptr) {
        Widget* w = new Widget;
        // EXPECT is used because gtest's ASSERT macros return without a value, which does not
        // compile in a function that returns one.
        EXPECT_TRUE(w->create().ok());
        if (label) {
            EXPECT_TRUE(w->label.assign(label).ok());
        }
        return w;
    }
    static int attr(const char* name, const char* cls = "Widget") {
        int id = 0;
        EXPECT_EQ(0, POM_attr_id_of_attr(name, cls, &id)) << name;
        return id;
    }
    static std::string uid(tag_t t) { return std::to_string(pt::uid_of(t)); }
    static size_t rows(const std::string& sql, const std::vector<std::string>& params = {}) {
        return pt::query_rows(sql, params).size();
    }
};

// A fixture on a database file in a fresh temporary directory (for tests
// that need a second process or the file itself).
class PersistenceFileTest : public PersistenceTest {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/pomtestXXXXXX";
        // mkdtemp writes the final name over the X's, so tmpl is a writable array. dir_ must be
        // set before the base SetUp asks for path().
        dir_ = mkdtemp(tmpl);
        PersistenceTest::SetUp();
    }
    void TearDown() override {
        PersistenceTest::TearDown();
        std::string db = dir_ + "/test.db";
        // rmdir removes only an empty directory, so a test that makes other files here must delete
        // them itself.
        for (const char* suffix : {"", "-wal", "-shm", "-locks"}) std::remove((db + suffix).c_str());
        rmdir(dir_.c_str());
    }
    std::string path() override { return dir_ + "/test.db"; }
    std::string dir_;
};
