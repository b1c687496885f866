#pragma once

#include "support/environment.hpp"
#include "support/publisher.hpp"
#include "support/run_program.hpp"
#include "support/signed_pe.hpp"
#include "support/stand_ins.hpp"
#include "support/temp_dir.hpp"
#include "support/wine_prefix.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvane::test {

// The real launcher binary, run as a player starts it, in surroundings of the test's own
// (all in work()): the publisher behind HTTP_PROXY, a Wine prefix that the launcher sets
// up itself on its first run, a HOME, stand-ins for wine, xdg-open and xdg-user-dir first
// on PATH, and the engine module's record of every page operation (KORVANE_ENGINE_RECORD).
class LauncherRun {
  public:
    LauncherRun(std::string binary, const Publisher& publisher);

    const std::string& binary() const { return binary_; }
    const TempDir& work() const { return work_; }
    WinePrefix& prefix() { return prefix_; }
    FakeWine& wine() { return wine_; }
    FakeOpener& opener() { return opener_; }
    FakeUserDirs& userDirs() { return userDirs_; }
    std::filesystem::path home() const { return work_.path() / "home"; }
    // This run's log file, as the launcher keeps it in that HOME.
    std::filesystem::path logFile() const {
        return home() / ".local" / "state" / "korvane" / "launcher.log";
    }

    // Sets (nullopt: removes) a variable for the launcher, over what the kit sets.
    void setEnvironment(const std::string& name, std::optional<std::string> value);
    // The launcher trusts the test root of game, and nothing else.
    void trust(const SignedGame& game);

    // Runs the launcher to its end (killed after limit). A script, when given, drives
    // the headless module's page (KORVANE_HEADLESS_SCRIPT).
    ProgramResult run(const std::string& script = "",
                      std::chrono::milliseconds limit = std::chrono::seconds(90));
    // Starts it in the background, its output to work()/launcher.out and launcher.err.
    BackgroundProcess& start(const std::string& script = "");
    // The test's word to a script that waits for it ("waitfile " + word(name)): a file
    // that say(name) makes, so a script can wait at a point until the test has done its
    // part (looked at the state, changed the publisher).
    std::string word(const std::string& name) const;
    void say(const std::string& name) const;
    // Waits up to limit until the launcher's standard error holds text.
    bool waitForErrors(const std::string& text, std::chrono::milliseconds limit) const;
    BackgroundProcess& process() { return *process_; }
    // What the background launcher has written to standard error so far.
    std::string errors() const;

    // The module's record: all of it ("" before the first entry), its lines, where a
    // line stands in it (-1: nowhere), and a wait (up to limit) for a line to appear.
    std::string record() const;
    // The record of the last run alone (each run appends its own, from its window's
    // creation on).
    std::string lastRunRecord() const;
    std::vector<std::string> recordLines() const;
    long recordIndex(const std::string& line) const;
    bool waitForRecord(const std::string& line, std::chrono::milliseconds limit) const;

    // What the launcher runs with: the kit's prefix, HOME, publisher and stand-ins.
    Environment environment() const;

  private:
    Environment environmentWithScript(const std::string& script) const;
    std::filesystem::path recordPath() const { return work_.path() / "record"; }

    std::string binary_;
    std::string proxyUrl_;
    TempDir work_;
    WinePrefix prefix_;
    FakeWine wine_;
    FakeOpener opener_;
    FakeUserDirs userDirs_;
    Environment extra_;
    std::unique_ptr<BackgroundProcess> process_;
};

// The launcher with the headless engine module (build/<preset>/headless/), which keeps
// the page in memory and plays a script of clicks and calls: the whole program end to end
// without a display.
class HeadlessLauncher : public LauncherRun {
  public:
    explicit HeadlessLauncher(const Publisher& publisher);

    static std::string path();
    // Why it cannot run here (not built), or empty.
    static std::string unavailable();
};

} // namespace korvane::test
