// Whole operations: a rename of a dataset type is everything or nothing
// whichever platform call fails or throws; a markpoint whose release fails
// fails the operation after the rollback; null answers of the platform are
// failures, and no failure reads as 0; no exception leaves a flat toolkit
// function.
#include "ae_fixture.h"
#include "catalogue_support.h"

#include "ae/datasettype.h"
#include "ae/datasettype_itk.h"
#include "ae/datasettype_oper_itk.h"
#include "ae/tool.h"
#include "ae/tool_itk.h"
#include "platform/error_store.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/collections.h"
#include "platform/markpoint.h"
#include "platform/types_service.h"
#include "platform/user_exits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <functional>
#include <string>
#include <vector>

namespace {

using aetest::newType;
using aetest::savedTool;
using Strings = std::vector<std::string>;

class WholeOperations : public aetest::Database {
protected:
    static bool platformTypeExists(const char* name) {
        tag_t t = NULLTAG;
        int code = IXARTYPE_ask_type(name, &t);
        if (code != 0) ERROR_store_forget_last_error(code);
        return code == 0;
    }

    Strings sorted(Strings v) const {
        std::sort(v.begin(), v.end());
        return v;
    }

    // A saved type "Text" with its saved platform type and next-id object,
    // and a second next-id object ("Other") the rename walks past.
    DatasetType* savedText() {
        DatasetType* type = newType("Text");
        if (!type) return nullptr;
        EXPECT_EQ(status_t::OK, type->save());
        tag_t t = NULLTAG;
        EXPECT_EQ(0, IXARTYPE_ask_type("Text", &t));
        IxarType* platform = nullptr;
        EXPECT_EQ(status_t::OK, Tag(t).object("IxarType", &platform));
        if (platform && platform->isNew()) {
            EXPECT_EQ(status_t::OK, platform->save());
        }
        if (savedValues("IxarNextId", "name").empty()) {
            EXPECT_EQ(0, USER_create_id_counter("Text"));
        }
        EXPECT_EQ(0, USER_create_id_counter("Other"));
        EXPECT_EQ(sorted({"Other", "Text"}), sorted(savedValues("IxarNextId", "name")));
        return type;
    }

