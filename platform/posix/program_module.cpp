/*
 * Loads shared libraries from the running executable's own folder and looks up symbols in them by
 * handle.
 */
#include "platform/program_module.hpp"

#include <dlfcn.h>
#include <filesystem>
#include <system_error>

namespace korvane {

ErrorOr<void*> openProgramModule(std::string_view fileName) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return fail("cannot find the program's folder: /proc/self/exe: " + error.message());
    // The folder puts a slash in the path, so dlopen skips its library search.
    const std::string path = (self.parent_path() / fileName).string();
    // RTLD_NOW reports unresolved functions here, not at their first call.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        return fail("cannot open " + path + ": " + ::dlerror());
    return module;
}

// Null when the symbol is not found.
void* programModuleSymbol(void* module, const char* name) {
    return ::dlsym(module, name);
}

} // namespace korvane
