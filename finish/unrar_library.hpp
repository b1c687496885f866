#pragma once

// RarLab's UnRAR library as the RAR decoder (rar_decoder_unrar.cpp) uses it: its DLL
// interface, with the Windows types it names, what its result codes mean for a package,
// and the checks of its headers against the package's own.

#include "finish/rar_checksums.hpp"
#include "platform/error.hpp"

#ifdef _WIN32
#include <windows.h>

#include <unrar_dll.hpp>
#else
#include <condition_variable>
// The library's interface names the Windows types it uses; on Unix it defines them itself.
#define _UNIX
#include <unrar/dll.hpp>
#endif

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace korvane::extract {

// What the library's result codes mean for a package; nullopt for success.
struct Problem {
    std::string words;
    ErrorKind kind = ErrorKind::none; // damagedPackage: the package's own bytes are at fault
};

std::optional<Problem> problemOf(int code);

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

std::uint64_t unpackedSize(const RARHeaderDataEx& header);

// The library's header must be the one listed: a file of the same size, with the same
// CRC32 or BLAKE2 hash, which the library checks as it decodes.
bool agrees(const RARHeaderDataEx& header, const RarFileHeader& listed);

} // namespace korvane::extract
