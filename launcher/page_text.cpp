/*
 * Builds span markup from two byte counts and touches no page element; the callers post the result
 * themselves.
 */
#include "launcher/page_text.hpp"

#include "transfer/size_text.hpp"

namespace korvane {

std::string barLabelMarkup(std::int64_t done, std::int64_t total) {
    return "<span>" + percentageText(done, total) + "</span>";
}

std::string sizeTextMarkup(std::int64_t done, std::int64_t total) {
    return "<span>" + bytesToSize(done) + "/" + bytesToSize(total) + "</span>";
}

} // namespace korvane
