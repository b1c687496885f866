#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/window_driver.hpp"
#include "support/window_session.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

// The WebKitGTK module's own behaviour in a real window, through the window driver and small
// test pages: the window appears only with its page painted, without black margins where no
// compositing manager blends its see-through parts; no browser behaviour (menu, selection,
// navigation) shows through; a double-click is one click; a flood of progress reaches the
// page a frame at a time and ends on its last value.
namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Point;
using test::Rect;
using test::Rgb;
using test::Screenshot;
using test::Xvfb;

constexpr Rgb magenta{255, 0, 255};

class WindowEngineTest : public ::testing::TestWithParam<Xvfb::Compositing> {
  protected:
    void SetUp() override {
        if (std::string why = test::WindowSession::unavailable(); !why.empty())
            GTEST_SKIP() << why;
        if (test::WindowDriver::program().empty())
            GTEST_SKIP() << "no window driver in " << test::WindowSession::binaryFolder();
        display.emplace(GetParam());
        if (!display->started())
            GTEST_SKIP() << "no X display: " << display->error();
    }

    void start(const std::string& page, const std::vector<std::string>& options = {},
               const test::Environment& environment = {}) {
        driver.emplace(*display, work.path(), page, options, environment);
    }

    // Waits for the driver's window; false, with the test failed, when none comes.
    bool findWindow() {
        auto id = display->findWindow("^Korvane$", 60s);
        if (!id) {
            ADD_FAILURE() << "no window: " << driver->errors();
            return false;
        }
        auto geometry = display->geometry(*id);
        if (!geometry) {
            ADD_FAILURE() << "no geometry for window " << *id;
            return false;
        }
        place = *geometry;
        return true;
    }

    Rgb at(const Screenshot& shot, Point point) const {
        return shot.at(place.x + point.x, place.y + point.y);
    }

    void xdotool(const std::vector<std::string>& args) {
        auto result = display->tool("xdotool", args);
        EXPECT_EQ(result.exitCode, 0) << "xdotool: " << result.errors;
    }
    void moveTo(Point point) {
        xdotool(
            {"mousemove", std::to_string(place.x + point.x), std::to_string(place.y + point.y)});
    }

    test::TempDir work;
    std::optional<Xvfb> display;
    std::optional<test::WindowDriver> driver;
    Rect place;
};

std::string compositingName(const ::testing::TestParamInfo<Xvfb::Compositing>& info) {
    return info.param == Xvfb::Compositing::off ? "WithoutCompositing" : "WithCompositing";
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowEngineTest,
                         ::testing::Values(Xvfb::Compositing::whenInstalled,
                                           Xvfb::Compositing::off),
                         compositingName);

// A page that paints a box and leaves the rest of the window clear.
constexpr const char* boxPage =
    "<html><body style=\"margin:0;background:transparent\">"
    "<div style=\"position:absolute;left:100px;top:100px;width:500px;height:400px;"
    "background:#ff00ff\"></div></body></html>";
constexpr Point inBox{300, 300};
constexpr Point clearOfBox[] = {{20, 20}, {700, 600}, {650, 300}};

TEST_P(WindowEngineTest, ComesOnTheScreenPaintedAndWithoutMargins) {
    start(boxPage);
    ASSERT_TRUE(findWindow());
    // From the moment the window is mapped: nothing of it on the screen, then the page. A
    // blank window would show black (or, see-through, the backdrop) where the box is.
    std::vector<Screenshot> before;
    Screenshot shot = display->screenshot();
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         at(shot, inBox) != magenta && std::chrono::steady_clock::now() < deadline;
         shot = display->screenshot())
        before.push_back(shot);
    ASSERT_EQ(at(shot, inBox), magenta) << "the page never came: " << driver->errors();
    for (const Screenshot& early : before) {
        for (Point point : {inBox, clearOfBox[0], clearOfBox[1]})
            ASSERT_EQ(at(early, point), Xvfb::backdrop)
                << "a frame before the page at " << point.x << "," << point.y << ": "
                << toString(at(early, point));
    }
    // Where the page is clear the backdrop shows, with or without a compositing manager.
    for (Point point : clearOfBox)
        EXPECT_EQ(at(shot, point), Xvfb::backdrop)
            << "at " << point.x << "," << point.y << ": " << toString(at(shot, point));
}

