#include "support/curl_refusal.hpp"
#include "support/files.hpp"
#include "support/launcher_test.hpp"
#include "support/package_bytes.hpp"
#include "support/python_server.hpp"
#include "support/small_disk.hpp"
#include "support/text.hpp"

#include <korvane/settings.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

// Packages as they come from publishers and disks no one here controls, through the real
// launcher: links written by hand, and drives that a package fills.
namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::messages;

class FieldTransferTest : public test::HeadlessLauncherTest {
  protected:
    // The launcher's libcurl refuses option, from its from-th setting on.
    void refuseCurlOption(const std::string& option, int from = 1) {
        launcher.setEnvironment("LD_PRELOAD", test::curlRefusalModule());
        // A sanitizer's runtime wants to be first; here it is second, on purpose.
        launcher.setEnvironment("ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0");
        launcher.setEnvironment("KORVANE_REFUSED_CURL_OPTION", option);
        launcher.setEnvironment("KORVANE_REFUSED_CURL_OPTION_FROM", std::to_string(from));
    }

    bool logged(const std::string& errors, const std::string& text) const {
        return errors.find(text) != std::string::npos;
    }
};

// The first link cannot be requested at all (its port), the second has a blank and Chinese
// text in its query: the first is skipped with a line naming it, the second installs, and
// the publisher sees the query as a browser sends it.
TEST_F(FieldTransferTest, SloppyLinksAreTakenAsABrowserTakesThem) {
    KORVANE_SIGNED_GAME(game);
    launcher.trust(game);
    publisher.publish("pack_2.rar", test::gamePackage(game.signedExe, {}));
    const std::string prefix = settings::packageLinkPrefix;
    const std::string unusable = "http://mirror:99999/pack_9.rar?via=" + prefix;
    publisher.listHrefs({unusable, prefix + "/pack_2.rar?from=home page&来源=首页"});

    const auto result = launcher.run("call installPack\nwait 60000\n");
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(messages(result.errors).back(), "game started");
    EXPECT_TRUE(logged(result.errors, "skipped the package link " + unusable +
                                          ": libcurl cannot request it: Port number"))
        << result.errors;
    const auto requests = publisher.requests();
    EXPECT_TRUE(std::ranges::any_of(requests, [](const test::RecordedRequest& request) {
        return request.target.ends_with(
                   "/pack_2.rar?from=home%20page&%E6%9D%A5%E6%BA%90=%E9%A6%96%E9%A1%B5") &&
               request.headers.count("range") && request.headers.at("range") == "bytes=0-";
    })) << "the download asked for the link in its escaped form";
    EXPECT_TRUE(fs::exists(folder / "korvane.exe"));
}

