// Writes a large RAR 5 package of stored entries for the extraction benchmark: many files
// of mixed sizes in a few hundred folders, the way a game client is laid out. The same
// arguments give the same archive.
#include "support/rar_writer.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// Mostly small files, some medium, a few large: the sizes a client's data files have.
std::vector<std::uint64_t> fileSizes(std::size_t count, std::uint64_t totalBytes, Random& random) {
    std::vector<std::uint64_t> sizes(count);
    std::uint64_t sum = 0;
    for (auto& size : sizes) {
        const std::uint64_t kind = random.next() % 100;
        if (kind < 80)
            size = 512 + random.next() % (16 << 10);
        else if (kind < 98)
            size = (64 << 10) + random.next() % (960 << 10);
        else
            size = (4 << 20) + random.next() % (28 << 20);
        sum += size;
    }
    // Scaled to the wanted total; the last file takes the rounding.
    std::uint64_t scaled = 0;
    for (auto& size : sizes) {
        size = static_cast<std::uint64_t>(static_cast<double>(size) * totalBytes / sum);
        scaled += size;
    }
    sizes.back() += totalBytes - scaled;
    return sizes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUT.rar FILE_COUNT TOTAL_MIB [rar4|rar5]\n", argv[0]);
        return 2;
    }
    const std::size_t count = std::strtoull(argv[2], nullptr, 10);
    const std::uint64_t totalBytes = std::strtoull(argv[3], nullptr, 10) << 20;
    const auto format = argc > 4 && std::strcmp(argv[4], "rar4") == 0
                            ? korvane::test::RarFormat::rar4
                            : korvane::test::RarFormat::rar5;
    if (count == 0) {
        std::fprintf(stderr, "FILE_COUNT must be at least 1\n");
        return 2;
    }
    Random random{0x9E3779B97F4A7C15ull};
    const std::vector<std::uint64_t> sizes = fileSizes(count, totalBytes, random);

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    korvane::test::RarWriter writer(out, format);
    korvane::test::RarEntry entry;
    for (std::size_t i = 0; i < count; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, "data/d%03zu/s%02zu/file%06zu.bin", i % 251, (i / 251) % 7,
                      i);
        entry.path = path;
        // Incompressible bytes, eight at a time.
        entry.data.resize(sizes[i]);
        for (std::size_t at = 0; at < entry.data.size(); at += 8) {
            const std::uint64_t word = random.next();
            std::memcpy(entry.data.data() + at, &word,
                        std::min<std::size_t>(8, entry.data.size() - at));
        }
        writer.add(entry);
    }
    writer.finish();
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
