#include "support/stand_ins.hpp"

#include "support/files.hpp"
#include "support/text.hpp"

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

// path in single quotes for the shell; the test folders never hold a quote.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// A line of script that lists the descriptors of the program it starts, as they came.
std::string listDescriptors(const fs::path& listing) {
    // ls inherits the shell's descriptors, so its own /proc/self/fd shows them; > keeps just the
    // latest run.
    return "ls -l /proc/self/fd > " + quoted(listing) + " 2>&1\n";
}

} // namespace

std::vector<std::string> inheritedDescriptors(const fs::path& listing) {
    std::vector<std::string> inherited;
    for (const std::string& line : lines(readFile(listing))) {
        const std::size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue; // "total 0"
        // In "... 00:00 5 -> /tmp/x" the last space before the arrow precedes the 5, so entry is
        // "5 -> /tmp/x", number "5" and target "/tmp/x".
        const std::size_t name = line.rfind(' ', arrow - 1) + 1;
        const std::string entry = line.substr(name);
        const std::string number = line.substr(name, arrow - name);
        const std::string target = line.substr(arrow + 4);
        if (number == "0" || number == "1" || number == "2" || target.starts_with("/proc/"))
            continue;
        inherited.push_back(entry);
    }
    return inherited;
}

std::string searchPathWith(const fs::path& bin) {
    // The caller's own PATH is not carried over, so programs installed elsewhere are not found.
    return bin.string() + ":/usr/bin:/bin";
}

FakeWine::FakeWine(const fs::path& bin, const fs::path& notes) : bin_(bin), notes_(notes) {
    fs::create_directories(notes_);
    write({});
}

void FakeWine::write(const Script& script) {
    // The script prints this file with cat, so the text needs no shell quoting.
    writeFile(notes_ / "output", script.output);
    // The launcher boots the prefix ahead of the game's start ("wine wineboot", after
    // "wineserver -p60"): noted apart, so the notes of the game's start stay its own.
    const std::string notePrefix = "printf '%s %s %s\\n' \"${0##*/}\" \"$1\" \"$WINEPREFIX\" >> " +
                                   quoted(notes_ / "prefixes") + "\n";
    writeScript(bin_ / "wineserver",
                notePrefix + listDescriptors(notes_ / "fds-wineserver") + "exit 0\n");
    std::string text = notePrefix;
    // Exits before args is written, so booting alone leaves ran() false.
    text += "if [ \"$1\" = wineboot ]; then " + listDescriptors(notes_ / "fds-wineboot") + ": > " +
            quoted(notes_ / "booted") + "; exit 0; fi\n";
    text += listDescriptors(notes_ / "fds-cmd");
    text += "printf '%s\\n' \"$@\" > " + quoted(notes_ / "args") + "\n";
    text += "cat > " + quoted(notes_ / "stdin") + "\n";
    // 300 sleeps of 0.1 s bound the wait at about 30 s. A go file from letEnd() is not removed
    // here, so later starts do not wait.
    if (script.waitsForWord)
        text += "n=0\nwhile [ ! -e " + quoted(notes_ / "go") +
                " ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n + 1)); done\n";
    text += "cat " + quoted(notes_ / "output") + "\n";
    text += "exit " + std::to_string(script.status) + "\n";
    writeScript(bin_ / "wine", text);
}

bool FakeWine::ran() const {
    // args is written ahead of the wait, so this can be true while the script still waits for
    // letEnd().
    return fs::exists(notes_ / "args");
}

bool FakeWine::booted() const {
    return fs::exists(notes_ / "booted");
}

std::string FakeWine::arguments() const {
    return readFile(notes_ / "args");
}

std::vector<std::string> FakeWine::prefixes() const {
    return lines(readFile(notes_ / "prefixes"));
}

std::string FakeWine::input() const {
    return readFile(notes_ / "stdin");
}

void FakeWine::letEnd() const {
    writeFile(notes_ / "go", "");
}

std::vector<std::string> FakeWine::inherited(const std::string& part) const {
    return inheritedDescriptors(notes_ / ("fds-" + part));
}

FakeOpener::FakeOpener(const fs::path& bin, const fs::path& notes) : notes_(notes) {
    // "$*" joins the arguments of one call into one line and >> keeps earlier calls, while the
    // .fds listing holds the last run.
    writeScript(bin / "xdg-open", listDescriptors(notes_.string() + ".fds") +
                                      "printf '%s\\n' \"$*\" >> " + quoted(notes_) + "\n");
}

bool FakeOpener::ran() const {
    return fs::exists(notes_);
}

std::string FakeOpener::notes() const {
    return readFile(notes_);
}

std::vector<std::string> FakeOpener::addresses() const {
    return lines(notes());
}

std::vector<std::string> FakeOpener::inherited() const {
    return inheritedDescriptors(notes_.string() + ".fds");
}

FakeUserDirs::FakeUserDirs(const fs::path& bin, const fs::path& notes) : notes_(notes) {
    writeScript(bin / "xdg-user-dir",
                listDescriptors(notes_) +
                    "if [ \"$1\" = DESKTOP ]; then echo \"$HOME/Desktop\"; else echo \"$HOME\"; "
                    "fi\n");
}

bool FakeUserDirs::ran() const {
    // The descriptor listing doubles as the sign of a run, since the script writes it before
    // answering.
    return fs::exists(notes_);
}

std::vector<std::string> FakeUserDirs::inherited() const {
    return inheritedDescriptors(notes_);
}

} // namespace korvane::test
