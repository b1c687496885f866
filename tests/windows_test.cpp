#include "support/files.hpp"
#include "support/fixtures.hpp"
#include "support/package_bytes.hpp"
#include "support/picture_mask.hpp"
#include "support/publisher.hpp"
#include "support/rar_corpus.hpp"
#include "support/rar_writer.hpp"
#include "support/rarlab.hpp"
#include "support/run_program.hpp"
#include "support/signed_pe.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/text.hpp"
#include "support/wine_relay.hpp"

#include "finish/shortcut.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// The Windows build (the windows preset, build/windows) under Wine: the platform layer
// through a probe program, the headless launcher end to end against the local publisher,
// and of the window launcher what Wine can run: its way out without a WebView2 Runtime,
// and the window's parts that need none. Each test boots a Wine prefix of its own, with the drive
// Z: (Wine's view of the Linux root) removed as a Windows machine has no such drive, and
// WINEDEBUG=-all.
namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path windowsBuild = KORVANE_WINDOWS_BUILD_DIR;

class WineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const fs::path& program : {windowsBuild / "probes/korvane-platform-probe.exe",
                                        windowsBuild / "headless/korvane-launcher.exe"})
            ASSERT_TRUE(fs::exists(program))
                << program << " is missing: build the windows preset first";
        wine_ = test::findProgram("wine");
        ASSERT_FALSE(wine_.empty()) << "wine is not installed (tools/setup.sh installs it)";
        // Mono and Gecko are not needed and would be offered on the first boot.
        environment_ = {{"WINEPREFIX", prefix().string()},
                        {"WINEDEBUG", "-all"},
                        {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                        {"DISPLAY", std::nullopt},
                        {"HOME", (work_.path() / "home").string()}};
        fs::create_directories(work_.path() / "home");
        auto booted = wine({"wineboot", "--init"}, 240s);
        ASSERT_EQ(booted.exitCode, 0) << booted.errors;
        fs::remove(prefix() / "dosdevices" / "z:");
        copyIn(windowsBuild / "probes", "C:/probes");
    }

    void TearDown() override {
        // The prefix's server would stay a few seconds after its last program.
        if (!wine_.empty())
            test::runProgram(test::findProgram("wineserver"), {"-k"}, environment_, 30s);
    }

    fs::path prefix() const { return work_.path() / "prefix"; }
    fs::path driveC() const { return prefix() / "drive_c"; }

    // Where a C: path lies on the Linux side.
    fs::path onDisk(const std::string& windowsPath) const {
        return driveC() / windowsPath.substr(3);
    }

    // Copies a file or a folder's files into the prefix at a C: path.
    void copyIn(const fs::path& from, const std::string& to) {
        fs::create_directories(onDisk(to).parent_path());
        fs::copy(from, onDisk(to),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }

    test::ProgramResult wine(std::vector<std::string> args,
                             std::chrono::milliseconds limit = 120s) {
        return test::runProgram(wine_, args, environment_, limit);
    }

    test::ProgramResult probe(std::vector<std::string> args) {
        args.insert(args.begin(), "C:\\probes\\korvane-platform-probe.exe");
        return wine(args);
    }

    // Unpacks each package (its bytes) in one probe run, as the launcher does, into
    // folder/N/pack_2, where it lies as pack_2.rar (the N-th, from 0), the only entry of
    // folder/N; the probe's line for each:
    // "ok" or "error: " and the error's words.
    std::vector<std::string> extractEach(const std::string& folder,
                                         const std::vector<std::string>& packages) {
        std::string list;
        for (std::size_t i = 0; i < packages.size(); ++i) {
            const std::string install = folder + "/" + std::to_string(i) + "/pack_2";
            fs::create_directories(onDisk(install));
            test::writeFile(onDisk(install + "/pack_2.rar"), packages[i]);
            list += install + "/pack_2.rar\t" + install + "\n";
        }
        test::writeFile(onDisk(folder + "/list"), list);
        const auto result = probe({"extract-each", folder + "/list"});
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        std::vector<std::string> outcomes;
        std::istringstream lines(result.output);
        for (std::string line; std::getline(lines, line);)
            outcomes.push_back(line);
        EXPECT_EQ(outcomes.size(), packages.size()) << result.errors;
        outcomes.resize(packages.size(), "error: no outcome");
        return outcomes;
    }

    test::TempDir work_;
    std::string wine_;
    test::Environment environment_;
};

