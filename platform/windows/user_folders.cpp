#include "platform/user_folders.hpp"

#include "platform/windows/wide.hpp"

#include <cstdlib>
#include <shlobj.h>

namespace korvane {

std::string logFolder() {
    std::string local;
    if (const wchar_t* value = ::_wgetenv(L"LOCALAPPDATA"); value != nullptr && *value != L'\0') {
        local = windows::narrow(value);
    } else {
        // A process started with a bare environment still has the account's folder.
        PWSTR known = nullptr;
        if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK)
            local = windows::narrow(known);
        ::CoTaskMemFree(known);
    }
    return local.empty() ? "" : local + "\\Korvane";
}

} // namespace korvane
