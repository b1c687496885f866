/*
 * Mounts a tmpfs of a chosen size over a folder and fills it with one file; an empty unavailable_
 * doubles as the sign that the mount succeeded.
 */
#include "support/small_disk.hpp"

#include "support/files.hpp"

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane::test {

namespace fs = std::filesystem;

namespace {

std::string sizeOption(std::uint64_t bytes) {
    return "size=" + std::to_string(bytes);
}

} // namespace

SmallDisk::SmallDisk(fs::path at, std::uint64_t bytes) : path_(std::move(at)) {
    fs::create_directories(path_);
    if (::geteuid() != 0)
        unavailable_ = "mounting a small tmpfs needs root";
    else if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, sizeOption(bytes).c_str()) != 0)
        unavailable_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
}

SmallDisk::~SmallDisk() {
    // MNT_DETACH unmounts even while a file on the disk is still open.
    if (unavailable_.empty())
        ::umount2(path_.c_str(), MNT_DETACH);
}

bool SmallDisk::resize(std::uint64_t bytes) {
    return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT, sizeOption(bytes).c_str()) == 0;
}

std::uint64_t SmallDisk::freeBytes() const {
    struct statvfs info {};
    if (::statvfs(path_.c_str(), &info) != 0)
        return 0;
    // f_bavail counts blocks of f_frsize bytes: 256 blocks of 4096 make 1048576.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

void SmallDisk::fillUntil(std::uint64_t left, const std::string& name) {
    filler_ = path_ / name;
    const std::uint64_t free = freeBytes();
    // With 1048576 bytes free and 4096 to leave, the file gets 1044480; with free at or under left
    // it is empty, as the unsigned difference would wrap.
    writeFile(filler_, std::string(free > left ? free - left : 0, 'f'));
}

void SmallDisk::makeRoom() {
    if (!filler_.empty())
        fs::remove(filler_);
}

} // namespace korvane::test
