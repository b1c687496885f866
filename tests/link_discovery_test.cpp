/*
 * Serves download pages from a loopback server, lets the lookup pick out the package links, and
 * compares the links it hands to the callback and the lines it logs meanwhile. The lookup calls
 * back before it returns, so the collected links can be checked right after it. Its return value
 * tells a stop from an ordinary end, which includes a failed fetch. The linked addresses are
 * collected and never requested, so no outside host is involved; the last test reaches the
 * built-in page address through a local proxy for the same reason.
 */
#include "transfer/link_discovery.hpp"

#include "support/environment.hpp"
#include "support/test_server.hpp"

#include <korvane/settings.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace korvane {
namespace {

using test::ScopedEnv;
using test::TestServer;
using Links = std::vector<std::string>;

// A link has to contain this to be considered, though not necessarily at its start: the mirror
// address in the table below carries it in its query and still gets as far as a log line, while a
// link to elsewhere is passed over silently.
const std::string kPrefix = "http://down.korvane.com/fullclient/korvanecn";

// The default text is the one that marks a usable link. It has to match exactly: the table has a
// different text and one with a leading space, and neither is taken.
std::string anchor(const std::string& href, const std::string& text = "免安装版") {
    return "<a href=\"" + href + "\">" + text + "</a>\n";
}

// The log entries written while job runs, without their time stamps.
std::vector<std::string> logDuring(const std::function<void()>& job) {
    testing::internal::CaptureStderr();
    job();
    const std::string log = testing::internal::GetCapturedStderr();
    // The dot does not match a line break, so one match covers one line. The group leaves out the
    // time stamp, which would differ from run to run.
    static const std::regex entry("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} (.*)\n");
    std::vector<std::string> messages;
    for (std::sregex_iterator it(log.begin(), log.end(), entry), end; it != end; ++it)
        messages.push_back((*it)[1]);
    // The iterator steps over text that does not match, so a line without a time stamp would
    // vanish from the result unnoticed. Comparing with the number of line breaks catches it: two
    // lines with one stamp give 1 against 2.
    EXPECT_EQ(messages.size(), static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')))
        << "every line is a log entry: " << log;
    return messages;
}

// No proxy from the machine's environment comes between the tests and the loopback: the
// run starts without one (support/environment.hpp).
using LinkDiscoveryTest = testing::Test;

TEST_F(LinkDiscoveryTest, ServedPages) {
    struct PageCase {
        const char* name;
        std::string body;
        int status;
        Links calls;
        std::vector<std::string> log;
    };
    // What a space does depends on where it stands: in the file name it makes the link invalid, in
    // the query it becomes %20, and around the whole link it is dropped. Non-ASCII query text is
    // encoded as the percent escapes of its UTF-8 bytes. A fragment after the name, a name that is
    // only an extension and a broken escape such as %zz count as invalid names, each logged once
    // for its link without ending the lookup.
    const PageCase cases[] = {
        {"two usable links, in page order",
         anchor(kPrefix + "/pack_2.rar") + anchor(kPrefix + "/other.rar", "安装版") +
             anchor("http://elsewhere/pack_1.rar") + anchor(kPrefix + "/pack_1.rar?v=3"),
         200,
         {kPrefix + "/pack_2.rar", kPrefix + "/pack_1.rar?v=3"},
         {}},
        {"a link without a valid name is logged and skipped",
         anchor(kPrefix + "/pack_2.rar#x") + anchor(kPrefix + "/pack_1.rar"),
         200,
         {kPrefix + "/pack_1.rar"},
         {"网址错误"}},
        {"each bad link is logged once",
         anchor(kPrefix + "/a b.rar") + anchor(kPrefix + "/.rar") + anchor(kPrefix + "/a%zz.rar"),
         200,
         {},
         {"网址错误", "网址错误", "网址错误"}},
        {"an error page is read all the same",
         anchor(kPrefix + "/pack_2.rar"),
         404,
         {kPrefix + "/pack_2.rar"},
         {}},
        {"no usable anchor logs nothing",
         "<p>" + kPrefix + "/pack_2.rar</p>" + anchor(kPrefix + "/pack_2.rar", " 免安装版"),
         200,
         {},
         {}},
        {"an empty page logs nothing", "", 200, {}, {}},
        {"sloppy links are taken as a browser takes them",
         anchor(kPrefix + "/pack_2.rar?from=home page&来源=首页") +
             anchor("  " + kPrefix + "/pack_1.rar\n") + anchor(kPrefix + "/a b.rar"),
         200,
         {kPrefix + "/pack_2.rar?from=home%20page&%E6%9D%A5%E6%BA%90=%E9%A6%96%E9%A1%B5",
          kPrefix + "/pack_1.rar"},
         {"网址错误"}},
        {"a link no request can be made of is skipped, the next one goes on",
         anchor("http://mirror:99999/pack_3.rar?via=" + kPrefix) + anchor(kPrefix + "/pack_2.rar"),
         200,
         {kPrefix + "/pack_2.rar"},
         {"skipped the package link http://mirror:99999/pack_3.rar?via=" + kPrefix +
          ": libcurl cannot request it: Port number was not a decimal number between 0 and "
          "65535"}},
    };
    TestServer server;
    for (const PageCase& c : cases) {
        // The server is shared by the cases, and each one puts its own page and status at the same
        // path before looking it up.
        server.servePage("/download.shtml", c.body, "text/html; charset=utf-8", c.status);
        Links calls;
        auto log = logDuring([&] {
            getDownUrlFrom(server.url("/download.shtml"), kPrefix,
                           [&](const std::string& url) { calls.push_back(url); });
        });
        EXPECT_EQ(calls, c.calls) << c.name;
        EXPECT_EQ(log, c.log) << c.name;
    }
}

TEST_F(LinkDiscoveryTest, RedirectsAreFollowed) {
    TestServer server;
    server.servePage("/download.shtml", anchor(kPrefix + "/pack_2.rar"));
    server.redirect("/old.shtml", "/download.shtml");
    Links calls;
    getDownUrlFrom(server.url("/old.shtml"), kPrefix,
                   [&](const std::string& url) { calls.push_back(url); });
    // The page with the link lives at the new address alone, so the link can only arrive if the
    // redirect was followed.
    EXPECT_EQ(calls, Links{kPrefix + "/pack_2.rar"});
}

TEST_F(LinkDiscoveryTest, EachCallEndsBeforeTheNextBegins) {
    TestServer server;
    server.servePage("/download.shtml", anchor(kPrefix + "/a.rar") + anchor(kPrefix + "/b.rar") +
                                            anchor(kPrefix + "/c.rar"));
    std::vector<std::string> events;
    getDownUrlFrom(server.url("/download.shtml"), kPrefix, [&](const std::string& url) {
        events.push_back("begin " + url.substr(kPrefix.size()));
        // Long enough that a next call started early would come in between.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        events.push_back("end " + url.substr(kPrefix.size()));
    });
    // Strict begin and end pairs in page order; overlapping calls would put two begins next to
    // each other.
    EXPECT_EQ(events, (std::vector<std::string>{"begin /a.rar", "end /a.rar", "begin /b.rar",
                                                "end /b.rar", "begin /c.rar", "end /c.rar"}));
}

// A loopback port that nothing listens on: bound once to be handed out, then closed.
int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays 0 from the initialisation, which asks the system to pick a free one.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The order of the conditions matters: getsockname can report the chosen port only after bind
    // has succeeded.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "no loopback port";
        return 0;
    }
    ::close(fd);
    // The port is held in network byte order and has to be converted before it goes into an
    // address text.
    return ntohs(address.sin_port);
}

