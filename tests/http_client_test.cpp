/*
 * Checks what the HTTP client sends and how it reports trouble, against servers running on the
 * local machine. The tests set up pages or packages on a TestServer, call http::getBody for a
 * whole body or http::get for a response to inspect and read piece by piece, and then look at the
 * result and, where it matters, at the requests the server recorded. The test of a dying kept
 * connection brings its own raw socket server, because it needs a connection that closes in place
 * of an answer. Errors are compared by code or by part of their message.
 */
#include "support/environment.hpp"
#include "support/package_bytes.hpp"
#include "support/test_server.hpp"

#include "transfer/http_client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace korvane {
namespace {

using test::ScopedEnv;
using test::TestServer;

// The hops count from zero, so "/hop9" is ten redirects away from the page and "/hop10" eleven,
// one more than the client follows.
TEST(HttpClient, FollowsTenRedirectsAndRefusesTheEleventh) {
    TestServer server;
    server.servePage("/page", "landed");
    server.redirectChain("/hop", "/page");

    // "/hop9" answers with ten redirects in a row before the page.
    auto ten = http::getBody(server.url("/hop9"), 1 << 20);
    ASSERT_TRUE(ten) << ten.error().message;
    EXPECT_EQ(*ten, "landed");

    auto eleven = http::getBody(server.url("/hop10"), 1 << 20);
    ASSERT_FALSE(eleven);
    EXPECT_NE(eleven.error().message.find("redirects"), std::string::npos)
        << eleven.error().message;
}

// The four requests made here are looked up by index at the end, so adding or reordering a call
// changes what those checks refer to.
TEST(HttpClient, AsksForGzipOnlyWithoutARangeAndCountsADecodedLengthAsUnknown) {
    TestServer server;
    const std::string package = test::packageBytes(200000);
    server.servePackage("/plain.rar", package);
    server.servePackage("/zipped.rar", package, {.gzip = true});

    auto zipped = http::get(server.url("/zipped.rar"));
    ASSERT_TRUE(zipped);
    // Content-Length counts the compressed bytes of a gzip answer, which is not what a reader will
    // receive, so the client reports -1. The plain package keeps its 200000, although gzip was
    // offered for it too.
    EXPECT_EQ(zipped->contentLength(), -1);
    auto plain = http::get(server.url("/plain.rar"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->contentLength(), 200000);

    auto body = http::getBody(server.url("/zipped.rar"), 1 << 20);
    ASSERT_TRUE(body);
    EXPECT_TRUE(*body == package) << "the body is decoded before it is read";

    // A range of a compressed answer would count compressed bytes, and an offset of 1000 would not
    // mean byte 1000 of the file. That is why a ranged request must not offer gzip. From byte 1000
    // on, 199000 of the 200000 bytes remain.
    auto ranged =
        http::get(server.url("/plain.rar"), {.rangeStart = 1000, .closeConnection = true});
    ASSERT_TRUE(ranged);
    EXPECT_EQ(ranged->status(), 206);
    EXPECT_EQ(ranged->contentLength(), 199000);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NE(requests[i].headers["accept-encoding"].find("gzip"), std::string::npos);
    // Absence is tested with count, because the index operator would add an empty entry and could
    // not tell a missing header from an empty one.
    EXPECT_EQ(requests[3].headers.count("accept-encoding"), 0u);
    EXPECT_EQ(requests[3].headers["range"], "bytes=1000-");
    EXPECT_EQ(requests[3].headers["connection"], "close");
}

TEST(HttpClient, PageLargerThanTheCapIsAnError) {
    TestServer server;
    // At 5000 bytes the page is over the cap of 4096. The caller must get an error, not the first
    // 4096 bytes as if they were the page.
    server.servePage("/big", std::string(5000, 'x'));
    auto body = http::getBody(server.url("/big"), 4096);
    ASSERT_FALSE(body);
    EXPECT_NE(body.error().message.find("larger than 4096 bytes"), std::string::npos);
}

TEST(HttpClient, ProxyComesFromTheEnvironment) {
    // Both servers answer the same path with different bodies, so the body alone tells which way a
    // request went.
    TestServer proxy, origin;
    proxy.servePage("/where", "proxy");
    origin.servePage("/where", "origin");
    const std::string target = origin.url("/where");

    // An empty optional leaves the variable unset. REQUEST_METHOD marks a CGI process, where a
    // Proxy header sent by a client shows up as HTTP_PROXY; the upper-case name is therefore
    // ignored there, while the lower-case one cannot arise that way and still counts.
    struct Case {
        const char* name;
        std::optional<std::string> upper, lower, requestMethod, noProxy;
        const char* expected;
    };
    const Case cases[] = {
        {"no proxy set", {}, {}, {}, {}, "origin"},
        {"HTTP_PROXY", proxy.proxyUrl(), {}, {}, {}, "proxy"},
        {"http_proxy", {}, proxy.proxyUrl(), {}, {}, "proxy"},
        {"HTTP_PROXY under CGI is ignored", proxy.proxyUrl(), {}, "GET", {}, "origin"},
        {"http_proxy under CGI still counts", {}, proxy.proxyUrl(), "GET", {}, "proxy"},
        {"NO_PROXY names the host", proxy.proxyUrl(), {}, {}, "127.0.0.1", "origin"},
    };
    for (const Case& c : cases) {
        // Each case settles all five variables, no_proxy included, so settings in the shell that
        // runs the tests cannot decide the result.
        ScopedEnv upper("HTTP_PROXY", c.upper), lower("http_proxy", c.lower);
        ScopedEnv cgi("REQUEST_METHOD", c.requestMethod);
        ScopedEnv noProxy("NO_PROXY", c.noProxy), noProxyLower("no_proxy", std::nullopt);
        auto body = http::getBody(target, 1 << 20);
        ASSERT_TRUE(body) << c.name << ": " << body.error().message;
        EXPECT_EQ(*body, c.expected) << c.name;
    }
    // The first request to reach the proxy is from the HTTP_PROXY case. Its request line holds the
    // whole URL instead of just "/where", since the proxy has to learn from it which server is
    // meant.
    auto viaProxy = proxy.requests();
    ASSERT_FALSE(viaProxy.empty());
    EXPECT_EQ(viaProxy.front().target, target) << "a proxy gets the absolute form";
}

TEST(HttpClient, DroppedBodyIsAnErrorAfterTheBytesThatArrived) {
    TestServer server;
    const std::string package = test::packageBytes(300000);
    server.servePackage("/pack.rar", package, {.dropAfter = 100000});
    // Asking with a range keeps gzip out of the request, so the bytes counted below are the file's
    // own.
    auto response = http::get(server.url("/pack.rar"), {.rangeStart = 0});
    ASSERT_TRUE(response);
    std::vector<char> block(32768);
    std::size_t received = 0;
    // The loop can only leave through the error: a read that reports the end fails the test. With
    // blocks of 32768 bytes, the 100000 that arrive take at least four successful reads.
    for (;;) {
        auto read = response->read(block);
        if (!read) {
            EXPECT_NE(read.error().message.find(server.url("/pack.rar")), std::string::npos);
            break;
        }
        ASSERT_FALSE(read->end) << "a short body must not look finished";
        received += read->bytes;
    }
    // What arrived before the drop is still handed over in full, so a caller can keep it and
    // resume from there.
    EXPECT_EQ(received, 100000u);
}

} // namespace
} // namespace korvane

