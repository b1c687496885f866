/*
 * Runs the installed rar and unrar through runProgram and hands back their exit status, with their
 * words when packing or extracting. The calls share no state, and each looks its program up
 * afresh, so a test first checks that rarLabUnavailable() is empty. Both ways of packing end in
 * rarLabPackWith, the one place that needs a shell.
 */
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
    return rarLabPackWith(folder, files, archive, {"-m5"}, why);
}

// The shell takes "sh" as $0 and folder as $1; shift then drops folder, so exec runs rar with the
// remaining arguments unchanged, spaces included.
bool rarLabPackWith(const fs::path& folder, const std::vector<std::string>& files,
                    const fs::path& archive, const std::vector<std::string>& switches,
                    std::string& why) {
    // rar stores the paths as given, so it runs in folder (through sh, which enters it).
    // -ma5: RAR 5, -r: into folders, -idq: no banner, -o+: replace, -y: no questions.
    std::vector<std::string> args = {"-c",
                                     "cd \"$1\" && shift && exec \"$@\"",
                                     "sh",
                                     folder.string(),
                                     findProgram("rar"),
                                     "a",
                                     "-ma5",
                                     "-r",
                                     "-idq",
                                     "-o+",
                                     "-y"};
    args.insert(args.end(), switches.begin(), switches.end());
    // Made absolute before the shell changes folder, or a relative archive would land inside
    // folder.
    args.push_back(fs::absolute(archive).string());
    args.insert(args.end(), files.begin(), files.end());
    const ProgramResult packed = runProgram("/bin/sh", args, {}, std::chrono::seconds(60));
    // Filled on success too, with whatever rar printed.
    why = packed.output + packed.errors;
    return packed.exitCode == 0;
}

RarLabExtraction rarLabExtract(const fs::path& archive, const fs::path& folder) {
    fs::create_directories(folder);
    // The slash added to folder marks it as the destination, not a file to pick from the archive.
    const ProgramResult extracted =
        runProgram(findProgram("unrar"),
                   {"x", "-idq", "-p-", "-o+", "-y", archive.string(), folder.string() + "/"}, {},
                   std::chrono::seconds(120));
    return {extracted.exitCode, extracted.output + extracted.errors};
}

int rarLabTest(const fs::path& archive) {
    return runProgram(findProgram("unrar"), {"t", "-idq", archive.string()}, {},
                      std::chrono::seconds(60))
        .exitCode;
}

} // namespace korvane::test
