// Images of CAD part datasets in batch and the web publication of their 3D
// models: the image list file, the image batch's argument vector, and the
// HTTP request to the 3D publishing optimizer server with the reading of its
// answer.
#include "ae/kxsm_publish.h"

#include "batch_start.h"

#include "ae/dataset_itk.h"
#include "ae/hookup.h"
#include "platform/eim.h"
#include "platform/error_store.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/preferences.h"
#include "platform/privileges.h"
#include "platform/processes.h"
#include "platform/types_service.h"
#include "platform/user_data.h"
#include "platform/windows_calls.h"
#include "platform/wsom.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kImageProgram = "%ixar_bin%\\start_kximg.bat";
const char* const kFullSize = "WEB_fullsize_image_generate_type";
const char* const kThumbnail = "WEB_thumbnail_image_generate_type";
const char* const k3dReference = "Solvara-Data";
const int kNoBaseDir = 30022;
const int kNotGranted = 515001;
// The answer is read in pieces of this size; what passes the limit is not read.
const size_t kAnswerPiece = 349;
const size_t kAnswerLimit = 64 * 1024;
// The time the optimizer server is given, from the start of the connection
// to the end of its answer, in seconds.
const char* const kTimeoutPreference = "WEB_optimizer_timeout";
const int kDefaultTimeout = 30;
const int kTimedOut = 30034;

bool given(const char* text) { return text && *text; }

// Value `index` of a preference; *set false when it has none.
std::string preference(const char* name, int index, bool* set) {
    char* value = nullptr;
    *set = PREF_ask(name, index, &value) == 0 && value;
    std::string out = *set ? value : "";
    SM_free(value);
    return out;
}

std::string typeKey(std::string text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    KXSM_image_type_key(buffer.data());
    return buffer.data();
}

int lastCode() {
    int code = 0;
    EMH_ask_last_error(&code);
    return code ? code : 26003;
}

// Whether the user holds the privilege: rc is the question's code, and
// kNotGranted when it refused without one.
bool holds(tag_t dataset, const char* privilege, int* rc) {
    logical granted = 0;
    *rc = AM_check_privilege(dataset, privilege, &granted);
    if (*rc == 0 && granted) return true;
    if (*rc == 0) *rc = kNotGranted;
    return false;
}

bool publishingOn() {
#if AE_EARLIER_BUILD
    bool set = false;
    return preference("WEB_active_auto_publish", 0, &set) == "true";
#else
    logical on = 0;
    return PREF_ask_logical_value("WEB_active_auto_publish", 0, &on) == 0 && on;
#endif
}

// A value inside a form field (application/x-www-form-urlencoded): every
// byte but the unreserved ones as %XX, so no value adds a field or ends one.
std::string percentEncoded(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    return out;
}

// The publication name: the file name with everything from its first ".3dx"
// on replaced by ".sv3"; a name without ".3dx" gets ".sv3" appended.
std::string publicationName(const std::string& x3dName) {
    size_t at = x3dName.find(".3dx");
    return (at == std::string::npos ? x3dName : x3dName.substr(0, at)) + ".sv3";
}

std::string uidOf(tag_t tag) {
    char uid[EIM_UID_BUFFER_SIZE] = "";
    EIM_uid_of_tag(tag, uid);
    return uid;
}

// The body and request announcing file F of dataset D.
std::string optimizerRequest(const std::string& fileUid, const std::string& dsUid, const std::string& x3dName,
                             const std::string& site) {
    // The file name sits in the query of the infile URL, which is itself a
    // form value: encoded for the URL, then for the form.
    std::string body = "projname=" + fileUid;
    body += "&infile=http://" + site + "/cgi-bin/ixar%3Flogin%26IXAR_file%3D/en/components/fileinfo.html%26object%3D" +
            fileUid + "%26save_as%3D" + percentEncoded(percentEncoded(x3dName));
    body += "&publoc=" + site + ";" + dsUid + ";" + percentEncoded(publicationName(x3dName));
    body += "&reqmethod=POST";
    body += "&postdata=User%2BName%3D[USERNAME]%26Password%3D[PASSWORD]";
    std::string request = "POST /Melbrac/addjob.asp HTTP/1.0\n";
    request += "Content-Type: application/x-www-form-urlencoded\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\n\n";
    return request + body;
}