    // Everything carries `name`, in the cache and in the database, and the
    // name given up is free again.
    void expectNamed(DatasetType* type, const char* name, const char* other) {
        EXPECT_STREQ(name, type->name());
        EXPECT_TRUE(platformTypeExists(name));
        EXPECT_FALSE(platformTypeExists(other));
        EXPECT_EQ(sorted({"Other", name}), sorted(savedValues("IxarNextId", "name")));
        Strings saved = savedValues("IxarType", "type_name");
        EXPECT_NE(saved.end(), std::find(saved.begin(), saved.end(), name));
        EXPECT_EQ(saved.end(), std::find(saved.begin(), saved.end(), other));
        EXPECT_EQ(0, POM_markpoint_depth());
    }
};

struct Fault {
    const char* call;
    pt::Fail kind;
};

// Every platform call of a rename failing in turn, with a code and with a
// thrown exception: a rename that answers the new name has carried it
// everywhere; one that fails has left the old name everywhere with a code
// on the store (or let the exception through), and the next rename works.
TEST_F(WholeOperations, ARenameIsEverythingOrNothingWhicheverCallFails) {
    DatasetType* type = savedText();
    ASSERT_NE(nullptr, type);
    const char* calls[] = {"POM_place_markpoint",   "IXARTYPE_ask_type",       "IxarType::askClassName",
                           "SM_string_copy",        "IxarType::setName",       "POM_class_id_of_class",
                           "POM_instances_of_class", "POM_attr_id_of_attr",    "POM_refresh_instances" /* behind POM_refresh_instances_any_class */,
                           "POM_ask_attr_string",   "POM_set_attr_string",     "POM_save_instances",
                           "IxarType::save",        "IxarType::refresh",       "POM_forget_markpoint",
                           "POM_commit",            "Tag::object"};
    int failures = 0;
    for (const char* call : calls) {
        for (pt::Fail kind : {pt::Fail::Code, pt::Fail::Throw, pt::Fail::NotOk}) {
            for (int nth = 1;; ++nth) {
                SCOPED_TRACE(std::string(call) + " #" + std::to_string(nth) + " kind " +
                             std::to_string(static_cast<int>(kind)));
                pt::clear_recorders();
                int before = pt::calls(call);
                pt::inject(call, nth, kind, kind == pt::Fail::NotOk ? 0 : 4711);
                const char* answer = nullptr;
                bool thrown = false;
                try {
                    answer = type->name("Prose");
                } catch (const Vorn::Error::Exception&) {
                    thrown = true;
                }
                bool reached = pt::calls(call) - before >= nth;
                pt::clear_faults();
                if (answer) {
                    expectNamed(type, "Prose", "Text");
                    ASSERT_STREQ("Text", type->name("Text"));
                } else {
                    ++failures;
                    if (!thrown) {
                        EXPECT_NE(0, ERROR_store_ask_last_ifail());
                    }
                }
                expectNamed(type, "Text", "Prose");
                if (!reached) break;
            }
        }
    }
    EXPECT_GT(failures, 20);
    // The name is not blocked: the next rename goes through.
    ASSERT_STREQ("Prose", type->name("Prose"));
    expectNamed(type, "Prose", "Text");
}

// The unlock at the end of the next-id rename failing used to leave the
// next-id object saved under the new name while the rename failed.
TEST_F(WholeOperations, AFailedUnlockOfTheNextIdLeavesNoNameBlocked) {
    DatasetType* type = savedText();
    ASSERT_NE(nullptr, type);
    // Text's next-id object comes first: its lock, then its unlock.
    int before = pt::calls("POM_refresh_instances");
    pt::inject("POM_refresh_instances", 2, pt::Fail::Code, 48001);
    EXPECT_EQ(nullptr, type->name("Prose"));
    EXPECT_EQ(2, pt::calls("POM_refresh_instances") - before);
    EXPECT_EQ(48001, ERROR_store_ask_last_ifail());
    expectNamed(type, "Text", "Prose");
    // A new type of the refused name can be created and saved.
    DatasetType* prose = newType("Prose");
    ASSERT_NE(nullptr, prose);
    EXPECT_EQ(status_t::OK, prose->save());
}

TEST_F(WholeOperations, APlatformTypeSaveOrUnlockThatFailsFailsTheRename) {
    DatasetType* type = savedText();
    ASSERT_NE(nullptr, type);
    for (const char* call : {"IxarType::save", "IxarType::refresh"}) {
        SCOPED_TRACE(call);
        pt::clear_recorders();
        pt::inject(call, 1, pt::Fail::Code, 515408);
        EXPECT_EQ(nullptr, type->name("Prose"));
        pt::clear_faults();
        std::vector<int> codes;
        for (const pt::Entry& e : pt::errors()) codes.push_back(e.code);
        EXPECT_EQ((std::vector<int>{515408, 9094}), codes);
        expectNamed(type, "Text", "Prose");
    }
}

#if !AE_EARLIER_BUILD
// A markpoint whose release (the commit) fails fails the operation, and
// everything of it is rolled back. (The earlier build's destruction places no
// markpoint, and its creation makes the next-id object.)
TEST_F(WholeOperations, AFailedCommitFailsSaveDestroyAndRename) {
    // The release refused before anything is done, and the database's commit
    // refused (the platform has then rolled back and removed the markpoint).
    for (const char* call : {"POM_forget_markpoint", "POM_commit"}) {
        SCOPED_TRACE(call);
        std::string note = std::string("Note_") + (call[4] == 'f' ? "f" : "c");
        DatasetType* type = newType(note.c_str());
        ASSERT_NE(nullptr, type);
        char* path = type->referenceFile();
        std::string file = path ? path : "";
        delete[] path;
        pt::inject(call, 1, pt::Fail::Code, 515408);
        EXPECT_EQ(status_t::NOT_OK, type->save());
        pt::clear_faults();
        // The first commit step of a save may be an inner one (9094 follows).
        EXPECT_NE(0, ERROR_store_ask_last_ifail());
        EXPECT_TRUE(type->isNew());
        Strings saved = savedValues("DatasetType", "datasettype_name");
        EXPECT_EQ(saved.end(), std::find(saved.begin(), saved.end(), note));
        EXPECT_FALSE(fileExists(file));
        EXPECT_EQ(0, POM_markpoint_depth());
    }

    DatasetType* type = savedText();
    ASSERT_NE(nullptr, type);
    char* path = type->referenceFile();
    std::string file = path ? path : "";
    delete[] path;
    ASSERT_TRUE(fileExists(file));
    for (const char* call : {"POM_forget_markpoint", "POM_commit"}) {
        SCOPED_TRACE(call);
        pt::clear_log_events();
        pt::inject(call, 1, pt::Fail::Code, 515408);
        EXPECT_EQ(nullptr, type->name("Prose"));
        pt::clear_faults();
        EXPECT_EQ(515408, ERROR_store_ask_last_ifail());
        expectNamed(type, "Text", "Prose");

        pt::inject(call, 1, pt::Fail::Code, 515408);
        EXPECT_EQ(status_t::NOT_OK, type->destroy());
        pt::clear_faults();
        EXPECT_EQ(515408, ERROR_store_ask_last_ifail());
        EXPECT_EQ(Strings{"Text"}, savedValues("DatasetType", "datasettype_name"));
        expectNamed(type, "Text", "Prose");
        EXPECT_TRUE(fileExists(file));
        EXPECT_TRUE(pt::log_events().empty());  // no deletion event for what stays
    }
}
#endif

// askClassName answering OK with a null name (its copy failing) is a failure.
TEST_F(WholeOperations, ANullClassNameIsAFailureNotACrash) {
    tag_t existing = pt::make_type("Text", "Dataset");
    ASSERT_NE(NULLTAG, existing);
    // Every copy of the creation failing in turn: a clean failure or success.
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        int mark = 0;
        ASSERT_EQ(0, POM_place_markpoint(&mark));
        int before = pt::calls("SM_string_copy");
        pt::inject("SM_string_copy", nth, pt::Fail::Code);
        DatasetType* type = nullptr;
        status_t s = DatasetType::createInstance("Text", NULLTAG, &type);
        bool reached = pt::calls("SM_string_copy") - before >= nth;
        pt::clear_faults();
        if (s != status_t::OK) {
            EXPECT_EQ(nullptr, type);
            EXPECT_NE(0, ERROR_store_ask_last_ifail());
        }
        logical scratch = 0;
        ASSERT_EQ(0, POM_roll_to_markpoint(mark, &scratch));
        if (!reached) break;
    }

