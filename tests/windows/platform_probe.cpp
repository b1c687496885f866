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
//   children URL               starts itself ("handles") through both ways of starting a
//                              program while it holds inheritable handles and sockets and
//                              an HTTP connection to URL (a package whose answer the server
//                              holds): a line "captured|detached HANDLE open|closed" for each
//   handles [-to PATH] HANDLE...  "HANDLE open|closed" for each (hex) handle in this
//                              process, on standard output or into the file PATH
// A failure is "error: " and its text, with exit status 1.
#include "finish/extract_archive.hpp"
#include "finish/rar4_names.hpp"
#include "finish/shortcut.hpp"
#include "platform/command_interpreter.hpp"
#include "platform/drives.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "platform/open_address.hpp"
#include "platform/paths.hpp"
#include "platform/private_socket.hpp"
#include "platform/process.hpp"
#include "platform/signature.hpp"
#include "platform/windows/wide.hpp"
#include "transfer/http_client.hpp"

#include <winsock2.h>

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <sstream>
#include <string>
#include <thread>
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

std::string hex(HANDLE handle) {
    char text[32];
    std::snprintf(text, sizeof text, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle)));
    return text;
}

// Whether each handle (hex) names a handle of this process.
std::string handleStates(const std::vector<std::string>& handles) {
    std::string lines;
    for (const std::string& text : handles) {
        DWORD flags = 0;
        const auto handle = reinterpret_cast<HANDLE>(std::stoull(text, nullptr, 16));
        lines += text + (::GetHandleInformation(handle, &flags) ? " open\n" : " closed\n");
    }
    return lines;
}

// The handles a child must not get, made after enough others that no handle of a new
// process's own comes near their numbers: an inheritable event, pipe and socket, and a
// socket as the HTTP client makes them.
std::vector<std::string> handlesToKeep(std::vector<HANDLE>& held) {
    for (int i = 0; i < 300; ++i)
        held.push_back(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE event = ::CreateEventW(&inherit, TRUE, FALSE, nullptr);
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ::CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET plain = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ::SetHandleInformation(reinterpret_cast<HANDLE>(plain), HANDLE_FLAG_INHERIT,
                           HANDLE_FLAG_INHERIT);
    const auto client = openPrivateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    std::vector<std::string> handles;
    for (HANDLE handle : {event, readEnd, writeEnd, reinterpret_cast<HANDLE>(plain),
                          reinterpret_cast<HANDLE>(client)})
        handles.push_back(hex(handle));
    return handles;
}

// The sockets of this process among its handles (the HTTP client's connections among
// them): the handles that answer a socket's question.
std::vector<std::string> socketHandles() {
    std::vector<std::string> sockets;
    for (std::uintptr_t value = 4; value < 0x4000; value += 4) {
        int type = 0;
        int size = sizeof type;
        if (::getsockopt(static_cast<SOCKET>(value), SOL_SOCKET, SO_TYPE,
                         reinterpret_cast<char*>(&type), &size) == 0)
            sockets.push_back(hex(reinterpret_cast<HANDLE>(value)));
    }
    return sockets;
}

int children(const std::string& url) {
    std::vector<HANDLE> held;
    std::vector<std::string> handles = handlesToKeep(held);
    auto connection = http::get(url);
    if (!connection)
        return answer(std::unexpected(connection.error()));
    for (const std::string& socket : socketHandles())
        if (std::find(handles.begin(), handles.end(), socket) == handles.end())
            handles.push_back(socket);
    const std::string self = "C:\\probes\\korvane-platform-probe.exe";
    std::vector<std::string> args{"handles"};
    args.insert(args.end(), handles.begin(), handles.end());
    auto captured = runWithInput(self, args, "");
    if (!captured)
        return answer(std::unexpected(captured.error()));
    std::string lines;
    std::istringstream said(captured->output);
    for (std::string line; std::getline(said, line);)
        lines += "captured " + line + "\n";

    const std::string note = "C:/probes/detached.txt";
    args.insert(args.begin() + 1, {"-to", note});
    if (auto started = spawnDetached(self, args); !started)
        return answer(std::unexpected(started.error()));
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
        auto written = readWholeFile(note);
        if (written && std::count(written->begin(), written->end(), '\n') ==
                           static_cast<std::ptrdiff_t>(handles.size())) {
            std::istringstream detached(*written);
            for (std::string line; std::getline(detached, line);)
                lines += "detached " + line + "\n";
            return answer(lines);
        }
    }
    return answer(lines + "detached: no answer\n");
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
        for (const Error& problem : upShortcut(first))
            logLine(problem.message);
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
    if (verb == "children")
        return children(first);
    if (verb == "handles" && first == "-to" && args.size() > 3) {
        const std::string states =
            handleStates(std::vector<std::string>(args.begin() + 4, args.end()));
        // Written whole and then renamed, so the parent never reads half of it.
        return answer(replaceFile(args[3], states));
    }
    if (verb == "handles")
        return answer(handleStates(std::vector<std::string>(args.begin() + 2, args.end())));
    std::fprintf(stderr, "usage: see the head of tests/windows/platform_probe.cpp\n");
    return 2;
}

} // namespace

int main() {
    // The answers' bytes as they are, without CR before each line break.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    return run(arguments());
}