// Host and port of the optimizer preference: "host", "host:port",
// "[address]" or "[address]:port"; a bare address with several colons is a
// host. False when the port is not a number from 1 to 65535.
bool hostAndPort(const std::string& value, std::string* host, std::string* port) {
    *port = "80";
    std::string rest;
    if (!value.empty() && value[0] == '[') {
        size_t close = value.find(']');
        if (close == std::string::npos) return false;
        *host = value.substr(1, close - 1);
        rest = value.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') return false;
    } else {
        size_t colon = value.find(':');
        if (colon != std::string::npos && value.find(':', colon + 1) == std::string::npos) {
            *host = value.substr(0, colon);
            rest = value.substr(colon);
        } else {
            *host = value;
        }
    }
    if (rest.empty()) return !host->empty();
    std::string digits = rest.substr(1);
    if (digits.empty() || digits.size() > 5) return false;
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    long n = std::stol(digits);
    if (n < 1 || n > 65535) return false;
    *port = digits;
    return !host->empty();
}

// The result of the answer: its last "HRESULT:", one further character,
// then a hexadecimal number as "%x" reads it (optional 0x, at least one
// digit; the digits end at any other character). True with 0 only for a
// number that is 0; more digits than 32 bits hold are not 0.
bool resultIsZero(const std::string& answer) {
    size_t at = answer.rfind("HRESULT:");
    if (at == std::string::npos) return false;
    size_t p = at + 8 + 1;
    if (p + 1 < answer.size() && answer[p] == '0' && (answer[p + 1] == 'x' || answer[p + 1] == 'X') &&
        p + 2 < answer.size() && std::isxdigit(static_cast<unsigned char>(answer[p + 2]))) {
        p += 2;
    }
    size_t digits = 0;
    unsigned long long value = 0;
    for (; p < answer.size() && std::isxdigit(static_cast<unsigned char>(answer[p])); ++p, ++digits) {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(answer[p])));
        value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
        if (value > 0xffffffffULL) return false;
    }
    return digits > 0 && value == 0;
}

}  // namespace

void KXSM_image_type_key(char* text) {
    if (!text) return;
    if (char* slash = std::strchr(text, '/')) std::memmove(text, slash + 1, std::strlen(slash + 1) + 1);
    char* out = text;
    for (const char* p = text; *p; ++p) {
        if (*p != '-') *out++ = *p;
    }
    *out = '\0';
}

int KXSM_start_image_program(const char* listFile) {
    std::vector<std::string> vector{kImageProgram, "-pim=yes", "-role=all"};
    ae::appendSessionCredentials(&vector);
    bool set = false;
    std::string thumbnail = preference(kThumbnail, 0, &set);
    if (set) {
        vector.push_back("-t");
        vector.push_back(typeKey(thumbnail));
    }
    int count = 0;
    PREF_ask_value_count(kFullSize, &count);
    for (int i = 0; i < count; ++i) {
        std::string type = preference(kFullSize, i, &set);
        if (!set) continue;
        vector.push_back("-f");
        vector.push_back(typeKey(type));
    }
    bool horizSet = false, vertSet = false;
    std::string vert = preference("WEB_image_size_vert", 0, &vertSet);
    std::string horiz = preference("WEB_image_size_horiz", 0, &horizSet);
    if (horizSet && vertSet) {
        vector.push_back("-s");
        vector.push_back(horiz + "x" + vert);
    }
    vector.push_back(listFile ? listFile : "");
    return ae::runBatch(vector);
}

