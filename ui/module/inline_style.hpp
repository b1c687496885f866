#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// An element's inline style: the declarations of its style attribute, in order.
namespace korvane::engine {

using StyleProperty = std::pair<std::string, std::string>; // name (lower case), value
using InlineStyle = std::vector<StyleProperty>;

// Reads "name: value; ..." as a browser reads a style attribute: names are folded to lower
// case, both sides trimmed, a ';' or ':' inside quotes or brackets belongs to the value,
// declarations without a name or a value are dropped, and a later declaration of a name
// replaces the earlier one in its place.
InlineStyle parseInlineStyle(std::string_view text);

// "name: value; name: value", the form written back into the style attribute.
std::string formatInlineStyle(const InlineStyle& style);

// Sets name to value, in place when the name is already there, else at the end; an empty
// value removes the declaration.
void setStyleProperty(InlineStyle& style, std::string_view name, std::string_view value);

} // namespace korvane::engine
