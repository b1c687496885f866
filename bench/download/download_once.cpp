// Downloads one package URL into a folder with the launcher's own download worker and
// prints the time taken and the process's peak resident set size.
#include "transfer/download.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

// Times one download with the steady clock and counts it as done only when the call succeeds and a
// report tagged other than kDownloadingTag has given the byte count to print.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PACKAGE_URL INSTALL_FOLDER\n", argv[0]);
        return 2;
    }
    // Stays -1 until a final report comes, so that a count of 0 still passes the check below.
    std::int64_t finalCount = -1;
    auto started = std::chrono::steady_clock::now();
    auto result =
        korvane::downloadFile(argv[1], argv[2], [&](std::int64_t count, const std::string& tag) {
            if (tag != korvane::kDownloadingTag)
                finalCount = count;
        });
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!result || finalCount < 0) {
        std::fprintf(stderr, "download failed: %s\n",
                     result ? "no final report" : result.error().error.message.c_str());
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User plus system time of the whole process: 1 s 700000 us and 0 s 600000 us give 1 + 1.3 =
    // 2.3.
    double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("seconds=%.6f cpu=%.6f bytes=%lld maxrss_kib=%ld\n", seconds, cpu,
                static_cast<long long>(finalCount), usage.ru_maxrss);
    return 0;
}
