#include "transfer/resume_plan.hpp"

#include "platform/text.hpp"
#include "transfer/http_client.hpp"

namespace korvane {
namespace {

// What, of the kept validators, the answer contradicts, in words.
std::string difference(const PackageValidators& kept, const PackageValidators& answer) {
    if (!kept.etag.empty() && !answer.etag.empty() && kept.etag != answer.etag)
        return "its ETag is " + answer.etag + ", the file's was " + kept.etag;
    if (!kept.lastModified.empty() && !answer.lastModified.empty() &&
        kept.lastModified != answer.lastModified)
        return "it was last modified " + answer.lastModified + ", the file's " + kept.lastModified;
    return "it is " + std::to_string(answer.length) + " bytes long, the file's was " +
           std::to_string(kept.length);
}

// Total stays -1 and the validators stay empty, so nothing from the refused answer carries over
// into the next request.
ResumePlan again(std::string why) {
    return ResumePlan{.step = ResumePlan::Step::askAgain, .why = std::move(why)};
}

ErrorOr<ResumePlan> partialContent(const http::Response& response, std::int64_t start,
                                   const PackageValidators& kept, const std::string& where) {
    const std::string contentRange = response.header("content-range").value_or("");
    auto range = parseContentRange(contentRange);
    if (!range || range->first != start)
        return fail(where + ": asked for bytes from " + std::to_string(start) +
                    " but the answer covers \"" + contentRange + "\"; nothing written");
    PackageValidators answer = validatorsOf(response, range->total.value_or(-1));
    if (kept.contradicts(answer))
        return again("the server has another package: " + difference(kept, answer));
    return ResumePlan{.step = ResumePlan::Step::append,
                      .total = answer.length,
                      .validators = answer.mergedWith(kept),
                      .ranged = true};
}

ResumePlan wholePackage(const http::Response& response, std::int64_t start,
                        const PackageValidators& kept, bool sentIfRange) {
    const std::int64_t length = response.contentLength();
    PackageValidators answer = validatorsOf(response, length);
    ResumePlan plan{.total = length, .validators = answer};
    if (start == 0)
        return plan;
    plan.step = ResumePlan::Step::startOver;
    if (kept.contradicts(answer))
        plan.why = "the server has another package: " + difference(kept, answer);
    else if (length >= 0 && length < start)
        plan.why = "the package is " + std::to_string(length) + " bytes, fewer than the " +
                   std::to_string(start) + " on disk";
    else if (sentIfRange && !kept.identifiesSameAs(answer))
        // With If-Range, a whole answer says the kept validators no longer hold, unless it
        // shows them itself: then the server merely ignores ranges (python's http.server).
        plan.why = "the server has another package (it answered the range with the whole "
                   "package, without the validators kept)";
    else
        // The same package from its first byte: what is on disk is checked, not dropped.
        plan = ResumePlan{.step = ResumePlan::Step::matchOnDisk,
                          .total = length,
                          .validators = answer.mergedWith(kept)};
    return plan;
}

// A 416 can still be good news. With start 2000, a total of 2000 means complete and 1500 means ask
// again; 2500 should have been satisfiable, so it falls through to the error.
ErrorOr<ResumePlan> rangeRefused(const http::Response& response, std::int64_t start,
                                 const PackageValidators& kept, const std::string& where) {
    const std::string contentRange = response.header("content-range").value_or("");
    auto range = parseContentRange(contentRange);
    if (range && !range->first && range->total) {
        PackageValidators answer = validatorsOf(response, *range->total);
        if (kept.contradicts(answer))
            return again("the server has another package: " + difference(kept, answer));
        if (*range->total == start)
            return ResumePlan{.step = ResumePlan::Step::complete,
                              .total = start,
                              .validators = answer.mergedWith(kept)};
        if (*range->total < start)
            return again("the file holds " + std::to_string(start) +
                         " bytes, more than the package's " + std::to_string(*range->total));
    }
    return fail(where + ": the server refused the range from " + std::to_string(start) +
                " (Content-Range \"" + contentRange + "\"); nothing written");
}

} // namespace

std::optional<ContentRange> parseContentRange(std::string_view text) {
    if (!text.starts_with("bytes "))
        return std::nullopt;
    text.remove_prefix(6);
    std::size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    ContentRange range;
    std::string_view span = text.substr(0, slash);
    std::string_view total = text.substr(slash + 1);
    if (total != "*") {
        range.total = parseCount(total);
        if (!range.total)
            return std::nullopt;
    }
    if (span != "*") {
        std::size_t dash = span.find('-');
        if (dash == std::string_view::npos)
            return std::nullopt;
        range.first = parseCount(span.substr(0, dash));
        if (!range.first || !parseCount(span.substr(dash + 1)))
            return std::nullopt;
    }
    return range;
}

ErrorOr<PartPlan> planPart(const http::Response& response, std::int64_t begin,
                           const PackageValidators& kept, std::int64_t total,
                           std::string_view url) {
    const std::string where = "package " + std::string(url);
    if (auto encoding = response.header("content-encoding"); encoding && *encoding != "identity")
        return fail(where + ": the server sent a part with Content-Encoding " + *encoding +
                    "; nothing written");
    const auto changed = [](std::string why) {
        return PartPlan{.step = PartPlan::Step::changed, .why = std::move(why)};
    };
    if (response.status() == 200)
        return changed("the server has another package (it answered a part's range with the "
                       "whole package)");
    if (response.status() == 416)
        return changed("the server has another package (it refused a part's range)");
    if (response.status() != 206)
        return fail(where + ": a part's request was answered with HTTP status " +
                    std::to_string(response.status()));
    const std::string contentRange = response.header("content-range").value_or("");
    auto range = parseContentRange(contentRange);
    if (!range || range->first != begin)
        return fail(where + ": asked for a part from " + std::to_string(begin) +
                    " but the answer covers \"" + contentRange + "\"");
    PackageValidators answer = validatorsOf(response, range->total.value_or(-1));
    if (answer.length != total)
        return changed("the server has another package: it is " + std::to_string(answer.length) +
                       " bytes long, the file's " + std::to_string(total));
    if (kept.contradicts(answer))
        return changed("the server has another package: " + difference(kept, answer));
    return PartPlan{};
}

ErrorOr<ResumePlan> planResume(const http::Response& response, std::int64_t start,
                               const PackageValidators& kept, bool sentIfRange,
                               std::string_view url) {
    const std::string where = "package " + std::string(url);
    // Checked before the status, since offsets and lengths in an encoded body do not count the
    // package's own bytes.
    if (auto encoding = response.header("content-encoding"); encoding && *encoding != "identity")
        return fail(where + ": the server sent the package with Content-Encoding " + *encoding +
                    ", which would not be the package's own bytes; nothing written");
    switch (response.status()) {
    case 206:
        return partialContent(response, start, kept, where);
    case 200:
        return wholePackage(response, start, kept, sentIfRange);
    case 416:
        return rangeRefused(response, start, kept, where);
    default:
        return fail(where + ": unexpected HTTP status " + std::to_string(response.status()) +
                    "; nothing written");
    }
}

} // namespace korvane
