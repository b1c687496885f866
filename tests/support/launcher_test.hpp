#pragma once

#include "support/launcher_run.hpp"
#include "support/publisher.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace korvane::test {

// The fixture of an end-to-end test: a publisher, the real launcher on the headless module
// and the install folder it uses on drive C:. Skipped, saying why, where the launcher is
// not built.
class HeadlessLauncherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string why = HeadlessLauncher::unavailable(); !why.empty())
            GTEST_SKIP() << why;
    }

    Publisher publisher;
    HeadlessLauncher launcher{publisher};
    std::filesystem::path folder = launcher.prefix().onDisk("C:/pack_2");
};

} // namespace korvane::test