// Drive C: is a small disk. A download stopped part way leaves C: short of twice the
// package, yet C: stays the drive, as the bytes there are the package's own; once the
// install has filled C:, the next start-up still shows it there, whole.
TEST_F(FieldTransferTest, ThePackagesOwnBytesAreItsRoom) {
    KORVANE_SIGNED_GAME(game);
    launcher.trust(game);
    const std::string package = test::gamePackage(
        game.signedExe, {{.path = "data.bin", .data = test::packageBytes(1500000, 7)}});
    const auto length = static_cast<std::uint64_t>(package.size());
    test::SmallDisk driveC(launcher.prefix().driveC(), 2 * length + 700000);
    if (!driveC.unavailable().empty())
        GTEST_SKIP() << driveC.unavailable();
    // The launcher's prefix is laid out by its first run, unless the test does it.
    launcher.prefix().addDrive('c', "../drive_c");
    launcher.prefix().addDrive('d', "../drive_d");
    fs::create_directories(launcher.prefix().path() / "drive_d");
    constexpr std::int64_t kStopAt = 1000000;
    publisher.publish("pack_2.rar", package, {.stallAfter = kStopAt, .holdFor = 60s});

    // A download stopped part way.
    launcher.start("call installPack\nwaitfile " + launcher.word("stop") +
                   "\nclick stopBtn\nclose\n");
    ASSERT_TRUE(test::waitForFileSize(folder / "pack_2.rar", kStopAt - 32768)) << launcher.errors();
    launcher.say("stop");
    ASSERT_EQ(launcher.process().waitFor(60s), 0) << launcher.errors();
    const std::uintmax_t partial = fs::file_size(folder / "pack_2.rar");
    ASSERT_LE(driveC.freeBytes(), 2 * length) << "C: must be short of twice the package";

    publisher.setPackageOptions("pack_2.rar", {});
    const auto resumed = launcher.run("call installPack\nwait 60000\n");
    ASSERT_EQ(resumed.exitCode, 0) << resumed.errors;
    EXPECT_NE(launcher.lastRunRecord().find("set_value id=\"folderPath\" text=\"C:/pack_2\""),
              std::string::npos)
        << launcher.lastRunRecord();
    EXPECT_EQ(publisher.ranges().back(), "bytes=" + std::to_string(partial) + "-");
    EXPECT_TRUE(test::readFile(folder / "pack_2.rar") == package);
    EXPECT_TRUE(fs::is_empty(launcher.prefix().path() / "drive_d")) << "nothing went to D:";

    // A start-up on the nearly full C: after the install.
    ASSERT_LE(driveC.freeBytes(), length) << "C: must be nearly full";
    const auto after = launcher.run("close\n");
    ASSERT_EQ(after.exitCode, 0) << after.errors;
    const std::string record = launcher.lastRunRecord();
    EXPECT_NE(record.find("set_value id=\"folderPath\" text=\"C:/pack_2\""), std::string::npos)
        << record;
    EXPECT_NE(record.find("set_style id=\"speedValue\" name=\"width\" value=\"100%\""),
              std::string::npos)
        << record;
    EXPECT_TRUE(fs::is_empty(launcher.prefix().path() / "drive_d")) << "nothing went to D:";
}

// The bar's widths ("N%") as the record set them, in order, while the package downloaded:
// until the extraction's text, less the last width before it, which may already be the
// extraction's reset of the bar (the page's queue keeps an update's newest value in the
// place of the first).
std::vector<int> downloadWidths(const std::string& record) {
    std::vector<int> widths;
    static const std::regex width("set_style id=\"speedValue\" name=\"width\" value=\"([0-9]+)%\"");
    const std::string download = record.substr(0, record.find("解压中"));
    for (std::sregex_iterator it(download.begin(), download.end(), width), end; it != end; ++it)
        widths.push_back(std::stoi((*it)[1]));
    if (!widths.empty())
        widths.pop_back();
    return widths;
}

