#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane::rar {

// A RAR 4 file header's stored name in UTF-8 with '/' separators; nullopt when its Unicode
// form is malformed.
std::optional<std::string> rar4Name(std::string_view stored, bool unicode);

} // namespace korvane::rar
