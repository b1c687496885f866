#pragma once

#include <string>
#include <string_view>
#include <vector>

// Finding the package links on the download page.
namespace korvane {

// Parses html as an HTML5 document (the bytes taken as UTF-8, character references
// decoded) and returns, in document order, the href of every "a" element whose href
// contains linkPrefix (case-sensitive; an empty or blank href never does) and whose text
// content, every descendant text node joined with its whitespace kept, is exactly
// linkText. The hrefs come back as the parser decoded them, not normalised.
// Nesting depth does not use up the stack, and any input is safe to pass.
std::vector<std::string> findPackageLinks(std::string_view html, std::string_view linkPrefix,
                                          std::string_view linkText);

} // namespace korvane
