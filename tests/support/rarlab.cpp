#include "support/rarlab.hpp"

#include "support/run_program.hpp"

namespace korvane::test {

namespace fs = std::filesystem;

std::string rarLabUnavailable() {
    if (findProgram("rar").empty() || findProgram("unrar").empty())
        return "RarLab's rar and unrar are not installed (tools/setup.sh installs them)";
    return "";
}

bool rarLabPack(const fs::path& folder, const std::vector<std::string>& files,
                const fs::path& archive, std::string& why) {
    // rar stores the paths as given, so it runs in folder (through sh, which enters it).
    // -ma5: RAR 5, -m5: best compression, -r: into folders, -idq: no banner, -o+: replace.
    std::vector<std::string> args = {"-c",
                                     "cd \"$1\" && shift && exec \"$@\"",
                                     "sh",
                                     folder.string(),
                                     findProgram("rar"),
                                     "a",
                                     "-ma5",
                                     "-m5",
                                     "-r",
                                     "-idq",
                                     "-o+",
                                     fs::absolute(archive).string()};
    args.insert(args.end(), files.begin(), files.end());
    const ProgramResult packed = runProgram("/bin/sh", args, {}, std::chrono::seconds(60));
    why = packed.output + packed.errors;
    return packed.exitCode == 0;
}

int rarLabTest(const fs::path& archive) {
    return runProgram(findProgram("unrar"), {"t", "-idq", archive.string()}, {},
                      std::chrono::seconds(60))
        .exitCode;
}

} // namespace korvane::test
