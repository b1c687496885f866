#include "launcher/page/launcher_page.hpp"
#include "support/files.hpp"
#include "support/package_bytes.hpp"
#include "support/publisher.hpp"
#include "support/window_session.hpp"

#include <korvane/settings.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

// The page's controls in the real window, each pointed at as a player would: every control
// takes the clicks on the whole of what it draws and nothing else does, each shows the
// picture of its state, and the ad frame's rows show artwork even with no publisher.
// Where things are comes from launcher/page/launcher.html, from the window's top left
// corner.
namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Point;
using test::Rect;
using test::Rgb;
using test::Screenshot;

// .top is 99% of 728 wide; the close button floats at its right end, the minimise button
// 4 pixels left of it, both 20 by 20 and 50 below the top: 700.72 to 720.72 and 676.72 to
// 696.72 across. The pixels given are the ones whose whole width is on the button.
constexpr Rect closeArea{701, 50, 20, 20};
constexpr Rect minimiseArea{677, 50, 20, 20};
// The account button floats over the ad frame's lower part.
constexpr Rect accountArea{274, 455, 26, 15};
// The gift button: the right end of the install path line.
constexpr Rect giftArea{499, 506, 81, 27};
constexpr Point installBadge{650, 540};
// Inside the ad frame, away from the account button.
constexpr Point adsFrame[] = {{100, 150}, {360, 300}, {600, 420}, {700, 100}, {20, 440}};
// The bar's rows, and the stretch of its dark part where a label of 0% goes.
constexpr Rect barLabelArea{18, 553, 60, 20};
constexpr Rect badgeArea{600, 480, 100, 115};

// A hover picture differs from the plain one in some 350 of a caption button's 400 pixels;
// the pointer's own picture, which the screen shows too, covers fewer than 100 of them.
constexpr std::size_t kHovered = 250;
constexpr std::size_t kPointer = 100;

// The centre of area and a point on each of its edges, each on the area.
std::vector<Point> centreAndEdges(const Rect& area) {
    const int midX = area.x + area.width / 2;
    const int midY = area.y + area.height / 2;
    return {{midX, midY},
            {area.x, midY},
            {area.x + area.width - 1, midY},
            {midX, area.y},
            {midX, area.y + area.height - 1}};
}

std::size_t countLines(const std::string& text, const std::string& line) {
    std::size_t count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

int brightness(Rgb colour) {
    return (colour.r * 299 + colour.g * 587 + colour.b * 114) / 1000;
}

// Differs from the ground at more than a shade: a mark drawn there.
bool isInk(Rgb colour, Rgb ground) {
    return std::abs(colour.r - ground.r) + std::abs(colour.g - ground.g) +
               std::abs(colour.b - ground.b) >
           60;
}

class WindowControlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string why = test::WindowSession::unavailable(); !why.empty())
            GTEST_SKIP() << why;
        publisher.emplace();
        publisher->publish("pack_2.rar", test::packageBytes(100000));
        session.emplace(*publisher);
        if (!session->display().started())
            GTEST_SKIP() << "no X display: " << session->display().error();
    }

    // Opens the window and waits for its page: the badge drawn and every picture in (two
    // screenshots in a row alike).
    Screenshot open() {
        if (!session->open())
            return {};
        const Rect window = session->onScreen({0, 0, 728, 624});
        return session->display().settledScreenshotWhen(
            [&](const Screenshot& s) { return test::isRed(at(s, installBadge)); }, window, 30s);
    }

    Rgb at(const Screenshot& s, Point point) const { return session->at(s, point); }
    std::size_t changes(const Screenshot& a, const Screenshot& b, const Rect& area) const {
        return a.differences(b, session->onScreen(area));
    }
    std::string record() const { return session->launcher().record(); }

    // The picture with the pointer at point, once the hover has had time to show.
    Screenshot hovering(Point point, const Screenshot& plain, const Rect& area) {
        session->moveTo(point);
        return session->display().screenshotWhen(
            [&](const Screenshot& s) { return changes(plain, s, area) > kHovered; }, 5s);
    }
    // The picture with the pointer off the window, once no hover shows any more.
    Screenshot parked(const Screenshot& plain, const std::vector<Rect>& areas) {
        session->park();
        return session->display().screenshotWhen(
            [&](const Screenshot& s) {
                for (const Rect& area : areas)
                    if (changes(plain, s, area) != 0)
                        return false;
                return true;
            },
            5s);
    }

    std::optional<test::Publisher> publisher;
    std::optional<test::WindowSession> session;
};

