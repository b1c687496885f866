// Answers one question to the Windows platform layer per run, on standard output, for the
// tests that run it under Wine. Arguments are taken in UTF-16 from the command line, so
// Chinese names arrive whole:
//   drives                     one line per drive: NAME SIZE FREESPACE
//   mkdir PATH                 creates one folder level
//   isdir PATH                 "yes" or "no"
//   write PATH TEXT            creates the file with TEXT
//   read PATH                  the file's content
//   interpret INPUT            runs cmd on INPUT ("\n" in it is a line break): status, output
//   verify PATH                "trusted" or the reason it is not
//   shortcut GAMEPATH          the game's desktop shortcut, as after an install
//   open ADDRESS               hands the address to the browser
//   extract PACKAGE FOLDER     unpacks the package into the folder
//   extract-each LIST          unpacks each package of the list file (lines "PACKAGE\tFOLDER")
//                              into its folder: a line "ok" or "error: " and its text each
//   oemname CODEPAGE HEX       a RAR 4 name stored without Unicode (bytes in hex), as UTF-8
// A failure is "error: " and its text, with exit status 1.
#include "finish/extract_archive.hpp"
#include "finish/rar4_names.hpp"
#include "finish/shortcut.hpp"
#include "platform/command_interpreter.hpp"
#include "platform/drives.hpp"
#include "platform/files.hpp"
#include "platform/open_address.hpp"
#include "platform/paths.hpp"
#include "platform/signature.hpp"
#include "platform/windows/wide.hpp"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace korvane;

std::vector<std::string> arguments() {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i)
        args.push_back(windows::narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}

int answer(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

int answer(const ErrorOr<void>& result, const std::string& done = "ok\n") {
    if (!result) {
        std::printf("error: %s\n", result.error().message.c_str());
        return 1;
    }
    return answer(done);
}

std::string lineBreaks(std::string text) {
    for (std::size_t at = 0; (at = text.find("\\n", at)) != std::string::npos;)
        text.replace(at, 2, "\n");
    return text;
}

int run(const std::vector<std::string>& args) {
    const std::string verb = args.size() > 1 ? args[1] : "";
    const std::string first = args.size() > 2 ? args[2] : "";
    if (verb == "drives") {
        std::string lines;
        for (const storageInfo& drive : readDiskInventory())
            lines += drive.Name + " " + std::to_string(drive.Size) + " " +
                     std::to_string(drive.FreeSpace) + "\n";
        return answer(lines);
    }
    if (verb == "mkdir")
        return answer(createDirectory(first));
    if (verb == "isdir")
        return answer(isDirExists(first) ? "yes\n" : "no\n");
    if (verb == "write" && args.size() == 4) {
        auto file = OpenFile::createEmpty(first);
        return answer(file ? file->write(args[3]) : ErrorOr<void>(std::unexpected(file.error())));
    }
    if (verb == "read") {
        auto content = readWholeFile(first);
        return content ? answer(*content) : answer(std::unexpected(content.error()));
    }
    if (verb == "interpret") {
        auto outcome = runInterpreter(lineBreaks(first));
        if (!outcome)
            return answer(std::unexpected(outcome.error()));
        return answer("status " + std::to_string(outcome->exitStatus) + "\n" + outcome->output);
    }
    if (verb == "verify")
        return answer(verifyCodeSignature(first), "trusted\n");
    if (verb == "shortcut") {
        upShortcut(first);
        return answer("started\n");
    }
    if (verb == "open")
        return answer(openAddress(first));
    if (verb == "extract" && args.size() == 4)
        return answer(extractArchive(first, args[3]));
    if (verb == "extract-each") {
        auto list = readWholeFile(first);
        if (!list)
            return answer(std::unexpected(list.error()));
        std::istringstream lines(*list);
        std::string outcomes;
        for (std::string line; std::getline(lines, line);) {
            const std::size_t tab = line.find('\t');
            if (tab == std::string::npos)
                continue;
            const ErrorOr<void> result = extractArchive(line.substr(0, tab), line.substr(tab + 1));
            std::string words = result ? "ok" : "error: " + result.error().message;
            std::replace(words.begin(), words.end(), '\n', ' ');
            outcomes += words + "\n";
        }
        return answer(outcomes);
    }
    if (verb == "oemname" && args.size() == 4) {
        std::string bytes;
        for (std::size_t at = 0; at + 1 < args[3].size(); at += 2)
            bytes.push_back(static_cast<char>(std::stoi(args[3].substr(at, 2), nullptr, 16)));
        auto name = rar::rar4Name(bytes, false, first.c_str());
        return name ? answer(*name + "\n") : answer(std::unexpected(name.error()));
    }
    std::fprintf(stderr, "usage: see the head of tests/windows/platform_probe.cpp\n");
    return 2;
}

} // namespace

int main() {
    // The answers' bytes as they are, without CR before each line break.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    return run(arguments());
}
