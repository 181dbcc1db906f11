// A fixture for the object services: a fresh database with a "Dataset" class
// (with "user_class") under "WorkspaceObject", a class "MyDataset" under it
// and a class "Other" outside it.
#pragma once

#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/persistence.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

inline void define_object_test_classes() {
    if (classDefined("Dataset")) return;
    POMClass* ds = definePOMClass("Dataset", "WorkspaceObject", 0, "TEST");
    definePOMString("user_class", ds, 32, 0);
    savePOMClass(ds);
    savePOMClass(definePOMClass("MyDataset", "Dataset", 0, "TEST"));
    POMClass* other = definePOMClass("Other", "POM_application_object", 0, "TEST");
    definePOMString("label", other, 32, 0);
    savePOMClass(other);
}

class ObjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        pt::reset();
        ASSERT_EQ(0, pt::open_fresh_database(path()));
        define_object_test_classes();
    }
    void TearDown() override { pt::reset(); }
    virtual std::string path() { return ":memory:"; }

    // A new workspace object of `cls` with the object type `type`, saved when asked.
    static tag_t workspace_object(const char* cls, const char* type, bool save = true) {
        POMClass* def = nullptr;
        EXPECT_TRUE(POMObject::restorePomDefinition(cls, &def).ok());
        WorkspaceObject* o = new WorkspaceObject;
        o->pomDefinition(def);
        EXPECT_TRUE(o->create().ok());
        EXPECT_TRUE(o->initialize("thing", nullptr).ok());
        if (type) {
            EXPECT_TRUE(o->objectType().assign(type).ok());
        }
        if (save) {
            EXPECT_TRUE(o->save().ok());
        }
        return o->tag();
    }
    static std::vector<int> codes() {
        std::vector<int> out;
        for (const pt::Entry& e : pt::errors()) out.push_back(e.code);
        return out;
    }
    static size_t rows(const std::string& sql, const std::vector<std::string>& params = {}) {
        return pt::query_rows(sql, params).size();
    }
};

// The same on a database file, so a test can close it and open it again as
// a second process would find it.
class ObjectsFileTest : public ObjectsTest {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/objtestXXXXXX";
        dir_ = mkdtemp(tmpl);
        ObjectsTest::SetUp();
    }
    void TearDown() override {
        ObjectsTest::TearDown();
        std::string db = path();
        for (const char* suffix : {"", "-wal", "-shm", "-locks"}) std::remove((db + suffix).c_str());
        rmdir(dir_.c_str());
    }
    std::string path() override { return dir_ + "/objects.db"; }
    // Closes the database and opens it again with an empty cache.
    void reopen() {
        ASSERT_EQ(0, POM_close_database());
        ASSERT_EQ(0, POM_open_database(path().c_str()));
    }
    std::string dir_;
};
