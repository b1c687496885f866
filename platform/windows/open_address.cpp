#include "platform/open_address.hpp"

#include "platform/windows/wide.hpp"

#include <windows.h>

#include <shellapi.h>

namespace korvane {

ErrorOr<void> openAddress(std::string_view address) {
    // Only web addresses go to the shell: it would run a program or open a file for any
    // other text just as readily.
    if (!address.starts_with("http://") && !address.starts_with("https://"))
        return fail("not a web address: " + std::string(address));
    const std::wstring wide = windows::widen(address);
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecute reports success as a value above 32.
    if (result <= 32)
        return windows::failWindows("open", address, static_cast<unsigned long>(result));
    return {};
}

} // namespace korvane
