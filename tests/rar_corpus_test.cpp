#include "support/files.hpp"
#include "support/fixtures.hpp"
#include "support/rar_corpus.hpp"
#include "support/temp_dir.hpp"

#include "finish/extract_archive.hpp"

#include <gtest/gtest.h>

#include <filesystem>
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

class RarCorpusTest : public testing::TestWithParam<test::CorpusArchive> {
  protected:
    void SetUp() override {
        if (!test::sharedFixtures())
            GTEST_SKIP() << "../shared/fixtures is absent beside the source tree: the RAR "
                            "corpus was not checked";
        const std::string bytes = test::corpusBytes(GetParam());
        ASSERT_FALSE(bytes.empty());
        fs::create_directories(install());
        test::writeFile(package(), bytes);
    }
    fs::path install() const { return temp_.path() / "sandbox" / "pack_2"; }
    fs::path package() const { return install() / "pack_2.rar"; }

    test::TempDir temp_;
};

TEST_P(RarCorpusTest, ExtractsWhatUnarExtractsAndRefusesTheRest) {
    const ErrorOr<void> result = extractArchive(package().string(), install().string());
    test::expectAsUnar(GetParam(),
                       {.install = install(),
                        .package = package(),
                        .packageName = package().string(),
                        .extracted = result.has_value(),
                        .error = result ? "" : result.error().message},
                       {kKnownLimits, kExtractedThoughUnarFails}, temp_.path() / "unar");
}

INSTANTIATE_TEST_SUITE_P(Corpus, RarCorpusTest, testing::ValuesIn(test::rarCorpus()),
                         [](const auto& info) { return test::corpusTestName(info.param); });

} // namespace
} // namespace korvane
