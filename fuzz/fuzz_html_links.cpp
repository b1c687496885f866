// findPackageLinks on any page: it must survive every input, and only return links that
// carry the package prefix.
#include "fuzz_check.hpp"
#include "transfer/html_links.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using korvane::fuzz::check;

namespace {

// Short, so that the mutator finds them; the seeds carry both.
constexpr std::string_view kPrefix = "http://dl/full/";
constexpr std::string_view kText = "免安装版";

bool isBlank(std::string_view text) {
    return text.find_first_not_of(" \t\n\f\r") == std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    for (const std::string& href : korvane::findPackageLinks(html, kPrefix, kText)) {
        check(href.find(kPrefix) != std::string::npos, "a link lacks the prefix");
        check(!isBlank(href), "a link is blank");
    }
    return 0;
}
