#include "support/files.hpp"
#include "support/package_bytes.hpp"
#include "support/rar_writer.hpp"
#include "support/run_program.hpp"
#include "support/signed_pe.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

#include "finish/shortcut.hpp"

#include <korvane/settings.hpp>

#include <gtest/gtest.h>

#include <filesystem>

// From the install click to the running game: the real launcher with the headless engine,
// a local publisher through HTTP_PROXY, a Wine prefix of its own and a stand-in for wine
// that notes what it was asked to run.
namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string pathOf(const std::string& url) {
    return url.substr(url.find('/', url.find("://") + 3));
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

// The log's messages, without their time stamps.
std::vector<std::string> messages(const std::string& log) {
    std::vector<std::string> result;
    for (const std::string& line : lines(log))
        result.push_back(line.size() > 20 ? line.substr(20) : line);
    return result;
}

class InstallFlowTest : public ::testing::Test {
  protected:
    std::string launcher = test::testBinaryDirectory() + "/../headless/korvane-launcher";
    std::string packageUrl = std::string(settings::packageLinkPrefix) + "/pack_2.rar";
    test::TempDir work, home;
    test::TestServer server;
    fs::path calls = work.path() / "calls";
    fs::path folder = work.path() / "prefix" / "drive_c" / "pack_2";

    void SetUp() override {
        if (!fs::exists(launcher))
            GTEST_SKIP() << "no headless launcher at " << launcher;
        server.servePage(pathOf(settings::downloadPageUrl),
                         "<a href=\"" + packageUrl + "\">免安装版</a>");
        fs::create_directories(calls);
        fs::path bin = work.path() / "bin";
        fs::create_directories(bin);
        test::writeFile(bin / "wine", "#!/bin/sh\n"
                                      "printf '%s\\n' \"$@\" > '" +
                                          (calls / "args").string() +
                                          "'\n"
                                          "cat > '" +
                                          (calls / "stdin").string() +
                                          "'\n"
                                          "echo 'game started'\n");
        fs::permissions(bin / "wine", fs::perms::owner_all);
    }

    std::string package(const test::SignedGame& game, const fs::path& exe) {
        std::vector<test::RarEntry> entries = {
            {.path = "korvane.exe", .data = test::readFile(exe)},
            {.path = "data", .kind = test::RarEntryKind::directory},
            {.path = "data/maps/world.bin", .data = test::packageBytes(600000, 1)},
            {.path = "data/sound.bin", .data = test::packageBytes(300000, 2)},
        };
        (void)game;
        return test::writeRar(test::RarFormat::rar5, entries);
    }

    test::ProgramResult run(const test::SignedGame& game, const std::string& script) {
        test::writeFile(work.path() / "script", script);
        auto env = game.trustEnvironment();
        env["HTTP_PROXY"] = server.proxyUrl();
        env["http_proxy"] = std::nullopt;
        env["NO_PROXY"] = std::nullopt;
        env["no_proxy"] = std::nullopt;
        env["WINEPREFIX"] = (work.path() / "prefix").string();
        env["HOME"] = home.str();
        env["PATH"] = (work.path() / "bin").string() + ":/usr/bin:/bin";
        env["KORVANE_ENGINE_RECORD"] = (work.path() / "record").string();
        env["KORVANE_HEADLESS_SCRIPT"] = (work.path() / "script").string();
        env["ASAN_OPTIONS"] = "detect_leaks=0";
        return test::runProgram(launcher, {}, env, 90s);
    }

    std::string record() const { return test::readFile(work.path() / "record"); }
};

TEST_F(InstallFlowTest, ClickToRunningGame) {
    KORVANE_SIGNED_GAME(game);
    const std::string rar = package(game, game.signedExe);
    server.servePackage(pathOf(packageUrl), rar);

    auto result = run(game, "call installPack\nwait 60000\n");
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(messages(result.errors),
              (std::vector<std::string>{"下载完成", "start unrar", "end unrar", "game started"}))
        << result.errors;

    EXPECT_TRUE(test::readFile(folder / "pack_2.rar") == rar);
    EXPECT_TRUE(test::readFile(folder / "korvane.exe") == test::readFile(game.signedExe));
    EXPECT_EQ(fs::file_size(folder / "data" / "maps" / "world.bin"), 600000u);
    EXPECT_EQ(test::readFile(calls / "args"), "cmd\n");
    EXPECT_EQ(test::readFile(calls / "stdin"), "cd /\nC:\ncd pack_2\nkorvane.exe\n");
    EXPECT_EQ(test::readFile(folder / "shortcut.bat"), shortcutScript("C:/pack_2/korvane.exe"));
    EXPECT_TRUE(fs::exists(home.path() / "Desktop" / "korvane.exe.desktop"));

    std::string page = record();
    for (const char* update :
         {"set_style id=\"btnInstall\" name=\"display\" value=\"none\"",
          "set_style id=\"stopBtn\" name=\"display\" value=\"block\"",
          "set_html id=\"totalVal\" markup=\"<span>解压中</span>\" posted",
          "set_attribute id=\"stopBtn\" name=\"disabled\" value=\"disabled\" posted"})
        EXPECT_NE(page.find(update), std::string::npos) << update << "\n" << page;
}

TEST_F(InstallFlowTest, StopAndInstallAgainResumesToTheSamePackage) {
    KORVANE_SIGNED_GAME(game);
    const std::string rar = package(game, game.signedExe);
    // The server pauses after 200000 bytes of every answer, long enough to stop there.
    server.servePackage(pathOf(packageUrl), rar,
                        {.stallAfter = 200000, .holdFor = 1500ms, .resumeAfterHold = true});

    auto result = run(game, "call installPack\n"
                            "wait 700\n"
                            "click stopBtn\n"
                            "wait 2500\n"
                            "call installPack\n"
                            "wait 60000\n");
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_TRUE(test::readFile(folder / "pack_2.rar") == rar);
    EXPECT_EQ(test::readFile(calls / "args"), "cmd\n");

    std::vector<std::string> ranges;
    for (const auto& request : server.requests())
        if (request.headers.count("range"))
            ranges.push_back(request.headers.at("range"));
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], "bytes=0-");
    EXPECT_NE(ranges[1], "bytes=0-") << "the second install resumes";
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 4) << result.errors;
}

