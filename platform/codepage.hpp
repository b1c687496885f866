#pragma once

#include "platform/error.hpp"

#include <string>
#include <string_view>

namespace korvane {

// Text in a legacy code page, named as the build setting names it ("CP936"), as UTF-8.
// Fails with code EINVAL when this system cannot convert from that code page, and with
// EILSEQ when the text is not valid in it; the message is only the system's reason.
ErrorOr<std::string> utf8FromCodepage(std::string_view text, const char* codepage);

} // namespace korvane
