// RAR 4 and RAR 5 data through RarLab's UnRAR library, by its DLL interface: built from
// Debian's source for Windows (linked statically), Debian's libunrar elsewhere.
// The library decodes an entry in one call and hands out its data through a callback as it
// goes; the extraction asks for the data a block at a time. So for a large entry the
// library runs on a thread of its own and copies what it hands out into a ring of 8 MiB,
// from which the extraction takes its blocks: the library decodes while the extraction
// writes, and waits only when the ring is full. A small entry is decoded whole into memory
// on the extraction's thread (kInlineLimit).
#include "finish/entry_source.hpp"
#include "finish/rar_decoder.hpp"
#include "finish/rar_link_target.hpp"
#include "finish/unrar_library.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvane::extract {
namespace {

class UnrarDecoder final : public RarDecoder {
  public:
    explicit UnrarDecoder(std::string_view archivePath) : archivePath_(archivePath) {}

    ~UnrarDecoder() override {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable())
            worker_.join();
    }

    ErrorOr<void> open(const std::filesystem::path& nativeArchive) {
        nativeArchive_ = nativeArchive;
        worker_ = std::thread([this, name = nativeArchive.native()]() mutable { run(name); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return step_ != Step::opening; });
        if (step_ == Step::failed)
            return korvane::fail("cannot open " + archivePath_ + ": " + failure_->words,
                                 failure_->kind);
        return {};
    }

    ErrorOr<void> findData(std::size_t index, const RarFileHeader& listed) override {
        name_ = listed.name;
        remaining_ = listed.unpackedSize.value_or(0);
        decoded_ = 0;
        link_.reset();
        inline_.reset();
        if (listed.isSymlink) {
            link_ = TRY(readRarLinkTarget(nativeArchive_, archivePath_, listed));
            return {};
        }
        std::unique_lock lock(mutex_);
        if (step_ == Step::ready && remaining_ <= kInlineLimit)
            return decodeInline(index, listed, lock);
        if (step_ != Step::failed) {
            wanted_ = index;
            step_ = Step::seeking;
            changed_.notify_all();
            changed_.wait(lock, [&] { return step_ != Step::seeking; });
        }
        if (step_ == Step::failed)
            return failed(*failure_);
        return checkAgreement(listed);
    }

    ErrorOr<const char*> decodeInPlace(char* into, std::size_t count) override {
        if (inline_ && !link_)
            return takeInline(count);
        TRY(decode(into, count));
        return into;
    }

    ErrorOr<void> decode(char* into, std::size_t count) override {
        if (link_) {
            const std::size_t take = std::min(count, link_->size() - decoded_);
            std::memcpy(into, link_->data() + decoded_, take);
            decoded_ += take;
            if (take < count)
                return endedEarly(decoded_);
            return {};
        }
        if (inline_) {
            const char* from = TRY(takeInline(count));
            std::memcpy(into, from, count);
            return {};
        }
        std::unique_lock lock(mutex_);
        for (std::size_t copied = 0; copied < count;) {
            changed_.wait(lock, [&] { return filled_ > 0 || step_ != Step::streaming; });
            if (filled_ == 0)
                return endedEarly(decoded_ + copied);
            // The bytes from start_ on are this side's until filled_ is lowered: the library
            // writes only after them.
            const std::size_t take = std::min({filled_, count - copied, kRingSize - start_});
            const std::size_t from = start_;
            lock.unlock();
            std::memcpy(into + copied, ring_.get() + from, take);
            lock.lock();
            start_ = (start_ + take) % kRingSize;
            filled_ -= take;
            copied += take;
            changed_.notify_all();
        }
        remaining_ -= count;
        decoded_ += count;
        if (remaining_ > 0)
            return {};
        // The library checks the hash once it has handed out everything.
        changed_.wait(lock, [&] { return filled_ > 0 || step_ != Step::streaming; });
        if (filled_ > 0)
            return damagedEntry(archivePath_, name_,
                                "its data decodes to more than its header declares "
                                "(damaged package?)");
        if (step_ == Step::failed)
            return failed(*failure_);
        return checkResult();
    }

  private:
    enum class Step { opening, ready, seeking, streaming, failed };

    // Entries up to this size are decoded whole on the extraction's own thread, into
    // memory: a package of many small files would otherwise pay for several wake-ups of
    // each thread per file, which costs more than the decoding.
    static constexpr std::uint64_t kInlineLimit = 4 << 20;
    // What the library may decode ahead of the extraction's writes.
    static constexpr std::size_t kRingSize = 8 << 20;

