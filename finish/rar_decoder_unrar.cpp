// RAR 4 and RAR 5 data through RarLab's UnRAR library, by its DLL interface: built from
// Debian's source for Windows (linked statically), Debian's libunrar elsewhere.
// The library decodes an entry in one call and hands out its data through a callback as it
// goes; the extraction asks for the data a block at a time. So the library runs on a
// thread of its own, and each piece it hands out waits in the callback until the
// extraction has taken it: one piece in flight, nothing buffered besides.
#include "finish/crc32.hpp"
#include "finish/entry_source.hpp"
#include "finish/extract_archive.hpp"
#include "finish/rar_decoder.hpp"
#include "platform/files.hpp"

#ifdef _WIN32
#include <windows.h>

#include <unrar_dll.hpp>
#else
#include <condition_variable>
// The library's interface names the Windows types it uses; on Unix it defines them itself.
#define _UNIX
#include <unrar/dll.hpp>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace korvane::extract {
namespace {

// What the library's result codes mean for a package; nullopt for success.
struct Problem {
    std::string words;
    ErrorKind kind = ErrorKind::none; // damagedPackage: the package's own bytes are at fault
};

std::optional<Problem> problemOf(int code) {
    switch (code) {
    case ERAR_SUCCESS:
        return std::nullopt;
    case ERAR_END_ARCHIVE:
        return Problem{"the RAR decoder finds no data for this entry", ErrorKind::damagedPackage};
    case ERAR_BAD_DATA:
        return Problem{"the RAR decoder finds its data or header damaged",
                       ErrorKind::damagedPackage};
    case ERAR_BAD_ARCHIVE:
    case ERAR_UNKNOWN_FORMAT:
        return Problem{"the RAR decoder does not take it for a RAR archive",
                       ErrorKind::damagedPackage};
    case ERAR_MISSING_PASSWORD:
    case ERAR_BAD_PASSWORD:
        return Problem{"the RAR decoder needs a password for it", ErrorKind::none};
    case ERAR_NO_MEMORY:
        return Problem{"the RAR decoder is out of memory", ErrorKind::none};
    case ERAR_EOPEN:
        return Problem{"the RAR decoder cannot open the package (or a further volume)",
                       ErrorKind::none};
    case ERAR_EREAD:
        return Problem{"the RAR decoder cannot read the package", ErrorKind::disk};
    default:
        return Problem{"the RAR decoder fails with code " + std::to_string(code)};
    }
}

#ifdef _WIN32
// The hand-over between the library's thread and the extraction wakes each side a few times
// an entry. MinGW's std::condition_variable (winpthreads) sleeps on a semaphore, a kernel
// object that every wake-up goes through (under Wine a round trip to its server, which
// made a package of many small files a quarter slower); Windows' slim lock and condition
// variable stay in user mode until a thread must sleep.
class SlimMutex {
  public:
    void lock() { ::AcquireSRWLockExclusive(&lock_); }
    void unlock() { ::ReleaseSRWLockExclusive(&lock_); }
    SRWLOCK* native() { return &lock_; }

  private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

class SlimCondition {
  public:
    template <class Ready> void wait(std::unique_lock<SlimMutex>& lock, Ready ready) {
        while (!ready())
            ::SleepConditionVariableSRW(&condition_, lock.mutex()->native(), INFINITE, 0);
    }
    void notify_all() { ::WakeAllConditionVariable(&condition_); }

  private:
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

using HandOverMutex = SlimMutex;
using HandOverCondition = SlimCondition;
#else
using HandOverMutex = std::mutex;
using HandOverCondition = std::condition_variable;
#endif

std::uint64_t unpackedSize(const RARHeaderDataEx& header) {
    return static_cast<std::uint64_t>(header.UnpSizeHigh) << 32 | header.UnpSize;
}

// The library's header must be the one listed: a file of the same size, with the same
// CRC32 or BLAKE2 hash, which the library checks as it decodes.
bool agrees(const RARHeaderDataEx& header, const RarFileHeader& listed) {
    if (unpackedSize(header) != listed.unpackedSize.value_or(0) ||
        (header.Flags & RHDF_DIRECTORY) != 0)
        return false;
    if (listed.dataBlake2)
        return header.HashType == RAR_HASH_BLAKE2 &&
               std::memcmp(header.Hash, listed.dataBlake2->data(), listed.dataBlake2->size()) == 0;
    if (listed.dataCrc32)
        return header.HashType == RAR_HASH_CRC32 && header.FileCRC == *listed.dataCrc32;
    return true;
}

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
        if (listed.isSymlink)
            return readLinkTarget(listed);
        std::unique_lock lock(mutex_);
        if (step_ != Step::failed) {
            wanted_ = index;
            step_ = Step::seeking;
            changed_.notify_all();
            changed_.wait(lock, [&] { return step_ != Step::seeking; });
        }
        if (step_ == Step::failed)
            return failed(*failure_);
        // The library's header must be the one listed: the same size and CRC32.
        if (unpackedSize(header_) != remaining_ || (header_.Flags & RHDF_DIRECTORY) != 0 ||
            (listed.dataCrc32 && header_.FileCRC != *listed.dataCrc32))
            return damagedEntry(archivePath_, name_,
                                "the RAR decoder reads another entry in its place (" +
                                    std::to_string(unpackedSize(header_)) + " bytes)");
        return {};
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
        std::unique_lock lock(mutex_);
        for (std::size_t copied = 0; copied < count;) {
            changed_.wait(lock, [&] { return piece_.size > 0 || step_ != Step::streaming; });
            if (piece_.size == 0)
                return endedEarly(decoded_ + copied);
            const std::size_t take = std::min(piece_.size, count - copied);
            std::memcpy(into + copied, piece_.data, take);
            piece_.data += take;
            piece_.size -= take;
            copied += take;
            if (piece_.size == 0)
                changed_.notify_all();
        }
        remaining_ -= count;
        decoded_ += count;
        if (remaining_ > 0)
            return {};
        // The library checks the CRC32 once it has handed out everything.
        changed_.wait(lock, [&] { return piece_.size > 0 || step_ != Step::streaming; });
        if (piece_.size > 0)
            return damagedEntry(archivePath_, name_,
                                "its data decodes to more than its header declares "
                                "(damaged package?)");
        if (step_ == Step::failed)
            return failed(*failure_);
        if (const std::optional<Problem> problem = problemOf(result_))
            return failed(problem->kind == ErrorKind::damagedPackage
                              ? Problem{"CRC mismatch, or data that cannot be decoded in its "
                                        "last bytes (damaged package?)",
                                        ErrorKind::damagedPackage}
                              : *problem);
        return {};
    }

