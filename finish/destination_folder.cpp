#include "finish/destination_folder.hpp"

#include "platform/log.hpp"

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <direct.h>
#else
#include <sched.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace korvane::extract {

namespace fs = std::filesystem;

#ifdef _WIN32
std::expected<void, int> DestinationFolder::open(const fs::path& native) {
    std::error_code error;
    if (native.empty() || !fs::is_directory(native, error))
        return std::unexpected(ENOENT);
    wchar_t* current = ::_wgetcwd(nullptr, 0);
    if (current == nullptr)
        return std::unexpected(errno);
    previous_ = current;
    std::free(current);
    if (::_wchdir(native.c_str()) != 0)
        return std::unexpected(errno);
    entered_ = true;
    return {};
}

DestinationFolder::~DestinationFolder() {
    if (entered_ && ::_wchdir(previous_.c_str()) != 0)
        logLine("cannot return to the working folder " +
                std::string(reinterpret_cast<const char*>(previous_.u8string().c_str())) +
                " after extracting");
}

// The process's working folder moved to the destination when it was opened. Nothing else
// of the launcher uses relative paths meanwhile; the game and the shortcut start after it.
ErrorOr<void> DestinationFolder::enter(std::string_view) const {
    return {};
}
#else
std::expected<void, int> DestinationFolder::open(const fs::path& native) {
    fd_ = native.empty() ? -1 : ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        return std::unexpected(native.empty() ? ENOENT : errno);
    return {};
}

DestinationFolder::~DestinationFolder() {
    if (fd_ >= 0)
        ::close(fd_);
}

ErrorOr<void> DestinationFolder::enter(std::string_view archivePath) const {
    // CLONE_FS gives this thread a working folder of its own; the rest of the launcher
    // keeps the one it has.
    if (::unshare(CLONE_FS) != 0 || ::fchdir(fd_) != 0)
        return fail("cannot extract " + std::string(archivePath) +
                    ": cannot enter the destination folder: " + std::strerror(errno));
    return {};
}
#endif

} // namespace korvane::extract
