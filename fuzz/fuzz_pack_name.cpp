// getUrlPackName on any text: whatever it returns must be safe to use as the name of a
// file in the install folder.
#include "fuzz_check.hpp"
#include "transfer/pack_name.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using korvane::fuzz::check;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Nearly every input is a bad address, and each one logs "网址错误" to standard error.
    // libFuzzer discards that stream for us when asked to, while keeping its own reports
    // (and the sanitizers') on a copy of it; a -close_fd_mask given on the command line
    // comes later and wins.
    static std::vector<char*> args;
    static char discardStandardError[] = "-close_fd_mask=2";
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, discardStandardError);
    *argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const std::string name = korvane::getUrlPackName(url);
    if (name.empty())
        return 0;
    check(korvane::isValidPackName(name), "the name is not a valid package name");
    check(name.find('/') == std::string::npos, "the name contains '/'");
    check(name.find('\\') == std::string::npos, "the name contains '\\'");
    check(!name.starts_with('.'), "the name starts with '.'");
    // A valid name, as the only element of a path, must come back as itself: the parser
    // must not have read it out of something other than the path's last element.
    check(korvane::getUrlPackName("/" + name) == name, "the name does not name itself");
    return 0;
}