  private:
    enum class Step { opening, ready, seeking, streaming, failed };

    // The library hands out no data for a link when it tests a package. RAR keeps a link's
    // target as the entry's data, stored as it is (RarLab's extractor reads it so), so it
    // is read from the package here, where the listing found the entry's data, and checked
    // against its CRC32.
    ErrorOr<void> readLinkTarget(const RarFileHeader& listed) {
        if (!listed.isStored || listed.packedSize != remaining_)
            return damagedEntry(archivePath_, name_,
                                "a link whose target is not stored as it is (damaged package?)");
        const int fd = openForReading(nativeArchive_);
        if (fd < 0)
            return entryFailure(archivePath_, name_,
                                std::string("cannot open the package: ") + std::strerror(errno));
        std::string target(remaining_, '\0');
        const std::int64_t got =
            readAt(fd, target.data(), target.size(), static_cast<std::int64_t>(listed.dataOffset));
        const int readError = errno;
        ::close(fd);
        if (got < 0)
            return packageReadFailure(archivePath_, readError);
        if (got != static_cast<std::int64_t>(target.size()))
            return damagedEntry(archivePath_, name_, "the package ends in this link's target");
        if (listed.dataCrc32 && crc32Update(0, target.data(), target.size()) != *listed.dataCrc32)
            return damagedEntry(archivePath_, name_,
                                "CRC mismatch in this link's target (damaged package?)");
        link_ = std::move(target);
        return {};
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
        walk(archive);
        RARCloseArchive(archive);
    }

    void walk(HANDLE archive) {
        std::size_t position = 0; // the library's next entry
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
            if (index < position)
                return fail({"the RAR decoder was asked for an entry it has passed"});
            for (; position < index; ++position) {
                RARHeaderDataEx passed{};
                if (const auto problem = problemOf(RARReadHeaderEx(archive, &passed)))
                    return fail(*problem);
                if (const auto problem =
                        problemOf(RARProcessFileW(archive, RAR_SKIP, nullptr, nullptr)))
                    return fail(*problem);
                if (isStopping())
                    return;
            }
            if (const auto problem = problemOf(RARReadHeaderEx(archive, &header_)))
                return fail(*problem);
            {
                const std::lock_guard lock(mutex_);
                step_ = Step::streaming;
            }
            changed_.notify_all();
            const int result = RARProcessFileW(archive, RAR_TEST, nullptr, nullptr);
            ++position;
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

    bool isStopping() {
        const std::lock_guard lock(mutex_);
        return stopping_;
    }

    // Hands a piece of decoded data to the extraction and waits until it is taken; false
    // stops the library.
    bool handOver(const char* data, std::size_t size) {
        std::unique_lock lock(mutex_);
        piece_ = {data, size};
        changed_.notify_all();
        changed_.wait(lock, [&] { return piece_.size == 0 || stopping_; });
        return !stopping_;
    }

    static int CALLBACK callback(UINT message, LPARAM self, LPARAM data, LPARAM size) {
        switch (message) {
        case UCM_PROCESSDATA:
            return reinterpret_cast<UnrarDecoder*>(self)->handOver(
                       reinterpret_cast<const char*>(data), static_cast<std::size_t>(size))
                       ? 1
                       : -1;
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

    HandOverMutex mutex_;
    HandOverCondition changed_;
    // Under mutex_:
    Step step_ = Step::opening;
    std::optional<std::size_t> wanted_;
    bool stopping_ = false;
    struct Piece {
        const char* data = nullptr;
        std::size_t size = 0;
    } piece_;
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