namespace korvane {
namespace {

// A server that answers the first request on a connection, keeps the connection, and drops
// it unanswered when the next request arrives on it: a keep-alive connection dying just as
// the client reuses it.
class DroppingServer {
  public:
    // The port is left at zero, so the system picks a free one, and getsockname reads it back for
    // url(). The thread starts last, when the listener is ready for it.
    DroppingServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the sockets down wakes serve() from a blocked recv or accept; closing a descriptor
    // does not do that for a thread already waiting on it, and join would hang.
    ~DroppingServer() {
        ::shutdown(current_, SHUT_RDWR); // the client may still keep the last connection
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/page"; }
    int connections() const { return connections_; }

  private:
    // Reads up to the blank line that ends the headers, which is all a GET has. Chunks are
    // collected before searching because the four closing bytes may be split between two recv
    // calls. Returns false if the client closes or the read fails first.
    static bool readRequest(int connection) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    // Runs on thread_ and takes two connections at most: the one that dies under its second
    // request, and the one for the retry. On the second, the last readRequest waits until the
    // client closes it or the destructor shuts it down.
    void serve() {
        for (int served = 0; served < 2; ++served) {
            int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0)
                return;
            // Counted before the answer goes out, so a client that has its body finds its
            // connection already included.
            ++connections_;
            current_ = connection;
            // HTTP/1.1 without a Connection: close header keeps the connection open, which invites
            // the client to reuse it.
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            if (readRequest(connection))
                ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            // The next request on this connection gets no answer at all.
            readRequest(connection);
            ::close(connection);
        }
    }
    int listener_ = -1;
    // Atomic because serve() writes it while the destructor reads it from the test's thread.
    std::atomic<int> current_{-1};
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

TEST(HttpClient, KeptConnectionThatDiesUnansweredIsRetriedOnANewOne) {
    DroppingServer server;
    auto first = http::getBody(server.url(), 1024);
    ASSERT_TRUE(first) << first.error().message;
    auto second = http::getBody(server.url(), 1024);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*second, "ok");
    // Each connection yields one answer at most, so the second body must have come over a second
    // connection.
    EXPECT_EQ(server.connections(), 2);
}

} // namespace
} // namespace korvane

