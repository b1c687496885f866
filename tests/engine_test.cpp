// The launcher's side of the engine (ui/engine.hpp) and the headless module, through real
// processes: korvane_engine_probe opens whatever korvane-engine.so lies next to it, as
// the launcher does.
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/text.hpp"
#include "support/xvfb.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Environment;
using Lines = std::vector<std::string>;

// Compared byte for byte in the loader test and as a prefix in the dialog test, so the trailing
// newline is part of the expectation.
const std::string engineMissing = "Sciter engine not found, quiting\n";

// The test binaries sit one level below this folder, and the probe and the headless module are
// looked up in sibling folders. If the build layout changes, each path in this file that leads to
// a built file follows from here.
fs::path buildDirectory() {
    return fs::path(test::testBinaryDirectory()).parent_path();
}

fs::path probeBuilt() {
    return buildDirectory() / "engine-probe" / "korvane_engine_probe";
}

// A folder with a copy of the probe and, when given, the module file beside it.
struct ProbeFolder {
    test::TempDir dir;
    fs::path probe;
    fs::path record;

    // The probe is copied rather than run in place because it opens the module lying beside it:
    // this folder's contents alone decide what it finds. copy_file throws when its source is
    // missing, so a module that was not built fails the test instead of passing for the case
    // without a module.
    explicit ProbeFolder(std::optional<fs::path> module = std::nullopt) {
        probe = dir.path() / "korvane_engine_probe";
        fs::copy_file(probeBuilt(), probe);
        if (module)
            fs::copy_file(*module, dir.path() / "korvane-engine.so");
        // Only the path is set here. The file does not exist until something writes it, which lets
        // a test take its absence as proof that nothing was recorded.
        record = dir.path() / "record.txt";
    }

    // The variables the module reads, all cleared, and no display: the tests must not open
    // dialogs on whatever display the developer has.
    Environment environment() const {
        return {{"DISPLAY", std::nullopt},
                {"WAYLAND_DISPLAY", std::nullopt},
                {"KORVANE_ENGINE_RECORD", record.string()},
                {"KORVANE_ENGINE_DUMP", std::nullopt},
                {"KORVANE_HEADLESS_SCRIPT", std::nullopt},
                {"KORVANE_HEADLESS_CREATE_ERROR", std::nullopt},
                {"KORVANE_HEADLESS_WAITFOR_MS", std::nullopt}};
    }

    // Runs the probe to its end in one mode. Entries in extra replace the defaults of the same
    // name, so a test that passes KORVANE_HEADLESS_SCRIPT overrides the cleared one while the
    // other variables stay cleared.
    test::ProgramResult run(const std::string& mode, Environment extra = {}) const {
        // The this-> is needed: the new local already hides the member function of the same name
        // inside its own initializer.
        Environment environment = this->environment();
        for (auto& [name, value] : extra)
            environment[name] = value;
        return test::runProgram(probe.string(), {mode}, environment);
    }

    // Returns the full path, ready to be handed over in an environment variable. Writing under the
    // name korvane-engine.so puts the text where the probe looks for its module.
    fs::path write(const std::string& name, const std::string& text) const {
        fs::path path = dir.path() / name;
        test::writeFile(path, text);
        return path;
    }

    Lines recordLines() const { return test::lines(test::readFile(record)); }
};