    DatasetType* type = newType("Plain");
    ASSERT_NE(nullptr, type);
    ASSERT_EQ(status_t::OK, type->save());
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        int before = pt::calls("SM_string_copy");
        pt::inject("SM_string_copy", nth, pt::Fail::Code);
        const char* answer = type->name("Prose");
        bool reached = pt::calls("SM_string_copy") - before >= nth;
        pt::clear_faults();
        if (answer) {
            ASSERT_STREQ("Plain", type->name("Plain"));
        } else {
            EXPECT_NE(0, ERROR_store_ask_last_ifail());
        }
        EXPECT_STREQ("Plain", type->name());
        if (!reached) break;
    }
}

// A load that fails without storing a code: the toolkit returns 26003 (and
// stores it) instead of 0, and goes no further.
TEST_F(WholeOperations, AFailureWithAnEmptyErrorStoreNeverReturnsZero) {
    Tool* tool = savedTool("Editor");
    ASSERT_NE(nullptr, tool);
    DatasetType* type = newType("Text", tool->tag());
    ASSERT_NE(nullptr, type);
    tag_t t = type->tag();
    tag_t tt = tool->tag();
    char name[33] = "x";
    tag_t out = NULLTAG;
    int count = 0;
    char** texts = nullptr;
    int* flags = nullptr;
    char** templates = nullptr;
    char** formats = nullptr;
    std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"AE_ask_datasettype_name", [&] { return AE_ask_datasettype_name(t, name); }},
        {"AE_set_datasettype_name", [&] { return AE_set_datasettype_name(t, "Prose"); }},
        {"AE_add_datasettype_tool", [&] { return AE_add_datasettype_tool(t, tt); }},
        {"AE_ask_datasettype_file_refs", [&] { return AE_ask_datasettype_file_refs(t, "Text", &count, &templates, &formats); }},
        {"AE_add_tool_param", [&] { return AE_add_tool_param(t, tt, "-p"); }},
        {"AE_add_tool_oper_param", [&] { return AE_add_tool_oper_param(t, tt, 3, "-p"); }},
        {"AE_ask_tool_oper_refs", [&] { return AE_ask_tool_oper_refs(t, tt, 3, &count, &texts, &flags); }},
        {"AE_ask_tool_oper_params", [&] { return AE_ask_tool_oper_params(t, tt, 3, &count, &texts); }},
        {"AE_add_oper_preaction", [&] { return AE_add_oper_preaction(t, tt, 3, tt); }},
        {"AE_ask_oper_preaction", [&] { return AE_ask_oper_preaction(t, tt, 3, &out); }},
        {"AE_remove_oper_preaction", [&] { return AE_remove_oper_preaction(t, tt, 3); }},
        {"AE_ask_oper_preaction_params", [&] { return AE_ask_oper_preaction_params(t, tt, 3, &count, &texts); }},
        {"AE_ask_tool_symbol_name", [&] { return AE_ask_tool_symbol_name(tt, name); }},
        {"AE_set_tool_vendor", [&] { return AE_set_tool_vendor(tt, "v"); }},
    };
    for (auto& c : calls) {
        for (int nth : {1, 2}) {
            SCOPED_TRACE(std::string(c.first) + " load #" + std::to_string(nth));
            pt::clear_recorders();
            ERROR_store_clear();
            pt::inject("Tag::object", nth, pt::Fail::NotOk, 0);
            int rc = c.second();
            bool reached = pt::calls("Tag::object") > 0;
            pt::clear_faults();
            if (rc != 0) {
                EXPECT_EQ(rc, ERROR_store_ask_last_ifail());
            }
            if (nth == 1) {
                EXPECT_TRUE(reached);
                EXPECT_EQ(26003, rc);
            }
            EXPECT_EQ(0, POM_markpoint_depth());
        }
    }
    EXPECT_STREQ("Text", type->name());
}