// Python's own file server as the publisher, behind the launcher's proxy: it answers every
// request with 200 and the whole file. Stopped, then killed, part way through the download,
// and started again: the next install checks the bytes on disk against its answer and goes
// on from the file's end, its bar never below what was on disk.
TEST_F(FieldTransferTest, APublisherThatIgnoresRangesResumesFromTheBytesOnDisk) {
    KORVANE_SIGNED_GAME(game);
    launcher.trust(game);
    // Far larger than what the sockets hold once the server stops sending (a few MiB).
    const std::string package = test::gamePackage(
        game.signedExe, {{.path = "data.bin", .data = test::packageBytes(64 << 20, 11)}});
    test::TempDir site;
    const std::string link = test::Publisher::packageUrl("pack_2.rar");
    for (const auto& [url, body] :
         {std::pair<std::string, std::string>{settings::downloadPageUrl,
                                              "<html><body><a href=\"" + link +
                                                  "\">免安装版</a></body></html>"},
          {link, package}}) {
        const fs::path file = test::PythonHttpServer::proxiedFile(site.path(), url);
        fs::create_directories(file.parent_path());
        test::writeFile(file, body);
    }

    std::uintmax_t partial = 0;
    {
        test::PythonHttpServer python(site.path());
        if (!python.unavailable().empty())
            GTEST_SKIP() << python.unavailable();
        launcher.setEnvironment("HTTP_PROXY", python.url(""));
        launcher.start("call installPack\nwaitfile " + launcher.word("close") + "\nclose\n");
        ASSERT_TRUE(test::waitForFileSize(folder / "pack_2.rar", 1, 60s, 1ms)) << launcher.errors();
        python.pause();
        python.kill();
        ASSERT_TRUE(launcher.waitForErrors("download interrupted after", 30s)) << launcher.errors();
        launcher.say("close");
        ASSERT_EQ(launcher.process().waitFor(60s), 0) << launcher.errors();
        partial = fs::file_size(folder / "pack_2.rar");
        ASSERT_LT(partial, package.size()) << "the kill came part way";
    }

    test::PythonHttpServer python(site.path());
    ASSERT_EQ(python.unavailable(), "");
    launcher.setEnvironment("HTTP_PROXY", python.url(""));
    const auto resumed = launcher.run("call installPack\nwait 120000\n", 120s);
    ASSERT_EQ(resumed.exitCode, 0) << resumed.errors;
    EXPECT_EQ(messages(resumed.errors).back(), "game started");
    EXPECT_TRUE(logged(resumed.errors, "the server ignored the range; checking the " +
                                           std::to_string(partial) + " bytes already on disk"))
        << resumed.errors;
    EXPECT_FALSE(logged(resumed.errors, "starting the download over")) << resumed.errors;
    EXPECT_TRUE(test::readFile(folder / "pack_2.rar") == package);
    const std::vector<int> widths = downloadWidths(launcher.lastRunRecord());
    ASSERT_FALSE(widths.empty());
    EXPECT_EQ(widths.front(), static_cast<int>(partial * 100 / package.size()));
    EXPECT_TRUE(std::ranges::is_sorted(widths)) << "the bar never steps back";
}

// A libcurl that refuses an option a rule of the client depends on (here the list of the
// only protocols a request may use) ends the launcher at start-up with a line naming the
// option and libcurl's reason, before any request goes out with the rule gone.
TEST_F(FieldTransferTest, ARefusedClientOptionIsAFatalLineAtStartUp) {
    publisher.publish("pack_2.rar", test::packageBytes(1000, 1));
    for (const char* option : {"PROTOCOLS_STR", "PROXY", "CONNECTTIMEOUT", "OPENSOCKETFUNCTION"}) {
        SCOPED_TRACE(option);
        refuseCurlOption(option);
        const auto result = launcher.run("close\n");
        EXPECT_EQ(result.exitCode, 1) << result.errors;
        EXPECT_EQ(messages(result.errors),
                  std::vector<std::string>{
                      "the HTTP client cannot be set up: libcurl refused CURLOPT_" +
                      std::string(option) + ": An unknown option was passed in to libcurl"});
        EXPECT_TRUE(publisher.requests().empty());
    }
}

// The same refusal after start-up (the libcurl's fourth setting of the option, after the
// three of the start-up check): the request fails with it and is never sent, and the
// launcher goes on as after any failed request.
TEST_F(FieldTransferTest, ARefusedOptionFailsTheRequestThatSetsIt) {
    publisher.publish("pack_2.rar", test::packageBytes(1000, 1));
    refuseCurlOption("PROTOCOLS_STR", 4);

    const auto result = launcher.run("close\n");
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(messages(result.errors),
              std::vector<std::string>{"Get \"" + std::string(settings::downloadPageUrl) +
                                       "\": libcurl refused CURLOPT_PROTOCOLS_STR: An unknown "
                                       "option was passed in to libcurl"});
    EXPECT_TRUE(publisher.requests().empty());
}

} // namespace
} // namespace korvane
