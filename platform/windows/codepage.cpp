#include "platform/codepage.hpp"

#include "platform/windows/wide.hpp"

#include <windows.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace korvane {
namespace {

// "CP936" (either case) is Windows' code page 936, and "UTF-8" (the names of packers on
// Unix) its code page 65001; a name of any other form is not one Windows knows by number.
UINT codepageNumber(const char* codepage) {
    const std::string_view name(codepage);
    if (name == "UTF-8" || name == "utf-8")
        return CP_UTF8;
    if (name.size() < 3 || (name[0] != 'C' && name[0] != 'c') || (name[1] != 'P' && name[1] != 'p'))
        return 0;
    UINT number = 0;
    const auto [end, error] = std::from_chars(name.data() + 2, name.data() + name.size(), number);
    if (error != std::errc{} || end != name.data() + name.size())
        return 0;
    return number;
}

} // namespace

ErrorOr<std::string> utf8FromCodepage(std::string_view text, const char* codepage) {
    const UINT number = codepageNumber(codepage);
    if (number == 0 || !::IsValidCodePage(number))
        return std::unexpected<Error>(Error{"no converter for it", EINVAL});
    if (text.empty())
        return std::string();
    const int size = static_cast<int>(text.size());
    const int units =
        ::MultiByteToWideChar(number, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (units <= 0)
        return std::unexpected<Error>(Error{"not valid in it", EILSEQ});
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    if (::MultiByteToWideChar(number, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(),
                              units) != units)
        return std::unexpected<Error>(Error{"not valid in it", EILSEQ});
    return windows::narrow(wide);
}

} // namespace korvane