TEST(EngineLoaderTest, WithoutAUsableModuleThePlayerIsToldAndTheProcessEnds) {
    struct Case {
        const char* name;
        std::optional<fs::path> module;
        std::optional<std::string> contents; // written as the module file
        const char* mode;
        // Cases that leave this out expect the plain message; the last one gives its own, which
        // names the reason.
        std::string errors = engineMissing;
    };
    // This folder also holds the deliberately unusable modules. ProbeFolder copies each one under
    // the name korvane-engine.so, so the probe meets it as if it were the real module.
    const fs::path stale = buildDirectory() / "engine-probe";
    const Case cases[] = {
        {"no module", std::nullopt, std::nullopt, "create"},
        {"no module, first call a post from another thread", std::nullopt, std::nullopt,
         "post-first"},
        {"not a shared object", std::nullopt, "this is not an ELF file\n", "create"},
        {"empty file", std::nullopt, "", "create"},
        {"no entry point", stale / "korvane_engine_no_entry.so", std::nullopt, "create"},
        {"another version", stale / "korvane_engine_stale_version.so", std::nullopt, "page"},
        // The module is there but its runtime is not: the player learns which.
        {"no runtime for the module", stale / "korvane_engine_unavailable.so", std::nullopt,
         "create",
         "Sciter engine not found, quiting: the runtime this module draws with is not "
         "installed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeFolder folder(c.module);
        // Tests whether contents were given, not whether they are empty: "" still creates a module
        // file of zero bytes, while nullopt creates none.
        if (c.contents)
            folder.write("korvane-engine.so", *c.contents);
        test::ProgramResult result = folder.run(c.mode);
        EXPECT_FALSE(result.timedOut);
        // The same code is expected for all causes, and it differs from the 3 that the probe
        // returns when a usable module fails to make its window.
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(result.output, "");
        EXPECT_FALSE(fs::exists(folder.record));
    }
}

TEST(EngineLoaderTest, OnADisplayTheMessageAlsoComesAsADialog) {
    if (std::string missing = test::Xvfb::missingTools(); !missing.empty())
        GTEST_SKIP() << "needs " << missing;
    test::Xvfb display;
    ASSERT_TRUE(display.started()) << "no X display: " << display.error();

    ProbeFolder folder;
    Environment environment = folder.environment();
    environment["DISPLAY"] = display.display();
    environment["GDK_BACKEND"] = "x11";
    environment["NO_AT_BRIDGE"] = "1"; // no accessibility bus to complain about
    test::ProgramResult result;
    // runProgram returns only when the probe has ended, and the probe waits on its dialog, so it
    // runs on a second thread while this one looks for the dialog and dismisses it. The 40 seconds
    // are longer than the 30 given to the search, so a dialog that appears late can still be
    // answered.
    std::thread probe([&] {
        result = test::runProgram(folder.probe.string(), {"create"}, environment,
                                  std::chrono::seconds(40));
    });

    // The dialog is found by its title, then dismissed with its default button.
    test::ProgramResult search =
        display.tool("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Error$"}, 30s);
    // Keeps the first window id only: "123\n456\n" gives "123". With no output, find returns npos
    // and the result is an empty string.
    std::string window = search.output.substr(0, search.output.find('\n'));
    // EXPECT and not ASSERT from here to the join: an early return would destroy a thread that is
    // still joinable, and that terminates the whole test process.
    EXPECT_FALSE(window.empty()) << "no dialog titled Error";
    if (!window.empty()) {
        test::ProgramResult dismissed =
            display.tool("xdotool", {"windowfocus", "--sync", window, "key", "Return"}, 20s);
        EXPECT_EQ(dismissed.exitCode, 0) << dismissed.errors;
    }
    // The thread writes result, so it may be read only after this.
    probe.join();

    EXPECT_FALSE(result.timedOut) << "the dialog did not end the process";
    EXPECT_EQ(result.exitCode, 255);
    // The line comes first, whatever the toolkit writes after it.
    EXPECT_TRUE(result.errors.starts_with(engineMissing)) << result.errors;
    EXPECT_EQ(result.output, "");
}

TEST(EngineLoaderTest, HeadlessModuleIsFoundBesideTheExecutable) {
    ProbeFolder folder(buildDirectory() / "headless" / "korvane-engine.so");
    for (const char* mode : {"create", "post-first"}) {
        SCOPED_TRACE(mode);
        // Both modes share one folder; removing the record makes the line checked below belong to
        // this run.
        fs::remove(folder.record);
        test::ProgramResult result = folder.run(mode);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(result.output, "created\n");
        EXPECT_EQ(folder.recordLines(), Lines{"create_window flags=662 rect=0,0,728,624"});
    }
}

TEST(EngineLoaderTest, FailedWindowCarriesTheModulesErrorCode) {
    ProbeFolder folder(buildDirectory() / "headless" / "korvane-engine.so");
    // One positive and one negative code, so that the sign is seen to survive both in the probe's
    // message and in the record.
    for (const char* code : {"1400", "-5"}) {
        fs::remove(folder.record);
        test::ProgramResult result =
            folder.run("create", {{"KORVANE_HEADLESS_CREATE_ERROR", code}});
        EXPECT_EQ(result.exitCode, 3) << result.errors;
        EXPECT_EQ(result.output, "Sciter CreateWindow failed [" + std::string(code) + "]\n");
        EXPECT_EQ(folder.recordLines(),
                  Lines{"create_window flags=662 rect=0,0,728,624 error=" + std::string(code)});
    }
}

