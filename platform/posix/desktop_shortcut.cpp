#include "platform/desktop_shortcut.hpp"

#include "platform/drives.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/posix/xdg_folders.hpp"
#include "platform/process.hpp"

#include <filesystem>
#include <system_error>

namespace korvane {
namespace {

namespace fs = std::filesystem;

// The desktop as the desktop environment names it, or ~/Desktop when nothing says.
fs::path desktopFolder() {
    auto answer = runWithInput("xdg-user-dir", {"DESKTOP"}, "");
    if (answer && answer->exitStatus == 0) {
        std::string folder = answer->output;
        while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r'))
            folder.pop_back();
        if (!folder.empty() && folder.front() == '/')
            return folder;
    }
    const fs::path home = posix::homeFolder();
    return (home.empty() ? fs::path("/") : home) / "Desktop";
}

// A value of the entry's string type: no line breaks, backslashes doubled.
std::string entryValue(std::string_view text) {
    std::string value;
    for (char c : text) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '\n')
            value += "\\n";
        else if (c == '\r')
            value += "\\r";
        else
            value.push_back(c);
    }
    return value;
}

// One argument of an Exec line: quoted, with '"', '`', '$' and '\\' escaped inside the
// quotes and '%' doubled (a lone '%' starts a field code), then written as a value of the
// entry's string type. Any path survives it, blanks and all.
std::string execArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted.push_back('\\');
        else if (c == '%')
            quoted.push_back('%');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return entryValue(quoted);
}

} // namespace

ErrorOr<void> createDesktopShortcut(std::string_view gamePath) {
    std::size_t slash = gamePath.rfind('/');
    std::string_view folder = gamePath.substr(0, slash == std::string_view::npos ? 0 : slash);
    std::string_view exeName = gamePath.substr(slash == std::string_view::npos ? 0 : slash + 1);

    std::error_code ignored;
    fs::path workFolder = fs::weakly_canonical(toNativePath(folder), ignored);
    if (workFolder.empty())
        workFolder = toNativePath(folder);
    fs::path prefix = fs::weakly_canonical(winePrefix(), ignored);
    if (prefix.empty())
        prefix = winePrefix();

    std::string entry = "[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=Korvane\n"
                        "Comment=Start Korvane\n"
                        "Exec=env " +
                        execArgument("WINEPREFIX=" + prefix.string()) + " wine " +
                        execArgument(exeName) +
                        "\n"
                        "Path=" +
                        entryValue(workFolder.string()) +
                        "\n"
                        "Terminal=false\n"
                        "Categories=Game;\n";

    fs::path desktop = desktopFolder();
    std::error_code made;
    fs::create_directories(desktop, made);
    fs::path file = desktop / (std::string(exeName) + ".desktop");
    fs::remove(file, ignored); // a shortcut of an earlier install is replaced, not appended to
    auto out = OpenFile::openForAppend(file.string());
    if (!out)
        return fail("desktop shortcut: " + out.error().message);
    TRY(out->write(entry));
    // Desktops start only entries that are marked executable.
    fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, made);
    if (made)
        return fail("desktop shortcut: " + file.string() + ": " + made.message());
    return {};
}

} // namespace korvane
