// verifyCodeSignature on damaged signed programs. It must survive every input, and it
// may pass only a file whose signed part is the reference program's: the bytes before the
// certificate table, less the CheckSum field and the table's directory entry, which the
// image digest leaves out. Bytes inside the table may differ (unsigned parts of the
// PKCS#7 data, the padding), and so may the table's size.
//
// The reference is corpus/signature/korvane.exe, signed under corpus/signature/ca.pem
// (fuzz/make_seeds.sh makes both); OpenSSL is made to trust that root and nothing else.
// korvane-stamped.exe and korvane-countersigned.exe are the reference with an RFC 3161 and
// an Authenticode timestamp added (osslsigncode add, and the tests' countersign) by a
// time-stamp authority under a root that is not trusted here: they pass every timestamp
// check up to that authority's chain, so their mutations reach the timestamp's decoding,
// its imprint and its signature.
#include "fuzz_check.hpp"
#include "platform/signature.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace fs = std::filesystem;
using korvane::fuzz::check;
using korvane::fuzz::propertyBroken;
using korvane::fuzz::require;

namespace {

struct Reference {
    std::string program;
    // Where the bytes the digest skips lie, read from the headers here rather than with
    // the launcher's own reader, which is under test.
    std::size_t checkSumOffset = 0;
    std::size_t certEntryOffset = 0;
    std::size_t certTableOffset = 0;
    fs::path scratch;
    fs::path candidate; // each input is written here
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    require(static_cast<bool>(in), "cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t le32(const std::string& bytes, std::size_t offset) {
    require(offset + 4 <= bytes.size(), "the reference program is cut off");
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    require(static_cast<bool>(out.flush()), "cannot write the candidate program");
}

const Reference& reference() {
    static const Reference made = [] {
        const char* fromEnvironment = std::getenv("KORVANE_FUZZ_SIGNATURE_DIR");
        const fs::path seeds = fromEnvironment != nullptr && *fromEnvironment != '\0'
                                   ? fromEnvironment
                                   : KORVANE_FUZZ_SIGNATURE_DIR;
        Reference result;
        result.program = readFile(seeds / "korvane.exe");

        const std::size_t peOffset = le32(result.program, 0x3c);
        const std::size_t optionalOffset = peOffset + 4 + 20;
        const std::uint32_t magic = le32(result.program, optionalOffset) & 0xffff;
        require(magic == 0x10b || magic == 0x20b, "the reference is not a PE image");
        result.checkSumOffset = optionalOffset + 64;
        // Data directory 4 (the certificate table), after the fixed part of the header.
        result.certEntryOffset = optionalOffset + (magic == 0x20b ? 112 : 96) + 4 * 8;
        result.certTableOffset = le32(result.program, result.certEntryOffset);
        require(result.certTableOffset != 0 && result.certTableOffset < result.program.size(),
                "the reference program carries no certificate table");

        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                              "/korvane-fuzz-signature.XXXXXX";
        require(::mkdtemp(pattern.data()) != nullptr,
                "cannot make the scratch folder: " + std::string(std::strerror(errno)));
        result.scratch = pattern;
        result.candidate = result.scratch / "korvane.exe";
        fs::create_directory(result.scratch / "no-certs");
        // The test root alone, so that the system's roots can't make a difference.
        ::setenv("SSL_CERT_FILE", (seeds / "ca.pem").c_str(), 1);
        ::setenv("SSL_CERT_DIR", (result.scratch / "no-certs").c_str(), 1);
        return result;
    }();
    return made;
}

bool isSkippedByDigest(const Reference& seed, std::size_t offset) {
    return (offset >= seed.checkSumOffset && offset < seed.checkSumOffset + 4) ||
           (offset >= seed.certEntryOffset && offset < seed.certEntryOffset + 8);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Without a reference that passes, the one property worth checking never comes up;
    // the usual cause is a certificate that has expired since the seeds were made.
    const Reference& seed = reference();
    // Set up after the reference, so that it runs before the reference is destroyed.
    std::atexit([] { fs::remove_all(reference().scratch); });
    writeFile(seed.candidate, seed.program);
    const auto verified = korvane::verifyCodeSignature(seed.candidate.string());
    require(verified.has_value(), "the reference program does not verify (" +
                                      (verified ? std::string() : verified.error().message) +
                                      "); make new seeds with fuzz/make_seeds.sh");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Reference& seed = reference();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    writeFile(seed.candidate, input);
    if (!korvane::verifyCodeSignature(seed.candidate.string()))
        return 0;
    check(input.size() > seed.certTableOffset, "a file shorter than the signed part passed");
    for (std::size_t i = 0; i < seed.certTableOffset; ++i) {
        if (input[i] != seed.program[i] && !isSkippedByDigest(seed, i))
            propertyBroken("a changed file passed: byte " + std::to_string(i) + " differs");
    }
    return 0;
}
