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
// archives with what Debian's unar makes of it. Used by the Linux build's corpus test and,
// with the same verdicts, by the Windows build's under Wine.
namespace korvane::test {

// What unar and the corpus's README expect of an archive.
enum class CorpusVerdict { judged, refused, either };

struct CorpusArchive {
    std::string name;                          // the archive's own name
    std::vector<std::filesystem::path> pieces; // its uuencoded files, joined in this order
    CorpusVerdict verdict = CorpusVerdict::refused;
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

// Where a platform's reader parts from unar on the corpus.
struct CorpusExceptions {
    // Valid archives that the platform's reader refuses: their error is a documented limit.
    std::set<std::string> knownLimits;
    // Archives unar fails on that the platform's reader extracts, every file matching its
    // header's CRC32 (the extraction checks it).
    std::set<std::string> extractedThoughUnarFails;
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

// Checks, with gtest's expectations, that an extraction did what unar does with the same
// archive (unarOutput: a folder for unar's files): the same files with the same bytes where
// unar extracts it, an error naming the package where it refuses it, and nothing beside the
// install folder either way. The package is removed before the trees are compared.
void expectAsUnar(const CorpusArchive& archive, const CorpusExtraction& extraction,
                  const CorpusExceptions& exceptions, const std::filesystem::path& unarOutput);

} // namespace korvane::test
