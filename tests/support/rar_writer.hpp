#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Writes real RAR archives whose entries are stored uncompressed, in either of the two
// formats a package can come in: RAR 5 and the older RAR 1.5-4 format. Enough of both to
// make the archives the extraction meets in the field (nested folders, links, hostile
// paths, damaged or encrypted data), not a packer.
namespace korvane::test {

enum class RarFormat { rar4, rar5 };

enum class RarEntryKind {
    file,
    directory,
    symlink,  // data holds the link's target
    hardlink, // data holds the stored path of the earlier entry it links to (RAR 5 only)
    // data holds the stored path of the earlier file whose bytes this one has, and
    // declaredSize their size (RAR 5 only: "store identical files as references")
    fileCopy
};

struct RarEntry {
    // '/'-separated as the packer saw it. RAR 5 keeps '/'; RAR 4 stores '\' instead, as
    // the packers for that format do on every system. Written as given, however hostile.
    std::string path;
    std::string data;
    RarEntryKind kind = RarEntryKind::file;
    // Unset: packed on Windows (archive or folder attribute). Set: packed on Unix with
    // this st_mode (type bits are added from kind). Symlinks are always Unix entries.
    std::optional<std::uint32_t> unixMode;
    bool damagedCrc = false;    // the stored data CRC32 does not match the data
    bool damagedHeader = false; // the entry's header CRC does not match the header
    bool encrypted = false;     // marked as encrypted; the data is left as it is
    // The unpacked size the header declares, when it is to lie about the data's.
    std::optional<std::uint64_t> declaredSize;
    // RAR 4: path's bytes are stored as they are, without the Unicode flag, the way a
    // packer stores a name in its OEM code page (GBK on Chinese Windows).
    bool oemName = false;
};

struct RarOptions {
    bool solid = false;               // the archive-wide solid flag (and per entry in RAR 4)
    std::uint32_t mtime = 1700000000; // every entry's modification time, Unix seconds
};

// Writes one archive entry by entry, so that a large archive never has to be in memory.
class RarWriter {
  public:
    RarWriter(std::ostream& out, RarFormat format, RarOptions options = {});
    void add(const RarEntry& entry);
    // Writes the end-of-archive block. Called once, after the last add.
    void finish();

  private:
    void addRar4(const RarEntry& entry);
    void addRar5(const RarEntry& entry);

    std::ostream& out_;
    RarFormat format_;
    RarOptions options_;
    bool first_ = true;
};

std::string writeRar(RarFormat format, const std::vector<RarEntry>& entries,
                     RarOptions options = {});

// Writes the archive to a file; false when the file can't be written.
bool writeRarFile(const std::string& path, RarFormat format, const std::vector<RarEntry>& entries,
                  RarOptions options = {});

const char* formatName(RarFormat format);

} // namespace korvane::test
