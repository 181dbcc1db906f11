// The CAD launch: the API-server slots and their refusals, the CAD start
// script and the plot batch run for real from argument vectors (scripts of
// the test record what they receive), the exit callbacks, the registration
// of the API-server process.
#include "batch_support.h"
#include "dataset_support.h"

#include "ae/hookup.h"
#include "cad/hookup_internal.h"
#include "ae/kxprocessdata.h"
#include "ae/dataset_itk.h"
#include "platform/environment.h"
#include "platform/session.h"
#include "platform/testing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <type_traits>
#include <utility>

namespace {

// The batch fixture's bin and work directories; the tests' own scripts.
class KxLaunch : public aetest::BatchFixture {
protected:
    void SetUp() override {
        unsetenv("IXAR_KX_PLOTTER");
        unsetenv("IXAR_KX_DRAWING");
        aetest::BatchFixture::SetUp();
    }
    void TearDown() override {
        // Pretended starts still pending end now, so their lists are freed.
        for (int i = 0; i < 8 && PM_ask_pending_count() > 0; ++i) pt::end_last_process(0);
        HOOKUP_kill_apiserver(3);
        HOOKUP_kill_apiserver(2);
        aetest::BatchFixture::TearDown();
    }
    // A script of the tests: records its arguments one a line into `out`,
    // then runs `extra`.
    void script(const char* name, const std::string& out, const std::string& extra = "") {
        std::string path = binDir_ + "/" + name;
        std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out << "'\n"
                            << extra << "\n";
        ASSERT_EQ(0, chmod(path.c_str(), 0755));
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Dispatches until `n` exit handlers ran (at most 10 s).
    void dispatch(int n = 1) {
        int ran = 0;
        for (int i = 0; i < 100 && ran < n; ++i) ran += PM_dispatch(100);
        ASSERT_EQ(n, ran);
    }
    status_t launch(Dataset* d, int action, Tool* tool = nullptr, int mode = 4) {
        char context[32] = "context";
        return HOOKUP_start_kxraf(tool ? tool : tool_, "kxv10_shell", d, type_, action, nullptr, "text",
                                  workDir_.c_str(), context, nullptr, oldCwd_.c_str(), mode);
    }
    // A saved CAD tool, named with a blank as the CAD tools are named.
    Tool* cadTool(const char* name) {
        Tool* t = aetest::savedTool(name, "kxv10_shell");
        EXPECT_STREQ(name, t ? t->name() : nullptr);
        return t;
    }
    std::string pidText() const {
        char t[16];
        std::snprintf(t, sizeof t, "%08x", static_cast<unsigned>(getpid()));
        return t;
    }
    bool lastCodes(std::initializer_list<int> tail) const {
        std::vector<int> all = codes();
        if (all.size() < tail.size()) return false;
        return std::equal(tail.begin(), tail.end(), all.end() - static_cast<long>(tail.size()));
    }
};

TEST_F(KxLaunch, SlotsRefuseASecondServerAndTheOtherWithoutAutoLogin) {
    EXPECT_EQ(0, HOOKUP_start_apiserver(3));
    EXPECT_EQ(pidText(), std::string(getenv("APISERVER_PID")));
    EXPECT_TRUE(pt::cad_server().loggedIn);
    EXPECT_EQ(30025, HOOKUP_start_apiserver(4));
    EXPECT_EQ(30027, HOOKUP_start_apiserver(2));
    EXPECT_EQ(30020, HOOKUP_start_apiserver(7));
    EXPECT_TRUE(lastCodes({30025, 30027}));
    ASSERT_FALSE(pt::notes().empty());
    EXPECT_EQ("Unrecognised action specified.", pt::notes().back().text);
    ASSERT_FALSE(pt::log_lines().empty());
    EXPECT_EQ("kxmsghandler(2361): Unrecognised action specified.\n", pt::log_lines().back());
    HOOKUP_kill_apiserver(3);
    EXPECT_EQ(0, HOOKUP_start_apiserver(2));
    EXPECT_EQ(30026, HOOKUP_start_apiserver(9));
    EXPECT_EQ(30027, HOOKUP_start_apiserver(3));
    APIServer* s = HOOKUP_current_server();
    ASSERT_NE(nullptr, s);
    EXPECT_STREQ("APIServer", s->className());
    EXPECT_TRUE(s->areYouA("APIServer"));
}

TEST_F(KxLaunch, BothSlotsWithAutomaticLogin) {
    pt::set_user("Op", MACH_ask_username());
    pt::set_auto_login(true);
    EXPECT_TRUE(HOOKUP_can_auto_login());
    EXPECT_EQ(0, HOOKUP_start_apiserver(3));
    EXPECT_EQ(0, HOOKUP_start_apiserver(2));
}

// A connection that fails does not keep its slot: the next open connects.
TEST_F(KxLaunch, FailedConnectionEmptiesItsSlot) {
    setenv("APISERVER_PID", "7ffffff0", 1);  // no such process
    EXPECT_EQ(30020, HOOKUP_start_apiserver(3));
    EXPECT_EQ(nullptr, HOOKUP_current_server());
    EXPECT_EQ(30020, HOOKUP_start_apiserver(3)) << "not 30025: the slot is empty";
    setenv("APISERVER_PID", pidText().c_str(), 1);
    EXPECT_EQ(0, HOOKUP_start_apiserver(3));
    // Through the launch the refusal is stored as 30020.
    HOOKUP_kill_apiserver(3);
    setenv("APISERVER_PID", "7ffffff0", 1);
    Dataset* d = newDataset("bracket");
    EXPECT_EQ(status_t::NOT_OK, launch(d, 3));
    EXPECT_TRUE(lastCodes({30020, 30020}));
}

// The CAD application's start script gets its arguments as a vector: the
// dataset string with quotes, semicolons and "$(...)" reaches it unchanged.
TEST_F(KxLaunch, CadApplicationStartsWithItsArgumentsAndEnds) {
    std::string args = dir_ + "/kxraf.args";
    script("start_kxraf.bat", args);
    Dataset* d = newDataset("it's; $(touch pwned) & x");
    ASSERT_EQ(status_t::OK, writeThrough(d));
    Tool* designer = cadTool("KXII V10-designer");
    ASSERT_EQ(status_t::OK, launch(d, 3, designer));
    ASSERT_EQ(1u, pt::process_starts().size());
    dispatch();
    std::string got = read(args);
    char expected[256];
    std::snprintf(expected, sizeof expected, "%s\n-retrieve=%%KXMGR=1b~AVT=%u~VN=0~AN=\\\"it's;~$(touch~pwned)~&~x\\\"~AT=Text\n-role=designer\n",
                  pidText().c_str(), d->tag());
    EXPECT_EQ(expected, got);
    EXPECT_FALSE(fileExists(workDir_ + "/pwned"));
    EXPECT_FALSE(fileExists(binDir_ + "/pwned"));
    // The session's end emptied the interactive slot.
    EXPECT_EQ(0, HOOKUP_start_apiserver(3));
}

TEST_F(KxLaunch, RoleOnlyAfterTheFullPrefix) {
    pt::fake_processes(true);
    Dataset* d = newDataset("bracket");
    struct Case {
        const char* tool;
        size_t argc;
    } cases[] = {{"KXII V10-", 3}, {"KXII V10-x", 4}, {"KXII V9-designer", 3}};
    for (const Case& c : cases) {
        Tool* t = cadTool(c.tool);
        ASSERT_EQ(status_t::OK, launch(d, 4, t)) << c.tool;
        ASSERT_EQ(c.argc, pt::process_starts().back().argv.size()) << c.tool;
        EXPECT_EQ(1, pt::end_last_process(0));
    }
    EXPECT_EQ("-role=x", pt::process_starts()[1].argv[3]);
    EXPECT_EQ("%IXAR_BIN%\\start_kxraf.bat", pt::process_starts()[0].command);
    EXPECT_EQ(binDir_ + "/start_kxraf.bat", pt::process_starts()[0].program);
}

TEST_F(KxLaunch, SecondOpenBeforeTheFirstEndsIsRefused) {
    pt::fake_processes(true);
    Dataset* a = newDataset("a");
    Dataset* b = newDataset("b");
    ASSERT_EQ(status_t::OK, launch(a, 3));
    EXPECT_EQ(status_t::NOT_OK, launch(b, 3));
    EXPECT_TRUE(lastCodes({30025, 30020}));
    EXPECT_EQ(1u, pt::process_starts().size());
    // A print meanwhile needs automatic login.
    EXPECT_EQ(status_t::NOT_OK, launch(b, 2));
    EXPECT_TRUE(lastCodes({30027, 30020}));
    EXPECT_EQ(1, pt::end_last_process(0));
    ASSERT_EQ(status_t::OK, launch(b, 3));
}

TEST_F(KxLaunch, StartScriptMissingIsReportedAndTheSlotEmptied) {
    Dataset* d = newDataset("bracket");
    EXPECT_EQ(status_t::NOT_OK, launch(d, 3));
    std::vector<int> all = codes();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(PM_E_START, all.back());
    EXPECT_EQ(30019, all[all.size() - 2]);
    EXPECT_EQ(0, HOOKUP_start_apiserver(3));
}

TEST_F(KxLaunch, PrintUsingStartsNothing) {
    pt::fake_processes(true);
    Dataset* d = newDataset("bracket");
    EXPECT_EQ(status_t::NOT_OK, launch(d, 9));
    EXPECT_TRUE(pt::process_starts().empty());
    EXPECT_EQ(0, HOOKUP_start_apiserver(2)) << "the print slot was left empty";
}

// The plot: the request file from the platform, the batch run from its
// argument vector, its log shown up to the first empty line, both files gone.
TEST_F(KxLaunch, PlotBatchRunsWithItsArgumentsAndCleansUp) {
    std::string args = dir_ + "/plot.args";
    script("kxmgr_trellbatch.bat", args,
           "cp \"$4\" '" + dir_ + "/request.copy'\nprintf 'one\\ntwo\\nthree\\n\\nhidden\\n' > batchplot.log");
    Dataset* d = newDataset("drawing");
    ASSERT_EQ(status_t::OK, writeThrough(d));
    testing::internal::CaptureStderr();
    ASSERT_EQ(status_t::OK, launch(d, 2));
    dispatch();
    std::string err = testing::internal::GetCapturedStderr();
    std::string got = read(args);
    std::istringstream lines(got);
    std::vector<std::string> argv;
    for (std::string l; std::getline(lines, l);) argv.push_back(l);
    ASSERT_EQ(4u, argv.size()) << got;
    EXPECT_EQ(pidText(), argv[0]);
    EXPECT_EQ("-dev=NULL", argv[1]);
    EXPECT_EQ(binDir_ + "/kxmgr_plot_dwg", argv[2]);
    EXPECT_EQ(0u, argv[3].find("plot_"));
    std::string request = read(dir_ + "/request.copy");
    EXPECT_NE(std::string::npos, request.find("plotter=HP\n"));
    EXPECT_NE(std::string::npos, request.find("drawing=DWG1\n"));
    EXPECT_NE(std::string::npos, request.find("dataset=drawing\n"));
    EXPECT_NE(std::string::npos, err.find("Started Trellbatch to plot drawing\n"));
    EXPECT_NE(std::string::npos, err.find("\nPlot status:\none\ntwo\nthree\n"));
    EXPECT_EQ(std::string::npos, err.find("hidden"));
    EXPECT_FALSE(fileExists(workDir_ + "/" + argv[3]));
    EXPECT_FALSE(fileExists(workDir_ + "/batchplot.log"));
    EXPECT_EQ(0, HOOKUP_start_apiserver(2)) << "the plot's end emptied the print slot";
}

TEST_F(KxLaunch, PlotWithAutomaticLoginAndNamedDevices) {
    pt::fake_processes(true);
    pt::set_user("Op", MACH_ask_username());
    pt::set_auto_login(true);
    setenv("IXAR_KX_PLOTTER", "PEN", 1);
    setenv("IXAR_KX_DRAWING", "SHEET2", 1);
    Dataset* d = newDataset("drawing");
    ASSERT_EQ(status_t::OK, launch(d, 3));
    ASSERT_EQ(status_t::OK, launch(d, 2));
    const pt::ProcessStart s = pt::process_starts().back();
    ASSERT_EQ(5u, s.argv.size());
    EXPECT_EQ("own_server", s.argv[1]);
    std::string request = read(workDir_ + "/" + s.argv[4]);
    EXPECT_NE(std::string::npos, request.find("plotter=PEN\n"));
    EXPECT_NE(std::string::npos, request.find("drawing=SHEET2\n"));
    // Without a plot log the end shows 30032, still empties the slot.
    EXPECT_EQ(1, pt::end_last_process(0));
    EXPECT_EQ(30032, codes().back());
    EXPECT_FALSE(fileExists(workDir_ + "/" + s.argv[4]));
}

TEST_F(KxLaunch, PlotRequestRefusedByThePlatform) {
    pt::fake_processes(true);
    setenv("IXAR_KX_PLOTTER", "", 1);  // an empty plotter: outcome 4
    Dataset* d = newDataset("drawing");
    EXPECT_EQ(status_t::NOT_OK, launch(d, 2));
    EXPECT_TRUE(lastCodes({30031, 30031}));
    EXPECT_TRUE(pt::process_starts().empty());
    EXPECT_EQ(0, HOOKUP_start_apiserver(2));
}

TEST_F(KxLaunch, ApiServerProcessRegistration) {
    EXPECT_EQ(26003, HOOKUP_create_kxprocessdata());
    ASSERT_EQ(0, HOOKUP_start_apiserver(3));
    EXPECT_EQ(0, HOOKUP_create_kxprocessdata());
    EXPECT_EQ(0, HOOKUP_create_kxprocessdata());
    ASSERT_EQ(1, KxProcessData::registeredCount());
    char* dir = nullptr;
    int queue = -1;
    SS_pid* pid = KxProcessData::GetKxProcessData(&dir, &queue);
    ASSERT_NE(nullptr, pid);
    EXPECT_EQ(getpid(), pid->id);
    EXPECT_STREQ("zz__yy01__34xu0", dir);
    delete[] dir;
    delete pid;
    HOOKUP_kill_apiserver(3);
    EXPECT_EQ(0, KxProcessData::registeredCount());
}

TEST_F(KxLaunch, KxSwitchAndDisplay) {
    char out[32];
    KXSM_get_kx_switch(out);
    EXPECT_EQ("-eim=" + pidText(), std::string(out));
    HOOKUP_display_error(30032);
    EXPECT_EQ(30032, pt::errors().back().code);
    EXPECT_TRUE(pt::errors().back().texts.empty());
}

// A tool's symbol and a dataset's format, by the tool's name.
TEST_F(KxLaunch, ToolSymbolAndDatasetFormatByToolName) {
    Tool* cad = aetest::savedTool("Designer", "kxv10_shell");
    ASSERT_NE(nullptr, cad);
    Dataset* d = newDataset("bracket");
    ASSERT_EQ(0, AE_set_dataset_format(d->tag(), "BINARY"));
    char symbol[HOOKUP_ATTRIBUTE_SIZE] = "x";
    char format[HOOKUP_ATTRIBUTE_SIZE] = "x";
    EXPECT_EQ(0, HOOKUP_ask_tool_symbol_and_format("Designer", d->tag(), symbol, format));
    EXPECT_STREQ("kxv10_shell", symbol);
    EXPECT_STREQ("BINARY", format);
    // A second call uses the identifiers looked up by the first.
    EXPECT_EQ(0, HOOKUP_ask_tool_symbol_and_format("Editor", d->tag(), symbol, format));
    EXPECT_STREQ("vi", symbol);

    pt::clear_recorders();
    EXPECT_EQ(9039, HOOKUP_ask_tool_symbol_and_format("NoSuchTool", d->tag(), symbol, format));
    EXPECT_STREQ("", symbol);
    EXPECT_STREQ("", format);
    EXPECT_TRUE(lastCodes({9039}));
}

// The earlier build answers the class's own callers with an unsigned
// character; through the platform's root class both builds answer the same.
TEST(KxClassAnswers, AreYouAOfTheApiServerAndTheProcessRecord) {
#if AE_EARLIER_BUILD
    using Answer = unsigned char;
#else
    using Answer = int;
#endif
    static_assert(std::is_same<decltype(std::declval<APIServer&>().areYouA("APIServer")), Answer>::value, "");
    static_assert(std::is_same<decltype(std::declval<APIServer&>().areYouA(static_cast<const int*>(nullptr))),
                               Answer>::value, "");
    static_assert(std::is_same<decltype(std::declval<KxProcessData&>().areYouA("KxProcessData")), Answer>::value,
                  "");
    static_assert(std::is_same<decltype(std::declval<KxProcessData&>().areYouA(KxProcessData::kxProcessDataClassId())),
                               Answer>::value, "");
    SS_pid pid;
    ASSERT_EQ(0, SS_getpid(&pid));
    char dir[] = "zz__yy01__34xu0";
    KxProcessData* record = new KxProcessData(&pid, dir, 0, 0);
    const EIMObject& root = *record;
    EXPECT_EQ(1, record->areYouA("KxProcessData"));
    EXPECT_EQ(1, root.areYouA("KxProcessData"));
    EXPECT_EQ(1, record->areYouA(KxProcessData::kxProcessDataClassId()));
    EXPECT_EQ(0, record->areYouA("APIServer"));
    EXPECT_EQ(0, root.areYouA("APIServer"));
    // The registry owns the record and deletes it.
    KxProcessData::RemoveKxProcess(&pid);
}

}  // namespace