// Pointed at anywhere on its picture, each caption button shows its hover picture and the
// other keeps its own; a click on the minimise button's edge next to the close button
// minimises, one on the close button's edge next to the minimise button closes.
TEST_F(WindowControlsTest, CaptionButtonsEachTakeTheirWholePicture) {
    const Screenshot plain = open();
    ASSERT_FALSE(session->window().empty());
    struct Case {
        const char* name;
        Rect own;
        Rect other;
    };
    for (const Case& button :
         {Case{"close", closeArea, minimiseArea}, Case{"minimise", minimiseArea, closeArea}}) {
        for (Point point : centreAndEdges(button.own)) {
            SCOPED_TRACE(std::string(button.name) + " at " + std::to_string(point.x) + "," +
                         std::to_string(point.y));
            ASSERT_EQ(changes(plain, parked(plain, {closeArea, minimiseArea}), button.own), 0u);
            const Screenshot shot = hovering(point, plain, button.own);
            EXPECT_GT(changes(plain, shot, button.own), kHovered) << "no hover picture";
            EXPECT_LT(changes(plain, shot, button.other), kPointer) << "the other one changed";
        }
    }

    session->click({minimiseArea.x + minimiseArea.width - 1, 60});
    EXPECT_TRUE(session->launcher().waitForRecord("state minimized", 10s)) << record();
    ASSERT_TRUE(session->launcher().process().running());
    if (session->display().managed())
        session->xdotool({"windowactivate", "--sync", session->window()});
    session->click({closeArea.x, 60});
    auto status = session->launcher().process().waitFor(30s);
    ASSERT_TRUE(status.has_value()) << "the close button's left edge did not close";
    EXPECT_EQ(*status, 0) << session->launcher().errors();
    EXPECT_TRUE(record().ends_with("close\n")) << record();
}

// The account button floats over the ad frame: clicks on it are its own (and do nothing),
// the frame around it still takes its clicks.
TEST_F(WindowControlsTest, AccountButtonOverTheAdFrameTakesItsOwnClicks) {
    open();
    ASSERT_FALSE(session->window().empty());
    const std::string accountClick = "click id=\"\" tag=\"button\"\n";
    const auto points = centreAndEdges(accountArea);
    for (Point point : points)
        session->click(point);
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         countLines(record(), accountClick) < points.size() &&
         std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(100ms)) {
    }
    EXPECT_EQ(countLines(record(), accountClick), points.size()) << record();
    EXPECT_EQ(record().find("click id=\"adsFrame\""), std::string::npos) << record();
    EXPECT_EQ(record().find("call name=\"handleOpenAds\""), std::string::npos) << record();
    EXPECT_FALSE(session->launcher().opener().ran());

    // Just above the button the frame is under the pointer again.
    session->click({accountArea.x + accountArea.width / 2, accountArea.y - 4});
    EXPECT_TRUE(session->launcher().waitForRecord("click id=\"adsFrame\"", 10s)) << record();
    EXPECT_EQ(countLines(record(), accountClick), points.size()) << record();
}