    ErrorOr<void> checkAgreement(const RarFileHeader& listed) const {
        if (!agrees(header_, listed))
            return damagedEntry(archivePath_, name_,
                                "the RAR decoder reads another entry in its place (" +
                                    std::to_string(unpackedSize(header_)) + " bytes)");
        return {};
    }

    // While the worker waits for the next request (step_ ready), the library is this
    // thread's to use: lock is held throughout, so the worker stays where it is.
    ErrorOr<void> decodeInline(std::size_t index, const RarFileHeader& listed,
                               std::unique_lock<HandOverMutex>& lock) {
        if (const std::optional<Problem> problem = moveTo(index)) {
            failure_ = *problem;
            step_ = Step::failed;
            return failed(*problem);
        }
        TRY(checkAgreement(listed));
        std::string& data = inline_.emplace();
        data.reserve(static_cast<std::size_t>(remaining_));
        collecting_ = true;
        result_ = RARProcessFileW(archive_, RAR_TEST, nullptr, nullptr);
        collecting_ = false;
        ++position_;
        lock.unlock();
        return {};
    }

    // Up to one byte past the declared size is kept, to tell an entry that decodes to
    // more; the library is stopped there.
    bool collect(const char* data, std::size_t size) {
        std::string& collected = *inline_;
        const std::size_t room = static_cast<std::size_t>(remaining_ + 1) - collected.size();
        collected.append(data, std::min(size, room));
        return size < room;
    }

