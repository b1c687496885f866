/*
 * Runs a launcher binary against a temporary work folder and lets the test follow it through files
 * there. Each launch builds its environment afresh from the kit's variables, then the test's
 * extras, then the script's path, so a later setEnvironment reaches the next launch but not a
 * running process. run blocks until the program ends, while start keeps a background process whose
 * standard error can be read as it grows. Runs of one object share the same record path.
 */
#include "support/launcher_run.hpp"

#include "support/files.hpp"
#include "support/text.hpp"

#include <algorithm>
#include <thread>

namespace korvane::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// work_ is declared ahead of the members that take paths inside it, so it exists when they are
// built; that order in the class must stay.
LauncherRun::LauncherRun(std::string binary, const Publisher& publisher)
    : binary_(std::move(binary)), proxyUrl_(publisher.proxyUrl()),
      prefix_(work_.path() / "prefix", WinePrefix::Layout::none),
      wine_(work_.path() / "bin", work_.path() / "wine"),
      opener_(work_.path() / "bin", work_.path() / "opened"),
      userDirs_(work_.path() / "bin", work_.path() / "user-dir.fds") {
    fs::create_directories(home());
}

void LauncherRun::setEnvironment(const std::string& name, std::optional<std::string> value) {
    extra_[name] = std::move(value);
}

void LauncherRun::trust(const SignedGame& game) {
    for (auto& [name, value] : game.trustEnvironment())
        extra_[name] = value;
}

Environment LauncherRun::environment() const {
    Environment environment = {
        {"HTTP_PROXY", proxyUrl_},
        {"WINEPREFIX", prefix_.str()},
        {"HOME", home().string()},
        // The launcher's own folders (its prefix, its log) lie in that HOME.
        {"XDG_DATA_HOME", std::nullopt},
        {"XDG_STATE_HOME", std::nullopt},
        {"PATH", searchPathWith(work_.path() / "bin")},
        {"KORVANE_ENGINE_RECORD", recordPath().string()},
        {"KORVANE_HEADLESS_SCRIPT", std::nullopt},
        // GTK and WebKit keep their caches to the end; LeakSanitizer would call them leaks.
        {"ASAN_OPTIONS", "detect_leaks=0"},
    };
    // Applied last so that the test wins: setEnvironment("HTTP_PROXY", std::nullopt) replaces the
    // proxy set above with a removal.
    for (const auto& [name, value] : extra_)
        environment[name] = value;
    return environment;
}

Environment LauncherRun::environmentWithScript(const std::string& script) const {
    Environment environment = this->environment();
    // Without a script the variable keeps its nullopt from environment(), unless the test set it,
    // so a value in the test process's own environment does not reach the launcher.
    if (!script.empty()) {
        writeFile(work_.path() / "script", script);
        environment["KORVANE_HEADLESS_SCRIPT"] = (work_.path() / "script").string();
    }
    return environment;
}

ProgramResult LauncherRun::run(const std::string& script, std::chrono::milliseconds limit) {
    return runProgram(binary_, {}, environmentWithScript(script), limit);
}

std::string LauncherRun::word(const std::string& name) const {
    return (work_.path() / ("word-" + name)).string();
}

void LauncherRun::say(const std::string& name) const {
    writeFile(word(name), "");
}

bool LauncherRun::waitForErrors(const std::string& text, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Searches the file that start names for standard error; run is not given that path.
    while (errors().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

BackgroundProcess& LauncherRun::start(const std::string& script) {
    // The new object is built before the assignment destroys the previous one, and references to
    // the previous one then dangle.
    process_ = std::make_unique<BackgroundProcess>(
        binary_, std::vector<std::string>{}, environmentWithScript(script),
        work_.path() / "launcher.out", work_.path() / "launcher.err");
    return *process_;
}

std::string LauncherRun::errors() const {
    return readFile(work_.path() / "launcher.err");
}

std::string LauncherRun::record() const {
    return readFile(recordPath());
}

std::string LauncherRun::lastRunRecord() const {
    const std::string all = record();
    // With two create_window entries in the record, the result begins at the second; with none,
    // the whole record is returned.
    const std::size_t last = all.rfind("create_window ");
    return last == std::string::npos ? all : all.substr(last);
}

std::vector<std::string> LauncherRun::recordLines() const {
    return lines(record());
}

// Matches a whole line and gives its first position from 0, so two results can be compared for
// order. waitForRecord also accepts the text as part of a longer line, so it can succeed where
// this gives -1.
long LauncherRun::recordIndex(const std::string& line) const {
    auto all = recordLines();
    auto found = std::find(all.begin(), all.end(), line);
    return found == all.end() ? -1 : found - all.begin();
}

bool LauncherRun::waitForRecord(const std::string& line, std::chrono::milliseconds limit) const {
    for (auto deadline = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
        if (record().find(line) != std::string::npos)
            return true;
    }
    // One more look after the deadline catches a line written during the last sleep, and is the
    // only look when limit is zero.
    return record().find(line) != std::string::npos;
}

// path() can be called here, before the base is constructed, because it is static.
HeadlessLauncher::HeadlessLauncher(const Publisher& publisher) : LauncherRun(path(), publisher) {}

std::string HeadlessLauncher::path() {
    return testBinaryDirectory() + "/../headless/korvane-launcher";
}

std::string HeadlessLauncher::unavailable() {
    return fs::exists(path()) ? "" : "no headless launcher at " + path();
}

} // namespace korvane::test
