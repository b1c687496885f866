#include "support/files.hpp"
#include "support/package_bytes.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

#include <korvane/settings.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

// The real launcher binary, run against the headless engine module, a local publisher
// reached through HTTP_PROXY, and a Wine prefix of its own.
namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string pathOf(const std::string& url) {
    std::size_t authority = url.find("://");
    return url.substr(url.find('/', authority + 3));
}

std::string anchor(const std::string& href) {
    return "<a href=\"" + href + "\">免安装版</a>";
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

class StartupTest : public ::testing::Test {
  protected:
    std::string launcher = test::testBinaryDirectory() + "/../headless/korvane-launcher";

    void SetUp() override {
        if (!fs::exists(launcher))
            GTEST_SKIP() << "no headless launcher at " << launcher;
        server.servePage(pathOf(settings::downloadPageUrl), "<html><body><p>下载</p>" +
                                                                anchor(packageUrl("pack_2.rar")) +
                                                                "</body></html>");
        server.servePackage(pathOf(packageUrl("pack_2.rar")), package);
    }

    static std::string packageUrl(const std::string& name) {
        return std::string(settings::packageLinkPrefix) + "/" + name;
    }

    test::ProgramResult run(const std::string& script = "",
                            std::map<std::string, std::optional<std::string>> extra = {}) {
        std::map<std::string, std::optional<std::string>> env = {
            {"HTTP_PROXY", server.proxyUrl()},
            {"http_proxy", std::nullopt},
            {"NO_PROXY", std::nullopt},
            {"no_proxy", std::nullopt},
            {"WINEPREFIX", prefix()},
            {"HOME", home.str()},
            {"KORVANE_ENGINE_RECORD", recordPath()},
            {"KORVANE_HEADLESS_SCRIPT", std::nullopt},
            {"ASAN_OPTIONS", "detect_leaks=0"},
        };
        if (!script.empty()) {
            test::writeFile(work.path() / "script", script);
            env["KORVANE_HEADLESS_SCRIPT"] = (work.path() / "script").string();
        }
        for (auto& [name, value] : extra)
            env[name] = value;
        return test::runProgram(launcher, {}, env, 60s);
    }

    std::string prefix() const { return (work.path() / "prefix").string(); }
    fs::path driveC() const { return work.path() / "prefix" / "drive_c"; }
    std::string recordPath() const { return (work.path() / "record").string(); }
    std::vector<std::string> record() const { return lines(test::readFile(recordPath())); }

    // Where line occurs in the record, or -1.
    long indexOf(const std::string& line) const {
        auto all = record();
        auto found = std::find(all.begin(), all.end(), line);
        return found == all.end() ? -1 : found - all.begin();
    }

    test::TempDir work, home;
    test::TestServer server;
    const std::string package = test::packageBytes(100000);
};

TEST_F(StartupTest, FirstRunCreatesTheFolderAndShowsTheEmptyProgressBeforeTheWindow) {
    auto result = run();
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.errors, "");

    EXPECT_TRUE(fs::is_directory(driveC() / "pack_2"));
    EXPECT_EQ(fs::file_size(driveC() / "pack_2" / "pack_2.rar"), 0u);

    long created = indexOf("create_window flags=662 rect=0,0,728,624");
    long folder = indexOf("set_value id=\"folderPath\" text=\"C:/pack_2\"");
    long readBack = indexOf("get_value id=\"folderPath\" text=\"C:/pack_2\"");
    long shown = indexOf("show");
    ASSERT_GE(created, 0);
    EXPECT_LT(created, folder);
    EXPECT_LT(folder, readBack) << "the install button reads the folder the discovery wrote";
    EXPECT_LT(readBack, shown);
    EXPECT_GE(indexOf("set_style id=\"speedValue\" name=\"width\" value=\"0%\" posted"), 0);
    EXPECT_GE(indexOf("set_html id=\"speedValue\" markup=\"<span>0%</span>\" posted"), 0);
    EXPECT_GE(indexOf("set_html id=\"totalVal\" markup=\"<span>0 Bytes/97.656 KB</span>\" posted"),
              0);
    EXPECT_GE(indexOf("define_function name=\"installPack\""), 0);
    EXPECT_GE(indexOf("define_function name=\"handleOpenAds\""), 0);
    EXPECT_GE(indexOf("on_click id=\"gift\""), 0);
    EXPECT_GE(indexOf("on_click id=\"stopBtn\""), 0);
}

TEST_F(StartupTest, SecondRunShowsWhatIsAlreadyOnDisk) {
    fs::create_directories(driveC() / "pack_2");
    test::writeFile(driveC() / "pack_2" / "pack_2.rar", package.substr(0, 25000));
    auto result = run();
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(fs::file_size(driveC() / "pack_2" / "pack_2.rar"), 25000u);
    EXPECT_GE(indexOf("set_style id=\"speedValue\" name=\"width\" value=\"25%\" posted"), 0);
    EXPECT_GE(
        indexOf("set_html id=\"totalVal\" markup=\"<span>24.414 KB/97.656 KB</span>\" posted"), 0);
}

