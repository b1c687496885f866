#include "transfer/size_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace korvane {

std::string bytesToSize(std::int64_t n) {
    static constexpr std::array<std::string_view, 5> units{"Bytes", "KB", "MB", "GB", "TB"};
    if (n < 0)
        return "未知";
    if (n == 0)
        return "0 Bytes";
    const double bytes = static_cast<double>(n);
    // The unit is chosen before the value is rounded, so a count a hair below a power
    // reads "1024.000" of the smaller unit. Past TB there is no unit; the index stops there.
    const int index = static_cast<int>(std::floor(std::log(bytes) / std::log(1024.0)));
    const int unit = index < 0 ? 0 : (index >= static_cast<int>(units.size()) ? 4 : index);
    const double value = bytes / std::pow(1024.0, unit);

    // to_chars rounds the exact double value (ties to even) and ignores the locale, so a
    // German desktop does not turn the point into a comma. INT64_MAX needs 11 characters.
    std::array<char, 64> digits{};
    auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value,
                                      std::chars_format::fixed, 3);
    if (error != std::errc{})
        return "未知";
    std::string text(digits.data(), end);
    text.push_back(' ');
    text.append(units[static_cast<std::size_t>(unit)]);
    return text;
}

std::int64_t percentage(std::int64_t done, std::int64_t total) {
    if (total <= 0)
        return 0;
    // In 128 bits done * 100 cannot overflow; only the quotient may leave the 64-bit range.
    const __int128 quotient = static_cast<__int128>(done) * 100 / total;
    if (quotient > std::numeric_limits<std::int64_t>::max())
        return std::numeric_limits<std::int64_t>::max();
    if (quotient < std::numeric_limits<std::int64_t>::min())
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(quotient);
}

std::string percentageText(std::int64_t done, std::int64_t total) {
    return std::to_string(percentage(done, total)) + "%";
}

} // namespace korvane
