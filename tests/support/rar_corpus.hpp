#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The RAR corpus in the shared fixtures (libarchive's RAR test data and a solid RAR 4
// package made by RAR's own packer), and the comparison of an extraction of one of its
// archives with what RarLab's unrar makes of it. Used by the Linux build's corpus test and,
// with the same verdicts, by the Windows build's under Wine.
namespace korvane::test {

struct CorpusArchive {
    std::string name;                          // the archive's own name
    std::vector<std::filesystem::path> pieces; // its uuencoded files, joined in this order
    // RAR 4 whose header CRCs corpusBytes recomputes: a sound archive in the copy, where
    // the fixture has a header that does not match its CRC and only the data is compared.
    bool mendHeaderCrcs = false;
};

void PrintTo(const CorpusArchive& archive, std::ostream* out);

// Every archive of the corpus: split archives joined, multi-volume sets by their first
// volume alone (the launcher downloads one file), and the solid RAR 4 package. A single
// archive named "absent" when ../shared is not beside the source tree.
std::vector<CorpusArchive> rarCorpus();

// The archive's bytes (mended where mendHeaderCrcs says so).
std::string corpusBytes(const CorpusArchive& archive);

// The bytes of a RAR 4 archive with every block header's CRC16 recomputed from the header
// as it stands.
std::string withRar4HeaderCrcsMended(std::string bytes);

// A name for a test: the archive's name with every character that is not a letter or a
// digit replaced by '_'.
std::string corpusTestName(const CorpusArchive& archive);

// unrar's exit statuses for an archive it finds damaged: a fatal error, a CRC error.
inline constexpr int kUnrarFatal = 2;
inline constexpr int kUnrarCrcError = 3;

// Where a platform's extraction parts from unrar on the corpus.
struct CorpusExceptions {
    // Valid archives that the launcher refuses: their error is a documented limit.
    std::set<std::string> knownLimits;
    // False where the system takes a symbolic link and makes none: the links are not
    // compared, the files still are.
    bool linksAreMade = true;
};

// One extraction of a corpus archive: the package lay at `package` in `install`, the only
// entry of its own folder, and the extraction answered `error` (empty for success), whose
// words must name the package as `packageName`.
struct CorpusExtraction {
    std::filesystem::path install;
    std::filesystem::path package;
    std::string packageName;
    bool extracted = false;
    std::string error;
};

// Checks, with gtest's expectations, that an extraction did what "unrar x" does with the
// same archive (unrarOutput: a folder for unrar's files): the same tree (names, bytes, link
// targets, folders) where unrar extracts it without an error, an error naming the package
// where unrar finds it damaged, and nothing beside the install folder either way.
void expectAsUnrar(const CorpusArchive& archive, const CorpusExtraction& extraction,
                   const CorpusExceptions& exceptions, const std::filesystem::path& unrarOutput);

} // namespace korvane::test
