// Images of CAD part datasets and the publication of their 3D models: the
// image list file and the image batch's argument vector (a stand-in batch
// records them), the HTTP request to an optimizer server on loopback run by
// the test (path, headers, body, the "HRESULT:" answer), and hostile answers
// and file names.
#include "batch_support.h"

#include "ae/hookup.h"
#include "ae/kxsm_publish.h"
#include "platform/ixar_file.h"
#include "platform/session.h"
#include "platform/testing_compat.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Lines = std::vector<std::string>;

// A small HTTP server on 127.0.0.1: each connection's request is read whole
// (headers to the empty line, then Content-Length bytes) and kept; the
// answer is sent in the pieces given (a short pause between them, so the
// client reads them apart), then the connection is closed.
class OptimizerServer {
public:
    // The address is zeroed, so bind gets port 0 and the system picks a free port, which
    // getsockname reads back into port_. The socket listens before the thread starts, so a client
    // may connect as soon as the constructor returns and waits in the queue. On failure no thread
    // is started and port_ stays 0; ADD_FAILURE is used because googletest's fatal assertions
    // cannot be used in a constructor.
    OptimizerServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ADD_FAILURE() << "no listening socket";
            return;
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this]() { serve(); });
    }
    // The flag is set before the join, because serve only ends when it sees it: within about 20 ms
    // when idle, later when it is still reading a request. The listening socket is closed last,
    // since the thread polls it until it ends.
    ~OptimizerServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    // Takes effect for connections whose request has not yet been read whole, because serve copies
    // the pieces at that point. Set it before sending the request it is meant for.
    void answer(const Lines& pieces) {
        std::lock_guard<std::mutex> l(m_);
        pieces_ = pieces;
    }
    // After the answer's pieces the connection is kept open for up to
    // `holdMs` (until the client drops it), one byte sent every `trickleMs`
    // when that is not 0.
    void hold(int holdMs, int trickleMs) {
        // The values stay in force for later connections until hold is called again; answer() does
        // not reset them.
        std::lock_guard<std::mutex> l(m_);
        holdMs_ = holdMs;
        trickleMs_ = trickleMs;
    }
    // Returns a copy, so the caller can look through it while the thread goes on adding requests.
    Lines requests() const {
        std::lock_guard<std::mutex> l(m_);
        return requests_;
    }

