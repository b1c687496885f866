#include "platform/process.hpp"

#include "platform/windows/wide.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

namespace korvane {
namespace {

using windows::failWindows;

// Closes a handle when it goes out of scope.
struct Handle {
    HANDLE value = nullptr;
    Handle() = default;
    explicit Handle(HANDLE handle) : value(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (value != nullptr && value != INVALID_HANDLE_VALUE)
            ::CloseHandle(value);
    }
};

// The null device, inheritable, for the streams a program does not get.
HANDLE nullDevice(DWORD access) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr);
}

// A temporary file holding text, inheritable, positioned at its start, deleted by the
// system once the last handle to it (the parent's and the child's) is closed. A file
// rather than a pipe: Wine's cmd reads only the first line of a pipe written at once.
ErrorOr<HANDLE> inputFile(std::string_view text) {
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (::GetTempPathW(MAX_PATH + 1, folder) == 0 ||
        ::GetTempFileNameW(folder, L"kvi", 0, name) == 0)
        return failWindows("create", "the input file", ::GetLastError());
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE file =
        ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE | DELETE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(name);
        return failWindows("create", windows::narrow(name), error);
    }
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
        if (!::WriteFile(file, text.data() + done, chunk, &written, nullptr) || written == 0) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(file);
            return failWindows("write", "the input file", error);
        }
        done += written;
    }
    ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    return file;
}

// The child's handle list: exactly its standard streams, each once. Without it a child
// inherits every inheritable handle of the launcher at that moment (another child's pipe,
// a socket), and a program that lives on, as the game does, would hold them long after.
class InheritedHandles {
  public:
    explicit InheritedHandles(std::initializer_list<HANDLE> streams) {
        for (HANDLE stream : streams)
            if (std::find(handles_.begin(), handles_.begin() + count_, stream) ==
                handles_.begin() + count_)
                handles_[count_++] = stream;
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    ~InheritedHandles() {
        if (list_ != nullptr)
            ::DeleteProcThreadAttributeList(list_);
    }

    // The attribute list that names them, for STARTUPINFOEX.
    ErrorOr<LPPROC_THREAD_ATTRIBUTE_LIST> list(const std::string& program) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size))
            return failWindows("start " + program + ":", "its handle list", ::GetLastError());
        list_ = list;
        if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         handles_.data(), count_ * sizeof(HANDLE), nullptr,
                                         nullptr))
            return failWindows("start " + program + ":", "its handle list", ::GetLastError());
        return list;
    }

  private:
    std::array<HANDLE, 3> handles_{};
    std::size_t count_ = 0;
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Starts program with the given standard streams (inheritable handles) and no other
// handle of the launcher's, its window hidden.
ErrorOr<PROCESS_INFORMATION> start(const std::string& program, const std::vector<std::string>& args,
                                   HANDLE input, HANDLE output, HANDLE error) {
    std::wstring line = windows::commandLine(program, args);
    InheritedHandles inherited{input, output, error};
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = error;
    startup.lpAttributeList = TRY(inherited.list(program));
    PROCESS_INFORMATION process{};
    // No application name: the system looks the program up as a command line does (the
    // program's folder, the system folders, then PATH).
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                              EXTENDED_STARTUPINFO_PRESENT,
                          nullptr, nullptr, &startup.StartupInfo, &process))
        return failWindows("start", program, ::GetLastError());
    ::CloseHandle(process.hThread);
    return process;
}

} // namespace

ErrorOr<void> spawnDetached(const std::string& program, const std::vector<std::string>& args) {
    Handle input(nullDevice(GENERIC_READ));
    Handle output(nullDevice(GENERIC_WRITE));
    PROCESS_INFORMATION process =
        TRY(start(program, args, input.value, output.value, output.value));
    // Nothing waits for it; Windows keeps no zombie once the handle is closed.
    ::CloseHandle(process.hProcess);
    return {};
}

ErrorOr<CommandOutcome> runWithInput(const std::string& program,
                                     const std::vector<std::string>& args, std::string_view input) {
    CommandOutcome outcome;
    Handle feed;
    if (auto file = inputFile(input))
        feed.value = *file;
    else {
        // The program still runs, on empty input, as it would after a failed feed.
        outcome.problem = file.error().message;
        feed.value = nullDevice(GENERIC_READ);
    }
    // Neither end is made inheritable with the pipe: the read end never is (the child
    // would hold its own output open), the write end only for this child's handle list.
    Handle readEnd, writeEnd;
    if (!::CreatePipe(&readEnd.value, &writeEnd.value, nullptr, 0))
        return failWindows("start " + program + ":", "pipe", ::GetLastError());
    if (!::SetHandleInformation(writeEnd.value, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        return failWindows("start " + program + ":", "pipe", ::GetLastError());
    Handle errors(nullDevice(GENERIC_WRITE));
    PROCESS_INFORMATION process =
        TRY(start(program, args, feed.value, writeEnd.value, errors.value));
    Handle child(process.hProcess);
    ::CloseHandle(writeEnd.value);
    writeEnd.value = nullptr;

    // Whatever the program started in turn (the game) may inherit the pipe and hold it open
    // long after, so the end of the program, not the end of the pipe, ends the capture.
    char buffer[16384];
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(readEnd.value, nullptr, 0, nullptr, &available, nullptr))
            break; // every writer has gone
        if (available > 0) {
            DWORD got = 0;
            if (!::ReadFile(readEnd.value, buffer, std::min<DWORD>(available, sizeof buffer), &got,
                            nullptr)) {
                if (outcome.problem.empty())
                    outcome.problem = "read output: " + windows::errorText(::GetLastError());
                break;
            }
            outcome.output.append(buffer, got);
            continue;
        }
        if (::WaitForSingleObject(child.value, 50) == WAIT_OBJECT_0) {
            // Ended: take what it left in the pipe, then stop.
            while (::PeekNamedPipe(readEnd.value, nullptr, 0, nullptr, &available, nullptr) &&
                   available > 0) {
                DWORD got = 0;
                if (!::ReadFile(readEnd.value, buffer, std::min<DWORD>(available, sizeof buffer),
                                &got, nullptr))
                    break;
                outcome.output.append(buffer, got);
            }
            break;
        }
    }
    ::WaitForSingleObject(child.value, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(child.value, &status);
    outcome.exitStatus = static_cast<int>(status);
    return outcome;
}

} // namespace korvane
