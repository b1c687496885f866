/*
 * Extracts on the calling thread while a schedule measures the folder and hands each reading to a
 * task for the reporter.
 */
#include "finish/unrar_pack.hpp"

#include "finish/extract_archive.hpp"
#include "finish/folder_size.hpp"
#include "finish/progress_schedule.hpp"
#include "platform/log.hpp"
#include "platform/progress.hpp"
#include "platform/task_executor.hpp"

namespace korvane {

ErrorOr<void> unRarPack(const std::string& fname, const std::string& savePath,
                        ProgressReporter ret) {
    ProgressSchedule schedule;
    schedule.start([fname, savePath, ret] {
        const std::int64_t count = folderSize(savePath, fname);
        // Both are captured by copy, so a task that outlives this call still has its reporter.
        runTask([ret, count] { ret(count, std::string(kExtractingTag)); });
    });
    logLine("start unrar");
    ErrorOr<void> extracted = extractArchive(savePath + "/" + fname, savePath);
    logLine("end unrar");
    // Comes before the error check, so both outcomes end the sampling.
    schedule.stop();
    if (!extracted)
        return extracted;
    ret(0, std::string(kExtractedTag));
    return {};
}

} // namespace korvane