int KXSM_create_kx_image(tag_t* datasets, int count) {
    bool set = false;
    preference("KXII_BASE_DIR", 0, &set);
    if (!set) {
        EMH_store_error_s1(3, kNoBaseDir, "ERROR starting program kximg: KXII_BASE_DIR must be defined");
        std::printf("ERROR starting program kximg: KXII_BASE_DIR not defined.\n Images for %d parts will not be "
                    "generated.\n",
                    count);
        return kNoBaseDir;
    }

    OSFile list(KXSM_IMAGE_LIST_FILE, 2, OSFILE_TEXT);
    if (list.create(0666) != status_t::OK) return lastCode();
    // The dataset strings need the interactive API server; only a server
    // started here is stopped here (a running CAD session keeps its own).
    bool started = !HOOKUP_is_apiserver_reusable() && HOOKUP_start_apiserver(3) == 0;

    int rc = 0;
    int lines = 0;
    bool listFailed = false;
    for (int i = 0; i < count && datasets; ++i) {
        tag_t dataset = datasets[i];
        rc = AOM_load(dataset);
        if (rc != 0) {
            EMH_store_error_s1(3, rc, "IXAR Part Dataset could not be loaded.");
            continue;
        }
        if (!holds(dataset, "COPY", &rc)) {
            EMH_store_error_s1(3, rc, "You need copy permission to the dataset to generate images.");
            continue;
        }
        if (!holds(dataset, "WRITE", &rc)) {
            EMH_store_error_s1(3, rc, "You need write permission to the dataset to add images.");
            continue;
        }
        char text[HOOKUP_KXMGR_STRING_SIZE] = "";
        if (HOOKUP_get_kxmgr_string(dataset, true, text) != 0) {
            rc = lastCode();
            continue;
        }
        std::string line;
        for (const char* p = text; *p; ++p) {
            if (*p != '\\') line += *p;
        }
        if (list.fwriteLine(line.c_str()) != status_t::OK) {
            rc = lastCode();
            listFailed = true;
            break;
        }
        ++lines;
    }
    if (started) HOOKUP_kill_apiserver(3);
    if (list.close() != status_t::OK && !listFailed) {
        rc = lastCode();
        listFailed = true;
    }
    // A list that could not be written whole is not handed to the batch.
    int program = 0;
    if (lines > 0 && !listFailed) program = KXSM_start_image_program(KXSM_IMAGE_LIST_FILE);
    if (rc != 0) {
        if (program != 0) EMH_destroy_error(program);
        return rc;
    }
    if (program != 0) {
        int code = 0;
        EMH_get_err_code(program, &code);
        EMH_destroy_error(program);
        EMH_store_error_s1(3, code, "Error with program kximg.");
        return code;
    }

    int types = 0;
    PREF_ask_value_count(kFullSize, &types);
    if (types > 0 && publishingOn()) {
        for (int i = 0; i < types; ++i) {
            std::string type = preference(kFullSize, i, &set);
            if (set && typeKey(type) == "x3dx") KXSM_publish_3d_models(datasets, count);
        }
    }
    return rc;
}

void KXSM_publish_3d_models(tag_t* datasets, int count) {
    bool optimizerSet = false, siteSet = false;
    std::string optimizer = preference("WEB_active_optimizer_server", 0, &optimizerSet);
    std::string site = preference("WEB_default_site_server", 0, &siteSet);
    if (optimizer.empty() || site.empty()) {
        const char* text = "Publishing preferences not set in .ixar-env!, cannot publish data.\n";
        EMH_store_error_s1(1, 0, text);
        std::printf("%s", text);
        return;
    }
    for (int i = 0; i < count && datasets; ++i) {
        tag_t dataset = datasets[i];
        AOM_refresh(dataset, 0);
        // The publication hands the dataset's 3D data to another server: only
        // a dataset the user may copy is published.
        int refused = 0;
        if (!holds(dataset, "COPY", &refused)) {
            const char* text = "You need copy permission to the dataset to publish its 3D data.";
            EMH_store_error_s1(1, refused, text);
            std::printf("%s\n", text);
            continue;
        }
        int type = 0;
        tag_t file = NULLTAG;
        int rc = AE_ask_dataset_named_ref(dataset, k3dReference, &type, &file);
        if (rc != 0 || file == NULLTAG) {
            EMH_store_error_s1(1, rc, "No 3D Solvara Data available to publish.");
            std::printf("No 3D Solvara Data available to publish.\n");
            continue;
        }
        std::string fileUid = uidOf(file);
        std::string dsUid = uidOf(dataset);
        tag_t property = NULLTAG;
        char* value = nullptr;
        int propertyRc = PROP_ask_property_by_name(file, "original_file_name", &property);
        if (propertyRc == 0) propertyRc = PROP_ask_value_string(property, &value);
        std::string x3dName = "my_3d_model.3dx";
        if (propertyRc == 0 && given(value)) {
            x3dName = value;
        } else if (propertyRc != 0) {
            EMH_clear_last_error();
        }
        SM_free(value);
        std::string request = optimizerRequest(fileUid, dsUid, x3dName, site);
        if (KXSM_send_optimizer_request(request.c_str(), optimizer.c_str()) == 0) {
            std::printf("3d model data has been sent for optimization and publishing\n");
        } else {
            EMH_store_error_s1(1, propertyRc, "3d model data was not successfully published");
            std::printf("3d model data was not successfully published\n");
            std::printf("Complete this task manually from IXAR-Web\n\n");
        }
    }
}

