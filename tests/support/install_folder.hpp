#pragma once

#include "support/temp_dir.hpp"

#include <filesystem>
#include <string>

namespace korvane::test {

// For fixtures of the steps after the download: the install folder pack_2 in a
// temporary folder of its own, as the launcher leaves it, with the package file at
// pack_2/pack_2.rar once the test puts one there. The temporary folder around it
// (temp_) stands for "outside".
class InstallFolder {
  public:
    InstallFolder() { std::filesystem::create_directory(install()); }

    std::filesystem::path install() const { return temp_.path() / "pack_2"; }
    std::string package() const { return (install() / "pack_2.rar").string(); }

  protected:
    TempDir temp_;
};

} // namespace korvane::test