private:
    // Connections are handled one at a time on the one thread, so a held connection keeps the next
    // client waiting in the listen queue. The poll is short so that stop_ is looked at often even
    // when nobody connects.
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string got = readRequest(c);
            Lines pieces;
            int holdMs = 0, trickleMs = 0;
            {
                // The request is recorded before the first byte of the answer goes out, so a
                // client that has its answer will find its request in requests() without waiting.
                // The settings are copied out so that the sends and pauses below run without the
                // lock and do not block the test thread.
                std::lock_guard<std::mutex> l(m_);
                requests_.push_back(got);
                pieces = pieces_;
                holdMs = holdMs_;
                trickleMs = trickleMs_;
            }
            for (size_t i = 0; i < pieces.size(); ++i) {
                if (i > 0) usleep(30000);
                // Without MSG_NOSIGNAL, writing to a connection the client has already dropped
                // would raise SIGPIPE and end the whole test process.
                if (send(c, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL) < 0) break;
            }
            // With holdMs 6000 and trickleMs 100 this sends at most 60 bytes, one per round. A
            // silent hold uses steps of 20 ms only to notice stop_ and a dropped connection.
            for (int waited = 0; waited < holdMs && !stop_;) {
                int step = trickleMs > 0 ? trickleMs : 20;
                pollfd p{c, POLLIN, 0};
                if (poll(&p, 1, step) > 0) {
                    char b;
                    // Leaving as soon as the client is gone frees the thread for the next
                    // connection, so a case that timed out does not delay the following one by the
                    // rest of its hold.
                    if (recv(c, &b, 1, 0) <= 0) break;  // the client dropped the connection
                }
                waited += step;
                if (trickleMs > 0 && send(c, "x", 1, MSG_NOSIGNAL) < 0) break;
            }
            // The answers carry no length, so closing the connection is what tells the client that
            // the answer is complete.
            close(c);
        }
    }
    // Looks for two bare newlines, which is how the requests under test end their headers; with
    // "\r\n" line ends the pattern would not match and reading would go on until the peer closes
    // or 2 s pass without data. On a timeout, an error or an early close, what has arrived so far
    // is returned, so a truncated request shows up in the test's comparison.
    static std::string readRequest(int c) {
        std::string got;
        char buffer[4096];
        for (;;) {
            size_t end = got.find("\n\n");
            if (end != std::string::npos) {
                size_t at = got.find("Content-Length: ");
                // A "Content-Length: " found behind the empty line belongs to the body and does
                // not count; without the header the request ends at the empty line.
                if (at == std::string::npos || at > end) break;
                // The name, colon and blank are 16 characters, and stoul stops at the line end.
                // With the headers ending at offset 50 and a length of 20, reading stops once 50 +
                // 2 + 20 = 72 bytes are there.
                if (got.size() >= end + 2 + std::stoul(got.substr(at + 16))) break;
            }
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) break;
            ssize_t n = recv(c, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    // Stays -1 when no socket could be made, which the destructor checks before closing.
    int fd_ = -1;
    int port_ = 0;
    // Written by the test's thread and read by the serving thread without the mutex, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards the pieces, the recorded requests and the two hold times, which both threads use. It
    // is mutable because requests() is const and still has to lock it.
    mutable std::mutex m_;
    // The default is a successful answer, so tests that never call answer() see their publications
    // accepted.
    Lines pieces_{"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>HRESULT: 0 job queued</body></html>\r\n"};
    Lines requests_;
    int holdMs_ = 0;
    int trickleMs_ = 0;
};

// Undoes one level of form encoding: "%26" becomes "&" and "+" becomes a blank. Text that was
// encoded twice needs two calls, "%2526" giving "%26" and then "&". A "%" with fewer than two
// characters behind it is kept as it is; one followed by no hexadecimal digit makes stoi throw,
// which fails the test.
std::string decoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// The fields of a form body (or query), split on "&", names and raw values.
std::vector<std::pair<std::string, std::string>> fields(const std::string& text) {
    // "a=1&b" gives {"a","1"} and {"b",""}: a field without "=" has an empty value, and only the
    // first "=" separates, so later ones stay in the value. Empty text still gives one field with
    // an empty name, so the result is never empty. Nothing is decoded here, because decoding
    // before the split would turn an encoded "&" into a separator.
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('&', start);
        std::string f = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t eq = f.find('=');
        out.push_back({f.substr(0, eq), eq == std::string::npos ? "" : f.substr(eq + 1)});
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

// Fixture for the image batch and the publication. It sets up a user with a password and group, a
// recording batch, and preferences that point the publication at the fixture's own server.
// googletest builds a new fixture for each test, so recorded requests never carry over from one
// test to another.
class KxImages : public aetest::BatchFixture {
protected:
    void SetUp() override {
        aetest::BatchFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the rest would run on a half-prepared fixture.
        if (HasFatalFailure()) return;
        volumeAndDeclarations({{"Solvara-Data", "*", 8192}});
        pt::set_preference("KXII_BASE_DIR", dir_);
        pt::set_user("alice", "alice");
        pt::set_group("design");
        setenv("IXAR_SESSION_PASSWORD", "pw", 1);
        pt::set_preference("WEB_default_site_server", "site.example:8080");
        pt::set_preference("WEB_active_optimizer_server", server_.hostPort());
        program("start_kximg.bat");
        // Drops whatever the preparation above stored, so that a test looking at the last error
        // sees one of its own.
        ERROR_store_clear();
        pt::clear_recorders();
    }
    void TearDown() override {
        // Some tests leave a server in its slot on purpose. Left there, it would make the next
        // start of the same slot fail with 30025.
        HOOKUP_kill_apiserver(3);
        HOOKUP_kill_apiserver(2);
        aetest::BatchFixture::TearDown();
    }
    // A saved dataset, with a 3D file under "Solvara-Data" whose original
    // file name is `original` (none: unset) when `with3d`.
    tag_t part(const char* name, bool with3d = false, const char* original = "part.3dx") {
        // The expectations are non-fatal because the function returns a value, so each pointer is
        // tested again before use; without a dataset the result is NULLTAG.
        Dataset* d = newDataset(name);
        EXPECT_NE(nullptr, d);
        if (!d) return NULLTAG;
        if (with3d) {
            IxarFile* f = nullptr;
            EXPECT_EQ(status_t::OK, IxarFile::createInstance(8192, "model.3dx", &f));
            if (f) {
                EXPECT_EQ(status_t::OK, f->originalFileName(original));
                EXPECT_EQ(status_t::OK, f->save());
                EXPECT_EQ(status_t::OK, f->unlock());
                EXPECT_EQ(status_t::OK, d->addReference("Solvara-Data", f->tag(), AE_PART_OF));
                // Only datasets made with a 3D file get an entry. Asking expectedRequest about
                // another one would silently insert a zero tag for it here.
                files_[d->tag()] = f->tag();
            }
        }
        EXPECT_EQ(status_t::OK, d->save());
        return d->tag();
    }
    // The CAD dataset string of the dataset as the image list holds it.
    std::string listLine(tag_t dataset) {
        // Borrows the interactive slot for the call and empties it afterwards. It must therefore
        // not be used while a test keeps a session in slot 3: the start would be refused and the
        // kill would end that session's server.
        EXPECT_EQ(0, HOOKUP_start_apiserver(3));
        char text[HOOKUP_KXMGR_STRING_SIZE] = "";
        EXPECT_EQ(0, HOOKUP_get_kxmgr_string(dataset, true, text));
        HOOKUP_kill_apiserver(3);
        std::string out;
        // The string is escaped for a command line, but the list file holds it without the
        // backslashes: AN=\"my~part\" is listed as AN="my~part".
        for (const char* p = text; *p; ++p)
            if (*p != '\\') out += *p;
        return out;
    }
    // These settings account for the options "-t gif", "-f x3dx", "-f jpeg" and "-s 480x640" in
    // the batch's argument vector, the horizontal size coming first.
    void imagePreferences() {
        pt::set_preference_values("WEB_fullsize_image_generate_type", {"image/x-3dx", "jpeg"});
        pt::set_preference("WEB_thumbnail_image_generate_type", "gif");
        pt::set_preference("WEB_image_size_horiz", "480");
        pt::set_preference("WEB_image_size_vert", "640");
    }
    // Both names are put in exactly as given, without encoding, so this serves only for names free
    // of special characters; the others are checked field by field in
    // HostileFileNamesStayInsideTheirFields.
    std::string expectedRequest(tag_t dataset, const std::string& x3d, const std::string& sv3) {
        // The body names the 3D file twice, as projname and as the object of the URL, while publoc
        // carries the dataset's own identifier. In the infile value "?", "&" and "=" of the inner
        // URL are encoded as %3F, %26 and %3D, so the form still splits into five fields.
        std::string f = uid(files_[dataset]), d = uid(dataset);
        std::string body = "projname=" + f +
                           "&infile=http://site.example:8080/cgi-bin/ixar%3Flogin%26IXAR_file%3D/en/components/"
                           "fileinfo.html%26object%3D" +
                           f + "%26save_as%3D" + x3d + "&publoc=site.example:8080;" + d + ";" + sv3 +
                           "&reqmethod=POST&postdata=User%2BName%3D[USERNAME]%26Password%3D[PASSWORD]";
        // The length counts the body alone, without the headers and the empty line. The header
        // lines end in a bare newline, which OptimizerServer relies on to find the end of the
        // headers.
        return "POST /Melbrac/addjob.asp HTTP/1.0\nContent-Type: application/x-www-form-urlencoded\nContent-Length: " +
               std::to_string(body.size()) + "\n\n" + body;
    }
    std::map<tag_t, tag_t> files_;
    OptimizerServer server_;
};

// The refused dataset stands first and the two accepted ones follow, so the call returns 0
// although an error was stored. OutcomesOfTheWalk covers the opposite order, where the last
// dataset fails and its code is returned.
TEST_F(KxImages, ImageBatchOnTheDatasetsTheUserMayCopyAndModifyThenPublication) {
    imagePreferences();
    // The first dataset belongs to another user: no write permission.
    pt::set_user("bob", "bob");
    pt::set_group("other");
    // The tags can only be read while bob is the current user, so the test switches to him and
    // back to alice before any dataset is made. The foreign dataset is then created by alice and
    // handed over with set_owner.
    tag_t bob = loginUser::currentUserTag(), others = loginUser::currentGroupTag();
    pt::set_user("alice", "alice");
    pt::set_group("design");
    tag_t foreign = part("foreign");
    ASSERT_EQ(0, pt::set_owner(foreign, bob, others));
    tag_t mine = part("my part", true);
    tag_t other = part("bracket", true, "bracket.3dx");
    tag_t datasets[] = {foreign, mine, other};

    EXPECT_EQ(0, KXSM_create_kx_image(datasets, 3));
    // Each option value is an element of its own, and the list file comes last. "image/x-3dx"
    // appears as "x3dx" because the type key drops the part up to the slash and the dashes.
    EXPECT_EQ((Lines{bin("start_kximg.bat"), "-pim=yes", "-role=all", "-u=alice", "-p=pw", "-g=design", "-t", "gif",
                     "-f", "x3dx", "-f", "jpeg", "-s", "480x640", KXSM_IMAGE_LIST_FILE}),
              args("start_kximg.bat"));
    Lines list = listed("start_kximg.bat");
    EXPECT_EQ((Lines{listLine(mine), listLine(other)}), list);
    ASSERT_EQ(2u, list.size());
    EXPECT_NE(std::string::npos, list[0].find("AN=\"my~part\"")) << list[0];  // the escapes' backslashes removed
    ASSERT_FALSE(pt::errors().empty());
    EXPECT_EQ(515001, pt::errors().back().code);
    EXPECT_EQ((Lines{"You need write permission to the dataset to add images."}), pt::errors().back().texts);
    EXPECT_TRUE(server_.requests().empty()) << "no automatic publication asked for";

    // With the automatic publication: one request per dataset with 3D data, as the server got it.
    pt::set_preference("WEB_active_auto_publish", "true");
    forget("start_kximg.bat");
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, KXSM_create_kx_image(datasets, 3));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(list, listed("start_kximg.bat"));
    Lines requests = server_.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(expectedRequest(mine, "part.3dx", "part.sv3"), requests[0]);
    EXPECT_EQ(expectedRequest(other, "bracket.3dx", "bracket.sv3"), requests[1]);
    // The first line is for the foreign dataset: the publication walks over all three, also the
    // one kept out of the image list, and that one has no 3D file.
    EXPECT_EQ(
        "No 3D Solvara Data available to publish.\n"
        "\n3d model data has been sent for optimization and publishing\n"
        "\n3d model data has been sent for optimization and publishing\n",
        printed);
}

// Without a password the user and group options are left out as well, not only "-p". With a
// password but an empty group only "-g" is dropped, as the second half shows.
TEST_F(KxImages, VectorWithoutCredentialsAndWithoutOptions) {
    unsetenv("IXAR_SESSION_PASSWORD");
    tag_t d = part("bracket");
    EXPECT_EQ(0, KXSM_create_kx_image(&d, 1));
    EXPECT_EQ((Lines{bin("start_kximg.bat"), "-pim=yes", "-role=all", KXSM_IMAGE_LIST_FILE}), args("start_kximg.bat"));
    // One size alone passes no "-s".
    forget("start_kximg.bat");
    pt::set_preference("WEB_image_size_horiz", "480");
    setenv("IXAR_SESSION_PASSWORD", "pw", 1);
    pt::set_group("");
    EXPECT_EQ(0, KXSM_create_kx_image(&d, 1));
    EXPECT_EQ((Lines{bin("start_kximg.bat"), "-pim=yes", "-role=all", "-u=alice", "-p=pw", KXSM_IMAGE_LIST_FILE}),
              args("start_kximg.bat"));
    EXPECT_TRUE(server_.requests().empty());
}

// The steps share one fixture and build on each other: a denied privilege or a changed program
// stays in force for the steps below it, so their order matters.
TEST_F(KxImages, OutcomesOfTheWalk) {
    imagePreferences();
    pt::set_preference("WEB_active_auto_publish", "true");
    tag_t good = part("good", true);

    // The last dataset cannot be loaded: its code, though the batch ran; no publication.
    tag_t lastBad[] = {good, NULLTAG};
    EXPECT_EQ(POM_null_tag, KXSM_create_kx_image(lastBad, 2));
    EXPECT_TRUE(ran("start_kximg.bat"));
    EXPECT_EQ((Lines{listLine(good)}), listed("start_kximg.bat"));
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ((Lines{"IXAR Part Dataset could not be loaded."}), pt::errors().back().texts);

    // No accepted dataset: nothing started; the copy privilege refused.
    forget("start_kximg.bat");
    // The denial stays on this dataset, which is why the later steps work with a fresh one.
    pt::deny_privilege(good, "COPY");
    ERROR_store_clear();
    EXPECT_EQ(515001, KXSM_create_kx_image(&good, 1));
    EXPECT_FALSE(ran("start_kximg.bat"));
    EXPECT_EQ((Lines{"You need copy permission to the dataset to generate images."}), pt::errors().back().texts);

    // No dataset at all: the publication runs over none.
    testing::internal::CaptureStdout();
    // A null list is accepted with a count of 0. No batch is started, and an empty walk counts as
    // success.
    EXPECT_EQ(0, KXSM_create_kx_image(nullptr, 0));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_FALSE(ran("start_kximg.bat"));
    EXPECT_TRUE(server_.requests().empty());

    // A batch that fails: its code, stored with the program's text.
    tag_t fresh = part("fresh");
    // The caller gets the general SS_E_PROGRAM_FAILED and not the 4 given here; the stored text
    // names the program "kximg", not the script.
    program("start_kximg.bat", 4);
    ERROR_store_clear();
    EXPECT_EQ(SS_E_PROGRAM_FAILED, KXSM_create_kx_image(&fresh, 1));
    EXPECT_EQ(SS_E_PROGRAM_FAILED, pt::errors().back().code);
    EXPECT_EQ((Lines{"Error with program kximg."}), pt::errors().back().texts);

    // No base directory: refused before anything.
    forget("start_kximg.bat");
    pt::remove_preference("KXII_BASE_DIR");
    testing::internal::CaptureStdout();
    EXPECT_EQ(30022, KXSM_create_kx_image(&fresh, 1));
    EXPECT_EQ("ERROR starting program kximg: KXII_BASE_DIR not defined.\n Images for 1 parts will not be generated.\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ((Lines{"ERROR starting program kximg: KXII_BASE_DIR must be defined"}), pt::errors().back().texts);
    EXPECT_FALSE(ran("start_kximg.bat"));
}

// Covers the longest dataset string and the shared use of the interactive slot. The first call
// runs with the slot empty, the second with a session's server in it.
TEST_F(KxImages, ADatasetStringOfFullLengthAndARunningCadSessionsServer) {
    // A legacy string of 119 characters, the most the string's buffer holds.
    std::string item(32, 'P');
    // That leaves 66 characters for the name: 21 + 32 + 66 = 119. A buffer or line one character
    // shorter anywhere on the way to the list file would cut the last "n".
    std::string name(119 - 21 - 32, 'n');  // "@DB/", "/A" and "/manifestation/" are 21 characters
    Dataset* d = newDataset(name.c_str());
    ASSERT_EQ(status_t::OK, d->save());
    // The relation to an item revision is what gives the dataset its "@DB/" string, built from the
    // item, the revision and the dataset name.
    pt::relate(pt::make_item(item.c_str(), "A").revision, d->tag(), "has manifestation");
    tag_t t = d->tag();
    EXPECT_EQ(0, KXSM_create_kx_image(&t, 1));
    Lines list = listed("start_kximg.bat");
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ("@DB/" + item + "/A/manifestation/" + name, list[0]);
    EXPECT_EQ(119u, list[0].size());

    // A CAD session holds the interactive server: the images use it and leave it to the session.
    ASSERT_EQ(0, HOOKUP_start_apiserver(3));
    APIServer* session = HOOKUP_current_server();
    forget("start_kximg.bat");
    EXPECT_EQ(0, KXSM_create_kx_image(&t, 1));
    EXPECT_EQ(1u, listed("start_kximg.bat").size());
    // The same pointer shows that the server was not replaced, and the refusal below shows that
    // its slot was not emptied. TearDown ends the session.
    EXPECT_EQ(session, HOOKUP_current_server());
    EXPECT_EQ(30025, HOOKUP_start_apiserver(3)) << "the session's server is still in its slot";
}

// The second name is the first with everything from ".3dx" on replaced by ".sv3", so
// "part.3dx.bak" gives "part.sv3". A name without ".3dx" keeps its whole text, "part.stl" giving
// "part.stl.sv3". An unset and an empty original name both fall back to the default.
TEST_F(KxImages, PublicationNamesAndPreferences) {
    struct Case {
        const char* original;  // null: no value
        const char* x3d;
        const char* sv3;
    } cases[] = {
        {"part.3dx", "part.3dx", "part.sv3"},
        {nullptr, "my_3d_model.3dx", "my_3d_model.sv3"},
        {"", "my_3d_model.3dx", "my_3d_model.sv3"},
        {"part.3dx.bak", "part.3dx.bak", "part.sv3"},
        {"part.stl", "part.stl", "part.stl.sv3"},
    };
    for (const Case& c : cases) {
        tag_t d = part("p", true, c.original);
        // The server keeps its requests for the whole test, so each round compares with the count
        // taken just before it.
        size_t before = server_.requests().size();
        KXSM_publish_3d_models(&d, 1);
        Lines requests = server_.requests();
        ASSERT_EQ(before + 1, requests.size());
        EXPECT_EQ(expectedRequest(d, c.x3d, c.sv3), requests.back()) << (c.original ? c.original : "none");
    }

    // Preferences missing: nothing sent.
    tag_t d = part("q", true);
    // Both preferences are set again in each round before one is emptied, so each is tested as the
    // only one lacking.
    for (const char* missing : {"WEB_active_optimizer_server", "WEB_default_site_server"}) {
        pt::set_preference("WEB_default_site_server", "site.example:8080");
        pt::set_preference("WEB_active_optimizer_server", server_.hostPort());
        pt::set_preference(missing, "");
        size_t before = server_.requests().size();
        testing::internal::CaptureStdout();
        KXSM_publish_3d_models(&d, 1);
        EXPECT_EQ("Publishing preferences not set in .ixar-env!, cannot publish data.\n",
                  testing::internal::GetCapturedStdout());
        EXPECT_EQ(before, server_.requests().size());
        EXPECT_EQ(1, pt::errors().back().severity);
    }

    // The switch of the automatic publication.
    pt::set_preference("WEB_default_site_server", "site.example:8080");
    pt::set_preference("WEB_active_optimizer_server", server_.hostPort());
    // The 3D type stands second here and first in imagePreferences; the publication follows in
    // both orders.
    pt::set_preference_values("WEB_fullsize_image_generate_type", {"jpeg", "image/x-3dx"});
    // The accepted spellings depend on the build: with AE_EARLIER_BUILD only "true" of these
    // values publishes, otherwise "on" and "TRUE" do too.
    struct Switch {
        const char* value;
        bool publishes;
    } switches[] = {{"true", true}, {"false", false},
#if AE_EARLIER_BUILD
                    {"on", false}, {"TRUE", false}
#else
                    {"on", true}, {"TRUE", true}
#endif
    };
    for (const Switch& s : switches) {
        pt::set_preference("WEB_active_auto_publish", s.value);
        size_t before = server_.requests().size();
        EXPECT_EQ(0, KXSM_create_kx_image(&d, 1));
        EXPECT_EQ(before + (s.publishes ? 1 : 0), server_.requests().size()) << s.value;
    }
}

// A file name passes through two encodings, first as the save_as value inside the file URL, then
// with that URL as a form value. The "&" of "a&b=c.3dx" travels as "%2526". Encoded only once, it
// would split the inner query into five fields instead of four. "%26object%3D1.3dx" checks that a
// name which already looks encoded comes back literally and adds no second object field.
TEST_F(KxImages, HostileFileNamesStayInsideTheirFields) {
    const char* names[] = {
        "a&b=c.3dx", "100% sure.3dx", "plus+sign.3dx", "semi;colon.3dx", "q?x#y.3dx",
        "line\nbreak.3dx", "br\xc3\xa4" "cket.3dx", "%26object%3D1.3dx",
    };
    std::string longName = std::string(200, 'L') + ".3dx";
    std::vector<std::string> all(std::begin(names), std::end(names));
    all.push_back(longName);
    for (const std::string& name : all) {
        tag_t d = part("h", true, name.c_str());
        KXSM_publish_3d_models(&d, 1);
        Lines requests = server_.requests();
        ASSERT_FALSE(requests.empty());
        const std::string& r = requests.back();
        size_t end = r.find("\n\n");
        ASSERT_NE(std::string::npos, end) << name;
        std::string head = r.substr(0, end), body = r.substr(end + 2);
        // The length must count the bytes after encoding, since that is what follows on the wire.
        EXPECT_NE(std::string::npos, head.find("\nContent-Length: " + std::to_string(body.size()))) << name;
        auto form = fields(body);
        ASSERT_EQ(5u, form.size()) << name << ": " << body;
        EXPECT_EQ("projname", form[0].first);
        EXPECT_EQ("infile", form[1].first);
        EXPECT_EQ("publoc", form[2].first);
        EXPECT_EQ("reqmethod", form[3].first);
        EXPECT_EQ("postdata", form[4].first);
        // The file URL: its own query keeps its four fields, save_as the whole name.
        std::string url = decoded(form[1].second);
        std::string prefix = "http://site.example:8080/cgi-bin/ixar?";
        ASSERT_EQ(prefix, url.substr(0, prefix.size())) << name;
        // The first decoding gave back the URL, so its query can be split now; save_as still
        // carries its own encoding and is decoded separately below.
        auto query = fields(url.substr(prefix.size()));
        ASSERT_EQ(4u, query.size()) << name << ": " << url;
        EXPECT_EQ("object", query[2].first);
        EXPECT_EQ(uid(files_[d]), query[2].second);
        EXPECT_EQ("save_as", query[3].first);
        EXPECT_EQ(name, decoded(query[3].second));
        size_t at = name.find(".3dx");
        // publoc is encoded only once, so a single decoding gives the plain text. The expected
        // name is cut at ".3dx", which every name in the list contains.
        EXPECT_EQ("site.example:8080;" + uid(d) + ";" + name.substr(0, at) + ".sv3", decoded(form[2].second)) << name;
    }
}

// Success needs a token after "HRESULT: " that reads as zero in hexadecimal, and the last marker
// in the answer decides. Two rows check that the value is not cut short: the first eight digits of
// "000000000001" are all zeros, and 100000000 in hexadecimal is 2^32, whose low 32 bits are zero,
// yet both must give -1.
TEST_F(KxImages, HostileAnswersOfTheOptimizer) {
    // 204800 bytes: placed after the marker they must not spoil the result, placed before it they
    // push it out of the part that is read.
    std::string big(200 * 1024, 'x');
    struct Case {
        const char* what;
        Lines pieces;
        int result;
    } cases[] = {
        {"http answer", {"HTTP/1.0 200 OK\r\n\r\nHRESULT: 0\r\n"}, 0},
        {"token to the end", {"HRESULT: 0"}, 0},
        {"marker split between reads", {"<p>HRES", "ULT: 0 done</p>"}, 0},
        {"hexadecimal prefix", {"HRESULT: 0x0 "}, 0},
        {"failure value", {"HRESULT: 80004005 failed"}, -1},
        {"one", {"HRESULT: 1 "}, -1},
        {"the last token counts", {"HRESULT: 0 ", "and then HRESULT: 1"}, -1},
        {"none", {}, -1},
        {"no marker", {"HTTP/1.0 500 Internal Server Error\r\n\r\n"}, -1},
        {"short: marker only", {"HRESULT:"}, -1},
        {"short: marker and blank", {"HRESULT: "}, -1},
        {"garbage token", {"HRESULT: zz"}, -1},
        {"binary garbage", {std::string("\0\xff\x01\x02", 4)}, -1},
        {"binary before the marker", {std::string("\0\xff", 2) + "HRESULT: 0"}, 0},
        {"overlong token of zeros then one", {"HRESULT: 000000000001"}, -1},
        {"more than 32 bits", {"HRESULT: 100000000"}, -1},
        {"overlong answer after the marker", {"HRESULT: 0 " + big}, 0},
        {"marker beyond what is read", {big + "HRESULT: 0"}, -1},
    };
    const char* request = "POST /Melbrac/addjob.asp HTTP/1.0\nContent-Length: 0\n\n";
    for (const Case& c : cases) {
        server_.answer(c.pieces);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.result, KXSM_send_optimizer_request(request, server_.hostPort().c_str())) << c.what;
        testing::internal::GetCapturedStdout();
    }
    // The request reaches the server byte for byte as passed in; the function adds no headers of
    // its own.
    EXPECT_EQ(std::string(request), server_.requests().back());

    // Hosts: a refused connection, ports and names that are no address; a failed start-up goes on.
    int closedPort = 0;
    {
        // The inner scope ends this server at once, which leaves a port number that was free a
        // moment ago and has no listener, so connecting to it is refused.
        OptimizerServer gone;
        closedPort = gone.port();
    }
    // The running server would answer with success, so a -1 below comes from the host text and not
    // from the answer.
    server_.answer({"HRESULT: 0"});
    testing::internal::CaptureStdout();
    std::string refused = "127.0.0.1:" + std::to_string(closedPort);
    EXPECT_EQ(-1, KXSM_send_optimizer_request(request, refused.c_str()));
    // Port zero, a port above 65535, a port with a letter behind it, an unclosed bracket, an empty
    // text and a port without a host.
    for (const char* host : {"127.0.0.1:0", "127.0.0.1:99999", "127.0.0.1:8x", "[::1", "", ":80"})
        EXPECT_EQ(-1, KXSM_send_optimizer_request(request, host)) << host;
    EXPECT_EQ(-1, KXSM_send_optimizer_request(request, nullptr));
    pt::inject("WSAStartup", 1, pt::Fail::Code, 10091);
    EXPECT_EQ(0, KXSM_send_optimizer_request(request, server_.hostPort().c_str()));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, printed.find("Error: Optimizer host 127.0.0.1:99999, unknown\n"));
    EXPECT_NE(std::string::npos, printed.find("WSAStartup error\n"));
}

