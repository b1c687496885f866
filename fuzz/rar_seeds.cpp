// Writes the seed packages of fuzz_extract into the folder named by its argument: small
// RAR 5 and RAR 4 archives of the kinds the extraction meets, good and bad, made with the
// tests' archive writer. fuzz/make_seeds.sh runs it.
#include "support/rar_writer.hpp"

#include <cstdio>
#include <string>
#include <vector>

using korvane::test::RarEntry;
using korvane::test::RarEntryKind;
using korvane::test::RarFormat;
using korvane::test::RarOptions;

namespace {

struct Seed {
    const char* name; // the format's name goes in front
    std::vector<RarEntry> entries;
    RarOptions options = {};
    bool rar5Only = false; // RAR 4 has no hard links
};

std::vector<Seed> seeds() {
    RarEntry damaged{"data/table.bin", "0123456789abcdef"};
    damaged.damagedCrc = true;
    RarEntry encrypted{"secret.txt", "not really encrypted"};
    encrypted.encrypted = true;
    return {
        {"tree",
         {{"data", "", RarEntryKind::directory},
          {"data/maps", "", RarEntryKind::directory},
          {"data/maps/a.bin", "map data"},
          {"data/readme.txt", "read me\n"},
          {"run.sh", "#!/bin/sh\n", RarEntryKind::file, 0755},
          {"说明/中文.txt", "文字"},
          {"data/link.txt", "readme.txt", RarEntryKind::symlink},
          {"data/maps/up.txt", "../readme.txt", RarEntryKind::symlink}}},
        // Each refused entry ends the extraction, so every kind comes in a seed of its own.
        {"dotdot", {{"ok.txt", "fine"}, {"../escape.txt", "out"}}},
        {"absolute", {{"ok.txt", "fine"}, {"/tmp/absolute.txt", "out"}}},
        {"drive", {{"ok.txt", "fine"}, {"C:\\drive.txt", "out"}}},
        {"link-out", {{"ok.txt", "fine"}, {"up", "../..", RarEntryKind::symlink}}},
        {"through-link",
         {{"sub", "", RarEntryKind::directory},
          {"sub/up", "..", RarEntryKind::symlink},
          {"sub/up/through.txt", "where?"}}},
        {"damaged", {{"first.txt", "first"}, damaged, {"last.txt", "last"}}},
        {"encrypted", {{"plain.txt", "plain"}, encrypted}},
        {"solid", {{"a.txt", "aaaa"}, {"b.txt", "bbbb"}}, RarOptions{.solid = true}},
        {"hardlink",
         {{"readme.txt", "text"},
          {"copy.txt", "readme.txt", RarEntryKind::hardlink},
          {"outside.txt", "../../package.rar", RarEntryKind::hardlink}},
         {},
         true},
    };
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    for (const Seed& seed : seeds()) {
        for (RarFormat format : {RarFormat::rar5, RarFormat::rar4}) {
            if (seed.rar5Only && format == RarFormat::rar4)
                continue;
            const std::string path =
                folder + "/" + korvane::test::formatName(format) + "-" + seed.name + ".rar";
            if (!korvane::test::writeRarFile(path, format, seed.entries, seed.options)) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    return 0;
}