TEST_F(InstallFlowTest, DamagedArchiveEndsWithTheExtractorsErrorAndNoStart) {
    KORVANE_SIGNED_GAME(game);
    // Cut short inside the last entry: what a package damaged in transit looks like.
    std::string rar = package(game, game.signedExe);
    server.servePackage(pathOf(packageUrl), rar.substr(0, rar.size() - 100000));

    auto result = run(game, "call installPack\nwait 60000\n");
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    auto log = messages(result.errors);
    ASSERT_EQ(log.size(), 4u) << result.errors;
    EXPECT_EQ(log[1], "start unrar");
    EXPECT_EQ(log[2], "end unrar");
    EXPECT_FALSE(fs::exists(calls / "args")) << "the game is not started";
    EXPECT_TRUE(fs::exists(folder / "pack_2.rar")) << "the package stays for the next install";
}

TEST_F(InstallFlowTest, UnsignedGameIsOneLogLineAndNoStart) {
    KORVANE_SIGNED_GAME(game);
    server.servePackage(pathOf(packageUrl), package(game, game.unsignedExe));

    auto result = run(game, "call installPack\nwait 60000\n");
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    auto log = messages(result.errors);
    ASSERT_EQ(log.size(), 4u) << result.errors;
    EXPECT_NE(log[3].find("C:/pack_2/korvane.exe"), std::string::npos) << log[3];
    EXPECT_FALSE(fs::exists(calls / "args"));
    EXPECT_FALSE(fs::exists(folder / "shortcut.bat"));
}

} // namespace
} // namespace korvane
