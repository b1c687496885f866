#pragma once

#include <optional>
#include <string>
#include <string_view>

// The bytes a data: URI carries (the page's window icon), base64 or percent-encoded.
namespace korvane::engine {

// Nullopt when uri is not a data: URI or its data is not valid base64.
std::optional<std::string> dataUriBytes(std::string_view uri);

} // namespace korvane::engine