// A save with every platform call failing or throwing in turn: a save that
// answers OK has committed the type, its platform type, its next-id object
// and its descriptor file; one that fails leaves none of them, and a type
// saved before keeps its file as it was.
TEST_F(WholeOperations, ASaveIsEverythingOrNothingWithItsFile) {
    const char* calls[] = {"IXARTYPE_ask_type", "POM_is_newly_created", "POM_place_markpoint",
                           "USER_create_id_counter", "IxarType::save", "save", "POM_save_instances",
                           "OSFile::exists", "OSFile::create", "OSFile::fwriteLine", "OSFile::close",
                           "POM_forget_markpoint", "POM_commit", "Tag::object"};
    int n = 0;
    int failures = 0;
    for (const char* call : calls) {
        for (pt::Fail kind : {pt::Fail::Code, pt::Fail::Throw}) {
            for (int nth = 1;; ++nth) {
                std::string name = "T" + std::to_string(++n);
                SCOPED_TRACE(std::string(call) + " #" + std::to_string(nth) + " kind " +
                             std::to_string(static_cast<int>(kind)));
                DatasetType* type = newType(name.c_str());
                ASSERT_NE(nullptr, type);
                ASSERT_EQ(status_t::OK, type->addReference("Text", "*", 4096));
                char* path = type->referenceFile();
                std::string file = path ? path : "";
                delete[] path;
                pt::clear_recorders();
                int before = pt::calls(call);
                pt::inject(call, nth, kind, 4711);
                status_t s = status_t::NOT_OK;
                try {
                    s = type->save();
                } catch (const Vorn::Error::Exception&) {
                }
                bool reached = pt::calls(call) - before >= nth;
                pt::clear_faults();
                EXPECT_EQ(0, POM_markpoint_depth());
                Strings types = savedValues("DatasetType", "datasettype_name");
                Strings ids = savedValues("IxarNextId", "name");
                bool typeSaved = std::find(types.begin(), types.end(), name) != types.end();
                bool idSaved = std::find(ids.begin(), ids.end(), name) != ids.end();
                if (s == status_t::OK) {
                    EXPECT_TRUE(typeSaved);
                    EXPECT_TRUE(idSaved);
                    EXPECT_TRUE(fileExists(file));
                } else {
                    ++failures;
                    EXPECT_FALSE(typeSaved);
#if !AE_EARLIER_BUILD
                    EXPECT_FALSE(idSaved);  // the earlier build makes it at the creation
#endif
                    EXPECT_FALSE(fileExists(file));
                    EXPECT_TRUE(type->isNew());
                }
                if (!reached) break;
            }
        }
    }
    EXPECT_GT(failures, 10);

    // A saved type whose next save fails at the commit keeps its old file.
    DatasetType* type = newType("Kept");
    ASSERT_NE(nullptr, type);
    ASSERT_EQ(status_t::OK, type->save());
    char* path = type->referenceFile();
    std::string file = path ? path : "";
    delete[] path;
    std::string before;
    {
        std::ifstream in(file);
        before.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_EQ(status_t::OK, type->addReference("Text", "*", 4096));
    for (pt::Fail kind : {pt::Fail::Code, pt::Fail::Throw}) {
        pt::inject("POM_forget_markpoint", 1, kind, 4711);
        try {
            EXPECT_EQ(status_t::NOT_OK, type->save());
        } catch (const Vorn::Error::Exception&) {
        }
        pt::clear_faults();
        std::ifstream in(file);
        std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(before, after);
    }
    ASSERT_EQ(status_t::OK, type->save());
    std::ifstream in(file);
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(before, saved);
    // No file is left beside the descriptor files but theirs.
    OSDir dir(descriptorDir_.c_str(), 2);
    std::unique_ptr<SortedCollection> files(dir.list(nullptr, 1));
    ASSERT_NE(nullptr, files);
    files->set_managed(1);
    for (int i = 0; i < files->count(); ++i) {
        const char* f = static_cast<const OSFile*>(files->at(i))->path();
        EXPECT_NE(nullptr, std::strstr(f, ".des")) << f;
        EXPECT_EQ(nullptr, std::strstr(f, ".keep")) << f;
    }
}

struct ThrowCase {
    const char* function;
    const char* call;  // the platform call that throws
    int nth;
};

// A platform exception inside a flat function is caught there: the function
// returns its code with the code stored, the call's markpoint is rolled
// back, and the journal record is ended with that code.
TEST_F(WholeOperations, NoExceptionLeavesAFlatToolkitFunction) {
    Tool* tool = savedTool("Editor");
    ASSERT_NE(nullptr, tool);
    tag_t tt = tool->tag();
    DatasetType* text = newType("Text", tt);
    ASSERT_NE(nullptr, text);
    ASSERT_EQ(status_t::OK, text->save());
    tag_t t = text->tag();
    const ThrowCase cases[] = {
        {"AE_create_datasettype", "create", 1},          {"AE_create_datasettype", "IxarType::create", 1},
#if !AE_EARLIER_BUILD
        {"AE_create_datasettype", "Enquiry::execute", 1},
#endif
        {"AE_set_datasettype_name", "POM_save_instances", 1}, {"AE_set_datasettype_name", "IxarType::save", 1},
        {"AE_find_datasettype", "Enquiry::execute", 1},  {"AE_ask_datasettype_name", "Tag::object", 1},
        {"AE_create_tool", "create", 1},                 {"AE_create_tool", "Enquiry::execute", 1},
        {"AE_find_tool", "Enquiry::execute", 1},         {"AE_tool_extent", "POMObject::extent", 1},
        {"AE_datasettype_extent", "POMObject::extent", 1},     {"AE_add_tool_oper_param", "Tag::object", 2},
        {"AE_add_oper_preaction", "Tag::object", 1},     {"AE_ask_tool_oper_refs", "Tag::object", 1},
        {"AE_ask_datasettype_file_refs", "Tag::object", 1},
    };
    for (const ThrowCase& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " / " + c.call);
        pt::clear_recorders();
        pt::inject(c.call, c.nth, pt::Fail::Throw, 4711);
        int before = pt::calls(c.call);
        int rc = 0;
        tag_t out = NULLTAG;
        int count = 0;
        char** texts = nullptr;
        char** formats = nullptr;
        int* flags = nullptr;
        tag_t* tags = nullptr;
        char buffer[33] = "";
        std::string f = c.function;
        bool escaped = false;
        try {
            if (f == "AE_create_datasettype") rc = AE_create_datasettype(tt, "Fresh", "d", &out);
            if (f == "AE_set_datasettype_name") rc = AE_set_datasettype_name(t, "Prose");
            if (f == "AE_find_datasettype") rc = AE_find_datasettype("Text", &out);
            if (f == "AE_ask_datasettype_name") rc = AE_ask_datasettype_name(t, buffer);
            if (f == "AE_create_tool") rc = AE_create_tool("vi", "Viewer", "1", "", &out);
            if (f == "AE_find_tool") rc = AE_find_tool("Editor", &out);
            if (f == "AE_tool_extent") rc = AE_tool_extent(&count, &tags);
            if (f == "AE_datasettype_extent") rc = AE_datasettype_extent(&count, &tags);
            if (f == "AE_add_tool_oper_param") rc = AE_add_tool_oper_param(t, tt, 3, "-p");
            if (f == "AE_add_oper_preaction") rc = AE_add_oper_preaction(t, tt, 3, tt);
            if (f == "AE_ask_tool_oper_refs") rc = AE_ask_tool_oper_refs(t, tt, 3, &count, &texts, &flags);
            if (f == "AE_ask_datasettype_file_refs")
                rc = AE_ask_datasettype_file_refs(t, "Text", &count, &texts, &formats);
        } catch (...) {
            escaped = true;
        }
        bool reached = pt::calls(c.call) - before >= c.nth;
        pt::clear_faults();
        EXPECT_FALSE(escaped);
        if (!reached) {
            ADD_FAILURE() << "the fault point was not reached";
            continue;
        }
        EXPECT_EQ(4711, rc);
        EXPECT_EQ(4711, ERROR_store_ask_last_ifail());
        if (f == "AE_create_datasettype") {
            EXPECT_FALSE(platformTypeExists("Fresh"));
        }
        if (f == "AE_create_tool") {
            tag_t viewer = NULLTAG;
            EXPECT_EQ(0, AE_find_tool("Viewer", &viewer));
            EXPECT_EQ(NULLTAG, viewer);
        }
        EXPECT_EQ(0, POM_markpoint_depth());
        SM_free(tags);
    }
    // What the throwing calls had begun was rolled back.
    EXPECT_FALSE(platformTypeExists("Fresh"));
    EXPECT_FALSE(platformTypeExists("Prose"));
    EXPECT_STREQ("Text", text->name());
    EXPECT_EQ(Strings{"Text"}, sorted(savedValues("IxarNextId", "name")));
    tag_t found = NULLTAG;
    ASSERT_EQ(0, AE_find_datasettype("Fresh", &found));
    EXPECT_EQ(NULLTAG, found);
    ASSERT_EQ(0, AE_find_tool("Viewer", &found));
    EXPECT_EQ(NULLTAG, found);
}