// The gift picture is centred in a button narrower than it: its words and box lie inside
// the button, so nothing of them is cut at the button's edges; all of it takes the click.
TEST_F(WindowControlsTest, GiftButtonShowsAndTakesItsWholePicture) {
    const Screenshot shot = open();
    ASSERT_FALSE(session->window().empty());
    std::size_t ink = 0;
    for (int y = giftArea.y; y < giftArea.y + giftArea.height; ++y) {
        // The panel behind the button at this row, a little left of it.
        const Rgb ground = at(shot, {giftArea.x - 6, y});
        for (int x = giftArea.x; x < giftArea.x + giftArea.width; ++x) {
            if (!isInk(at(shot, {x, y}), ground))
                continue;
            ++ink;
            EXPECT_TRUE(x > giftArea.x && x < giftArea.x + giftArea.width - 1)
                << "cut at the button's edge: " << x << "," << y;
        }
    }
    EXPECT_GT(ink, 200u) << "the gift picture is missing";
    session->keep(shot, "window-gift.png");

    // Every part of the picture takes the click: each opens the promotion link once.
    const auto points = centreAndEdges(giftArea);
    for (Point point : points)
        session->click(point);
    auto& opener = session->launcher().opener();
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         opener.addresses().size() < points.size() && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(100ms)) {
    }
    EXPECT_EQ(opener.addresses(), std::vector<std::string>(points.size(), settings::promotionUrl));
}

// With no publisher to reach, the ad frame's rows show the page's fallback artwork rather
// than whatever lies behind the window.
TEST_F(WindowControlsTest, NoPublisherLeavesNoHoleWhereTheAdFrameIs) {
    // Nothing listens on the publisher's address any more.
    publisher.reset();
    open();
    ASSERT_FALSE(session->window().empty());
    auto painted = [&](const Screenshot& s, Point point) {
        const Rgb colour = at(s, point);
        return colour != test::Xvfb::backdrop && colour != Rgb{0, 0, 0};
    };
    const Screenshot frame = session->display().screenshotWhen(
        [&](const Screenshot& s) {
            return std::all_of(std::begin(adsFrame), std::end(adsFrame),
                               [&](Point point) { return painted(s, point); });
        },
        10s);
    for (Point point : adsFrame)
        EXPECT_TRUE(painted(frame, point))
            << "at " << point.x << "," << point.y << ": " << toString(at(frame, point));
    session->keep(frame, "window-no-publisher.png");
}

// The page as it stands during an extraction (the bar restarted with a plain 0% label,
// 解压中 under it, the stop button shown and disabled), in the real engine through the
// window driver, against the same page with the stop button still enabled.
class ExtractingPageTest : public WindowControlsTest {
  protected:
    static std::string extractingPage(bool disabled) {
        std::string page(launcherPage());
        auto replace = [&](const std::string& from, const std::string& to) {
            const std::size_t at = page.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos)
                page.replace(at, from.size(), to);
        };
        replace("<span id=\"speedValue\" class=\"blue\" style=\"width:0.0%;\"><span></span>",
                "<span id=\"speedValue\" class=\"blue\" style=\"width:0%;\">0%");
        replace("<strong id=\"totalVal\"></strong>",
                "<strong id=\"totalVal\"><span>解压中</span></strong>");
        replace("id=\"btnInstall\" class=\"btn-install\"",
                "id=\"btnInstall\" class=\"btn-install\" style=\"display:none\"");
        replace("id=\"stopBtn\" class=\"btn-install\" style=\"display:none\"",
                std::string("id=\"stopBtn\" class=\"btn-install\" style=\"display:block\"") +
                    (disabled ? " disabled" : ""));
        return page;
    }

    // Shows page in the window driver, which reports clicks on the stop button; the
    // picture once the window is painted and settled.
    Screenshot show(const std::string& page) {
        const fs::path work = session->launcher().work().path();
        test::writeFile(work / "extracting.html", page);
        driverOutput = work / "driver.out";
        const fs::path record = work / "driver.record";
        fs::remove(record);
        session->park();
        // The window comes on the screen only once its page is painted, so until then the
        // screen still shows what was there: the last case's window, hover picture and
        // all, for as long as the compositing manager takes to clear it. Its badge would
        // pass for this one's.
        auto cleared = [&](const Screenshot& s) {
            return pixel(s, installBadge) == test::Xvfb::backdrop;
        };
        EXPECT_TRUE(cleared(session->display().screenshotWhen(cleared, 10s)))
            << "the last window's picture stayed on the screen";
        driver = std::make_unique<test::BackgroundProcess>(
            test::WindowSession::binaryFolder() + "/korvane_window_driver",
            std::vector<std::string>{(work / "extracting.html").string(), "--click", "stopBtn"},
            test::Environment{{"DISPLAY", session->display().display()},
                              {"WAYLAND_DISPLAY", std::nullopt},
                              {"ASAN_OPTIONS", "detect_leaks=0"},
                              {"KORVANE_ENGINE_RECORD", record.string()}},
            driverOutput, work / "driver.err");
        auto id = session->display().findWindow("^Korvane$", 60s);
        auto place = id ? session->display().geometry(*id) : std::nullopt;
        if (!place) {
            ADD_FAILURE() << "no window: " << test::readFile(work / "driver.err");
            return {};
        }
        origin = *place;
        for (auto deadline = std::chrono::steady_clock::now() + 30s;
             test::readFile(record).find("painted\n") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(50ms)) {
        }
        Screenshot last;
        return session->display().screenshotWhen(
            [&](const Screenshot& s) {
                const bool settled =
                    !last.empty() && last.differences(s, screen({0, 0, 728, 624})) == 0;
                last = s;
                return settled && test::isRed(pixel(s, installBadge));
            },
            30s);
    }

    Rgb pixel(const Screenshot& s, Point point) const {
        return s.at(origin.x + point.x, origin.y + point.y);
    }
    Rect screen(const Rect& area) const {
        return {origin.x + area.x, origin.y + area.y, area.width, area.height};
    }
    void pointAt(Point point) {
        session->xdotool(
            {"mousemove", std::to_string(origin.x + point.x), std::to_string(origin.y + point.y)});
    }
    bool stopClicked() const {
        return test::readFile(driverOutput).find("click stopBtn\n") != std::string::npos;
    }

    std::unique_ptr<test::BackgroundProcess> driver;
    fs::path driverOutput;
    Rect origin;
};

