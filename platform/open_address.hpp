#pragma once

#include "platform/error.hpp"

#include <string_view>

namespace korvane {

// Hands a web address to the desktop's default browser and returns at once.
ErrorOr<void> openAddress(std::string_view address);

} // namespace korvane
