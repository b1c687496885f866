#include "support/files.hpp"
#include "support/fixtures.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include "finish/crc32.hpp"
#include "finish/extract_archive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

// Real archives made by RAR's own packer and by fuzzers (libarchive's RAR test data, and a
// solid RAR 4 package, in ../shared/fixtures): where Debian's unar extracts one, the
// launcher extracts the same files with the same bytes; the rest end with an error, without
// a crash and with nothing outside the install folder.
namespace korvane {
namespace {

namespace fs = std::filesystem;

// Valid archives that no library here reads: their error is the documented limit (README,
// "Known limits").
const std::set<std::string> kKnownLimits = {
    "test_read_format_rar3_lowdist_reset.rar",
    "test_read_format_rar5_main_block_extra_bytes.rar",
    "test_read_format_rar5_skip_block_extra_bytes.rar",
};

// Archives unar fails on that the launcher extracts, every file matching its header's
// CRC32: RAR 5 solid (bsdtar extracts it as well) and a fuzzer's RAR 4 whose one file
// libunarr decodes to its 4 bytes.
const std::set<std::string> kExtractedThoughUnarFails = {
    "test_read_format_rar5_solid.rar",
    "test_read_format_rar_unbound_staticdata.rar",
};

enum class Expected { judged, refused, either };

struct CorpusArchive {
    std::string name;             // the archive's own name
    std::vector<fs::path> pieces; // its uuencoded files, joined in this order
    Expected expected = Expected::refused;
};

void PrintTo(const CorpusArchive& archive, std::ostream* out) {
    *out << archive.name;
}

// What the corpus's README expects of each archive, by its first file's name.
std::map<std::string, Expected> readmeVerdicts(const fs::path& readme) {
    std::map<std::string, Expected> verdicts;
    std::ifstream in(readme);
    const std::regex row(R"(^\| `([^`]+)`.*\| ([a-z]+)[^|]*\|\s*$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, row))
            continue;
        const std::string verdict = match[2];
        verdicts[match[1]] = verdict == "judged"   ? Expected::judged
                             : verdict == "either" ? Expected::either
                                                   : Expected::refused;
    }
    return verdicts;
}

// Every archive of the corpus: split archives joined, multi-volume sets by their first
// volume alone (the launcher downloads one file), and the solid RAR 4 package.
std::vector<CorpusArchive> corpus() {
    const std::optional<fs::path> fixtures = test::sharedFixtures();
    if (!fixtures)
        return {{"absent", {}, Expected::refused}};
    std::vector<CorpusArchive> archives = {
        {"rar4-solid.rar", {*fixtures / "rar4-solid.rar.uu"}, Expected::judged}};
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
        archives.push_back(
            {archive, {file}, verdict != verdicts.end() ? verdict->second : Expected::refused});
    }
    return archives;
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

class RarCorpusTest : public testing::TestWithParam<CorpusArchive> {
  protected:
    void SetUp() override {
        if (!test::sharedFixtures())
            GTEST_SKIP() << "../shared/fixtures is absent beside the source tree: the RAR "
                            "corpus was not checked";
        std::string bytes;
        for (const fs::path& piece : GetParam().pieces)
            bytes += test::uudecode(test::readFile(piece));
        ASSERT_FALSE(bytes.empty());
        fs::create_directories(install());
        test::writeFile(package(), bytes);
    }
    fs::path install() const { return temp_.path() / "sandbox" / "pack_2"; }
    fs::path package() const { return install() / "pack_2.rar"; }

    test::TempDir temp_;
};

TEST_P(RarCorpusTest, ExtractsWhatUnarExtractsAndRefusesTheRest) {
    const CorpusArchive& archive = GetParam();
    const ErrorOr<void> result = extractArchive(package().string(), install().string());
    // Nothing lands beside the install folder, whatever the archive holds.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(temp_.path() / "sandbox"), fs::directory_iterator()),
        1);

    if (kKnownLimits.contains(archive.name)) {
        ASSERT_FALSE(result) << "a known limit is gone: update README's Known limits";
        EXPECT_NE(result.error().message.find(package().string()), std::string::npos)
            << result.error().message;
        return;
    }
    if (kExtractedThoughUnarFails.contains(archive.name)) {
        EXPECT_TRUE(result) << result.error().message;
        return;
    }
    if (archive.expected == Expected::refused) {
        ASSERT_FALSE(result) << "refused by unar and by the corpus's README";
        EXPECT_NE(result.error().message.find(package().string()), std::string::npos)
            << result.error().message;
        return;
    }
    if (archive.expected == Expected::either && !result)
        return;
    ASSERT_TRUE(result) << result.error().message;

    const fs::path unarOut = temp_.path() / "unar";
    const test::ProgramResult unar =
        test::runProgram("/usr/bin/unar", {"-q", "-D", "-o", unarOut.string(), package().string()},
                         {}, std::chrono::seconds(120));
    ASSERT_EQ(unar.exitCode, 0) << unar.errors;
    fs::remove(package());
    const Tree ours = treeOf(install()), theirs = treeOf(unarOut);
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
    EXPECT_EQ(ours.links, theirLinks);
}

INSTANTIATE_TEST_SUITE_P(Corpus, RarCorpusTest, testing::ValuesIn(corpus()), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

} // namespace
} // namespace korvane
