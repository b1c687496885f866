#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Stand-ins for the programs the launcher hands work to, so that the real ones never run
// in a test: shell scripts in a bin folder of the test's own, put first on PATH, each
// noting how it was called.
namespace korvane::test {

// PATH with the stand-ins in bin first, then the system's own folders.
std::string searchPathWith(const std::filesystem::path& bin);

// A stand-in's descriptors beyond its standard streams, as it listed them when it started
// ("N -> target", one a line): what the launcher let it inherit. The listing's own reading
// of /proc is left out.
std::vector<std::string> inheritedDescriptors(const std::filesystem::path& listing);

// `wine`: notes its arguments (one a line) and its standard input in a notes folder,
// prints a line and ends. `wineserver` and `wine wineboot`, with which the launcher gets
// Wine ready ahead of the game's start, do nothing but note that they ran.
class FakeWine {
  public:
    struct Script {
        std::string output = "game started\n"; // printed as it is
        int status = 0;                        // the exit status
        // Waits (up to 30 s) for the test's word (letEnd) before it prints and ends: the
        // launcher waits for its game start, so the test can look at it meanwhile.
        bool waitsForWord = false;
    };

    // Writes bin/wine with the default script; notes go to the folder notes.
    FakeWine(const std::filesystem::path& bin, const std::filesystem::path& notes);
    // Replaces the script.
    void write(const Script& script);

    bool ran() const;
    bool booted() const;           // "wine wineboot" ran
    std::string arguments() const; // one a line
    std::string input() const;     // the standard input, whole
    // The WINEPREFIX each start saw, in order: "wineserver -p60 <prefix>",
    // "wine wineboot <prefix>", "wine cmd <prefix>".
    std::vector<std::string> prefixes() const;
    void letEnd() const;
    // What each part inherited: "cmd" (the game's start), "wineserver", "wineboot".
    std::vector<std::string> inherited(const std::string& part) const;

  private:
    std::filesystem::path bin_, notes_;
};

// `xdg-open`: notes each address it is given, one a line, in the file notes.
class FakeOpener {
  public:
    FakeOpener(const std::filesystem::path& bin, const std::filesystem::path& notes);

    bool ran() const;
    std::string notes() const;                  // what it noted, as written
    std::vector<std::string> addresses() const; // the same, one an address
    std::vector<std::string> inherited() const; // by its last run

  private:
    std::filesystem::path notes_;
};

// `xdg-user-dir`: answers as it does without a desktop environment's settings ($HOME/Desktop
// for DESKTOP, $HOME for any other folder), so that no test reads the settings of the
// machine's own user.
class FakeUserDirs {
  public:
    FakeUserDirs(const std::filesystem::path& bin, const std::filesystem::path& notes);

    bool ran() const;
    std::vector<std::string> inherited() const; // by its last run

  private:
    std::filesystem::path notes_;
};

} // namespace korvane::test