namespace {

using Clock = std::chrono::steady_clock;

// The optimizer's time limit: the preference when it is a positive number of
// seconds, else the default.
int optimizerTimeout() {
    int seconds = Preferences::intValueOf(kTimeoutPreference, 0);
    return seconds > 0 && seconds != 2147483647 ? seconds : kDefaultTimeout;
}

// Waits until the socket is ready for `events` or the deadline passes:
// 1 ready, 0 out of time, -1 failed.
int waitFor(int sock, short events, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return 0;
        pollfd p{sock, events, 0};
        int n = poll(&p, 1, left > 60000 ? 60000 : static_cast<int>(left));
        if (n > 0) return 1;
        if (n < 0 && errno != EINTR) return -1;
    }
}

enum class Step { Done, Failed, TimedOut };

// Connects the non-blocking socket to `a` before the deadline.
Step connectBy(int sock, const struct addrinfo* a, Clock::time_point deadline) {
    if (connect(sock, a->ai_addr, a->ai_addrlen) == 0) return Step::Done;
    if (errno != EINPROGRESS && errno != EINTR) return Step::Failed;
    int ready = waitFor(sock, POLLOUT, deadline);
    if (ready == 0) return Step::TimedOut;
    int error = 0;
    socklen_t length = sizeof error;
    if (ready < 0 || getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return Step::Failed;
    return Step::Done;
}

}  // namespace

int KXSM_send_optimizer_request(const char* request, const char* host) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 0), &data) != 0) std::printf("WSAStartup error\n");
    std::string name, port;
    struct addrinfo* addresses = nullptr;
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    if (!request || !host || !hostAndPort(host, &name, &port) ||
        getaddrinfo(name.c_str(), port.c_str(), &hints, &addresses) != 0 || !addresses) {
        std::printf("Error: Optimizer host %s, unknown\n", host ? host : "");
        WSACleanup();
        return -1;
    }
    // One limit for the whole exchange: connection, request and answer. A
    // server that takes the request and stays silent, or answers a byte at a
    // time, ends the request when it runs out.
    int seconds = optimizerTimeout();
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    bool timedOut = false;

    // Each address in turn, until one takes the connection.
    int sock = -1;
    bool opened = false;
    for (struct addrinfo* a = addresses; a && sock < 0 && !timedOut; a = a->ai_next) {
        int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (s < 0) continue;
        opened = true;
        Step step = connectBy(s, a, deadline);
        if (step == Step::Done) {
            sock = s;
        } else {
            timedOut = step == Step::TimedOut;
            close(s);
        }
    }
    freeaddrinfo(addresses);
    if (sock < 0 && !timedOut) {
        std::perror(opened ? "Error connecting to socket" : "Error opening stream socket");
        WSACleanup();
        return -1;
    }

    int result = -1;
    if (sock >= 0) {
        size_t length = std::strlen(request);
        size_t sent = 0;
        bool sendFailed = false;
        while (sent < length && !timedOut && !sendFailed) {
            ssize_t n = send(sock, request + sent, length - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                int ready = waitFor(sock, POLLOUT, deadline);
                timedOut = ready == 0;
                sendFailed = ready < 0;
            } else {
                sendFailed = true;
            }
        }
        if (sendFailed) {
            std::perror("Error writing on socket");
        } else if (!timedOut) {
            std::string answer;
            bool readFailed = false;
            char piece[kAnswerPiece];
            while (answer.size() < kAnswerLimit) {
                if (Clock::now() >= deadline) {
                    timedOut = readFailed = true;
                    break;
                }
                ssize_t n = recv(sock, piece, sizeof piece, 0);
                if (n == 0) break;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                    int ready = waitFor(sock, POLLIN, deadline);
                    if (ready > 0) continue;
                    timedOut = ready == 0;
                    n = -1;
                }
                if (n < 0) {
                    if (!timedOut) std::printf("Error reading http stream\n");
                    readFailed = true;
                    break;
                }
                answer.append(piece, static_cast<size_t>(n));
            }
            if (!readFailed && resultIsZero(answer)) result = 0;
            std::printf("\n");
        }
        close(sock);
    }
    if (timedOut) {
        std::printf("Error: Optimizer host %s did not answer within %d seconds\n", host, seconds);
        EMH_store_error_s1(3, kTimedOut, host);
        result = -1;
    }
    WSACleanup();
    return result;
}
