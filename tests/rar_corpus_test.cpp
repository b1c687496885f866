#include "support/files.hpp"
#include "support/fixtures.hpp"
#include "support/rar_corpus.hpp"
#include "support/rarlab.hpp"
#include "support/temp_dir.hpp"

#include "finish/extract_archive.hpp"

#include <gtest/gtest.h>

#include <filesystem>

// Real archives made by RAR's own packer and by fuzzers (libarchive's RAR test data, and a
// solid RAR 4 package, in ../shared/fixtures), judged by RarLab's unrar: where "unrar x"
// extracts one without an error, the launcher extracts the same tree; where unrar finds it
// damaged, the launcher refuses it; either way without a crash and with nothing outside the
// install folder.
namespace korvane {
namespace {

namespace fs = std::filesystem;

class RarCorpusTest : public testing::TestWithParam<test::CorpusArchive> {
  protected:
    void SetUp() override {
        if (!test::sharedFixtures())
            GTEST_SKIP() << "../shared/fixtures is absent beside the source tree: the RAR "
                            "corpus was not checked";
        if (const std::string why = test::rarLabUnavailable(); !why.empty())
            GTEST_SKIP() << why << ": the RAR corpus was not checked";
        const std::string bytes = test::corpusBytes(GetParam());
        ASSERT_FALSE(bytes.empty());
        fs::create_directories(install());
        test::writeFile(package(), bytes);
    }
    fs::path install() const { return temp_.path() / "sandbox" / "pack_2"; }
    fs::path package() const { return install() / "pack_2.rar"; }

    test::TempDir temp_;
};

TEST_P(RarCorpusTest, ExtractsWhatUnrarExtractsAndRefusesWhatItFindsDamaged) {
    const ErrorOr<void> result = extractArchive(package().string(), install().string());
    test::expectAsUnrar(GetParam(),
                        {.install = install(),
                         .package = package(),
                         .packageName = package().string(),
                         .extracted = result.has_value(),
                         .error = result ? "" : result.error().message},
                        {}, temp_.path() / "unrar");
}

INSTANTIATE_TEST_SUITE_P(Corpus, RarCorpusTest, testing::ValuesIn(test::rarCorpus()),
                         [](const auto& info) { return test::corpusTestName(info.param); });

} // namespace
} // namespace korvane
