#include "support/rar_corpus.hpp"

#include "support/files.hpp"
#include "support/fixtures.hpp"
#include "support/folder_tree.hpp"
#include "support/rarlab.hpp"
#include "support/run_program.hpp"

#include "finish/crc32.hpp"
#include "finish/rar_checksums.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <optional>
#include <regex>

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

// The first file that unrar made of another size than the package's header gives it.
std::optional<std::string> cutShort(const std::string& package, const FolderTree& unrar) {
    const ErrorOr<std::vector<RarFileHeader>> listed = readRarFileHeaders(package);
    if (!listed)
        return std::nullopt;
    for (const RarFileHeader& entry : *listed) {
        const auto made = unrar.files.find(entry.name);
        if (entry.isDirectory || entry.isSymlink || !entry.unpackedSize ||
            entry.redirect != RarFileHeader::Redirect::none || made == unrar.files.end())
            continue;
        if (made->second.first != *entry.unpackedSize)
            return "unrar made \"" + entry.name + "\" " + std::to_string(made->second.first) +
                   " bytes long; its header says " + std::to_string(*entry.unpackedSize);
    }
    return std::nullopt;
}

void expectNamesPackage(const CorpusExtraction& extraction) {
    EXPECT_NE(extraction.error.find(extraction.packageName), std::string::npos) << extraction.error;
}

} // namespace

// gtest finds this overload by argument type and so shows a test parameter by its name.
void PrintTo(const CorpusArchive& archive, std::ostream* out) {
    *out << archive.name;
}

std::vector<CorpusArchive> rarCorpus() {
    const std::optional<fs::path> fixtures = sharedFixtures();
    if (!fixtures)
        return {{"absent", {}}};
    // The solid RAR 4 package has a file header that does not match its CRC, which the
    // launcher refuses as damage; its data is compared in a copy with that CRC16 mended.
    std::vector<CorpusArchive> archives = {{.name = "rar4-solid.rar",
                                            .pieces = {*fixtures / "rar4-solid.rar.uu"},
                                            .mendHeaderCrcs = true}};
    const fs::path folder = *fixtures / "rar-corpus";
    std::vector<fs::path> files;
    for (const auto& item : fs::directory_iterator(folder))
        if (item.path().extension() == ".uu")
            files.push_back(item.path());
    std::sort(files.begin(), files.end());
    const std::regex split(R"((.*)_a[a-z]\.uu)"), volume(R"((.*)\.part0*([0-9]+)\.rar\.uu)");
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        std::smatch match;
        std::string archive = name.substr(0, name.size() - 3);
        if (std::regex_match(name, match, split)) {
            archive = match[1].str() + ".rar";
            if (!archives.empty() && archives.back().name == archive) {
                archives.back().pieces.push_back(file);
                continue;
            }
        } else if (std::regex_match(name, match, volume) && match[2] != "1") {
            continue;
        }
        archives.push_back({archive, {file}});
    }
    return archives;
}

std::string corpusBytes(const CorpusArchive& archive) {
    std::string bytes;
    for (const fs::path& piece : archive.pieces)
        bytes += uudecode(readFile(piece));
    return archive.mendHeaderCrcs ? withRar4HeaderCrcsMended(std::move(bytes)) : bytes;
}

// RAR 4 blocks: HEAD_CRC (2), HEAD_TYPE (1), HEAD_FLAGS (2), HEAD_SIZE (2); file and service
// headers (0x74, 0x7A) and blocks flagged long (0x8000) have the size of the data after the
// header next (4, with 4 more high bytes in a large file header, flag 0x0100).
std::string withRar4HeaderCrcsMended(std::string bytes) {
    auto le = [&](std::size_t at, std::size_t width) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
        return value;
    };
    std::size_t at = 7; // past the signature
    while (at + 7 <= bytes.size()) {
        const auto type = le(at + 2, 1), flags = le(at + 2 + 1, 2), size = le(at + 5, 2);
        if (size < 7 || at + size > bytes.size())
            break;
        const std::uint32_t crc = crc32Update(0, bytes.data() + at + 2, size - 2);
        bytes[at] = static_cast<char>(crc & 0xFF);
        bytes[at + 1] = static_cast<char>((crc >> 8) & 0xFF);
        std::uint64_t data = 0;
        if ((type == 0x74 || type == 0x7A) && size >= 32)
            data = le(at + 7, 4) | ((flags & 0x0100) != 0 ? le(at + 32, 4) << 32 : 0);
        else if ((flags & 0x8000) != 0 && size >= 11)
            data = le(at + 7, 4);
        if (type == 0x7B)
            break;
        at += size + data;
    }
    return bytes;
}

std::string corpusTestName(const CorpusArchive& archive) {
    std::string name = archive.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

void expectAsUnrar(const CorpusArchive& archive, const CorpusExtraction& extraction,
                   const CorpusExceptions& exceptions, const fs::path& unrarOutput) {
    // Nothing lands beside the install folder, whatever the archive holds.
    const fs::path sandbox = extraction.install.parent_path();
    EXPECT_EQ(std::distance(fs::directory_iterator(sandbox), fs::directory_iterator()), 1)
        << "beside " << extraction.install;

    const RarLabExtraction unrar = rarLabExtract(extraction.package, unrarOutput);
    if (exceptions.knownLimits.contains(archive.name)) {
        ASSERT_FALSE(extraction.extracted) << "a known limit is gone: update README's Known limits";
        return expectNamesPackage(extraction);
    }
    if (unrar.status == kUnrarFatal || unrar.status == kUnrarCrcError) {
        ASSERT_FALSE(extraction.extracted) << "unrar finds it damaged:\n" << unrar.output;
        return expectNamesPackage(extraction);
    }
    if (unrar.status != 0) {
        // Encrypted, a volume of several, nothing to extract: the launcher refuses what it
        // cannot install whole, in words naming the package.
        if (!extraction.extracted)
            expectNamesPackage(extraction);
        return;
    }
    FolderTree theirs = folderTree(unrarOutput);
    // unrar writes what decodes of an entry whose data ends before its header's size (with
    // no hash to check it against) and calls it a success; the launcher installs no file
    // shorter than its header says.
    if (const std::optional<std::string> cut = cutShort(readFile(extraction.package), theirs)) {
        ASSERT_FALSE(extraction.extracted) << *cut;
        return expectNamesPackage(extraction);
    }
    ASSERT_TRUE(extraction.extracted) << extraction.error;
    FolderTree ours = folderTree(extraction.install, {extraction.package});
    if (!exceptions.linksAreMade) {
        ours.links.clear();
        theirs.links.clear();
    }
    EXPECT_EQ(ours, theirs);
}

} // namespace korvane::test
