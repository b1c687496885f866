/*
 * Loads a module from the running program's own folder, whatever the current folder is, and finds
 * its exports by name. The handle from openProgramModule is what programModuleSymbol expects.
 */
#include "platform/program_module.hpp"

#include "platform/windows/wide.hpp"

#include <filesystem>
#include <windows.h>

namespace korvane {

ErrorOr<void*> openProgramModule(std::string_view fileName) {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length == 0)
            return windows::failWindows("find", "the program's folder", ::GetLastError());
        // A path that does not fit is cut and the returned length equals the buffer's size, so the
        // buffer doubles, from 260 to 520 and on.
        if (length < self.size()) {
            self.resize(length);
            break;
        }
        self.resize(self.size() * 2);
    }
    const std::filesystem::path path =
        std::filesystem::path(self).parent_path() / windows::widen(fileName);
    // Only the full path is searched, and the module's own dependencies next to it.
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr)
        return windows::failWindows("open", windows::narrow(path.wstring()), ::GetLastError());
    return static_cast<void*>(module);
}

// Null when the module has no such export.
void* programModuleSymbol(void* module, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

} // namespace korvane