// A server that takes the request and never finishes its answer (silent,
// sending a byte at a time, or never taking the connection at all) is given
// "WEB_optimizer_timeout" seconds for the whole exchange: the request then
// fails with 30034 stored, although the trickle began with a good result.
TEST_F(KxImages, AnOptimizerThatNeverFinishesItsAnswerRunsOutOfTime) {
    // A listener whose queue is full: further connections are not taken.
    int full = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(0, bind(full, reinterpret_cast<sockaddr*>(&a), sizeof a));
    // A backlog of 0 leaves room for hardly any waiting connection, and nothing here ever calls
    // accept, so the three fillers below use it up.
    ASSERT_EQ(0, listen(full, 0));
    ASSERT_EQ(0, getsockname(full, reinterpret_cast<sockaddr*>(&a), &len));
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, because a connect that finds the queue full would otherwise hang the test
        // itself.
        int f = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(f);
    }
    // Gives the fillers' handshakes time to finish, so the queue is already full when the case
    // using this host runs.
    usleep(100000);
    std::string fullHost = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    pt::set_preference("WEB_optimizer_timeout", "1");
    struct Case {
        const char* what;
        Lines pieces;
        int trickleMs;  // 0: silent
        std::string host;
    } cases[] = {
        {"silent", {}, 0, server_.hostPort()},
        {"trickling", {"HTTP/1.0 200 OK\r\n\r\nHRESULT: 0"}, 100, server_.hostPort()},
        {"never taking the connection", {}, 0, fullHost},
    };
    const char* request = "POST /Melbrac/addjob.asp HTTP/1.0\nContent-Length: 0\n\n";
    for (const Case& c : cases) {
        server_.answer(c.pieces);
        // The server gives up after 6 s, so a client without a limit ends too.
        server_.hold(6000, c.trickleMs);
        ERROR_store_clear();
        testing::internal::CaptureStdout();
        // The limit covers the whole exchange. A limit on each single read would not end the
        // trickling case, where a byte every 100 ms would restart it each time.
        auto start = std::chrono::steady_clock::now();
        int result = KXSM_send_optimizer_request(request, c.host.c_str());
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(-1, result) << c.what;
        // The lower bound shows that the client used its time and did not fail at once; the upper
        // one lies well below the server's 6 s, so it was the client that gave up.
        EXPECT_GE(seconds, 0.9) << c.what;
        EXPECT_LT(seconds, 3.5) << c.what;
        ASSERT_FALSE(pt::errors().empty()) << c.what;
        EXPECT_EQ(30034, pt::errors().back().code) << c.what;
        EXPECT_EQ((Lines{c.host}), pt::errors().back().texts) << c.what;
        EXPECT_NE(std::string::npos,
                  printed.find("Error: Optimizer host " + c.host + " did not answer within 1 seconds\n"))
            << c.what << ": " << printed;
    }
    for (int f : fillers) close(f);
    close(full);

    // Within the limit the answer counts as before.
    server_.answer({"HRESULT: 0"});
    // The hold of the last case is still set and would make this answer run out of time as well.
    server_.hold(0, 0);
    ERROR_store_clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, KXSM_send_optimizer_request(request, server_.hostPort().c_str()));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(pt::errors().empty());
}