// The probe's page wired up, as its record shows it before the loop starts.
const Lines pageSetUp = {
    "create_window flags=662 rect=0,0,728,624",
    "root",
    "select id=\"folder\" matches=1",
    "select id=\"bar\" matches=1",
    "select id=\"label\" matches=1",
    "select id=\"go\" matches=1",
    "select id=\"twice\" matches=2",
    "select id=\"nowhere\" matches=0",
    "get_value id=\"folder\" text=\"C:/pack_2\"",
    "on_click id=\"go\"",
    "define_function name=\"echo\"",
    "define_function name=\"describe\"",
    "show",
    "run",
};

// The record without its load_html line (its size is the probe's business), which it
// checks is there.
Lines withoutLoad(Lines lines) {
    EXPECT_GE(lines.size(), 2u);
    // EXPECT does not stop the function, so this guard keeps a short record from being indexed out
    // of range. Such a record is returned as it came, and the caller's comparison then shows it
    // whole.
    if (lines.size() >= 2) {
        EXPECT_TRUE(lines[1].starts_with("load_html bytes=") && lines[1].ends_with(" base=\"\""))
            << lines[1];
        // Once this line is gone, "root" directly follows create_window, as pageSetUp has it. The
        // argument was taken by value, so the caller's record is unchanged.
        lines.erase(lines.begin() + 1);
    }
    return lines;
}

TEST(HeadlessEngineTest, ScriptDrivesThePageThroughTheWholeInterface) {
    ProbeFolder folder(buildDirectory() / "headless" / "korvane-engine.so");
    fs::path script = folder.write("script.txt", R"(# a player's visit
click go
waitfor set_attribute id="go" name="disabled"

call echo "https://x" 42
call echo
call describe "a\"b\u00e9" -1.5e3 true false null undefined
call nowhere 1
minimize
close
click go
)");
    fs::path dump = folder.dir.path() / "dump.html";
    test::ProgramResult result = folder.run(
        "page", {{"KORVANE_HEADLESS_SCRIPT", script.string()}, {"KORVANE_ENGINE_DUMP", dump}});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    // "twice" matched two elements and "nowhere" none, yet the probe reports none for both: a
    // lookup yields an element only when exactly one matches.
    EXPECT_EQ(result.output, "twice=none missing=none\nfolder=C:/pack_2\n"
                             "clicked folder=D:/games\nloop ended\n");

    Lines record = withoutLoad(folder.recordLines());
    // The progress a worker posted: merged as the loop saw fit, but in order and ending
    // at the last value.
    Lines progress;
    // How many progress lines appear varies from run to run, so they are moved out before the
    // exact comparison. The lambda captures by reference because the algorithm may copy it, and
    // all copies must fill the same list.
    std::erase_if(record, [&](const std::string& line) {
        if (!line.starts_with("set_style id=\"bar\" name=\"width\" value=\""))
            return false;
        progress.push_back(line);
        return true;
    });
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), "set_style id=\"bar\" name=\"width\" value=\"99%\" posted");
    // Starts below zero so that a first value of 0% passes. The comparison is strict, so a
    // repeated value fails as well as a falling one.
    int previous = -1;
    for (const std::string& line : progress) {
        // Skips the seven characters of value=" and lets stoi stop at the percent sign:
        // value="99%" gives 99.
        int percent = std::stoi(line.substr(line.find("value=\"") + 7));
        EXPECT_GT(percent, previous) << line;
        previous = percent;
    }

    Lines expected = pageSetUp;
    // Values come back as the script spelled them, -1.5e3 and not -1500. A call to an unknown
    // function is recorded as an error without ending the script: minimize and close still follow.
    expected.insert(
        expected.end(),
        {
            "click id=\"go\"",
            "set_value id=\"folder\" text=\"D:/games\"",
            "get_value id=\"folder\" text=\"D:/games\"",
            // (the progress lines came here)
            "set_html id=\"label\" markup=\"<b>done</b>\" posted",
            "set_attribute id=\"go\" name=\"disabled\" value=\"disabled\"",
            "call name=\"echo\" args=[\"https://x\",42] result=\"https://x\"",
            "call name=\"echo\" args=[] result=undefined",
            "call name=\"describe\" args=[\"a\\\"b\xC3\xA9\",-1.5e3,true,false,null,undefined] "
            "result=\"4:a\\\"b\xC3\xA9;3:-1.5e3;2:true;2:false;1:null;0:;\"",
            "call name=\"nowhere\" args=[1] error=\"no such function\"",
            "state minimized",
            "close",
        });
    EXPECT_EQ(record, expected);

    // The dump still has the input's value attribute as C:/pack_2 although its text was set to
    // D:/games: setting the value changes the element's state, not its markup. Style, inner markup
    // and the disabled attribute do show up as changed.
    std::string page = test::readFile(dump);
    for (const char* part :
         {R"(<input id="folder" value="C:/pack_2">)", R"(<div id="bar" style="width: 99%"></div>)",
          R"(<span id="label"><b>done</b></span>)",
          R"(<button id="go" disabled="disabled"><b id="goText">)"})
        EXPECT_NE(page.find(part), std::string::npos) << part << "\n" << page;
}

