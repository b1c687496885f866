/*
 * Words the errors that the header walks and the parser share, so that the same problem reads
 * alike in both formats.
 */
#include "finish/rar_format.hpp"

#include <string>

namespace korvane::rar {
namespace {

std::string at(std::uint64_t offset) {
    return " at byte " + std::to_string(offset);
}

} // namespace

std::unexpected<Error> damaged(std::string_view what, std::uint64_t offset) {
    return fail("damaged archive: " + std::string(what) + at(offset));
}

// With "a block header" and 120 this gives "the archive ends inside a block header at byte 120
// (incomplete download?)".
std::unexpected<Error> endsInside(std::string_view what, std::uint64_t offset) {
    return fail("the archive ends inside " + std::string(what) + at(offset) +
                " (incomplete download?)");
}

std::unexpected<Error> multiVolume() {
    return fail("multi-volume archives are not supported");
}

std::unexpected<Error> encryptedHeaders() {
    return fail("the archive's headers are encrypted: encrypted archives are not supported");
}

} // namespace korvane::rar