TEST_F(LinkDiscoveryTest, FailedFetchLogsOneLineAndCallsNothing) {
    const std::string page = "http://127.0.0.1:" + std::to_string(closedPort()) + "/download.shtml";
    int calls = 0;
    // Starts without a value, so the check below cannot pass on a default result.
    std::optional<LinkLookup> lookup;
    auto log = logDuring(
        [&] { lookup = getDownUrlFrom(page, kPrefix, [&](const std::string&) { ++calls; }); });
    EXPECT_EQ(lookup, LinkLookup::done) << "a failure is no stop";
    EXPECT_EQ(calls, 0);
    // Stops the test before log[0] is read from an empty list. The message's wording is left open,
    // since it depends on the kind of network failure.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_FALSE(log[0].empty());
}

// The player's stop while the page is awaited from a server that stays silent: the fetch
// ends there, which is no failure (nothing logged) and hands over no link, even though the
// server would answer with one once its silence is over.
TEST_F(LinkDiscoveryTest, StopWhileThePageIsAwaitedEndsTheLookupQuietly) {
    TestServer server;
    server.servePage("/download.shtml", anchor(kPrefix + "/pack_2.rar"));
    // The silence is far longer than the lookup should need to notice the stop, which comes as
    // soon as the server has recorded the request.
    server.holdAnswers("/download.shtml", 1, std::chrono::seconds(30));
    int calls = 0;
    std::optional<LinkLookup> lookup;
    auto log = logDuring([&] {
        lookup = getDownUrlFrom(
            server.url("/download.shtml"), kPrefix, [&](const std::string&) { ++calls; },
            [&] { return !server.requests().empty(); });
    });
    EXPECT_EQ(lookup, LinkLookup::stopped);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(log, std::vector<std::string>{});

    // The same page, not stopped, is looked through.
    lookup = getDownUrlFrom(
        server.url("/download.shtml"), kPrefix, [&](const std::string&) { ++calls; },
        [] { return false; });
    EXPECT_EQ(lookup, LinkLookup::done);
    // The stopped lookup left the counter at 0, so this 1 is the second lookup's link.
    EXPECT_EQ(calls, 1);
}

