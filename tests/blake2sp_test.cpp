#include "support/files.hpp"
#include "support/package_bytes.hpp"
#include "support/rarlab.hpp"
#include "support/temp_dir.hpp"

#include "finish/blake2sp.hpp"
#include "finish/rar_checksums.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

// The hash RAR 5 keeps of a file when packed with -htb, computed the launcher's way and
// compared with what RAR's own packer wrote in each header.
namespace korvane {
namespace {

namespace fs = std::filesystem;

std::string hex(const std::array<std::uint8_t, 32>& digest) {
    std::string text;
    char pair[3];
    for (const std::uint8_t byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// Fed in pieces of uneven sizes, so that no boundary of a block or of a stripe of eight
// blocks is missed.
std::array<std::uint8_t, 32> blake2sp(const std::string& data) {
    extract::Blake2sp hash;
    std::size_t step = 1;
    for (std::size_t at = 0; at < data.size(); at += step, step = step * 3 % 1021 + 1)
        hash.update(data.data() + at, std::min(step, data.size() - at));
    return hash.final();
}

TEST(Blake2Test, TheOneLeafFormMatchesRfc7693) {
    extract::Blake2s hash({});
    hash.update(reinterpret_cast<const std::uint8_t*>("abc"), 3);
    EXPECT_EQ(hex(hash.final()),
              "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
}

TEST(Blake2Test, MatchesTheHashesOfRarsOwnPacker) {
    if (const std::string why = test::rarLabUnavailable(); !why.empty())
        GTEST_SKIP() << why << ": no hash of RAR's own packer was compared";
    test::TempDir temp;
    const fs::path game = temp.path() / "game";
    fs::create_directories(game / "data");
    // Empty, within one block, at and around a block and a stripe of eight, and long.
    std::map<std::string, std::string> files;
    for (const std::size_t size : {0, 1, 63, 64, 65, 511, 512, 513, 1000, (1 << 20) + 7})
        files["data/" + std::to_string(size) + ".bin"] = test::packageBytes(size, 9);
    for (const auto& [name, bytes] : files)
        test::writeFile(game / name, bytes);
    const fs::path packed = temp.path() / "hashed.rar";
    std::string why;
    ASSERT_TRUE(test::rarLabPackWith(game, {"data"}, packed, {"-m0", "-htb"}, why)) << why;

    const ErrorOr<std::vector<RarFileHeader>> listed = readRarFileHeaders(test::readFile(packed));
    ASSERT_TRUE(listed) << listed.error().message;
    std::size_t compared = 0;
    for (const RarFileHeader& entry : *listed) {
        const auto file = files.find(entry.name);
        if (file == files.end())
            continue;
        ASSERT_TRUE(entry.dataBlake2) << entry.name;
        EXPECT_EQ(hex(blake2sp(file->second)), hex(*entry.dataBlake2)) << entry.name;
        ++compared;
    }
    EXPECT_EQ(compared, files.size());
}

} // namespace
} // namespace korvane