// The publication hands a dataset's 3D data to another server: a dataset the
// user may not copy is not announced, whether it comes through the image
// batch (where the copy check also keeps it off the list) or directly.
TEST_F(KxImages, ADatasetTheUserMayNotCopyIsNotPublished) {
    imagePreferences();
    pt::set_preference("WEB_active_auto_publish", "true");
    tag_t secret = part("secret", true, "secret.3dx");
    tag_t open = part("open", true, "open.3dx");
    pt::deny_privilege(secret, "COPY");
    std::string secretFile = uid(files_[secret]), secretUid = uid(secret);

    tag_t both[] = {secret, open};
    testing::internal::CaptureStdout();
    // The open dataset stands last, so the refusal of the first does not show in the result. With
    // one request from the batch's automatic publication and one from the direct call, the server
    // should hold two.
    EXPECT_EQ(0, KXSM_create_kx_image(both, 2));
    KXSM_publish_3d_models(both, 2);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ((Lines{listLine(open)}), listed("start_kximg.bat"));
    Lines requests = server_.requests();
    ASSERT_EQ(2u, requests.size()) << "one request for the open dataset from each road";
    for (const std::string& r : requests) {
        EXPECT_EQ(expectedRequest(open, "open.3dx", "open.sv3"), r);
        // Neither identifier nor the name may appear anywhere in a request, since each would tell
        // the other server about the dataset.
        EXPECT_EQ(std::string::npos, r.find(secretFile));
        EXPECT_EQ(std::string::npos, r.find(secretUid));
        EXPECT_EQ(std::string::npos, r.find("secret"));
    }
    EXPECT_NE(std::string::npos, printed.find("You need copy permission to the dataset to publish its 3D data.\n"));
    // The whole store is searched instead of its last entry, because the image batch also stores a
    // refusal for this dataset, with another text.
    bool stored = false;
    for (const pt::Entry& e : pt::errors())
        if (e.code == 515001 && e.severity == 1 &&
            e.texts == Lines{"You need copy permission to the dataset to publish its 3D data."})
            stored = true;
    EXPECT_TRUE(stored);
}

