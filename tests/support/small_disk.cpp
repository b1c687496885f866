#include "support/small_disk.hpp"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace korvane::test {
namespace {

std::string sizeOption(std::uint64_t bytes) {
    return "size=" + std::to_string(bytes);
}

} // namespace

SmallDisk::SmallDisk(const std::filesystem::path& folder, std::uint64_t bytes) : folder_(folder) {
    if (::geteuid() != 0) {
        unavailable_ = "mounting a small tmpfs needs root";
        return;
    }
    std::filesystem::create_directories(folder_);
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, sizeOption(bytes).c_str()) != 0) {
        unavailable_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk() {
    if (mounted_)
        ::umount2(folder_.c_str(), MNT_DETACH);
}

std::uint64_t SmallDisk::freeBytes() const {
    struct statvfs volume {};
    if (::statvfs(folder_.c_str(), &volume) != 0)
        return 0;
    return std::uint64_t{volume.f_bavail} * volume.f_frsize;
}

bool SmallDisk::resize(std::uint64_t bytes) {
    return mounted_ &&
           ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT, sizeOption(bytes).c_str()) == 0;
}

} // namespace korvane::test
