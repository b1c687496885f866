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

} // namespace

std::string searchPathWith(const fs::path& bin) {
    return bin.string() + ":/usr/bin:/bin";
}

FakeWine::FakeWine(const fs::path& bin, const fs::path& notes) : bin_(bin), notes_(notes) {
    fs::create_directories(notes_);
    write({});
}

void FakeWine::write(const Script& script) {
    writeFile(notes_ / "output", script.output);
    // The launcher boots the prefix ahead of the game's start ("wine wineboot", after
    // "wineserver -p60"): noted apart, so the notes of the game's start stay its own.
    const std::string notePrefix = "printf '%s %s %s\\n' \"${0##*/}\" \"$1\" \"$WINEPREFIX\" >> " +
                                   quoted(notes_ / "prefixes") + "\n";
    writeScript(bin_ / "wineserver", notePrefix + "exit 0\n");
    std::string text = notePrefix;
    text += "if [ \"$1\" = wineboot ]; then : > " + quoted(notes_ / "booted") + "; exit 0; fi\n";
    text += "printf '%s\\n' \"$@\" > " + quoted(notes_ / "args") + "\n";
    text += "cat > " + quoted(notes_ / "stdin") + "\n";
    if (script.waitsForWord)
        text += "n=0\nwhile [ ! -e " + quoted(notes_ / "go") +
                " ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n + 1)); done\n";
    text += "cat " + quoted(notes_ / "output") + "\n";
    text += "exit " + std::to_string(script.status) + "\n";
    writeScript(bin_ / "wine", text);
}

bool FakeWine::ran() const {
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

FakeOpener::FakeOpener(const fs::path& bin, const fs::path& notes) : notes_(notes) {
    writeScript(bin / "xdg-open", "printf '%s\\n' \"$*\" >> " + quoted(notes_) + "\n");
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

} // namespace korvane::test