TEST_F(ExtractingPageTest, BarLabelReadsOnTheBarAndTheDisabledStopButtonIsInert) {
    if (!fs::exists(test::WindowSession::binaryFolder() + "/korvane_window_driver"))
        GTEST_SKIP() << "no window driver in " << test::WindowSession::binaryFolder();
    for (bool disabled : {false, true}) {
        SCOPED_TRACE(disabled ? "stop button disabled" : "stop button enabled");
        const Screenshot plain = show(extractingPage(disabled));
        ASSERT_FALSE(plain.empty());

        // The 0% label: light letters on the bar's dark part.
        int light = 0;
        for (int y = barLabelArea.y; y < barLabelArea.y + barLabelArea.height; ++y)
            for (int x = barLabelArea.x; x < barLabelArea.x + barLabelArea.width; ++x)
                light += brightness(pixel(plain, {x, y})) > 150 ? 1 : 0;
        EXPECT_GT(light, 15) << "no light label on the bar";

        pointAt(installBadge);
        std::this_thread::sleep_for(1s);
        const Screenshot hovered = session->display().screenshotWhen(
            [&](const Screenshot& s) { return s.differences(plain, screen(badgeArea)) > 2000; },
            disabled ? 2s : 10s);
        const std::size_t hoverChanges = hovered.differences(plain, screen(badgeArea));
        session->xdotool({"click", "1"});
        for (auto deadline = std::chrono::steady_clock::now() + (disabled ? 2s : 10s);
             !stopClicked() && std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(100ms)) {
        }
        if (disabled) {
            // Only the pointer's own picture differs.
            EXPECT_LT(hoverChanges, 500u) << "a hover picture";
            EXPECT_FALSE(stopClicked()) << "the disabled button took a click";
            if (const char* folder = std::getenv("KORVANE_SCREENSHOT_DIR")) {
                EXPECT_TRUE(plain.savePng(fs::path(folder) / "window-extracting-page.png",
                                          screen({0, 0, 728, 624})));
            }
        } else {
            EXPECT_GT(hoverChanges, 2000u) << "no hover picture";
            EXPECT_TRUE(stopClicked()) << test::readFile(driverOutput);
        }
        driver.reset();
        // The next window is the next case's, not this one going away.
        for (auto deadline = std::chrono::steady_clock::now() + 10s;
             session->display().findWindow("^Korvane$", 100ms) &&
             std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(100ms)) {
        }
    }
}

} // namespace
} // namespace korvane