TEST_F(WineTest, DrivesAreThePrefixDrivesWithTheirSizes) {
    fs::create_directories(work_.path() / "second");
    fs::create_symlink(work_.path() / "second", prefix() / "dosdevices" / "e:");
    auto result = probe({"drives"});
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
    std::vector<std::string> names;
    std::istringstream lines(result.output);
    std::string name;
    std::uint64_t size = 0, free = 0;
    while (lines >> name >> size >> free) {
        names.push_back(name);
        EXPECT_GT(size, 0u) << name;
        EXPECT_LE(free, size) << name;
    }
    // C: and the added E:; Z: was removed, so the Linux root is not offered.
    EXPECT_EQ(names, (std::vector<std::string>{"C:", "E:"})) << result.output;
}

TEST_F(WineTest, FilesAndFoldersWithChineseNames) {
    const std::string folder = "C:/游戏/韩服";
    ASSERT_EQ(probe({"mkdir", "C:/游戏"}).output, "ok\n");
    ASSERT_EQ(probe({"mkdir", folder}).output, "ok\n");
    EXPECT_EQ(probe({"isdir", folder}).output, "yes\n");
    EXPECT_EQ(probe({"isdir", "C:/游戏/没有"}).output, "no\n");
    EXPECT_EQ(probe({"write", folder + "/说明.txt", "一二三"}).output, "ok\n");
    EXPECT_EQ(probe({"read", folder + "/说明.txt"}).output, "一二三");
    // The names on disk are the same UTF-8 names, not the code page's guesses.
    EXPECT_EQ(test::readFile(driveC() / "游戏" / "韩服" / "说明.txt"), "一二三");
    auto missing = probe({"read", "C:/没有/文件"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.output.find("C:/没有/文件"), std::string::npos) << missing.output;
}

// Names stored in the packer's code page come out in UTF-8 through Windows' own tables.
TEST_F(WineTest, CodePageNamesBecomeUtf8) {
    struct Case {
        std::string codepage, hex, output;
    };
    const std::vector<Case> cases{
        {"CP936", "d3cecfb72f7365742e696e69", "游戏/set.ini\n"}, // GBK, '/' as it was
        {"cp936", "baabb7fe", "韩服\n"},
        {"UTF-8", "e8a1a8e381a0e38288", "表だよ\n"}, // a packer on Unix
        {"UTF-8", "e8a1", "error: a name that is not valid in code page UTF-8 (\"\\xe8\\xa1\")\n"},
        {"CP936", "81", "error: a name that is not valid in code page CP936 (\"\\x81\")\n"},
        {"CP99999", "d3ce",
         "error: a name in code page CP99999, which this system cannot "
         "convert (\"\\xd3\\xce\")\n"},
        {"GBK", "d3ce",
         "error: a name in code page GBK, which this system cannot convert "
         "(\"\\xd3\\xce\")\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(probe({"oemname", c.codepage, c.hex}).output, c.output) << c.codepage << c.hex;
}

// A package in a Chinese folder unpacks its Chinese names there, and an entry that would
// replace the package itself is refused: Windows has no inode numbers, the file's identity
// is its volume and file index.
TEST_F(WineTest, ExtractionIntoChineseFoldersKeepsThePackage) {
    const std::string package = test::writeRar(
        test::RarFormat::rar5, {{.path = "地图", .kind = test::RarEntryKind::directory},
                                {.path = "地图/世界.bin", .data = "一二三"}});
    fs::create_directories(driveC() / "游戏");
    test::writeFile(driveC() / "游戏" / "包.rar", package);
    EXPECT_EQ(probe({"extract", "C:/游戏/包.rar", "C:/游戏"}).output, "ok\n");
    EXPECT_EQ(test::readFile(driveC() / "游戏" / "地图" / "世界.bin"), "一二三");

    const std::string hostile =
        test::writeRar(test::RarFormat::rar5, {{.path = "包.rar", .data = "not the package"}});
    test::writeFile(driveC() / "游戏" / "包.rar", hostile);
    auto result = probe({"extract", "C:/游戏/包.rar", "C:/游戏"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("would overwrite the package"), std::string::npos)
        << result.output;
    EXPECT_TRUE(test::readFile(driveC() / "游戏" / "包.rar") == hostile);
}

// The RAR corpus of the shared fixtures through the Windows build, judged by RarLab's unrar
// as on Linux: where "unrar x" extracts an archive without an error, the same tree; where it
// finds it damaged, an error naming the package; nothing lands beside the install folder.
// One probe run extracts them all, each into a folder of its own.
TEST_F(WineTest, RarCorpusExtractsAsUnrarDoes) {
    if (!test::sharedFixtures())
        GTEST_SKIP() << "../shared/fixtures is absent beside the source tree: the RAR corpus "
                        "was not checked";
    if (const std::string why = test::rarLabUnavailable(); !why.empty())
        GTEST_SKIP() << why << ": the RAR corpus was not checked";
    // Wine's CreateSymbolicLinkW answers success and makes nothing (Windows makes the link,
    // or fails and the extraction says so).
    const test::CorpusExceptions exceptions{.linksAreMade = false};
    const std::vector<test::CorpusArchive> corpus = test::rarCorpus();
    std::vector<std::string> packages;
    for (const test::CorpusArchive& archive : corpus)
        packages.push_back(test::corpusBytes(archive));
    const std::vector<std::string> outcomes = extractEach("C:/corpus", packages);
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        SCOPED_TRACE(corpus[i].name);
        const std::string install = "C:/corpus/" + std::to_string(i) + "/pack_2";
        test::expectAsUnrar(corpus[i],
                            {.install = onDisk(install),
                             .package = onDisk(install + "/pack_2.rar"),
                             .packageName = install + "/pack_2.rar",
                             .extracted = outcomes[i] == "ok",
                             .error = outcomes[i]},
                            exceptions, work_.path() / "unrar" / std::to_string(i));
    }
}

// RAR 4 data through RarLab's library, whole and damaged, in one probe run: whole packages
// come out byte for byte (solid or not, a link's target included, which is read from the
// package itself); a package whose data does not hold together ends with an error naming
// the entry and the package as damaged.
TEST_F(WineTest, Rar4DataIsDecodedAndChecked) {
    const std::string big = test::packageBytes(2500000, 3);
    const std::vector<test::RarEntry> whole = {
        {.path = "data", .kind = test::RarEntryKind::directory},
        {.path = "data/big.bin", .data = big},
        {.path = "data/empty.txt"},
        {.path = "data/link", .data = "big.bin", .kind = test::RarEntryKind::symlink},
        {.path = "data/small.txt", .data = "一二三"}};
    std::vector<test::RarEntry> badData = whole, badLink = whole, hugeLink = whole;
    badData[1].damagedCrc = true;
    badLink[3].damagedCrc = true;
    hugeLink[3].declaredSize = std::uint64_t{1} << 40; // read whole, so refused first
    const std::string package = test::writeRar(test::RarFormat::rar4, whole);
    struct Case {
        std::string package;
        std::string outcome; // the start of the probe's line
    };
    const std::vector<Case> cases = {
        {package, "ok"},
        {test::writeRar(test::RarFormat::rar4, whole, {.solid = true}), "ok"},
        {test::writeRar(test::RarFormat::rar4, badData),
         "error: cannot extract \"data/big.bin\" from C:/rar4/2/pack_2/pack_2.rar: CRC mismatch"},
        {test::writeRar(test::RarFormat::rar4, badLink),
         "error: cannot extract \"data/link\" from C:/rar4/3/pack_2/pack_2.rar: CRC mismatch"},
        {package.substr(0, package.size() / 2),
         "error: cannot extract \"data/big.bin\" from C:/rar4/4/pack_2/pack_2.rar: its data cannot "
         "be decoded after"},
        {test::writeRar(test::RarFormat::rar4, hugeLink),
         "error: cannot extract \"data/link\" from C:/rar4/5/pack_2/pack_2.rar: a link whose "
         "target is longer than a path can be"},
    };
    std::vector<std::string> packages;
    for (const Case& c : cases)
        packages.push_back(c.package);
    const std::vector<std::string> outcomes = extractEach("C:/rar4", packages);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(outcomes[i].rfind(cases[i].outcome, 0), 0u) << i << ": " << outcomes[i];
    for (const char* whole : {"0", "1"}) {
        const fs::path data = driveC() / "rar4" / whole / "pack_2" / "data";
        EXPECT_TRUE(test::readFile(data / "big.bin") == big);
        EXPECT_EQ(test::readFile(data / "small.txt"), "一二三");
        EXPECT_TRUE(fs::exists(data / "empty.txt"));
    }
}

TEST_F(WineTest, TheInterpreterRunsEveryLineOfItsInput) {
    fs::create_directories(driveC() / "pack_2");
    // The four lines of the game's start, with an echo in place of the game.
    auto result = probe({"interpret", "cd /\\nC:\\ncd pack_2\\necho started in %CD%\\n"});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.output.rfind("status 0\n", 0), 0u) << result.output;
    EXPECT_NE(result.output.find("started in C:\\pack_2"), std::string::npos) << result.output;
}

// A program the launcher starts, waited for or not, gets its three standard streams and
// none of the launcher's other handles, inheritable or not: an event, both ends of a pipe,
// a socket, a socket as the HTTP client makes them, and the client's open connection to a
// publisher that holds its answer.
TEST_F(WineTest, ChildrenGetOnlyTheirStandardStreams) {
    test::TestServer server;
    server.servePackage("/pack_2.rar", std::string(200000, 'k'),
                        {.stallAfter = 1000, .holdFor = 60s});
    auto result = probe({"children", server.url("/pack_2.rar")});
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
    std::istringstream lines(result.output);
    int captured = 0, detached = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.ends_with(" closed")) << line;
        captured += line.starts_with("captured ");
        detached += line.starts_with("detached ");
    }
    // The five made for the test, and at least the connection's socket.
    EXPECT_GE(captured, 6) << result.output;
    EXPECT_EQ(detached, captured) << result.output;
}

