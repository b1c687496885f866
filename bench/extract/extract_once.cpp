// Times the launcher's own extraction of one package into a folder, or one progress walk
// over a folder, and prints the figures for bench/extract/run.sh.
//
//   bench_extract_once extract PACKAGE DESTINATION
//   bench_extract_once install PACK_NAME INSTALL_FOLDER
//   bench_extract_once folder-size FOLDER PACK_NAME
//
// install is the install's last step as the launcher runs it: the package PACK_NAME lying
// in INSTALL_FOLDER unpacked into that folder, with the progress schedule walking it.
#include "finish/extract_archive.hpp"
#include "finish/folder_size.hpp"
#include "finish/unrar_pack.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// User plus system time since the process started, over all its threads, so the thread that
// extractArchive starts and joins is counted too.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 ||
        (std::strcmp(argv[1], "extract") != 0 && std::strcmp(argv[1], "install") != 0 &&
         std::strcmp(argv[1], "folder-size") != 0)) {
        std::fprintf(stderr,
                     "usage: %s extract PACKAGE DESTINATION\n"
                     "       %s install PACK_NAME INSTALL_FOLDER\n"
                     "       %s folder-size FOLDER PACK_NAME\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    if (std::strcmp(argv[1], "folder-size") == 0) {
        const std::int64_t bytes = korvane::folderSize(argv[2], argv[3]);
        std::printf("seconds=%.6f bytes=%lld\n", elapsed(), static_cast<long long>(bytes));
        return 0;
    }
    const auto result =
        std::strcmp(argv[1], "install") == 0
            ? korvane::unRarPack(argv[2], argv[3], [](std::int64_t, const std::string&) {})
            : korvane::extractArchive(argv[2], argv[3]);
    const double seconds = elapsed();
    if (!result) {
        std::fprintf(stderr, "extraction failed: %s\n", result.error().message.c_str());
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("seconds=%.6f cpu=%.6f maxrss_kib=%ld\n", seconds, cpuSeconds(), usage.ru_maxrss);
    return 0;
}
