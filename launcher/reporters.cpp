#include "launcher/reporters.hpp"

#include "launcher/page_text.hpp"
#include "transfer/size_text.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>

namespace korvane {
namespace {

void postStyle(const std::optional<ui::Element>& element, std::string_view name,
               std::string_view value) {
    if (element)
        ui::postStyle(*element, name, value);
}

void postContent(const std::optional<ui::Element>& element, std::string_view markup) {
    if (element)
        ui::postContent(*element, markup);
}

} // namespace

ProgressReporter extractionReporter(std::int64_t totalSize, std::optional<ui::Element> speed) {
    return [totalSize, speed](std::int64_t count, const std::string& tag) {
        if (extractionReportOf(tag) == ExtractionReport::end)
            return;
        // The folder's bytes are set against the package's length: a compressed package
        // unpacks to more, and what an earlier install left counts too. The bar stops full.
        const std::int64_t shown = totalSize > 0 ? std::min(count, totalSize) : count;
        postStyle(speed, "width", percentageText(shown, totalSize));
        postContent(speed, barLabelMarkup(shown, totalSize));
    };
}

// Block reports run as tasks of their own, on more than one thread, so they may arrive out
// of order and even after the final one. The shared state lets each see what has been
// shown: a count only grows within a download, so an older report than the one on the page
// is dropped, and after the end none is shown, so a late one cannot put download progress
// back over the extraction display.
ProgressReporter downloadReporter(std::int64_t downSize, std::int64_t totalSize,
                                  ProgressElements elements) {
    struct State {
        std::mutex mutex;
        bool ended = false;
        // The newest count on the page; a download that starts its file over counts up
        // from below zero.
        std::int64_t shown = std::numeric_limits<std::int64_t>::min();
    };
    auto state = std::make_shared<State>();
    return [=](std::int64_t count, const std::string& tag) {
        const DownloadReport report = downloadReportOf(tag);
        std::lock_guard lock(state->mutex);
        if (state->ended)
            return;
        if (report == DownloadReport::block && count < state->shown)
            return;
        state->shown = count;
        state->ended = report == DownloadReport::end;
        const std::int64_t done = downSize + count;
        postStyle(elements.speed, "width", percentageText(done, totalSize));
        postContent(elements.speed, barLabelMarkup(done, totalSize));
        postContent(elements.strong, sizeTextMarkup(done, totalSize));
    };
}

void showExtractionStart(const ProgressElements& elements) {
    postContent(elements.strong, kExtractingMarkup);
    postStyle(elements.speed, "width", "0%");
    postContent(elements.speed, "0%");
    if (elements.stopBtn)
        ui::postAttribute(*elements.stopBtn, "disabled", "disabled");
}

} // namespace korvane
