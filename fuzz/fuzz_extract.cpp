// extractArchive on damaged and hostile RAR 4 and RAR 5 packages. Whatever the package
// holds, and whether or not the extraction succeeds, nothing may be written outside the
// destination folder and nothing inside it may lead out of it.
//
// Per process: <root>/package.rar holds the input and <root>/sandbox/dest is the
// destination, made anew for every input. After each run root must hold exactly those
// two, sandbox exactly dest, and the package must be unchanged.
#include "finish/extract_archive.hpp"
#include "fuzz_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace fs = std::filesystem;
using korvane::fuzz::check;
using korvane::fuzz::propertyBroken;
using korvane::fuzz::require;

namespace {

struct Places {
    fs::path root;
    fs::path package;
    fs::path sandbox;
    fs::path dest;
    fs::path workingFolder; // the process's, which the extraction must leave alone
};

const Places& places() {
    static const Places made = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                              "/korvane-fuzz-extract.XXXXXX";
        require(::mkdtemp(pattern.data()) != nullptr,
                "cannot make the scratch folder: " + std::string(std::strerror(errno)));
        Places fresh;
        fresh.root = pattern;
        fresh.package = fresh.root / "package.rar";
        fresh.sandbox = fresh.root / "sandbox";
        fresh.dest = fresh.sandbox / "dest";
        fresh.workingFolder = fs::current_path();
        fs::create_directory(fresh.sandbox);
        return fresh;
    }();
    return made;
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool isInside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_normal().lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// What the destination holds, checked entry by entry. Folders are opened up on the way
// (an archive may restore one with mode 000), so that the walk and the clean-up can
// enter them.
struct Walk {
    std::map<std::pair<dev_t, ino_t>, nlink_t> linksInside; // non-folders, by inode
    std::map<std::pair<dev_t, ino_t>, nlink_t> linkCounts;

    void folder(const fs::path& path) {
        ::chmod(path.c_str(), 0700);
        for (const fs::directory_entry& entry : fs::directory_iterator(path))
            visit(entry.path());
    }

    void visit(const fs::path& path) {
        struct stat info {};
        require(::lstat(path.c_str(), &info) == 0, "cannot stat " + path.string());
        if (S_ISDIR(info.st_mode)) {
            folder(path);
            return;
        }
        if (S_ISLNK(info.st_mode)) {
            std::error_code error;
            const fs::path target = fs::read_symlink(path, error);
            require(!error, "cannot read the link " + path.string());
            if (target.is_absolute() || !isInside(path.parent_path() / target, places().dest))
                propertyBroken("the link " + path.string() + " leads out of the destination to " +
                               target.string());
        } else if (!S_ISREG(info.st_mode)) {
            propertyBroken(path.string() + " is not a file, folder or link");
        }
        const std::pair key{info.st_dev, info.st_ino};
        ++linksInside[key];
        linkCounts[key] = info.st_nlink;
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    places();
    // libFuzzer ends a run that reached its limits through exit(); a crash leaves the
    // folder for whoever looks into it (fuzz/run.sh gives each target a TMPDIR). Set up
    // after the folder's names, so that it runs before they are destroyed.
    std::atexit([] { fs::remove_all(places().root); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Places& at = places();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(at.package, std::ios::binary | std::ios::trunc);
        out.write(input.data(), static_cast<std::streamsize>(input.size()));
        require(static_cast<bool>(out.flush()), "cannot write the package");
    }
    fs::create_directory(at.dest);

    // Success or failure, the same must hold; the errors themselves are the tests' concern.
    (void)korvane::extractArchive(at.package.string(), at.dest.string());

    check(fs::current_path() == at.workingFolder, "the process's working folder changed");
    check(namesIn(at.root) == std::set<std::string>{"package.rar", "sandbox"},
          "something was written next to the package");
    check(namesIn(at.sandbox) == std::set<std::string>{"dest"},
          "something was written next to the destination");
    check(fs::is_directory(fs::symlink_status(at.dest)), "the destination is no longer a folder");
    check(readFile(at.package) == input, "the package was changed");

    Walk walk;
    walk.folder(at.dest);
    // A hard link to a file outside would count a name that the walk did not see.
    for (const auto& [inode, count] : walk.linkCounts)
        check(walk.linksInside[inode] == count,
              "a file in the destination is linked from outside it");

    fs::remove_all(at.dest);
    return 0;
}
