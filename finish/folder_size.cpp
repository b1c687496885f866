#include "finish/folder_size.hpp"

#include "platform/paths.hpp"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace korvane {
namespace {

#ifndef _WIN32
std::string_view baseName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Adds the sizes of what lies directly in folder; its subfolders go onto pending.
void addFolderContents(const std::string& folder, std::string_view packName,
                       std::vector<std::string>& pending, std::int64_t& total) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    while (const dirent* item = ::readdir(dir)) {
        const char* name = item->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat info {};
        if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (name != packName)
            total += info.st_size;
        if (S_ISDIR(info.st_mode)) {
            std::string child = folder;
            if (!child.ends_with('/'))
                child.push_back('/');
            child += name;
            pending.push_back(std::move(child));
        }
    }
    ::closedir(dir); // closes fd as well
}

#endif

} // namespace

#ifdef _WIN32
// The same walk through the wide-character file system calls: links (reparse points) are
// counted but not followed, as lstat does on POSIX.
std::int64_t folderSize(std::string_view installFolder, std::string_view packName) {
    namespace fs = std::filesystem;
    try {
        const fs::path root = toNativePath(installFolder);
        std::error_code error;
        const fs::file_status status = fs::symlink_status(root, error);
        if (root.empty() || error)
            return 0;
        const std::u8string pack(packName.begin(), packName.end());
        auto counted = [&](const fs::directory_entry& item) -> std::int64_t {
            if (item.path().filename().u8string() == pack || !item.is_regular_file(error))
                return 0;
            const auto size = item.file_size(error);
            return error ? 0 : static_cast<std::int64_t>(size);
        };
        if (!fs::is_directory(status))
            return counted(fs::directory_entry(root, error));
        std::int64_t total = 0;
        fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied,
                                              error);
        for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error))
            total += counted(*walk);
        return total;
    } catch (...) {
        // Out of memory on a huge tree: the progress figure is only a display.
        return 0;
    }
}
#else
std::int64_t folderSize(std::string_view installFolder, std::string_view packName) {
    try {
        const std::string root = toNativePath(installFolder).string();
        struct stat info {};
        if (root.empty() || ::lstat(root.c_str(), &info) != 0)
            return 0;
        std::int64_t total = baseName(root) != packName ? info.st_size : 0;
        if (!S_ISDIR(info.st_mode))
            return total;
        std::vector<std::string> pending{root};
        while (!pending.empty()) {
            const std::string folder = std::move(pending.back());
            pending.pop_back();
            addFolderContents(folder, packName, pending, total);
        }
        return total;
    } catch (...) {
        // Out of memory on a huge tree: the progress figure is only a display.
        return 0;
    }
}

#endif

} // namespace korvane