TEST_F(WineTest, SignaturesPassOnlyWithATrustedChain) {
    KORVANE_SIGNED_GAME(game);
    copyIn(game.caFile, "C:/trust/root.pem");
    copyIn(windowsBuild / "probes", "C:/probes");
    auto trusted = wine({"C:\\probes\\korvane-trust-root.exe", "C:\\trust\\root.pem"});
    ASSERT_EQ(trusted.exitCode, 0) << trusted.errors;

    // Refusals name the file; Wine's reasons differ from Windows' (it finds a certificate
    // signature bad where Windows names the untrusted root), so only the refusal binds.
    // A chain through an intermediate that the signature carries is refused by Wine's
    // WinVerifyTrust itself (TRUST_E_CERT_SIGNATURE), so it is not among the cases here;
    // the Linux signature tests cover it.
    struct Case {
        fs::path exe;
        bool trusted;
    };
    const std::vector<Case> cases = {
        {game.signedExe, true},   {game.unsignedExe, false},   {game.otherRootExe, false},
        {game.ownRootExe, false}, {game.serverLeafExe, false}, {game.expiredExe, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string path = "C:/games/" + std::to_string(i) + "/korvane.exe";
        copyIn(cases[i].exe, path);
        auto result = probe({"verify", path});
        const std::string expected = cases[i].trusted ? "trusted\n" : "error: " + path + ": ";
        EXPECT_EQ(result.output.rfind(expected, 0), 0u)
            << cases[i].exe << ": " << result.output << result.errors;
    }
    EXPECT_NE(probe({"verify", "C:/games/1/korvane.exe"}).output.find("not signed"),
              std::string::npos);
    // Changed after signing.
    const std::string changed = "C:/games/changed/korvane.exe";
    copyIn(game.signedExe, changed);
    {
        std::fstream file(onDisk(changed), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(0x100);
        file.put('\x5a');
    }
    auto result = probe({"verify", changed});
    EXPECT_NE(result.output.find("changed after signing"), std::string::npos) << result.output;
}

// Wine's cmd cannot run shortcut.bat to its end: it writes the echoed block of lines 6 to
// 12 to its output instead of into makelnk.vbs, so no link is made under Wine (Windows
// makes it). What the test can see is the script written byte for byte and started by
// cmd's start in the install folder: a script left by an earlier run comes first and takes
// effect, as on Windows, and this one says it ran.
TEST_F(WineTest, TheShortcutScriptIsWrittenAndStarted) {
    const std::string earlier = "@echo off\r\necho ran in %CD%>C:\\pack_2\\ran.txt\r\nexit\r\n";
    fs::create_directories(driveC() / "pack_2");
    test::writeFile(driveC() / "pack_2" / "shortcut.bat", earlier);
    auto result = probe({"shortcut", "C:/pack_2/korvane.exe"});
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_EQ(test::readFile(driveC() / "pack_2" / "shortcut.bat"),
              earlier + shortcutScript("C:/pack_2/korvane.exe"));
    const fs::path ran = driveC() / "pack_2" / "ran.txt";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(ran) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(fs::exists(ran)) << "shortcut.bat was not started";
    EXPECT_EQ(test::readFile(ran).rfind("ran in ", 0), 0u) << test::readFile(ran);
}

// From the install click to the running game and its shortcut, as a player on Windows has
// it: the launcher offers the prefix's drives, downloads through HTTP_PROXY, is stopped and
// resumes, extracts, checks the signature against the prefix's trust store and starts the
// game through cmd.
TEST_F(WineTest, HeadlessInstallEndToEnd) {
    KORVANE_SIGNED_GAME(game);
    test::Publisher publisher;
    // RAR 4, whose data the Windows build decodes with RarLab's library; the map is larger
    // than the pieces that library hands out.
    const std::string rar =
        test::gamePackage(game.signedExe,
                          {{.path = "data", .kind = test::RarEntryKind::directory},
                           {.path = "data/maps/world.bin", .data = test::packageBytes(3000000, 1)}},
                          test::RarFormat::rar4);
    // The server pauses after 200000 bytes of every answer, long enough to stop there.
    publisher.publish("pack_2.rar", rar,
                      {.stallAfter = 200000, .holdFor = 1500ms, .resumeAfterHold = true});
    copyIn(game.caFile, "C:/trust/root.pem");
    ASSERT_EQ(wine({"C:\\probes\\korvane-trust-root.exe", "C:\\trust\\root.pem"}).exitCode, 0);
    copyIn(windowsBuild / "headless", "C:/launcher");
    test::writeFile(driveC() / "script", "call installPack\n"
                                         "wait 700\n"
                                         "click stopBtn\n"
                                         "wait 2500\n"
                                         "call installPack\n"
                                         "wait 60000\n");
    environment_["HTTP_PROXY"] = publisher.proxyUrl();
    environment_["KORVANE_HEADLESS_SCRIPT"] = "C:\\script";
    environment_["KORVANE_ENGINE_RECORD"] = "C:\\record";

    auto result = wine({"C:\\launcher\\korvane-launcher.exe"}, 240s);
    ASSERT_FALSE(result.timedOut) << result.errors;
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    // cmd's output, which the launcher logs, shows the game running in its folder.
    EXPECT_NE(result.errors.find("korvane running in C:\\pack_2"), std::string::npos)
        << result.errors;

    const fs::path folder = driveC() / "pack_2";
    EXPECT_TRUE(test::readFile(folder / "pack_2.rar") == rar);
    EXPECT_TRUE(test::readFile(folder / "data" / "maps" / "world.bin") ==
                test::packageBytes(3000000, 1));
    // A stop, then the download went on from where it stopped.
    const std::vector<std::string> ranges = publisher.ranges();
    ASSERT_EQ(ranges.size(), 2u) << result.errors;
    EXPECT_EQ(ranges[0], "bytes=0-");
    EXPECT_NE(ranges[1], "bytes=0-") << "the second install resumes";
    // cmd started the game in its folder.
    EXPECT_NE(test::readFile(folder / "korvane_ran.txt").find("korvane running in C:\\pack_2"),
              std::string::npos);
    EXPECT_EQ(test::readFile(folder / "shortcut.bat"), shortcutScript("C:/pack_2/korvane.exe"));

    // The log file in %LOCALAPPDATA%\Korvane holds the launcher's entries; what Wine itself
    // writes to standard error is not among them.
    std::string logFile;
    for (const auto& user : fs::directory_iterator(driveC() / "users")) {
        const fs::path candidate = user.path() / "AppData" / "Local" / "Korvane" / "launcher.log";
        if (fs::exists(candidate))
            logFile = test::readFile(candidate);
    }
    ASSERT_NE(logFile.find("下载完成"), std::string::npos) << logFile;
    for (const std::string& line : test::lines(logFile))
        EXPECT_NE(result.errors.find(line), std::string::npos) << line;
}

// Wine has no WebView2 Runtime: the window launcher ends as it does without its engine,
// and its message box says why. Without a display the box shows nothing; Wine's relay
// trace of MessageBoxW gives the text and title the launcher handed it.
TEST_F(WineTest, TheWindowLauncherWithoutItsRuntimeSaysWhatIsMissing) {
    const std::string notFound = "Sciter engine not found, quiting";
    struct Case {
        std::vector<std::string> files; // of build/windows, in the launcher's folder
        std::string message;
        bool whole; // the text is the message, else it begins with it
    };
    const std::vector<Case> cases = {
        {{"korvane-launcher.exe", "korvane-engine.dll", "WebView2Loader.dll"},
         notFound + ": the Microsoft Edge WebView2 Runtime, which draws the launcher's window, "
                    "is not installed on this computer; Microsoft's download page for it is "
                    "https://developer.microsoft.com/microsoft-edge/webview2/",
         true},
        {{"korvane-launcher.exe", "korvane-engine.dll"},
         notFound + ": the WebView2 loader beside the launcher cannot be opened: ",
         false},
        {{"korvane-launcher.exe"}, notFound, true},
    };
    ASSERT_EQ(wine(test::relayIncludeCommand("user32.MessageBoxW")).exitCode, 0);
    environment_["WINEDEBUG"] = "-all,+relay";
    for (const Case& each : cases) {
        SCOPED_TRACE(each.files.size());
        fs::remove_all(onDisk("C:/window"));
        for (const std::string& file : each.files)
            copyIn(windowsBuild / file, "C:/window/" + file);
        auto result = wine({"C:\\window\\korvane-launcher.exe"});
        ASSERT_FALSE(result.timedOut) << result.errors;
        EXPECT_EQ(result.exitCode, 255) << result.errors;

        const auto box = test::relayedTexts(result.errors, "user32.MessageBoxW");
        ASSERT_TRUE(box.has_value()) << "no message box: " << result.errors;
        ASSERT_EQ(box->size(), 2u) << result.errors;
        const test::RelayedText& text = (*box)[0];
        if (each.whole) {
            EXPECT_EQ(text.text, each.message);
            EXPECT_FALSE(text.cut);
        } else {
            EXPECT_EQ(text.text.substr(0, each.message.size()), each.message) << text.text;
        }
        EXPECT_EQ((*box)[1].text, "Error");

        // The same words as a line of their own on standard error (a text stream: it may
        // end in a carriage return), for a player who started the launcher from a console.
        std::vector<std::string> logged;
        for (std::string line : test::lines(result.errors)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.starts_with(notFound))
                logged.push_back(line);
        }
        ASSERT_EQ(logged.size(), 1u) << result.errors;
        if (each.whole)
            EXPECT_EQ(logged[0], each.message);
        else if (text.cut)
            EXPECT_EQ(logged[0].substr(0, each.message.size()), each.message) << logged[0];
        else
            EXPECT_EQ(logged[0], text.text);
    }
}

// The window's shape from the launcher's artwork: exactly its pixels more than half
// opaque, as ImageMagick reads them.
TEST_F(WineTest, TheWindowTakesTheShapeOfThePaintedPixels) {
    const std::string expected = test::opaqueMask(KORVANE_WINDOW_ARTWORK);
    ASSERT_FALSE(expected.empty()) << "ImageMagick's convert cannot read the artwork";
    copyIn(KORVANE_WINDOW_ARTWORK, "C:/art/window.png");
    auto result =
        wine({"C:\\probes\\korvane-window-parts-probe.exe", "region", "C:\\art\\window.png"});
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
    // Compared whole, but reported as a count: the mask is a few hundred kilobytes.
    EXPECT_TRUE(result.output == expected)
        << std::count(result.output.begin(), result.output.end(), '1') << " pixels in the shape, "
        << std::count(expected.begin(), expected.end(), '1') << " painted";

    // A capture at twice the window's scale: each pixel of it is a quarter of a window
    // pixel, so the shape is the same at half the size.
    auto doubled = wine({"C:\\probes\\korvane-window-parts-probe.exe", "region",
                         "C:\\art\\window.png", "1456", "1248"});
    ASSERT_EQ(doubled.exitCode, 0) << doubled.errors;
    std::istringstream expectedRows(expected);
    std::istringstream doubledRows(doubled.output);
    std::string header;
    std::getline(expectedRows, header);
    std::getline(doubledRows, header);
    EXPECT_EQ(header, "1456 1248");
    std::size_t differing = 0;
    for (std::string row, top, bottom; std::getline(expectedRows, row);) {
        std::getline(doubledRows, top);
        std::getline(doubledRows, bottom);
        std::string wide;
        for (char pixel : row)
            wide += std::string(2, pixel);
        differing += (top != wide) + (bottom != wide);
    }
    EXPECT_EQ(differing, 0u) << "rows of the doubled shape that differ";
}

// The window's icon is the page's icon file, its largest picture; anything else gives none.
TEST_F(WineTest, TheWindowIconComesFromTheIconFile) {
    const fs::path images = fs::path(KORVANE_WINDOW_ARTWORK).parent_path();
    const std::string icon = test::readFile(images / "icon.ico");
    struct Case {
        std::string name;
        std::string bytes;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"icon.ico", icon, "64 64\n"},
        {"cut.ico", icon.substr(0, icon.size() / 2), "no icon\n"},
        {"window.png", test::readFile(KORVANE_WINDOW_ARTWORK), "no icon\n"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        fs::create_directories(onDisk("C:/icons"));
        test::writeFile(onDisk("C:/icons/" + each.name), each.bytes);
        auto result =
            wine({"C:\\probes\\korvane-window-parts-probe.exe", "icon", "C:\\icons\\" + each.name});
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(result.output, each.answer);
    }
}

// The door into the UI thread: tasks from several threads through the module's queue and
// its message-only window, each thread's in its order, all run on the UI thread.
TEST_F(WineTest, PostsReachTheUiThreadInTheirOrder) {
    auto posted = wine({"C:\\probes\\korvane-window-parts-probe.exe", "posting", "4", "5000"});
    EXPECT_EQ(posted.exitCode, 0) << posted.errors;
    EXPECT_EQ(posted.output, "received 20000 of 20000\n"
                             "each thread's tasks in order\n"
                             "all on the UI thread\n"
                             "wakes at most the tasks\n");
    auto timer = wine({"C:\\probes\\korvane-window-parts-probe.exe", "timer"});
    EXPECT_EQ(timer.exitCode, 0) << timer.errors;
    EXPECT_EQ(timer.output, "woke 1 time\n");
}

} // namespace
} // namespace korvane