TEST_F(StartupTest, TwoLinksAreHandledInPageOrderAndTheLastOneStays) {
    server.servePage(pathOf(settings::downloadPageUrl),
                     anchor(packageUrl("pack_a.rar")) + anchor(packageUrl("pack_b.rar")));
    server.servePackage(pathOf(packageUrl("pack_a.rar")), package);
    server.servePackage(pathOf(packageUrl("pack_b.rar")), package.substr(0, 50000));
    auto result = run();
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    long first = indexOf("set_value id=\"folderPath\" text=\"C:/pack_a\"");
    long second = indexOf("set_value id=\"folderPath\" text=\"C:/pack_b\"");
    ASSERT_GE(first, 0);
    EXPECT_LT(first, second);
    EXPECT_GE(indexOf("get_value id=\"folderPath\" text=\"C:/pack_b\""), 0);
    EXPECT_TRUE(fs::exists(driveC() / "pack_a" / "pack_a.rar"));
    EXPECT_TRUE(fs::exists(driveC() / "pack_b" / "pack_b.rar"));
}

TEST_F(StartupTest, UnreachablePublisherStillShowsTheWindow) {
    std::string closed;
    {
        test::TestServer gone;
        closed = gone.proxyUrl();
    }
    auto result = run("", {{"HTTP_PROXY", closed}});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_GE(indexOf("show"), 0);
    EXPECT_EQ(indexOf("set_value id=\"folderPath\" text=\"C:/pack_2\""), -1);
    EXPECT_GE(indexOf("get_value id=\"folderPath\" text=\"\""), 0);
    EXPECT_FALSE(fs::exists(driveC() / "pack_2"));
    EXPECT_EQ(lines(result.errors).size(), 1u)
        << "one line for the failed fetch: " << result.errors;
}

TEST_F(StartupTest, WindowThatCannotBeCreatedIsFatal) {
    auto result = run("", {{"KORVANE_HEADLESS_CREATE_ERROR", "1400"}});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(std::regex_match(
        result.errors,
        std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Sciter CreateWindow "
                   "failed \\[1400\\]\n")))
        << result.errors;
    EXPECT_TRUE(server.requests().empty()) << "nothing is fetched without a window";
}

TEST_F(StartupTest, MissingEngineModuleEndsWithItsMessage) {
    fs::copy_file(launcher, work.path() / "korvane-launcher");
    fs::permissions(work.path() / "korvane-launcher", fs::perms::owner_all);
    auto result = test::runProgram((work.path() / "korvane-launcher").string(), {},
                                   {{"DISPLAY", std::nullopt},
                                    {"WAYLAND_DISPLAY", std::nullopt},
                                    {"ASAN_OPTIONS", "detect_leaks=0"}},
                                   30s);
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.errors, "Sciter engine not found, quiting\n");
}

TEST_F(StartupTest, ButtonsAndLinksReachTheirHandlers) {
    // A stand-in for xdg-open that notes every address it is given.
    fs::path bin = work.path() / "bin";
    fs::create_directory(bin);
    fs::path opened = work.path() / "opened";
    test::writeFile(bin / "xdg-open",
                    "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + opened.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);

    auto result = run("click gift\n"
                      "call handleOpenAds \"https://ads.example/offer?id=1\" \"ignored\"\n"
                      "call handleOpenAds\n"
                      "call handleOpenAds 42\n"
                      "call handleOpenAds \"file:///etc/passwd\"\n"
                      "click stopBtn\n"
                      "close\n",
                      {{"PATH", bin.string() + ":" + std::getenv("PATH")}});
    EXPECT_EQ(result.exitCode, 0) << result.errors;

    std::vector<std::string> expected = {settings::promotionUrl, "https://ads.example/offer?id=1"};
    std::vector<std::string> seen;
    for (int i = 0; i < 100 && seen.size() < expected.size(); ++i) {
        std::this_thread::sleep_for(50ms);
        seen = lines(test::readFile(opened));
    }
    // Each address goes to a program of its own; they may finish in either order.
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);

    auto log = lines(result.errors);
    ASSERT_EQ(log.size(), 2u) << result.errors;
    EXPECT_NE(log[0].find("not opening \"42\""), std::string::npos) << log[0];
    EXPECT_NE(log[1].find("not opening \"file:///etc/passwd\""), std::string::npos) << log[1];

    EXPECT_GE(indexOf("call name=\"handleOpenAds\" args=[] result=undefined"), 0);
    long install = indexOf("set_style id=\"btnInstall\" name=\"display\" value=\"block\"");
    long stop = indexOf("set_style id=\"stopBtn\" name=\"display\" value=\"none\"");
    EXPECT_GE(install, 0);
    EXPECT_GT(stop, install);
}

} // namespace
} // namespace korvane