// Every throw point of a type's creation and rename reached through the
// toolkit, one at a time: the function returns (never throws), a failure
// returns a code that is on the store, and a failure leaves nothing of the
// new name behind.
TEST_F(WholeOperations, EveryThrowPointOfCreateAndRenameIsCaughtInTheToolkit) {
    Tool* tool = savedTool("Editor");
    ASSERT_NE(nullptr, tool);
    DatasetType* text = newType("Text", tool->tag());
    ASSERT_NE(nullptr, text);
    ASSERT_EQ(status_t::OK, text->save());
    const char* calls[] = {"IXARTYPE_ask_type",   "IxarType::create",     "IxarType::askClassName",
                           "IxarType::setName",   "IxarType::save",       "IxarType::refresh",
                           "create",              "Tag::object",          "Enquiry::create",
                           "Enquiry::execute",    "POM_ask_session",      "UNDO_save_bytes",
                           "POM_class_id_of_class", "POM_is_descendant", "POM_does_class_exist",
                           "POM_instances_of_class", "POM_attr_id_of_attr", "POM_refresh_instances",
                           "POM_ask_attr_string", "POM_set_attr_string",  "POM_save_instances",
                           "POM_enquiry_execute", "POM_place_markpoint",  "POM_forget_markpoint",
                           "POM_commit"};
    struct Function {
        const char* name;
        const char* newName;
        std::function<int()> run;
    };
    const Function functions[] = {
        {"AE_create_datasettype", "Fresh",
         [&] {
             tag_t out = NULLTAG;
             return AE_create_datasettype(tool->tag(), "Fresh", "d", &out);
         }},
        {"AE_set_datasettype_name", "Prose", [&] { return AE_set_datasettype_name(text->tag(), "Prose"); }},
    };
    int caught = 0;
    for (const Function& f : functions) {
        for (const char* call : calls) {
            for (int nth = 1;; ++nth) {
                SCOPED_TRACE(std::string(f.name) + " / " + call + " #" + std::to_string(nth));
                int mark = 0;
                ASSERT_EQ(0, POM_place_markpoint(&mark));
                pt::clear_recorders();
                int before = pt::calls(call);
                pt::inject(call, nth, pt::Fail::Throw, 4711);
                int rc = -1;
                bool escaped = false;
                try {
                    rc = f.run();
                } catch (...) {
                    escaped = true;
                }
                bool reached = pt::calls(call) - before >= nth;
                pt::clear_faults();
                EXPECT_FALSE(escaped);
                EXPECT_EQ(1, POM_markpoint_depth());
                if (rc != 0) {
                    if (reached) ++caught;
                    EXPECT_NE(0, ERROR_store_ask_last_ifail());
                    EXPECT_FALSE(platformTypeExists(f.newName));
                    EXPECT_STREQ("Text", text->name());
                }
                logical scratch = 0;
                ASSERT_EQ(0, POM_roll_to_markpoint(mark, &scratch));
                if (!reached) break;
            }
        }
    }
    EXPECT_GT(caught, 10);
}

TEST_F(WholeOperations, AThrownExceptionEndsTheJournalRecordWithItsCode) {
    DatasetType* text = newType("Text");
    ASSERT_NE(nullptr, text);
    pt::clear_journal();
    pt::set_journalling(true);
    pt::inject("Tag::object", 1, pt::Fail::Throw, 4711);
    char buffer[33] = "x";
    EXPECT_EQ(4711, AE_ask_datasettype_name(text->tag(), buffer));
    pt::set_journalling(false);
    EXPECT_STREQ("", buffer);
    std::vector<std::string> lines = pt::journal_lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ("return_value 4711", lines[lines.size() - 2]);
    EXPECT_EQ("routine_end", lines.back());
}

}  // namespace
