// korvane_make_package: builds the full-client package the demo publisher serves. The
// signed game program goes in at the archive's root, next to the settings files and
// folders of game data (character models, item icons, maps, music, sound effects) made
// of pseudo-random bytes: the same arguments always give the same archive, byte for byte,
// so the demo can keep a package it made earlier. Entries are stored, as RAR 5, the way
// the publisher packs its full client.
#include "support/rar_writer.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using korvane::test::RarEntry;
using korvane::test::RarEntryKind;
using korvane::test::RarFormat;
using korvane::test::RarWriter;

struct Options {
    std::string game;
    std::string out;
    std::uint64_t megabytes = 200;
    std::uint64_t files = 3000;
    std::uint64_t seed = 2;
};

// splitmix64: tiny, fast and the same everywhere, unlike the standard distributions.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform enough in [low, high] for file sizes.
    std::uint64_t between(std::uint64_t low, std::uint64_t high) {
        return low + next() % (high - low + 1);
    }
};

std::uint64_t hashText(std::string_view text, std::uint64_t seed) {
    std::uint64_t hash = 1469598103934665603ull ^ seed; // FNV-1a
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

std::string bytesFor(const std::string& path, std::uint64_t size, std::uint64_t seed) {
    Random random{hashText(path, seed)};
    std::string bytes(size, '\0');
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word = random.next();
        std::memcpy(bytes.data() + at, &word, 8);
    }
    std::uint64_t word = random.next();
    std::memcpy(bytes.data() + at, &word, bytes.size() - at);
    return bytes;
}

// One kind of game file: where it lives, how it is named and how large it tends to be.
// weight is the share of the file count; sizes are drawn between low and high and then
// scaled, all together, to the size asked for.
struct FileKind {
    const char* folder;
    const char* pattern; // printf pattern taking the file's number
    std::uint64_t weight;
    std::uint64_t low;
    std::uint64_t high;
};

const FileKind kKinds[] = {
    {"data/char", "npc_%04u.kmd", 120, 20 << 10, 200 << 10},
    {"data/char", "hero_%04u.kmd", 40, 80 << 10, 600 << 10},
    {"data/item", "icon_%05u.dds", 260, 2 << 10, 24 << 10},
    {"data/ui", "panel_%04u.img", 60, 8 << 10, 96 << 10},
    {"data/script", "quest_%04u.kqs", 80, 1 << 10, 16 << 10},
    {"data/effect", "fx_%04u.kfx", 70, 4 << 10, 64 << 10},
    {"maps/frostvale", "tile_%03u.kmt", 40, 64 << 10, 320 << 10},
    {"maps/emberdeep", "tile_%03u.kmt", 40, 64 << 10, 320 << 10},
    {"maps/saltmarsh", "tile_%03u.kmt", 40, 64 << 10, 320 << 10},
    {"maps/highgate", "tile_%03u.kmt", 40, 64 << 10, 320 << 10},
    {"sound/bgm", "bgm_%03u.ogg", 6, 1 << 20, 3 << 20},
    {"sound/sfx", "sfx_%04u.wav", 170, 8 << 10, 160 << 10},
    {"sound/voice", "voice_%04u.ogg", 74, 16 << 10, 120 << 10},
};

const char kSettings[] = "[realm]\r\n"
                         "name=Frostvale\r\n"
                         "address=realm1.korvane.com:7101\r\n"
                         "\r\n"
                         "[client]\r\n"
                         "language=zh-CN\r\n"
                         "resolution=1280x720\r\n"
                         "windowed=1\r\n";

const char kVersion[] = "2.7.0.1384\r\n";

const char kReadme[] = "科尔瓦纳 Korvane Online 完整客户端\r\n"
                       "\r\n"
                       "运行 korvane.exe 进入游戏。\r\n"
                       "data\\   角色、物品与界面资源\r\n"
                       "maps\\   地图\r\n"
                       "sound\\  音乐与音效\r\n";

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

bool parseNumber(const char* text, std::uint64_t& out) {
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0')
        return false;
    out = value;
    return true;
}

void usage() {
    std::fprintf(stderr, "usage: korvane_make_package --game korvane.exe --out pack_2.rar\n"
                         "                            [--megabytes 200] [--files 3000] [--seed 2]\n"
                         "Packs the signed game program with reproducible game data into a RAR 5\n"
                         "archive of stored entries.\n");
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view name = argv[i];
        if (i + 1 >= argc)
            return std::nullopt;
        const char* value = argv[++i];
        if (name == "--game")
            options.game = value;
        else if (name == "--out")
            options.out = value;
        else if (name == "--megabytes" && parseNumber(value, options.megabytes))
            continue;
        else if (name == "--files" && parseNumber(value, options.files))
            continue;
        else if (name == "--seed" && parseNumber(value, options.seed))
            continue;
        else
            return std::nullopt;
    }
    if (options.game.empty() || options.out.empty() || options.files == 0)
        return std::nullopt;
    return options;
}

