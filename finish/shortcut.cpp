#include "finish/shortcut.hpp"

#include "platform/desktop_shortcut.hpp"
#include "platform/files.hpp"

#include <array>
#include <optional>

namespace korvane {
namespace {

struct GamePathParts {
    std::string workFolder; // the install folder: the first two parts
    std::string linkName;   // the executable's file name
};

std::optional<GamePathParts> splitGamePath(std::string_view gamePath) {
    std::size_t first = gamePath.find('/');
    if (first == std::string_view::npos)
        return std::nullopt;
    std::size_t second = gamePath.find('/', first + 1);
    std::size_t last = gamePath.rfind('/');
    if (second == std::string_view::npos || (first == 0 && second == first + 1))
        return std::nullopt;
    return GamePathParts{std::string(gamePath.substr(0, second)),
                         std::string(gamePath.substr(last + 1))};
}

std::array<std::string, 19> scriptLines(std::string_view gamePath, const GamePathParts& parts) {
    return {
        "@echo off",
        "set Program=" + std::string(gamePath),
        "set LnkName=" + parts.linkName,
        "set WorkDir=" + parts.workFolder,
        "if not defined WorkDir call:GetWorkDir \"%Program%\"",
        "(echo Set WshShell=CreateObject(\"WScript.Shell\"^)",
        "echo strDesKtop=WshShell.SpecialFolders(\"DesKtop\"^)",
        "echo Set oShellLink=WshShell.CreateShortcut(strDesKtop^&\"\\%LnkName%.lnk\"^)",
        "echo oShellLink.TargetPath=\"%Program%\"",
        "echo oShellLink.WorkingDirectory=\"%WorkDir%\"",
        "echo oShellLink.WindowStyle=1",
        "echo oShellLink.Save)>makelnk.vbs",
        "makelnk.vbs",
        "del /f /q makelnk.vbs",
        "exit",
        "goto :eof",
        "set WorkDir=%~dp1",
        "set WorkDir=%WorkDir:~,-1%",
        "goto :eof",
    };
}

// Every line gets a write of its own; one that fails does not keep the rest from being
// written. The first failure is the answer.
ErrorOr<void> appendScript(const std::string& path, std::string_view gamePath,
                           const GamePathParts& parts) {
    OpenFile script = TRY(OpenFile::openForAppend(path));
    ErrorOr<void> result;
    for (const std::string& line : scriptLines(gamePath, parts)) {
        ErrorOr<void> written = script.write(line + "\r\n");
        if (!written && result)
            result = std::move(written);
    }
    return result;
}

} // namespace

std::string shortcutScript(std::string_view gamePath) {
    auto parts = splitGamePath(gamePath);
    if (!parts)
        return {};
    std::string script;
    for (const std::string& line : scriptLines(gamePath, *parts))
        script += line + "\r\n";
    return script;
}

std::vector<Error> upShortcut(const std::string& gamePath) {
    auto parts = splitGamePath(gamePath);
    if (!parts)
        return {Error{"no desktop shortcut: \"" + gamePath + "\" is not in an install folder"}};
    std::vector<Error> problems;
    // Appended, never truncated: an earlier run's script stays in front and, ending with
    // its own "exit", is the one that takes effect. A script that cannot be written does
    // not stop the shortcut.
    if (auto written = appendScript(parts->workFolder + "/shortcut.bat", gamePath, *parts);
        !written)
        problems.push_back(Error{"shortcut script not written: " + written.error().message,
                                 written.error().code, written.error().kind});
    if (auto made = createDesktopShortcut(gamePath); !made)
        problems.push_back(std::move(made).error());
    return problems;
}

} // namespace korvane
