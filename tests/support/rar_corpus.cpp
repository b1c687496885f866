#include "support/rar_corpus.hpp"

#include "support/files.hpp"
#include "support/fixtures.hpp"
#include "support/run_program.hpp"

#include "finish/crc32.hpp"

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

// What the corpus's README expects of each archive, by its first file's name.
std::map<std::string, CorpusVerdict> readmeVerdicts(const fs::path& readme) {
    std::map<std::string, CorpusVerdict> verdicts;
    std::ifstream in(readme);
    const std::regex row(R"(^\| `([^`]+)`.*\| ([a-z]+)[^|]*\|\s*$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, row))
            continue;
        const std::string verdict = match[2];
        verdicts[match[1]] = verdict == "judged"   ? CorpusVerdict::judged
                             : verdict == "either" ? CorpusVerdict::either
                                                   : CorpusVerdict::refused;
    }
    return verdicts;
}

// The regular files below root with their size and CRC32, and the paths of its links.
struct Tree {
    std::map<std::string, std::pair<std::uintmax_t, std::uint32_t>> files;
    std::set<std::string> links;
};

Tree treeOf(const fs::path& root) {
    Tree tree;
    std::vector<char> buffer(1 << 20);
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string name = item.path().lexically_relative(root).string();
        if (item.is_symlink()) {
            tree.links.insert(name);
        } else if (item.is_regular_file()) {
            std::ifstream in(item.path(), std::ios::binary);
            std::uint32_t crc = 0;
            while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
                   in.gcount() > 0)
                crc = crc32Update(crc, buffer.data(), static_cast<std::size_t>(in.gcount()));
            tree.files[name] = {item.file_size(), crc};
        }
    }
    return tree;
}

void expectNamesPackage(const CorpusExtraction& extraction) {
    EXPECT_NE(extraction.error.find(extraction.packageName), std::string::npos) << extraction.error;
}

} // namespace

void PrintTo(const CorpusArchive& archive, std::ostream* out) {
    *out << archive.name;
}

std::vector<CorpusArchive> rarCorpus() {
    const std::optional<fs::path> fixtures = sharedFixtures();
    if (!fixtures)
        return {{"absent", {}, CorpusVerdict::refused}};
    // The solid RAR 4 package has a file header that does not match its CRC, which the
    // launcher refuses as damage; its data is compared in a copy with that CRC16 mended.
    std::vector<CorpusArchive> archives = {{.name = "rar4-solid.rar",
                                            .pieces = {*fixtures / "rar4-solid.rar.uu"},
                                            .verdict = CorpusVerdict::judged,
                                            .mendHeaderCrcs = true}};
    const fs::path folder = *fixtures / "rar-corpus";
    const auto verdicts = readmeVerdicts(folder / "README.md");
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
        const auto verdict = verdicts.find(name);
        archives.push_back({archive,
                            {file},
                            verdict != verdicts.end() ? verdict->second : CorpusVerdict::refused});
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

void expectAsUnar(const CorpusArchive& archive, const CorpusExtraction& extraction,
                  const CorpusExceptions& exceptions, const fs::path& unarOutput) {
    // Nothing lands beside the install folder, whatever the archive holds.
    const fs::path sandbox = extraction.install.parent_path();
    EXPECT_EQ(std::distance(fs::directory_iterator(sandbox), fs::directory_iterator()), 1)
        << "beside " << extraction.install;

    if (exceptions.knownLimits.contains(archive.name)) {
        ASSERT_FALSE(extraction.extracted) << "a known limit is gone: update README's Known limits";
        return expectNamesPackage(extraction);
    }
    if (exceptions.extractedThoughUnarFails.contains(archive.name)) {
        EXPECT_TRUE(extraction.extracted) << extraction.error;
        return;
    }
    if (archive.verdict == CorpusVerdict::refused) {
        ASSERT_FALSE(extraction.extracted) << "refused by unar and by the corpus's README";
        return expectNamesPackage(extraction);
    }
    if (archive.verdict == CorpusVerdict::either && !extraction.extracted)
        return;
    ASSERT_TRUE(extraction.extracted) << extraction.error;

    const ProgramResult unar = runProgram(
        "/usr/bin/unar", {"-q", "-D", "-o", unarOutput.string(), extraction.package.string()}, {},
        std::chrono::seconds(120));
    ASSERT_EQ(unar.exitCode, 0) << unar.errors;
    fs::remove(extraction.package);
    const Tree ours = treeOf(extraction.install), theirs = treeOf(unarOutput);
    for (const auto& [name, file] : theirs.files) {
        const auto found = ours.files.find(name);
        ASSERT_NE(found, ours.files.end()) << name;
        EXPECT_EQ(found->second, file) << name << ": size and CRC32";
    }
    // unar writes RAR 5 hard links as symbolic links; any other file is one unar lacks.
    std::set<std::string> theirLinks;
    for (const std::string& link : theirs.links)
        if (!ours.files.contains(link))
            theirLinks.insert(link);
    for (const auto& [name, file] : ours.files)
        EXPECT_TRUE(theirs.files.contains(name) || theirs.links.contains(name)) << name;
    if (exceptions.linksAreMade)
        EXPECT_EQ(ours.links, theirLinks);
}

} // namespace korvane::test