struct PlannedFile {
    std::string path;
    std::uint64_t size;
};

// The game data: file names and sizes, before any byte is made.
std::vector<PlannedFile> planData(const Options& options) {
    std::uint64_t totalWeight = 0;
    for (const FileKind& kind : kKinds)
        totalWeight += kind.weight;

    Random random{options.seed};
    std::vector<PlannedFile> files;
    std::uint64_t drawn = 0;
    for (const FileKind& kind : kKinds) {
        std::uint64_t count = std::max<std::uint64_t>(1, options.files * kind.weight / totalWeight);
        for (std::uint64_t number = 1; number <= count; ++number) {
            char name[64];
            std::snprintf(name, sizeof name, kind.pattern, static_cast<unsigned>(number));
            std::uint64_t size = random.between(kind.low, kind.high);
            files.push_back({std::string(kind.folder) + "/" + name, size});
            drawn += size;
        }
    }
    // Scaled as a whole, so the kinds keep their proportions and the total is what was
    // asked for (to within rounding).
    const long double scale = static_cast<long double>(options.megabytes << 20) / drawn;
    for (PlannedFile& file : files)
        file.size = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(file.size * scale));
    return files;
}

// Adds the folder a file lies in, unless the last file's folder was the same one: each
// folder once, before its first file, parents first, as packers list them.
void addFolderOf(RarWriter& writer, const std::string& path, std::string& lastFolder) {
    std::string folder = path.substr(0, path.rfind('/'));
    if (folder == lastFolder)
        return;
    std::size_t slash = 0;
    while ((slash = folder.find('/', slash + 1)) != std::string::npos) {
        std::string parent = folder.substr(0, slash);
        if (lastFolder != parent && !lastFolder.starts_with(parent + "/"))
            writer.add({.path = parent, .kind = RarEntryKind::directory});
    }
    writer.add({.path = folder, .kind = RarEntryKind::directory});
    lastFolder = folder;
}

// Adds the game data's folders and files, until out fails; the bytes of data added.
std::uint64_t addGameData(RarWriter& writer, const std::ostream& out,
                          const std::vector<PlannedFile>& files, std::uint64_t seed) {
    std::string lastFolder;
    std::uint64_t total = 0;
    for (const PlannedFile& file : files) {
        addFolderOf(writer, file.path, lastFolder);
        writer.add({.path = file.path, .data = bytesFor(file.path, file.size, seed)});
        total += file.size;
        if (!out)
            break;
    }
    return total;
}

} // namespace

int main(int argc, char** argv) {
    std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        usage();
        return 2;
    }
    std::optional<std::string> game = readFile(options->game);
    if (!game) {
        std::fprintf(stderr, "korvane_make_package: cannot read %s\n", options->game.c_str());
        return 1;
    }

    // Written beside the target and renamed at the end, so an interrupted run never leaves
    // a package that looks finished.
    const std::string partial = options->out + ".part";
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::fprintf(stderr, "korvane_make_package: cannot write %s\n", partial.c_str());
        return 1;
    }
    RarWriter writer(out, RarFormat::rar5);
    writer.add({.path = "korvane.exe", .data = *game});
    writer.add({.path = "korvane.ini", .data = kSettings});
    writer.add({.path = "patch.ver", .data = kVersion});
    writer.add({.path = "readme.txt", .data = kReadme});

    const std::vector<PlannedFile> files = planData(*options);
    const std::uint64_t total = addGameData(writer, out, files, options->seed);
    writer.finish();
    out.close();
    if (!out) {
        std::fprintf(stderr, "korvane_make_package: writing %s failed\n", partial.c_str());
        std::remove(partial.c_str());
        return 1;
    }
    std::error_code renamed;
    fs::rename(partial, options->out, renamed);
    if (renamed) {
        std::fprintf(stderr, "korvane_make_package: cannot rename %s: %s\n", partial.c_str(),
                     renamed.message().c_str());
        return 1;
    }
    std::printf("%s: %zu files, %.1f MB of game data, archive of %" PRIuMAX " bytes\n",
                options->out.c_str(), files.size() + 4, total / (1024.0 * 1024.0),
                static_cast<std::uintmax_t>(fs::file_size(options->out)));
    return 0;
}