TEST_P(WindowEngineTest, NoBrowserMenuSelectionOrNavigation) {
    start("<html><body style=\"margin:0;background:#ffffff;font:40px sans-serif\">"
          "<p style=\"margin:0;padding:20px\">Korvane Korvane Korvane</p>"
          "<a href=\"https://example.invalid/\" style=\"display:block;height:100px;"
          "background:#0000ff\">elsewhere</a></body></html>");
    ASSERT_TRUE(findWindow());
    // The pointer rests here between the actions (Xvfb draws it into the screenshots).
    const Point resting{600, 500};
    const Point blank{400, 400};
    moveTo(resting);
    Screenshot page = display->screenshot();
    page = display->settledScreenshotWhen(
        [&](const Screenshot& s) {
            return at(s, blank) == Rgb{255, 255, 255};
        },
        {0, 0, page.width(), page.height()}, 30s);
    ASSERT_EQ(at(page, blank), (Rgb{255, 255, 255})) << driver->errors();

    struct Action {
        const char* name;
        std::vector<std::vector<std::string>> steps; // xdotool commands, points from the window
    };
    // The keys first: once a control has the focus, a key shows its focus ring.
    const Action actions[] = {
        {"keys that go back or reload",
         {{"key", "alt+Left"}, {"key", "BackSpace"}, {"key", "F5"}, {"key", "ctrl+r"}}},
        {"right click on the text", {{"move", "100", "50"}, {"click", "3"}}},
        {"drag across the text",
         {{"move", "25", "50"},
          {"mousedown", "1"},
          {"move", "300", "55"},
          {"move", "600", "60"},
          {"mouseup", "1"}}},
        {"click on a link", {{"move", "100", "120"}, {"click", "1"}}},
    };
    for (const Action& action : actions) {
        for (const auto& step : action.steps) {
            if (step[0] == "move")
                moveTo({std::stoi(step[1]), std::stoi(step[2])});
            else
                xdotool(step);
        }
        moveTo(resting);
        std::this_thread::sleep_for(700ms);
        const Screenshot after = display->screenshot();
        EXPECT_EQ(after.differences(page, {0, 0, page.width(), page.height()}), 0u)
            << action.name << " changed the screen";
        // Whatever it opened is closed again for the next action.
        xdotool({"key", "Escape"});
    }
    EXPECT_TRUE(driver->process().running()) << driver->errors();
}

TEST_P(WindowEngineTest, DoubleClickIsOneClick) {
    // Like the launcher's install button, a click on a swaps it for b in the same place.
    start("<html><body style=\"margin:0;background:#ffffff\">"
          "<button id=\"a\" style=\"position:absolute;left:0;top:0;width:200px;height:200px;"
          "background:#ff0000\">a</button>"
          "<button id=\"b\" style=\"position:absolute;left:0;top:0;width:200px;height:200px;"
          "background:#0000ff;display:none\">b</button>"
          "<button id=\"c\" style=\"position:absolute;left:204px;top:0;width:200px;"
          "height:200px;background:#00ff00\">c</button>"
          "<script type=\"text/tiscript\">\n"
          "self.select('#a').onClick = function() {\n"
          "  document.getElementById('a').style.display = 'none';\n"
          "  document.getElementById('b').style.display = 'block';\n"
          "};\n</script></body></html>",
          {"--click", "a", "--click", "b", "--click", "c"});
    ASSERT_TRUE(findWindow());
    const Point button{100, 100};
    Screenshot shot = display->screenshotWhen(
        [&](const Screenshot& s) { return test::isRed(at(s, button)); }, 30s);
    ASSERT_TRUE(test::isRed(at(shot, button))) << driver->errors();

    moveTo(button);
    xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    EXPECT_TRUE(driver->said("click a"));
    // Past the double-click time: a click now is a click of its own, on b.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(driver->output().find("click b"), std::string::npos) << driver->output();
    xdotool({"click", "1"});
    EXPECT_TRUE(driver->said("click b")) << driver->output();
    const std::string output = driver->output();
    EXPECT_EQ(output.find("click a"), output.rfind("click a")) << output;

    // A quick click a few pixels on, on another button that was there all along (the close
    // button beside the minimise button), counts as a double-click's second for the window
    // system but is a click of its own.
    std::this_thread::sleep_for(1500ms);
    moveTo({199, 100});
    xdotool({"click", "1", "mousemove", std::to_string(place.x + 204),
             std::to_string(place.y + 100), "click", "1"});
    EXPECT_TRUE(driver->said("click c")) << driver->output();
}

TEST_P(WindowEngineTest, FloodReachesThePageOnceAFrameAndEndsOnItsLastValue) {
    const fs::path record = work.path() / "record";
    start("<html><body style=\"margin:0;background:#ffffff\">"
          "<div id=\"bar\" style=\"height:40px;width:0%;background:#0000ff\"></div></body></html>",
          {"--flood", "bar", "200000"}, {{"KORVANE_ENGINE_RECORD", record.string()}});
    ASSERT_TRUE(findWindow());
    ASSERT_TRUE(driver->said("flood done", 60s)) << driver->output() << driver->errors();
    const Screenshot full = display->screenshotWhen(
        [&](const Screenshot& s) {
            return test::isBlue(at(s, {700, 20}));
        },
        10s);
    EXPECT_TRUE(test::isBlue(at(full, {700, 20}))) << "the bar ends at its last width";

    // "flood took N ms, ...": the posts went on for N ms, and the page got one change of
    // the bar a frame at most (about 30 a second; loosely bounded here, as a busy machine
    // may stretch frames but never adds any).
    const std::string output = driver->output();
    const std::size_t took = output.find("flood took ");
    ASSERT_NE(took, std::string::npos) << output;
    const long milliseconds = std::stol(output.substr(took + 11));
    const std::string lines = test::readFile(record);
    std::size_t applied = 0;
    std::string last;
    for (std::size_t at = lines.find(" posted\n"); at != std::string::npos;
         at = lines.find(" posted\n", at + 1)) {
        ++applied;
        last = lines.substr(lines.rfind('\n', at) + 1, at - lines.rfind('\n', at) - 1);
    }
    EXPECT_LE(applied, static_cast<std::size_t>(milliseconds / 25 + 5))
        << applied << " changes in " << milliseconds << " ms";
    EXPECT_EQ(last, "set_style id=\"bar\" name=\"width\" value=\"100%\"");
}

} // namespace
} // namespace korvane
