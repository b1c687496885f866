#pragma once

#include "platform/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::http {
class Response;
}

// What identifies the package behind an address, kept beside a partial package file so that
// a resume never appends the bytes of one package to the start of another: a new build
// under the same address has another entity tag, date or length.
namespace korvane {

struct PackageValidators {
    std::string etag;         // the ETag header as sent, quotes included
    std::string lastModified; // the Last-Modified header as sent
    std::int64_t length = -1; // the whole package's length, -1 when unknown

    bool empty() const { return etag.empty() && lastModified.empty() && length < 0; }
    // Whether other shows a different package: a validator both know, with two values.
    bool contradicts(const PackageValidators& other) const;
    // Whether other names this very package: the same entity tag, or the same date and
    // the same length.
    bool identifiesSameAs(const PackageValidators& other) const;
    // What to send as If-Range: a strong entity tag, else the date, else nothing (a weak
    // tag may not be used for ranges).
    std::string ifRange() const;
    // These, with what other knows and these do not.
    PackageValidators mergedWith(const PackageValidators& other) const;
    bool operator==(const PackageValidators&) const = default;
};

// The validators an answer shows, with the package length it gives.
PackageValidators validatorsOf(const http::Response& response, std::int64_t length);

// The file they are kept in beside the package file.
std::string validatorsPath(std::string_view packagePath);

// What is kept for the package file; empty when nothing is (a first download, a file left
// by an older launcher) or what is there cannot be read.
PackageValidators readValidators(std::string_view packagePath);
ErrorOr<void> writeValidators(std::string_view packagePath, const PackageValidators& validators);

} // namespace korvane
