#pragma once

#include "platform/error.hpp"

#include <string>
#include <string_view>

namespace korvane::rar {

// A RAR 4 file header's stored name in UTF-8 with '/' separators. Without the Unicode flag
// the name is in the packer's OEM code page, taken as codepage ("CP936"). The error
// says why the name can't be read, with its bytes escaped.
ErrorOr<std::string> rar4Name(std::string_view stored, bool unicode, const char* codepage);

} // namespace korvane::rar
