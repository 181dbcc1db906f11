// The open-handler registry, the CAD-manager server over the item model,
// plot requests, the process kind and the case-insensitive comparison.

#include "platform_objects_fixture.h"

#include "platform/cad_manager.h"
#include "platform/items.h"
#include "platform/open_handlers.h"
#include "platform/session.h"

#include <cstring>
#include <unistd.h>

namespace {

// Checks the services that connect the platform to its surroundings, each through its public calls
// and the state that the pt helpers expose. Open handlers are registered and then looked up by
// type and tool. The server calls share one connection record: PDI_init_server must succeed before
// PDI_login, and lookups, rules and plot requests are refused until a login. The last two tests
// need no database fixture and check the process flags and the string comparison. This struct is
// what the recording handler fills in.
struct Seen {
    tag_t dataset = NULLTAG, type = NULLTAG, tool = NULLTAG;
    int calls = 0;
};

// The registry hands back the pointer given at registration as data, which must therefore be a
// Seen that outlives the registration's use.
int record_open(tag_t dataset, tag_t type, tag_t tool, void* data) {
    Seen* s = static_cast<Seen*>(data);
    s->dataset = dataset;
    s->type = type;
    s->tool = tool;
    s->calls++;
    return 0;
}
// Returns a code of its own, so a test can tell from the result alone that this handler ran and
// not record_open, which returns 0.
int refuse_open(tag_t, tag_t, tag_t, void*) { return 4711; }

// The test's own process is certain to be running, so its id in text form serves as a valid server
// id.
std::string own_pid_text() {
    SS_pid pid;
    char text[SS_PID_TEXT_SIZE];
    SS_getpid(&pid);
    SS_pid_to_ascii(&pid, text);
    return text;
}

class CadServerTest : public PlatformObjectsTest {
protected:
    // A failed ASSERT here leaves only this helper. The calling test goes on and fails at its
    // first check that needs the connection.
    void login() {
        ASSERT_EQ(0, PDI_init_server(own_pid_text().c_str(), 0, 3, 0, 0, 0));
        ASSERT_EQ(0, PDI_login(nullptr, nullptr, nullptr, 0, "IXAR_WORKSPACE"));
    }
};

}  // namespace

TEST_F(PlatformObjectsTest, OpenHandlersAreFoundByTypeAndToolOrByTypeForAnyTool) {
    // A non-null start value, never dereferenced, shows that find() clears the output when nothing
    // is registered.
    DmiOpenHandler* h = reinterpret_cast<DmiOpenHandler*>(1);
    ASSERT_TRUE(DmiOpenHandler::find(11, 22, &h).ok());
    EXPECT_EQ(nullptr, h);  // none registered: OK with no handler

    Seen seen;
    ASSERT_EQ(0, pt::register_open_handler(11, 22, record_open, &seen));
    // Both handlers belong to type 11. NULLTAG as the tool means any tool, so tool 22 must get the
    // exact match and tool 33 falls back to this one.
    ASSERT_EQ(0, pt::register_open_handler(11, NULLTAG, refuse_open));
    ASSERT_TRUE(DmiOpenHandler::find(11, 22, &h).ok());
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(0, h->action()(5, 11, 22, h->userData()));
    EXPECT_EQ(1, seen.calls);
    EXPECT_EQ(5u, seen.dataset);
    EXPECT_EQ(22u, seen.tool);
    ASSERT_TRUE(DmiOpenHandler::find(11, 33, &h).ok());  // another tool: the type's handler
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(4711, h->action()(5, 11, 33, h->userData()));
    ASSERT_TRUE(DmiOpenHandler::find(12, 22, &h).ok());
    EXPECT_EQ(nullptr, h);
    // The type is required: NULLTAG stands for any tool but is refused as a type.
    EXPECT_EQ(26003, pt::register_open_handler(NULLTAG, 22, record_open));
    pt::inject("DmiOpenHandler::find", 1, pt::Fail::Code, 26003);
    EXPECT_FALSE(DmiOpenHandler::find(11, 22, &h).ok());
    EXPECT_EQ(nullptr, h);
    pt::reset();
    ASSERT_TRUE(DmiOpenHandler::find(11, 22, &h).ok());
    EXPECT_EQ(nullptr, h);  // a reset empties the registry
}