TEST(HeadlessEngineTest, ScriptEndsAndFailuresCloseTheWindow) {
    struct Case {
        const char* name;
        std::optional<std::string> script; // nullopt: no script at all
        Lines after;                       // the record after "run"
        std::string errors;                // standard error
    };
    const Case cases[] = {
        {"no script", std::nullopt, {"close"}, ""},
        {"empty script", "", {"close"}, ""},
        {"script without close",
         "call echo 1\nwait 10\n",
         {"call name=\"echo\" args=[1] result=1", "close"},
         ""},
        {"comments, blanks and a wait for what is already there",
         "# start\n\n   \nwaitfor define_function name=\"echo\"\n  call echo true  \r\nclose\n"
         "call echo 2\n",
         {"call name=\"echo\" args=[true] result=true", "close"},
         ""},
        {"wait for what never comes",
         "waitfor never comes\ncall echo 1\n",
         {"script_timeout waitfor=\"never comes\"", "close"},
         "script_timeout waitfor=\"never comes\"\n"},
        {"unknown command",
         "call echo 1\njump 3\n",
         {"script_error text=\"line 2: unknown command jump\"", "close"},
         "script_error text=\"line 2: unknown command jump\"\n"},
        {"argument that is not JSON",
         "call echo 'single'\n",
         {"script_error text=\"line 1: not a JSON value: 'single'\"", "close"},
         "script_error text=\"line 1: not a JSON value: 'single'\"\n"},
        {"wait without a number",
         "wait soon\n",
         {"script_error text=\"line 1: wait takes a number of milliseconds\"", "close"},
         "script_error text=\"line 1: wait takes a number of milliseconds\"\n"},
        {"click on no element",
         "click nothing\n",
         {"script_error line=1 text=\"no element with id nothing\"", "close"},
         "script_error line=1 text=\"no element with id nothing\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeFolder folder(buildDirectory() / "headless" / "korvane-engine.so");
        // Shortens the wait for the case whose line never comes; the waitfor that succeeds names a
        // line recorded before the loop began.
        Environment extra{{"KORVANE_HEADLESS_WAITFOR_MS", "300"}};
        // An empty script is still written and passed on, while nullopt leaves the variable
        // cleared, so the two cases take different ways to the same result.
        if (c.script)
            extra["KORVANE_HEADLESS_SCRIPT"] = folder.write("script.txt", *c.script).string();
        test::ProgramResult result = folder.run("page", extra);
        // A failing script does not change the exit code: the window closes, the loop ends
        // normally, and the failure shows only in the record and on standard error.
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_TRUE(result.output.ends_with("loop ended\n"));
        EXPECT_EQ(result.errors, c.errors);
        Lines expected = pageSetUp;
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(withoutLoad(folder.recordLines()), expected);
    }

    // Kept out of the table because the expected text contains the path of this temporary folder,
    // known only once the folder exists.
    ProbeFolder folder(buildDirectory() / "headless" / "korvane-engine.so");
    fs::path missing = folder.dir.path() / "no-such-script.txt";
    test::ProgramResult result =
        folder.run("page", {{"KORVANE_HEADLESS_SCRIPT", missing.string()}});
    std::string line = "script_error text=\"cannot read " + missing.string() + "\"";
    EXPECT_EQ(result.errors, line + "\n");
    Lines expected = pageSetUp;
    expected.insert(expected.end(), {line, "close"});
    EXPECT_EQ(withoutLoad(folder.recordLines()), expected);
}

} // namespace
} // namespace korvane
