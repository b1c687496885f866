#pragma once

#include "ui/engine_api.h"

#include <string>
#include <string_view>

// The text forms the record uses for strings, script values and elements.
namespace korvane::engine {

struct Node;

// text as a JSON string, quotes included. Bytes from 0x80 up pass as they are.
std::string jsonString(std::string_view text);

// A script value as JSON would write it: a string quoted, a number, boolean or null as its
// text, undefined as undefined, anything else as the engine's text form.
std::string scriptValueText(const kv_value& value);

// id="folderPath"; an element without an id as id="" tag="div".
std::string elementText(const Node& element);

} // namespace korvane::engine
