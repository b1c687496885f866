#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/package_bytes.hpp"
#include "support/test_server.hpp"
#include "support/text.hpp"
#include "support/wine_prefix.hpp"

#include "launcher/install_flow.hpp"
#include "transfer/download_switch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// The install's steps before the download, asked one by one on the test's own thread: what
// a link's preparation makes of a stop, without a window or a launcher process around it.
namespace korvane {
namespace {

using namespace std::chrono_literals;

class PrepareLinkTest : public ::testing::Test {
  protected:
    test::WinePrefix prefix;
    test::ScopedEnv wine{"WINEPREFIX", prefix.str()};
    // Nothing of the game's start may run from a link that was stopped.
    test::ScopedEnv path{"PATH", "/nonexistent"};
    test::TestServer server;
    const std::string packagePath = "/fullclient/korvanecn/pack_2.rar";
    const std::string package = test::packageBytes(100000);

    void SetUp() override { server.servePackage(packagePath, package); }
    std::string url() const { return server.url(packagePath); }
};

// Stopped before the probes, or while the server is silent on the package's length: the
// link is not installed, the log says where the stop came, once, and nothing is fatal. A
// partial package on disk keeps its bytes for the next install.
TEST_F(PrepareLinkTest, StopEndsTheLinkWithOneLineSayingWhere) {
    struct Case {
        const char* name;
        bool silent; // the server holds its answer, and the stop comes while it does
    };
    const Case cases[] = {{"before the probes", false}, {"while the server is silent", true}};
    const std::filesystem::path folder = prefix.onDisk("C:/pack_2");
    std::filesystem::create_directory(folder);
    test::writeFile(folder / "pack_2.rar", package.substr(0, 4321));

    for (const Case& c : cases) {
        server.clearRequests();
        setDownloadSwitch(DownloadSwitch::on);
        InstallRequest request{.startUpFolder = "C:/pack_2", .stop = StopSignal::now()};
        std::thread stopper;
        if (c.silent) {
            server.holdAnswers(packagePath, 1, 30s);
            stopper = std::thread([this] {
                for (auto deadline = std::chrono::steady_clock::now() + 20s;
                     server.requests().empty() && std::chrono::steady_clock::now() < deadline;)
                    std::this_thread::sleep_for(10ms);
                setDownloadSwitch(DownloadSwitch::off);
            });
        } else {
            setDownloadSwitch(DownloadSwitch::off);
        }

        testing::internal::CaptureStderr();
        std::optional<LinkInstall> prepared = prepareLink(request, url());
        const std::string log = testing::internal::GetCapturedStderr();
        if (stopper.joinable())
            stopper.join();

        EXPECT_FALSE(prepared) << c.name;
        EXPECT_EQ(test::messages(log),
                  std::vector<std::string>{"install stopped during the probes of " + url()})
            << c.name << ": " << log;
        EXPECT_EQ(server.requests().size(), c.silent ? 1u : 0u) << c.name;
        EXPECT_EQ(test::readFile(folder / "pack_2.rar"), package.substr(0, 4321)) << c.name;
    }
}

} // namespace
} // namespace korvane
