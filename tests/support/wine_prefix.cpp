/*
 * Lays out a Wine prefix on disk and turns Windows paths into real ones by following the links in
 * dosdevices. Both constructors go through lay, which for driveC makes drive_c and has addDrive
 * link c: to it. onDisk reads the same links and does not check that the result exists.
 */
#include "support/wine_prefix.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace korvane::test {

namespace fs = std::filesystem;

// own_ is declared before path_, so the temporary folder exists when its path is taken.
WinePrefix::WinePrefix(Layout layout) : own_(std::in_place), path_(own_->path()) {
    lay(layout);
}

WinePrefix::WinePrefix(fs::path folder, Layout layout) : path_(std::move(folder)) {
    lay(layout);
}

void WinePrefix::lay(Layout layout) {
    if (layout == Layout::driveC) {
        fs::create_directories(driveC());
        addDrive('c', "../drive_c");
    }
}

void WinePrefix::addDrive(char letter, const fs::path& target) {
    fs::create_directories(dosdevices());
    fs::create_directory_symlink(target, dosdevices() / (std::string(1, letter) + ":"));
}

fs::path WinePrefix::onDisk(const std::string& windowsPath) const {
    if (windowsPath.size() < 2 || windowsPath[1] != ':' ||
        !std::isalpha(static_cast<unsigned char>(windowsPath[0])))
        throw std::invalid_argument("no drive in " + windowsPath);
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0])));
    std::string rest = windowsPath.substr(2);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    // Joining an absolute path replaces the left side, so a leading slash left in rest would lose
    // the drive.
    while (!rest.empty() && rest.front() == '/')
        rest.erase(rest.begin());

    const fs::path link = dosdevices() / (std::string(1, letter) + ":");
    fs::path drive;
    if (fs::is_symlink(link)) {
        const fs::path target = fs::read_symlink(link);
        // By text alone, dosdevices/../drive_c becomes drive_c, so the target need not exist.
        drive = target.is_absolute() ? target : (dosdevices() / target).lexically_normal();
    } else if (letter == 'c') {
        drive = driveC();
    } else {
        drive = link;
    }
    return rest.empty() ? drive : drive / rest;
}

} // namespace korvane::test
