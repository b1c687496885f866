#include "launcher/page_text.hpp"
#include "transfer/size_text.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <string>

namespace korvane {
namespace {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = KiB * 1024;
constexpr std::int64_t GiB = MiB * 1024;
constexpr std::int64_t TiB = GiB * 1024;
constexpr std::int64_t PiB = TiB * 1024;
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

struct SizeCase {
    std::int64_t bytes;
    const char* text;
};

TEST(SizeText, BytesToSizeMatchesTheShownTexts) {
    const SizeCase cases[] = {
        {0, "0 Bytes"},
        {1, "1.000 Bytes"},
        {999, "999.000 Bytes"},
        {1088, "1.062 KB"}, // 1.0625 is a tie: rounds to even
        {1096, "1.070 KB"}, // 1.0703125: plain rounding down
        {1097, "1.071 KB"}, // 1.0712890625: plain rounding up
        {1536, "1.500 KB"},
        {GiB * 11 / 2, "5.500 GB"},
        // Each power of 1024 opens its unit; the count just below it still reads in the
        // smaller unit even when rounding brings it to 1024.000.
        {KiB - 1, "1023.000 Bytes"},
        {KiB, "1.000 KB"},
        {MiB - 1, "1023.999 KB"},
        {MiB, "1.000 MB"},
        {GiB - 1, "1024.000 MB"},
        {GiB, "1.000 GB"},
        {TiB - 1, "1024.000 GB"},
        {TiB, "1.000 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(bytesToSize(bytes), text) << "bytes = " << bytes;
}

TEST(SizeText, BytesToSizeBeyondTerabytesStaysInTerabytes) {
    const SizeCase cases[] = {
        {PiB - 1, "1024.000 TB"},
        {PiB, "1024.000 TB"},
        {PiB * 1024, "1048576.000 TB"},
        {int64Max, "8388608.000 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(bytesToSize(bytes), text) << "bytes = " << bytes;
}

TEST(SizeText, BytesToSizeOfANegativeCountIsUnknown) {
    for (std::int64_t bytes : {std::int64_t{-1}, std::int64_t{-1024}, int64Min})
        EXPECT_EQ(bytesToSize(bytes), "未知") << "bytes = " << bytes;
}

TEST(SizeText, BytesToSizeIgnoresTheLocale) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "no de_DE.UTF-8 locale (bash tools/setup.sh generates it)";
    const std::string text = bytesToSize(1536);
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(text, "1.500 KB");
}

struct PercentCase {
    std::int64_t done;
    std::int64_t total;
    std::int64_t percent;
};

TEST(SizeText, PercentageTruncatesAndNeverDividesByZero) {
    const PercentCase cases[] = {
        {0, 1000, 0},
        {1, 3, 33},
        {2, 3, 66},
        {999, 1000, 99},
        {1000, 1000, 100},
        {1370, 1000, 137}, // more than announced: shown as is
        {-1, 300, 0},      // truncation is toward zero, not down
        {-2, 3, -66},
        {1536, GiB * 11 / 2, 0},
        {2 * MiB, 4 * MiB, 50},
        // No announced length (0 or -1): nothing sensible to divide by.
        {0, 0, 0},
        {500, 0, 0},
        {500, -1, 0},
        {int64Max, -1, 0},
        // done * 100 leaves the 64-bit range but the quotient does not.
        {int64Max / 2, int64Max, 49},
        {int64Max, int64Max, 100},
        {int64Max, int64Max / 50, 5000},
        // The quotient itself is out of range: saturated.
        {int64Max, 1, int64Max},
        {int64Max / 10, 1, int64Max},
        {int64Min, 1, int64Min},
    };
    for (const auto& [done, total, percent] : cases)
        EXPECT_EQ(percentage(done, total), percent) << done << " of " << total;
}

TEST(SizeText, MarkupTexts) {
    EXPECT_EQ(percentageText(1, 3), "33%");
    EXPECT_EQ(percentageText(5, 0), "0%");

    EXPECT_EQ(barLabelMarkup(1536, GiB * 11 / 2), "<span>0%</span>");
    EXPECT_EQ(sizeTextMarkup(1536, GiB * 11 / 2), "<span>1.500 KB/5.500 GB</span>");

    EXPECT_EQ(barLabelMarkup(2 * MiB, 4 * MiB), "<span>50%</span>");
    EXPECT_EQ(sizeTextMarkup(2 * MiB, 4 * MiB), "<span>2.000 MB/4.000 MB</span>");

    EXPECT_EQ(sizeTextMarkup(0, -1), "<span>0 Bytes/未知</span>");
}

} // namespace
} // namespace korvane
