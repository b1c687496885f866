#pragma once

#include <filesystem>
#include <string>

namespace korvane::test {

// A fresh folder under the system's temporary folder for one test. Removed with
// everything in it when the test passed; kept when it failed, with its path printed, so
// that what the test left behind (files, logs, records, screenshots) can be looked at.
class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

} // namespace korvane::test