    // The next count bytes of a small entry, where they lie in the decoded whole.
    ErrorOr<const char*> takeInline(std::size_t count) {
        const std::string& data = *inline_;
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, data.size() - decoded_));
        const char* from = data.data() + decoded_;
        decoded_ += take;
        remaining_ -= take;
        if (take < count)
            return endedEarly(decoded_);
        if (remaining_ > 0)
            return from;
        if (data.size() > decoded_)
            return damagedEntry(archivePath_, name_,
                                "its data decodes to more than its header declares "
                                "(damaged package?)");
        TRY(checkResult());
        return from;
    }

    // What the library said of the entry once it handed out everything: it checks the
    // entry's CRC32 or BLAKE2 hash last.
    ErrorOr<void> checkResult() const {
        if (const std::optional<Problem> problem = problemOf(result_))
            return failed(problem->kind == ErrorKind::damagedPackage
                              ? Problem{"CRC mismatch, or data that cannot be decoded in its "
                                        "last bytes (damaged package?)",
                                        ErrorKind::damagedPackage}
                              : *problem);
        return {};
    }

    // Passes over the entries before index and reads its header into header_; by whichever
    // thread has the library's turn.
    std::optional<Problem> moveTo(std::size_t index) {
        if (index < position_)
            return Problem{"the RAR decoder was asked for an entry it has passed"};
        for (; position_ < index; ++position_) {
            RARHeaderDataEx passed{};
            if (const auto problem = problemOf(RARReadHeaderEx(archive_, &passed)))
                return problem;
            if (const auto problem =
                    problemOf(RARProcessFileW(archive_, RAR_SKIP, nullptr, nullptr)))
                return problem;
        }
        if (const auto problem = problemOf(RARReadHeaderEx(archive_, &header_)))
            return problem;
        return std::nullopt;
    }

    std::unexpected<Error> failed(const Problem& problem) const {
        std::unexpected<Error> failure = entryFailure(archivePath_, name_, problem.words);
        failure.error().kind = problem.kind;
        return failure;
    }

    // The library finished the entry (or failed) before handing out all its data.
    std::unexpected<Error> endedEarly(std::uint64_t decoded) const {
        if (link_)
            return damagedEntry(archivePath_, name_, "its link target is shorter than declared");
        if (step_ == Step::failed)
            return failed(*failure_);
        const std::optional<Problem> problem = problemOf(result_);
        if (problem && problem->kind != ErrorKind::damagedPackage)
            return failed(*problem);
        return damagedEntry(archivePath_, name_,
                            "its data cannot be decoded after " + std::to_string(decoded) +
                                " bytes (damaged package?)");
    }

    // The worker thread: opens the package, then goes through it entry by entry as the
    // extraction asks, passing over the entries it asks nothing of.
    void run(std::filesystem::path::string_type name) {
        RAROpenArchiveDataEx request{};
#ifdef _WIN32
        request.ArcNameW = name.data();
#else
        // The name as the file system has it: the library's own conversion of a wide name
        // would go through this thread's locale.
        request.ArcName = name.data();
#endif
        request.OpenMode = RAR_OM_EXTRACT;
        request.Callback = &UnrarDecoder::callback;
        request.UserData = reinterpret_cast<LPARAM>(this);
        HANDLE archive = RAROpenArchiveEx(&request);
        if (archive == nullptr || request.OpenResult != ERAR_SUCCESS) {
            if (archive != nullptr)
                RARCloseArchive(archive);
            fail(problemOf(request.OpenResult).value_or(Problem{"cannot open it"}));
            return;
        }
        archive_ = archive;
        walk();
        RARCloseArchive(archive);
    }

    void walk() {
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock lock(mutex_);
                if (step_ == Step::opening)
                    step_ = Step::ready;
                changed_.notify_all();
                changed_.wait(lock, [&] { return stopping_ || wanted_; });
                if (stopping_)
                    return;
                index = *wanted_;
                wanted_.reset();
            }
            if (const std::optional<Problem> problem = moveTo(index))
                return fail(*problem);
            {
                const std::lock_guard lock(mutex_);
                step_ = Step::streaming;
            }
            changed_.notify_all();
            const int result = RARProcessFileW(archive_, RAR_TEST, nullptr, nullptr);
            ++position_;
            {
                const std::lock_guard lock(mutex_);
                result_ = result;
                step_ = Step::ready;
                if (stopping_)
                    return;
            }
        }
    }

    void fail(Problem problem) {
        {
            const std::lock_guard lock(mutex_);
            failure_ = std::move(problem);
            step_ = Step::failed;
        }
        changed_.notify_all();
    }

    // Copies a piece of decoded data into the ring for the extraction, waiting only while
    // the ring is full; false stops the library.
    bool handOver(const char* data, std::size_t size) {
        std::unique_lock lock(mutex_);
        while (size > 0) {
            changed_.wait(lock, [&] { return filled_ < kRingSize || stopping_; });
            if (stopping_)
                return false;
            // The free bytes after the filled ones are this side's until filled_ is raised.
            const std::size_t end = (start_ + filled_) % kRingSize;
            const std::size_t put = std::min({size, kRingSize - filled_, kRingSize - end});
            lock.unlock();
            std::memcpy(ring_.get() + end, data, put);
            lock.lock();
            filled_ += put;
            data += put;
            size -= put;
            changed_.notify_all();
        }
        return true;
    }

    static int CALLBACK callback(UINT message, LPARAM self, LPARAM data, LPARAM size) {
        switch (message) {
        case UCM_PROCESSDATA: {
            auto* decoder = reinterpret_cast<UnrarDecoder*>(self);
            const auto* bytes = reinterpret_cast<const char*>(data);
            const auto count = static_cast<std::size_t>(size);
            // collecting_ is only ever set by the thread that runs the library.
            return (decoder->collecting_ ? decoder->collect(bytes, count)
                                         : decoder->handOver(bytes, count))
                       ? 1
                       : -1;
        }
        default:
            // No passwords (encrypted entries are refused before their data is asked for)
            // and no further volumes: the launcher downloads one file.
            return -1;
        }
    }

    const std::string archivePath_;
    std::filesystem::path nativeArchive_;
    // The current entry, on the extraction's side.
    std::string name_;
    std::optional<std::string> link_; // the target, when the entry is a link
    std::uint64_t remaining_ = 0;
    std::uint64_t decoded_ = 0;
    std::optional<std::string> inline_; // the data, when decoded whole on this side
    bool collecting_ = false;           // the library's data goes to inline_

    // The library, by whichever thread has its turn (the worker, or the extraction while
    // the worker waits).
    HANDLE archive_ = nullptr;
    std::size_t position_ = 0; // its next entry

    HandOverMutex mutex_;
    HandOverCondition changed_;
    // Under mutex_:
    Step step_ = Step::opening;
    std::optional<std::size_t> wanted_;
    bool stopping_ = false;
    // Decoded data on its way from the library to the extraction: filled_ bytes from
    // start_ on, wrapping around. The library runs ahead of the extraction's writes by as
    // much as the ring holds. Left unfilled: only large entries touch its pages, and a
    // package of small files never pays for them.
    std::unique_ptr<char[]> ring_ = std::make_unique_for_overwrite<char[]>(kRingSize);
    std::size_t start_ = 0;
    std::size_t filled_ = 0;
    int result_ = ERAR_SUCCESS; // of the entry decoded last
    std::optional<Problem> failure_;
    // Written by the worker before it starts streaming, read by the extraction after.
    RARHeaderDataEx header_{};

    std::thread worker_; // last: it starts once the rest is in place
};

} // namespace

ErrorOr<std::unique_ptr<RarDecoder>> openRarDecoder(const std::filesystem::path& nativeArchive,
                                                    std::string_view archivePath) {
    auto decoder = std::make_unique<UnrarDecoder>(archivePath);
    TRY(decoder->open(nativeArchive));
    return std::unique_ptr<RarDecoder>(std::move(decoder));
}

} // namespace korvane::extract
