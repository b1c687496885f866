#pragma once

#include "platform/error.hpp"

#include <string_view>

// Shared libraries that ship in the program's own folder (the UI engine module), opened
// at run time.
namespace korvane {

// Opens the library fileName from the folder of the running executable, not from the
// library search path: the program and its modules ship together as one folder. It is
// never closed.
ErrorOr<void*> openProgramModule(std::string_view fileName);

// The address of the module's export name, or nullptr when it has none.
void* programModuleSymbol(void* module, const char* name);

} // namespace korvane
