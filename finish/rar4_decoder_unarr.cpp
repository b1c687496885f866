// RAR 4 data through libunarr, as the system provides it.
#include "finish/entry_source.hpp"
#include "finish/rar4_decoder.hpp"
#include "platform/quiet_stderr.hpp"

#include <unarr.h>

#include <string>

namespace korvane::extract {
namespace {

struct UnarrArchiveClose {
    void operator()(ar_archive* archive) const { ar_close_archive(archive); }
};
struct UnarrStreamClose {
    void operator()(ar_stream* stream) const { ar_close(stream); }
};

class UnarrDecoder final : public Rar4Decoder {
  public:
    explicit UnarrDecoder(std::string_view archivePath) : archivePath_(archivePath) {}

    ErrorOr<void> open(const std::filesystem::path& nativeArchive) {
        stream_.reset(ar_open_file(nativeArchive.c_str()));
        if (stream_)
            archive_.reset(ar_open_rar_archive(stream_.get()));
        if (!stream_ || !archive_)
            return fail("cannot open " + archivePath_ + ": the RAR 4 decoder cannot read it",
                        ErrorKind::damagedPackage);
        return {};
    }

    // libunarr goes through the package in order and passes over what it has no data for
    // (folders, empty files), so that it arrives at each entry the headers list, at the
    // same offset.
    ErrorOr<void> findData(std::size_t, const RarFileHeader& listed) override {
        name_ = listed.name;
        remaining_ = listed.unpackedSize.value_or(0);
        decoded_ = 0;
        for (;;) {
            if (!ar_parse_entry(archive_.get()))
                return damagedEntry(archivePath_, listed.name,
                                    ar_at_eof(archive_.get())
                                        ? "the RAR 4 decoder finds no data for this entry"
                                        : "the RAR 4 decoder cannot read this entry's header");
            const auto at = static_cast<std::uint64_t>(ar_entry_get_offset(archive_.get()));
            if (at == listed.headerOffset)
                break;
            if (at > listed.headerOffset)
                return damagedEntry(archivePath_, listed.name,
                                    "the RAR 4 decoder passed over this entry");
        }
        if (ar_entry_get_size(archive_.get()) != listed.unpackedSize)
            return damagedEntry(archivePath_, listed.name,
                                "the RAR 4 decoder reads another size for this entry");
        return {};
    }

    // libunarr checks each entry's CRC32 itself, as it hands out the last bytes: a failure
    // there is most likely a mismatch.
    ErrorOr<void> decode(char* into, std::size_t count) override {
        if (ar_entry_uncompress(archive_.get(), into, count)) {
            remaining_ -= count;
            decoded_ += count;
            return {};
        }
        if (count == remaining_)
            return damagedEntry(archivePath_, name_,
                                "CRC mismatch, or data that cannot be decoded in its last " +
                                    std::to_string(count) + " bytes (damaged package?)");
        return damagedEntry(archivePath_, name_,
                            "its data cannot be decoded after " + std::to_string(decoded_) +
                                " bytes (damaged package?)");
    }

  private:
    // libunarr as Debian builds it reports its steps on stderr ("Skipping directory entry"
    // for every folder), unescaped; the launcher says in its own words what failed.
    const QuietStderr quiet_; // first in, last out: libunarr stays quiet until it is closed
    const std::string archivePath_;
    std::unique_ptr<ar_stream, UnarrStreamClose> stream_;
    std::unique_ptr<ar_archive, UnarrArchiveClose> archive_; // closed before its stream
    std::string name_;
    std::uint64_t remaining_ = 0; // of the current entry's data
    std::uint64_t decoded_ = 0;
};

} // namespace

ErrorOr<std::unique_ptr<Rar4Decoder>> openRar4Decoder(const std::filesystem::path& nativeArchive,
                                                      std::string_view archivePath) {
    auto decoder = std::make_unique<UnarrDecoder>(archivePath);
    TRY(decoder->open(nativeArchive));
    return std::unique_ptr<Rar4Decoder>(std::move(decoder));
}

} // namespace korvane::extract