namespace korvane {
namespace {

// A silent server fails the request after the stall limit in whichever phase it goes quiet,
// and the error says which; a cancelled request ends at once, whatever it waits for.
TEST(HttpClient, SilenceFailsInEveryPhaseAndSaysWhich) {
    using namespace std::chrono_literals;
    TestServer server;
    const std::string package = test::packageBytes(500000);
    // The 10 s hold is far longer than the 300 ms limit, so the client's own limit ends the wait,
    // not the server.
    server.servePackage("/silent-head.rar", package, {.holdFor = 10s, .silentHeads = 1});
    server.servePackage("/silent-body.rar", package, {.stallAfter = 70000, .holdFor = 10s});

    auto head = http::get(server.url("/silent-head.rar"), {.rangeStart = 0, .stallTimeout = 300ms});
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().code, ETIMEDOUT);
    EXPECT_NE(head.error().message.find(
                  "nothing received for 300 ms while waiting for the status line and headers"),
              std::string::npos)
        << head.error().message;

    // The headers and 70000 bytes do arrive, so get succeeds and the stall only shows up in a
    // later read.
    auto body = http::get(server.url("/silent-body.rar"), {.stallTimeout = 300ms});
    ASSERT_TRUE(body) << body.error().message;
    std::vector<char> block(65536);
    ErrorOr<http::ReadResult> read;
    do
        read = body->read(block);
    while (read && !read->end);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, ETIMEDOUT);
    EXPECT_NE(read.error().message.find("nothing received for 300 ms while receiving the body"),
              std::string::npos)
        << read.error().message;

    server.servePackage("/silent-again.rar", package, {.holdFor = 10s, .silentHeads = 1});
    const auto asked = std::chrono::steady_clock::now();
    // No stall limit is set here; the callback turns true after 200 ms. As the server sends
    // nothing, the client has to keep asking it while it waits, not just when data comes in.
    auto cancelled = http::get(server.url("/silent-again.rar"),
                               {.rangeStart = 0, .cancelled = [&] {
                                    return std::chrono::steady_clock::now() - asked > 200ms;
                                }});
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code, ECANCELED);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s) << "not the server's 10 s hold";
}

} // namespace
} // namespace korvane