TEST_F(LinkDiscoveryTest, PageOverTheCapIsNotRead) {
    TestServer server;
    std::string page = anchor(kPrefix + "/pack_2.rar");
    // One byte over the cap, with the usable link at the very front: had the part below the cap
    // been looked through, the link would have been found and the count below would not be 0.
    page.resize(kMaxPageBytes + 1, ' ');
    server.servePage("/download.shtml", std::move(page));
    int calls = 0;
    auto log = logDuring([&] {
        getDownUrlFrom(server.url("/download.shtml"), kPrefix,
                       [&](const std::string&) { ++calls; });
    });
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("larger than"), std::string::npos) << log[0];
}

TEST_F(LinkDiscoveryTest, FixedAddressesThroughAProxy) {
    const std::string pageUrl = settings::downloadPageUrl;
    const std::size_t authority = pageUrl.find("://");
    ASSERT_NE(authority, std::string::npos);
    const std::string pagePath = pageUrl.substr(pageUrl.find('/', authority + 3));
    const std::string link = std::string(settings::packageLinkPrefix) + "/pack_2.rar";

    TestServer proxy;
    proxy.servePage(pagePath, anchor(link) + anchor("http://elsewhere/pack_1.rar"));
    Links calls;
    {
        // The block limits the proxy setting to this one lookup.
        ScopedEnv viaProxy("HTTP_PROXY", proxy.proxyUrl());
        getDownUrl([&](const std::string& url) { calls.push_back(url); });
    }
    EXPECT_EQ(calls, Links{link});
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    // A plain HTTP request through a proxy names the full address in its request line, so the
    // target is the whole page address although the page was registered by its path.
    EXPECT_EQ(requests[0].target, pageUrl);
}

} // namespace
} // namespace korvane
