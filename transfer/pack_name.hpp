#pragma once

#include <string>
#include <string_view>

// The package file is saved under the last element of its URL's path, so that element
// has to be a plain file name: nothing that could climb out of the install folder, hide
// the file, or mean something else to the file system.
namespace korvane {

// True when name is a usable package file name: not empty, only ASCII letters, digits,
// ".", "_" and "-", and not starting with ".".
bool isValidPackName(std::string_view name);

// The package file name of url (an absolute URI or an absolute path, as a request
// target): the last element of its decoded path. Returns "" and logs "网址错误" when url
// cannot be parsed or the name is not valid. Keeps no state; safe from any thread.
std::string getUrlPackName(std::string_view url);

} // namespace korvane
