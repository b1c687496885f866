/*
 * Converts names between UTF-8 and UTF-16, words Windows error codes, and joins arguments into one
 * command line. Both conversions call the system twice: first without an output buffer to learn
 * the length, then to fill a string of that size. System messages arrive in UTF-16 and pass
 * through narrow on their way into an Error; a program and its arguments pass through widen before
 * they are quoted.
 */
#include "platform/windows/wide.hpp"

#include <vector>
#include <windows.h>

namespace korvane::windows {

std::wstring widen(std::string_view text) {
    // The system call reports a length of zero as an error, so empty text is answered here.
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string narrow(std::wstring_view text) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::string errorText(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // The system allocated this buffer, so it goes back through LocalFree; on failure it is still
    // null, which LocalFree accepts.
    std::string text = length > 0 ? narrow(std::wstring_view(buffer, length)) : std::string();
    ::LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (text.empty())
        text = "Windows error " + std::to_string(code);
    return text;
}

std::unexpected<Error> failWindows(std::string_view operation, std::string_view subject,
                                   unsigned long code) {
    std::string message(operation);
    message.append(" ").append(subject).append(": ").append(errorText(code));
    return fail(std::move(message));
}

namespace {

// One argument as the C runtime reads it back: in double quotes when it is empty or holds
// a blank or a quote; a quote is escaped with a backslash, and the backslashes before a
// quote (or before the closing one) are doubled.
void appendArgument(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote: one backslash and a quote become three
        // backslashes and a quote, while C:\a b keeps its single one.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line.push_back(c);
    }
    // Doubled so that a folder ending in a backslash does not escape the closing quote.
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
}

} // namespace

std::wstring commandLine(const std::string& program, const std::vector<std::string>& args) {
    std::wstring line;
    appendArgument(line, widen(program));
    for (const std::string& arg : args) {
        line.push_back(L' ');
        appendArgument(line, widen(arg));
    }
    return line;
}

} // namespace korvane::windows
