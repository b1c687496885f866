/*
 * Fetches from a TestServer over HTTP with libcurl and checks the status, headers and body that
 * come back. fetch makes one blocking request, and the two callbacks fill its Fetched as data
 * arrives. somePackage makes bodies whose bytes depend on their position, so a slice from the
 * wrong offset shows. One test covers ranges, the other a response that stalls while other
 * requests, and then the server's end, go ahead.
 */
#include "support/test_server.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>

// The transfer tests lean on the test server's answers being those of a real file server;
// these pin down the answers they cannot easily see from the client side.
namespace korvane::test {
namespace {

using namespace std::chrono_literals;

struct Fetched {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers; // names in lower case
};

// libcurl aborts the transfer unless the full byte count is returned. data has no closing null, so
// the length is passed on.
size_t collectBody(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// libcurl calls this once for each header line. The status line and the closing blank line have no
// colon and are skipped, yet still counted as taken. "Content-Range: bytes 10-19/300000" is stored
// under content-range; a repeated name keeps its last value.
size_t collectHeader(char* data, size_t size, size_t count, void* out) {
    std::string line(data, size * count);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // If only the line end is left, the search gives npos, and npos + 1 wraps to 0, so the
        // value becomes empty.
        value.erase(value.find_last_not_of("\r\n") + 1);
        (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
    }
    return size * count;
}

Fetched fetch(const std::string& url, const std::string& range = {},
              std::chrono::milliseconds timeout = 10s) {
    Fetched result;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps proxy settings in the environment from diverting requests to the test server.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
    if (!range.empty())
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    // What arrived before a failure stays in result; the stall test checks such partial bodies.
    result.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_easy_cleanup(curl);
    return result;
}

std::string somePackage(size_t size) {
    std::string bytes(size, '\0');
    // i * 131 alone would repeat every 256 bytes; i / 977 shifts the pattern, so byte 0 is 0 but
    // byte 1024 is 1.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return bytes;
}

TEST(TestServer, AnswersRangesAsAFileServer) {
    TestServer server;
    const std::string package = somePackage(300000);
    server.servePackage("/p.rar", package);

    // Offsets count from 0 and the end is inclusive: 100000 to 299999 is 200000 bytes.
    auto tail = fetch(server.url("/p.rar"), "100000-");
    EXPECT_EQ(tail.code, CURLE_OK);
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.headers["content-range"], "bytes 100000-299999/300000");
    EXPECT_EQ(tail.headers["content-length"], "200000");
    EXPECT_EQ(tail.body, package.substr(100000));

    auto middle = fetch(server.url("/p.rar"), "10-19");
    EXPECT_EQ(middle.status, 206);
    EXPECT_EQ(middle.headers["content-range"], "bytes 10-19/300000");
    EXPECT_EQ(middle.body, package.substr(10, 10));

    // The last valid offset is 299999, so this range starts just past the end.
    auto past = fetch(server.url("/p.rar"), "300000-");
    EXPECT_EQ(past.status, 416);
    EXPECT_EQ(past.headers["content-range"], "bytes */300000");

    server.setPackageOptions("/p.rar", {.honourRange = false});
    auto ignored = fetch(server.url("/p.rar"), "100000-");
    EXPECT_EQ(ignored.status, 200);
    EXPECT_EQ(ignored.headers.count("content-range"), 0u);
    EXPECT_EQ(ignored.body, package);
}

TEST(TestServer, StalledResponseNeitherBlocksOthersNorTheDestructor) {
    const std::string package = somePackage(500000);
    std::optional<TestServer> server;
    server.emplace();
    server->servePackage("/p.rar", package, {.stallAfter = 1000, .holdFor = 30s});
    server->servePage("/page", "still here");

    const auto timedOut = fetch(server->url("/p.rar"), {}, 700ms);
    EXPECT_EQ(timedOut.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(timedOut.body, package.substr(0, 1000));

    Fetched stalled;
    // The url is taken on this thread, while the server still exists. stalled belongs to the
    // client thread until join.
    std::thread stalledClient([&, url = server->url("/p.rar")] { stalled = fetch(url, {}, 20s); });
    // Let the second download reach its stall before going on.
    for (int i = 0; i < 200 && server->requests().size() < 2; ++i)
        std::this_thread::sleep_for(10ms);
    // requests() only shows that the request arrived; this leaves time for the first 1000 bytes.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fetch(server->url("/page")).body, "still here");

    const auto start = std::chrono::steady_clock::now();
    server.reset();
    const auto stopping = std::chrono::steady_clock::now() - start;
    stalledClient.join();
    // Far below the 30 s hold, so a destructor that sat out the stall would fail here.
    EXPECT_LT(stopping, 2s);
    EXPECT_EQ(stalled.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(stalled.body.size(), 1000u);
}

} // namespace
} // namespace korvane::test