// dlsym looks names up exactly as written, so the functions are found only if they are exported
// with C linkage and not under C++ mangled names. RTLD_NOW resolves the library's undefined
// functions at loading, so one that cannot be resolved fails here already.
TEST(KxImageExports, EntryPointsUnderPlainNames) {
    void* handle = dlopen(TEST_LIBRARY_PATH, RTLD_NOW);
    ASSERT_NE(nullptr, handle) << dlerror();
    for (const char* name : {"KXSM_create_kx_image", "KXSM_start_image_program", "KXSM_image_type_key",
                             "KXSM_publish_3d_models", "KXSM_send_optimizer_request"})
        EXPECT_NE(nullptr, dlsym(handle, name)) << name;
    dlclose(handle);
}

// Only the part up to the first slash is dropped, then each dash that remains: "a/b/c-d" becomes
// "b/c-d" and then "b/cd". A text without a slash loses only its dashes.
TEST(KxImageTypeKey, DropsThePrefixAndTheDashes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"image/x-3dx", "x3dx"}, {"jpeg", "jpeg"}, {"a/b/c-d", "b/cd"}, {"x-y-z", "xyz"}, {"/", ""}, {"", ""}};
    for (const Case& c : cases) {
        // The key is edited in place, so the literal is first copied into a writable buffer.
        char text[32];
        std::snprintf(text, sizeof text, "%s", c.in);
        KXSM_image_type_key(text);
        EXPECT_STREQ(c.out, text) << c.in;
    }
}

}  // namespace
