#pragma once

#include "platform/error.hpp"
#include "transfer/package_validators.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::http {
class Response;
}

// The one place that reads a package answer's status and range: what the download does
// with the server's answer to "Range: bytes=START-".
namespace korvane {

struct ContentRange {
    std::optional<std::int64_t> first; // absent in "bytes */N"
    std::optional<std::int64_t> total; // absent in "bytes A-B/*"
};

// "bytes A-B/N", "bytes A-B/*" or "bytes */N"; nullopt for anything else.
std::optional<ContentRange> parseContentRange(std::string_view text);

struct ResumePlan {
    enum class Step {
        append,      // the answer continues the file at its end
        matchOnDisk, // the whole package, the same one (the range was ignored): check its
                     // first bytes against those on disk and go on from the first that
                     // differs, or from the file's end
        startOver,   // the whole package, and not the one on disk: write it from byte 0
        askAgain,    // the file cannot be continued (another package, or longer than the
                     // package): empty it and ask for the package from byte 0
        complete,    // the file already holds the whole package
    };
    Step step = Step::append;
    std::int64_t total = -1;      // the whole package's length as the answer gives it
    PackageValidators validators; // the answer's, with what is kept and the answer lacks
    std::string why;              // for startOver and askAgain: what shows it, in words
    // The answer was a range (206): the server serves parts, and more than one connection
    // may fetch them.
    bool ranged = false;
};

// kept: what the file's earlier downloads kept; sentIfRange: whether the request carried
// them. A refused answer (an error status, a range from elsewhere, an encoded body) is the
// error, and nothing may be written from it.
ErrorOr<ResumePlan> planResume(const http::Response& response, std::int64_t start,
                               const PackageValidators& kept, bool sentIfRange,
                               std::string_view url);

// What the answer to one part's request ("Range: bytes=BEGIN-END" with If-Range, while the
// package downloads over several connections) allows.
struct PartPlan {
    enum class Step {
        write,   // the part as asked, of the same package: write it at its offset
        changed, // another package (a whole answer, another total or validator): the
                 // download starts over
    };
    Step step = Step::write;
    std::string why; // for changed: what shows it, in words
};

// kept: the validators of the package being downloaded, total its length. An answer that
// can neither be written nor shows another package (an error status, a range from
// elsewhere, an encoded body) is the error: that connection's part is fetched again.
ErrorOr<PartPlan> planPart(const http::Response& response, std::int64_t begin,
                           const PackageValidators& kept, std::int64_t total, std::string_view url);

} // namespace korvane
