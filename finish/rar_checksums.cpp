#include "finish/rar_checksums.hpp"

#include "finish/rar_format.hpp"

#include <algorithm>
#include <utility>

namespace korvane {

// Entries already queued are kept, so next() still hands them out before this error.
void RarHeaderParser::fail(Error error) {
    error_ = std::move(error);
    stage_ = Stage::failed;
    header_.clear();
    header_.shrink_to_fit();
}

// How much of the signature there must be to tell RAR 5 from RAR 4, or neither.
rar::HeaderLength RarHeaderParser::needSignature() {
    const std::string_view rar4 = rar::kRar4Walk.signature;
    const std::string_view rar5 = rar::kRar5Walk.signature;
    const std::size_t have = header_.size();
    // The RAR 4 signature is the shorter one, so its length is asked for first. Seven bytes that
    // match the start of RAR 5's eight lead to a request for one more.
    if (have < rar4.size())
        return {rar4.size(), false};
    if (header_.starts_with(rar4))
        return {rar4.size(), true};
    if (!header_.starts_with(rar5.substr(0, std::min(have, rar5.size())))) {
        // The first six bytes are common to both formats: a match there with another ending is a
        // RAR version not handled here.
        fail(header_.starts_with(rar4.substr(0, 6)) ? Error{"unsupported RAR format version"}
                                                    : Error{"not a RAR archive"});
        return {0, false};
    }
    return {rar5.size(), have >= rar5.size()};
}

// How much of the current header there must be: all of it once its size is known,
// otherwise enough to learn more.
rar::HeaderLength RarHeaderParser::need() {
    // walk_ is still null at this stage.
    if (stage_ == Stage::signature)
        return needSignature();
    ErrorOr<rar::HeaderLength> length = walk_->headerLength(header_, offset_);
    if (!length) {
        fail(length.error());
        return {0, false};
    }
    return *length;
}

void RarHeaderParser::feed(std::string_view bytes) {
    while (!bytes.empty() && stage_ != Stage::ended && stage_ != Stage::failed) {
        if (skip_ > 0) {
            const std::size_t passed =
                static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes.size()));
            skip_ -= passed;
            offset_ += passed;
            bytes.remove_prefix(passed);
            continue;
        }
        rar::HeaderLength needed = need();
        // For RAR 5 an empty header_ asks for 5 bytes; if the fifth gives a size of 13, the next
        // answer is 18 and complete. An incomplete answer must ask for more than header_ holds, or
        // this loop would not end. A header split between two calls resumes from header_.
        while (stage_ != Stage::failed && !(needed.complete && header_.size() >= needed.length)) {
            if (header_.size() < needed.length) {
                const std::size_t taken = std::min(needed.length - header_.size(), bytes.size());
                header_.append(bytes.substr(0, taken));
                bytes.remove_prefix(taken);
                if (header_.size() < needed.length)
                    return; // the rest comes with the next bytes
            }
            needed = need();
        }
        if (stage_ == Stage::failed)
            return;
        takeHeader();
        // Only now, as takeHeader() needs the header's own start for its errors and for
        // dataStart_. The block's views into header_ are done with too, so it can be cleared.
        offset_ += needed.length;
        header_.clear();
    }
}

void RarHeaderParser::skipData(std::uint64_t count) {
    // A larger count would carry offset_ past the next header.
    count = std::min(count, skip_);
    skip_ -= count;
    offset_ += count;
}

void RarHeaderParser::takeHeader() {
    if (stage_ == Stage::signature) {
        // A signature gets here only after a full match, so its length alone tells the formats
        // apart.
        walk_ =
            header_.size() == rar::kRar5Walk.signature.size() ? &rar::kRar5Walk : &rar::kRar4Walk;
        stage_ = Stage::mainHeader;
    } else if (stage_ == Stage::mainHeader) {
        takeMainHeader();
    } else {
        takeBlock();
    }
}

void RarHeaderParser::takeMainHeader() {
    ErrorOr<std::uint64_t> dataSize = walk_->mainHeader(header_, offset_);
    if (!dataSize)
        return fail(dataSize.error());
    stage_ = Stage::blocks;
    skip_ = *dataSize;
    skipping_ = "the main header's data";
    dataStart_ = offset_ + header_.size();
}

void RarHeaderParser::takeBlock() {
    ErrorOr<rar::Block> block = walk_->block(header_, offset_);
    if (!block)
        return fail(block.error());
    if (block->type == walk_->endType) {
        stage_ = Stage::ended;
        return;
    }
    skipping_ = "a block's data";
    if (block->type == walk_->fileType) {
        ErrorOr<RarFileHeader> entry = walk_->fileHeader(*block, offset_);
        if (!entry)
            return fail(entry.error());
        skipping_ = "the data of \"" + entry->name + "\"";
        entry->dataOffset = offset_ + header_.size();
        entries_.push_back(std::move(*entry));
    }
    skip_ = block->dataSize;
    dataStart_ = offset_ + header_.size();
}

void RarHeaderParser::finish() {
    if (stage_ == Stage::ended || stage_ == Stage::failed)
        return;
    // Open data is checked first because header_ is empty then, which would otherwise look like a
    // clean stop between blocks.
    if (skip_ > 0)
        fail(rar::endsInside(skipping_, dataStart_).error());
    else if (stage_ == Stage::signature)
        fail(
            Error{"not a RAR archive: it ends after " + std::to_string(header_.size()) + " bytes"});
    else if (!header_.empty() || stage_ == Stage::mainHeader)
        fail(rar::endsInside("a block header", offset_).error());
    else if (walk_->needsEndHeader)
        fail(Error{"the archive ends without its end-of-archive header (incomplete download?)"});
    else
        stage_ = Stage::ended;
}

bool RarHeaderParser::ready() const {
    return !entries_.empty() || stage_ == Stage::ended || stage_ == Stage::failed;
}

ErrorOr<std::optional<RarFileHeader>> RarHeaderParser::next() {
    if (!entries_.empty()) {
        RarFileHeader entry = std::move(entries_.front());
        entries_.pop_front();
        return entry;
    }
    if (stage_ == Stage::failed)
        return std::unexpected<Error>(*error_);
    if (stage_ == Stage::ended)
        return std::nullopt;
    // Not kept in error_: after more bytes next() can still succeed. The qualified name is needed
    // because the member fail() hides the free function.
    return korvane::fail("the archive's headers have not been read this far");
}

ErrorOr<std::vector<RarFileHeader>> readRarFileHeaders(std::string_view bytes) {
    RarHeaderParser parser;
    parser.feed(bytes);
    parser.finish();
    std::vector<RarFileHeader> entries;
    // An error drops the entries collected so far. As finish() has run, next() cannot answer that
    // more bytes are needed.
    while (std::optional<RarFileHeader> entry = TRY(parser.next()))
        entries.push_back(std::move(*entry));
    return entries;
}

} // namespace korvane
