#include "transfer/package_validators.hpp"

#include "platform/files.hpp"
#include "platform/text.hpp"
#include "transfer/http_client.hpp"

namespace korvane {
namespace {

// One "name value" pair a line; values are header values, which hold no line breaks.
constexpr std::string_view kEtag = "etag ";
constexpr std::string_view kLastModified = "last-modified ";
constexpr std::string_view kLength = "length ";

} // namespace

bool PackageValidators::contradicts(const PackageValidators& other) const {
    // False does not prove the packages equal: with only an etag here and only a length in other,
    // nothing is compared.
    return (!etag.empty() && !other.etag.empty() && etag != other.etag) ||
           (!lastModified.empty() && !other.lastModified.empty() &&
            lastModified != other.lastModified) ||
           (length >= 0 && other.length >= 0 && length != other.length);
}

bool PackageValidators::identifiesSameAs(const PackageValidators& other) const {
    if (!etag.empty() && etag == other.etag)
        return true;
    return !lastModified.empty() && lastModified == other.lastModified && length >= 0 &&
           length == other.length;
}

std::string PackageValidators::ifRange() const {
    if (!etag.empty() && !etag.starts_with("W/"))
        return etag;
    return lastModified;
}

PackageValidators PackageValidators::mergedWith(const PackageValidators& other) const {
    PackageValidators merged = *this;
    // Values already here win even where other differs, so a conflict has to be looked for with
    // contradicts() before merging.
    if (merged.etag.empty())
        merged.etag = other.etag;
    if (merged.lastModified.empty())
        merged.lastModified = other.lastModified;
    if (merged.length < 0)
        merged.length = other.length;
    return merged;
}

PackageValidators validatorsOf(const http::Response& response, std::int64_t length) {
    // The caller passes the length because a partial answer's own content length counts only the
    // part sent.
    return PackageValidators{.etag = response.header("etag").value_or(""),
                             .lastModified = response.header("last-modified").value_or(""),
                             .length = length};
}

std::string validatorsPath(std::string_view packagePath) {
    return std::string(packagePath) + ".resume";
}

PackageValidators readValidators(std::string_view packagePath) {
    ErrorOr<std::string> text = readWholeFile(validatorsPath(packagePath));
    PackageValidators validators;
    if (!text)
        return validators;
    std::string_view rest = *text;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.starts_with(kEtag))
            validators.etag = line.substr(kEtag.size());
        else if (line.starts_with(kLastModified))
            validators.lastModified = line.substr(kLastModified.size());
        else if (line.starts_with(kLength)) {
            if (auto length = parseCount(line.substr(kLength.size())))
                validators.length = *length;
        }
    }
    return validators;
}

ErrorOr<void> writeValidators(std::string_view packagePath, const PackageValidators& validators) {
    std::string text;
    if (!validators.etag.empty())
        text.append(kEtag).append(validators.etag).push_back('\n');
    if (!validators.lastModified.empty())
        text.append(kLastModified).append(validators.lastModified).push_back('\n');
    if (validators.length >= 0)
        text.append(kLength).append(std::to_string(validators.length)).push_back('\n');
    // With nothing known the text is empty, which reads back as empty validators.
    return replaceFile(validatorsPath(packagePath), text);
}

} // namespace korvane