TEST_F(CadServerTest, TheConnectionNeedsARunningServerProcessAndALoginAsTheSessionUser) {
    pt::set_user("alice", "alice");
    char* an = nullptr;
    EXPECT_EQ(PDI_not_connected, PDI_login(nullptr, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(PDI_not_connected, PDI_ixar_find_appdata(1, &an, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                        nullptr, nullptr, nullptr));
    // A server id naming no running process: a child that has ended.
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    // Reaping the child removes its process entry; before that, an ended child still counts as an
    // existing process.
    waitpid(gone, nullptr, 0);
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(gone));
    const char* bad[] = {text, "", "not hex", nullptr};
    for (const char* id : bad) {
        EXPECT_EQ(PDI_no_server, PDI_init_server(id, 0, 3, 0, 0, 0)) << (id ? id : "<null>");
        // A refused server id must leave no half-made connection, so this is checked after every
        // bad id.
        EXPECT_FALSE(pt::cad_server().connected);
    }
    ASSERT_EQ(0, PDI_init_server(own_pid_text().c_str(), 0, 3, 0, 0, 0));
    EXPECT_EQ(own_pid_text(), pt::cad_server().serverId);
    // A refused login keeps the connection, which is why the next PDI_login works without another
    // PDI_init_server.
    EXPECT_EQ(PDI_login_refused, PDI_login("mallory", "pw", nullptr, 0, nullptr));
    EXPECT_FALSE(pt::cad_server().loggedIn);
    ASSERT_EQ(0, PDI_login("ALICE", "secret", nullptr, 0, nullptr));  // the session user, case ignored
    EXPECT_TRUE(pt::cad_server().loggedIn);
    // Walks the whole log so far, so the password must be missing from the lines of each login
    // attempt and not only from the last.
    for (const std::string& line : pt::call_log("cad_manager")) EXPECT_EQ(std::string::npos, line.find("secret"));
    ASSERT_EQ(0, PDI_logout());
    EXPECT_FALSE(pt::cad_server().connected);
}

TEST_F(CadServerTest, ApplicationDataNamesTheItemRevisionAndRelationOfADataset) {
    login();
    pt::ItemAndRevision part = pt::make_item("P100", "A", "bracket item");
    ASSERT_NE(NULLTAG, part.revision);
    Widget* ds = made();
    ASSERT_TRUE(ds->objectName("bracket").ok());
    ASSERT_TRUE(ds->objectType().assign("KXMASTER").ok());
    ASSERT_TRUE(ds->revision(3).ok());
    ASSERT_TRUE(ds->save().ok());
    Widget* loose = made();
    ASSERT_TRUE(loose->objectName("loose").ok());
    ASSERT_TRUE(loose->save().ok());
    Widget* other = made("other");
    ASSERT_TRUE(other->save().ok());
    // This relation is made first, so a lookup that took the first primary it met would answer
    // with the widget and "has shape" instead of the item revision.
    ASSERT_NE(NULLTAG, pt::relate(other->tag(), ds->tag(), "has shape"));  // a primary that is no revision
    ASSERT_NE(NULLTAG, pt::relate(part.revision, ds->tag(), "has manifestation"));

    char *an, *pn, *ph, *prn, *prh, *vn, *rt, *at;
    // Both handles start at 99, so the values checked below must have been written by the call.
    // For the loose dataset appdata has to go back to 0.
    PDI_appdata_tag_s appdata{99};
    PDI_appver_tag_s appver{99};
    ASSERT_EQ(0, PDI_ixar_find_appdata(ds->tag(), &an, &pn, &ph, &prn, &prh, &vn, &rt, &at, &appdata, &appver));
    EXPECT_STREQ("bracket", an);
    EXPECT_STREQ("P100", pn);
    EXPECT_EQ(uid(part.item), ph);
    EXPECT_STREQ("A", prn);
    EXPECT_EQ(uid(part.revision), prh);
    EXPECT_STREQ("3", vn);
    EXPECT_STREQ("has manifestation", rt);
    EXPECT_STREQ("KXMASTER", at);
    // The two handles name different objects: appdata holds the revision's tag, appver the
    // dataset's own.
    EXPECT_EQ(part.revision, appdata.handle);
    EXPECT_EQ(ds->tag(), appver.handle);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%u", appver.handle);  // the handle prints as an unsigned

    ASSERT_EQ(0, PDI_ixar_find_appdata(loose->tag(), &an, &pn, &ph, &prn, &prh, &vn, &rt, &at, &appdata, &appver));
    EXPECT_STREQ("loose", an);
    // A dataset without a relation is still a success. What depends on the relation comes back
    // null, and so does the type, which was never set on this one.
    for (char* none : {pn, ph, prn, prh, rt, at}) EXPECT_EQ(nullptr, none);
    EXPECT_EQ(0u, appdata.handle);
    // Only the outputs asked for are written.
    ASSERT_EQ(0, PDI_ixar_find_appdata(ds->tag(), nullptr, &pn, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr));
    EXPECT_STREQ("P100", pn);
    tag_t status = pt::make_release_status("not a dataset");
    EXPECT_EQ(PDI_not_a_dataset, PDI_ixar_find_appdata(status, &an, &pn, &ph, &prn, &prh, &vn, &rt, &at, nullptr,
                                                        nullptr));
    // an still pointed at "loose" from the earlier call, so null here shows that a refusal clears
    // the outputs too.
    EXPECT_EQ(nullptr, an);
    EXPECT_NE(0, PDI_ixar_find_appdata(NULLTAG, &an, &pn, &ph, &prn, &prh, &vn, &rt, &at, nullptr, nullptr));
}

TEST_F(CadServerTest, ConfigurationRulesByNameOrTag) {
    EXPECT_EQ(PDI_not_connected, PDI_set_configuration_rule("Latest Working", 0));
    login();
    tag_t rule = pt::make_revision_rule("Latest Working");
    ASSERT_NE(NULLTAG, rule);
    ASSERT_EQ(0, PDI_set_configuration_rule("Latest Working", 0));
    EXPECT_EQ(rule, pt::cad_server().rule);
    EXPECT_EQ(PDI_no_rule, PDI_set_configuration_rule("latest working", 0));  // exact name
    EXPECT_EQ(PDI_no_rule, PDI_set_configuration_rule(nullptr, 0));
    // Failed lookups keep the rule that was set before, so the server is not left without one.
    EXPECT_EQ(rule, pt::cad_server().rule);
    Widget* w = made("w");
    ASSERT_TRUE(w->save().ok());
    // The widget is a stored object with a valid tag, so the refusal comes from its class and not
    // from a missing object.
    EXPECT_EQ(PDI_no_rule, PDI_ixar_set_config_rule(w->tag(), 1));
    tag_t second = pt::make_revision_rule("Released");
    ASSERT_EQ(0, PDI_ixar_set_config_rule(second, 1));
    EXPECT_EQ(second, pt::cad_server().rule);
}

TEST_F(CadServerTest, APlotRequestWritesItsFileHereAndNamesItInTheBuffer) {
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    // plot_dwg writes into the current directory, so the test moves to dir_, where read() and
    // listing() look. The old directory is restored at the end because it belongs to the whole
    // process.
    ASSERT_EQ(0, chdir(dir_.c_str()));
    char request[120] = "%KXMGR=1b~AVT=7";
    int outcome = -1;
    EXPECT_NE(0, plot_dwg(request, "prog", "HP", "DWG1", "bracket", &outcome));
    EXPECT_EQ(PDI_PLOT_NOT_CONNECTED, outcome);
    login();
    // Reuses the buffer of the refused call. The file's request line below shows that the refusal
    // left the text as it was.
    ASSERT_EQ(0, plot_dwg(request, "/opt/bin/kxmgr_plot_dwg", "HP", "DWG1", "bracket", &outcome));
    EXPECT_EQ(PDI_PLOT_OK, outcome);
    // On success the buffer that held the request holds the file name instead, so it is both input
    // and output.
    std::string name = request;
    EXPECT_EQ(0u, name.find("plot_"));
    EXPECT_EQ(std::string::npos, name.find('/'));
    EXPECT_EQ("request=%KXMGR=1b~AVT=7\nprogram=/opt/bin/kxmgr_plot_dwg\nplotter=HP\ndrawing=DWG1\ndataset=bracket\n",
              read(dir_ + "/" + name));
    char second[120] = "%KXMGR=1b~AVT=7";
    ASSERT_EQ(0, plot_dwg(second, "p", "HP", "DWG1", "bracket", &outcome));
    EXPECT_NE(name, std::string(second));  // a fresh name each time

    struct Case {
        const char* what;
        const char* request;
        const char* plotter;
        const char* drawing;
        const char* dataset;
        int outcome;
    };
    const Case cases[] = {
        {"empty request", "", "HP", "DWG1", "d", PDI_PLOT_BAD_REQUEST},
        {"a line break in the dataset name", "r", "HP", "DWG1", "d\nprogram=/bin/sh", PDI_PLOT_BAD_REQUEST},
        {"a carriage return in the request", "r\rx", "HP", "DWG1", "d", PDI_PLOT_BAD_REQUEST},
        {"no plotter", "r", "", "DWG1", "d", PDI_PLOT_NO_DEVICE},
        {"no drawing", "r", "HP", nullptr, "d", PDI_PLOT_NO_DEVICE},
    };
    // The count before the refused requests is compared afterwards, which shows that none of them
    // created a file.
    size_t before = listing(dir_).size();
    for (const Case& c : cases) {
        char buffer[120];
        std::snprintf(buffer, sizeof buffer, "%s", c.request);
        EXPECT_NE(0, plot_dwg(buffer, "p", c.plotter, c.drawing, c.dataset, &outcome)) << c.what;
        EXPECT_EQ(c.outcome, outcome) << c.what;
        // A refused request keeps the caller's text; only a success overwrites the buffer.
        EXPECT_STREQ(c.request, buffer) << c.what;
    }
    EXPECT_EQ(before, listing(dir_).size());
    ASSERT_EQ(0, chmod(dir_.c_str(), 0500));
    char blocked[120] = "r";
    // Root may write despite mode 0500, so the failure can only be provoked as an ordinary user.
    if (geteuid() != 0) {
        EXPECT_EQ(IMF_io_error, plot_dwg(blocked, "p", "HP", "DWG1", "d", &outcome));
        EXPECT_EQ(PDI_PLOT_WRITE_FAILED, outcome);
    }
    // Write permission has to come back before the directory can be emptied.
    ASSERT_EQ(0, chmod(dir_.c_str(), 0700));
    ASSERT_EQ(0, chdir(cwd));
}

TEST(ProcessKind, OrdinaryUntilTheHostSaysOtherwise) {
    // The process kind is shared by the whole process, so the test resets it first and does not
    // depend on which tests ran before.
    pt::reset();
    EXPECT_FALSE(EIMProcess::isKxManager());
    EXPECT_FALSE(EIMProcess::isAPIServer());
    EXPECT_EQ(0, EIMProcess::setAutoLoginFlag());
    pt::set_process_kind(true, false);
    pt::set_auto_login(true);
    EXPECT_TRUE(EIMProcess::isKxManager());
    EXPECT_FALSE(EIMProcess::isAPIServer());
    EXPECT_NE(0, EIMProcess::setAutoLoginFlag());
    pt::reset();
    EXPECT_FALSE(EIMProcess::isKxManager());
    EXPECT_EQ(0, EIMProcess::setAutoLoginFlag());
}

TEST(StrCompareI, ComparesIgnoringAsciiCase) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // A null compares equal to "" and before "a". The last pair are single bytes outside ASCII,
    // which are not folded: 0xc4 stays below 0xe4, giving -1.
    const Case cases[] = {{"alice", "ALICE", 0}, {"Alice", "alicf", -1}, {"b", "A", 1}, {"", "", 0},
                          {nullptr, "", 0},      {nullptr, "a", -1},    {"ab", "a", 1}, {"\xc4", "\xe4", -1}};
    for (const Case& c : cases) {
        int r = STR_compare_i(c.a, c.b);
        // Only the sign of the result is fixed, so it is reduced first: for r = -5 this is 0 - 1 =
        // -1.
        EXPECT_EQ(c.sign, (r > 0) - (r < 0)) << (c.a ? c.a : "<null>") << " / " << (c.b ? c.b : "<null>");
    }
}
