#include "platform/signature.hpp"

#include "platform/paths.hpp"
#include "platform/posix/openssl_support.hpp"
#include "platform/posix/pe_image.hpp"
#include "platform/posix/timestamp.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvane {
namespace {

// Authenticode's object identifiers.
constexpr const char* spcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* spcPeImageDataOid = "1.3.6.1.4.1.311.2.1.15";

// Real certificate tables hold a few kilobytes; a bigger one is not worth reading.
constexpr std::uint64_t maxCertTableSize = 16 * 1024 * 1024;
constexpr std::size_t hashChunkSize = 64 * 1024;

constexpr Usage codeSigningUsage{XKU_CODE_SIGN, "signer not allowed to sign code", "code signing"};

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// What the signer vouched for: a digest of a PE image.
struct IndirectData {
    std::span<const unsigned char> signedBytes; // the SEQUENCE's value, which is what is signed
    const EVP_MD* digest = nullptr;
    std::span<const unsigned char> imageDigest;
};

// SpcIndirectDataContent ::= SEQUENCE {
//     data          SEQUENCE { type OBJECT IDENTIFIER, value ANY OPTIONAL },
//     messageDigest SEQUENCE { SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY
//                                         OPTIONAL }, digest OCTET STRING } }
ErrorOr<IndirectData> decodeIndirectData(std::span<const unsigned char> der) {
    const auto damaged = [] { return fail("damaged signature (the signed content is malformed)"); };
    std::optional<Tlv> content = readTlv(der);
    if (!content || content->tag != derSequence)
        return damaged();
    IndirectData result;
    result.signedBytes = content->contents;

    std::span<const unsigned char> fields = content->contents;
    std::optional<Tlv> data = readTlv(fields);
    std::optional<Tlv> messageDigest = readTlv(fields);
    if (!data || data->tag != derSequence || !messageDigest || messageDigest->tag != derSequence)
        return damaged();

    std::span<const unsigned char> dataFields = data->contents;
    std::optional<Tlv> dataType = readTlv(dataFields);
    if (!dataType || dataType->tag != derOid)
        return damaged();
    if (oidOfTlv(*dataType) != spcPeImageDataOid)
        return fail("the signature is not for a Windows program (content " + oidOfTlv(*dataType) +
                    ")");

    std::span<const unsigned char> digestFields = messageDigest->contents;
    std::optional<Tlv> algorithm = readTlv(digestFields);
    std::optional<Tlv> digest = readTlv(digestFields);
    if (!algorithm || algorithm->tag != derSequence || !digest || digest->tag != derOctetString)
        return damaged();
    std::span<const unsigned char> algorithmFields = algorithm->contents;
    std::optional<Tlv> algorithmOid = readTlv(algorithmFields);
    if (!algorithmOid || algorithmOid->tag != derOid)
        return damaged();

    const unsigned char* cursor = algorithmOid->whole.data();
    Asn1Object object(
        d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<long>(algorithmOid->whole.size())));
    const int nid = object ? OBJ_obj2nid(object.get()) : NID_undef;
    ERR_clear_error();
    if (nid == NID_sha256)
        result.digest = EVP_sha256();
    else if (nid == NID_sha1)
        result.digest = EVP_sha1();
    else {
        const char* name = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
        return fail(std::string("the image digest algorithm ") +
                    (name ? name : oidOfTlv(*algorithmOid)) +
                    " is not supported (only SHA-1 and SHA-256 are)");
    }
    if (digest->contents.size() != static_cast<std::size_t>(EVP_MD_get_size(result.digest)))
        return damaged();
    result.imageDigest = digest->contents;
    return result;
}

ErrorOr<std::vector<unsigned char>> digestImage(int fd, const PeLayout& layout,
                                                const EVP_MD* algorithm) {
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1)
        return fail("cannot compute the image digest: " + openSslReason());
    // Filled by every read before use; zeroing it first would only cost time.
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(hashChunkSize);
    for (const FileRange& range : hashedRanges(layout)) {
        for (std::uint64_t done = 0; done < range.length;) {
            const std::size_t chunk = static_cast<std::size_t>(
                std::min<std::uint64_t>(hashChunkSize, range.length - done));
            std::span<unsigned char> bytes(buffer.get(), chunk);
            TRY(readExactAt(fd, range.offset + done, bytes));
            EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
            done += chunk;
        }
    }
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1)
        return fail("cannot compute the image digest: " + openSslReason());
    digest.resize(size);
    return digest;
}

// Authenticode's SignerInfo must carry signed attributes, and their content type must
// name the same content as the SignedData, so the signature cannot be lifted onto
// something else.
ErrorOr<PKCS7_SIGNER_INFO*> onlySigner(PKCS7* signedData) {
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(signedData);
    const int count = signers ? sk_PKCS7_SIGNER_INFO_num(signers) : 0;
    if (count != 1)
        return fail("the signature has " + std::to_string(count) + " signers, not one");
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    if (ASN1_INTEGER_get(signer->version) != 1)
        return fail("damaged signature (unknown SignerInfo version)");
    if (!isAcceptedSignatureDigest(signer->digest_alg))
        return fail("the signature's digest algorithm " + algorithmName(signer->digest_alg) +
                    " is not accepted");
    ASN1_TYPE* contentType = PKCS7_get_signed_attribute(signer, NID_pkcs9_contentType);
    if (!contentType || contentType->type != V_ASN1_OBJECT ||
        oidText(contentType->value.object) != spcIndirectDataOid)
        return fail("damaged signature (the signed attributes do not name the content)");
    return signer;
}

// The PKCS#7 SignedData as Authenticode shapes it, before its content is looked at.
ErrorOr<Pkcs7> decodeSignedData(std::span<const unsigned char> signedData) {
    if (signedData.empty() || signedData.size() > LONG_MAX)
        return fail("not signed");
    const unsigned char* cursor = signedData.data();
    Pkcs7 pkcs7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(signedData.size())));
    if (!pkcs7)
        return fail("damaged signature (not PKCS#7 data: " + openSslReason() + ")");
    if (!PKCS7_type_is_signed(pkcs7.get()) || !pkcs7->d.sign || !pkcs7->d.sign->contents)
        return fail("damaged signature (not PKCS#7 signed data)");
    // Authenticode fixes both versions at 1.
    if (ASN1_INTEGER_get(pkcs7->d.sign->version) != 1)
        return fail("damaged signature (unknown SignedData version)");
    // PKCS7_verify sets up every digest listed here, and OpenSSL 3.0 leaks memory when one
    // cannot be set up; only the signer's kind of digest belongs in the list anyway.
    STACK_OF(X509_ALGOR)* digests = pkcs7->d.sign->md_algs;
    for (int i = 0; i < sk_X509_ALGOR_num(digests); ++i) {
        if (!isAcceptedSignatureDigest(sk_X509_ALGOR_value(digests, i)))
            return fail("damaged signature (unknown digest algorithm in the signed data)");
    }
    return pkcs7;
}

// The signed content, which must be Authenticode's SpcIndirectDataContent.
ErrorOr<IndirectData> signedContent(PKCS7* signedData) {
    PKCS7* content = signedData->d.sign->contents;
    if (!content->type || oidText(content->type) != spcIndirectDataOid)
        return fail("damaged signature (the signed content is not Authenticode's)");
    // OpenSSL does not know this content type; it keeps the DER as it came.
    ASN1_TYPE* other = content->d.other;
    if (!other || other->type != V_ASN1_SEQUENCE || !other->value.sequence)
        return fail("damaged signature (the signed content is missing)");
    return decodeIndirectData(
        {other->value.sequence->data, static_cast<std::size_t>(other->value.sequence->length)});
}

// Microsoft's lifetime signing usage.
constexpr const char* lifetimeSigningOid = "1.3.6.1.4.1.311.10.3.13";

bool asksLifetimeSigning(X509* certificate) {
    using Usages = std::unique_ptr<EXTENDED_KEY_USAGE, Releaser<EXTENDED_KEY_USAGE_free>>;
    const Usages usages(static_cast<EXTENDED_KEY_USAGE*>(
        X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr)));
    ERR_clear_error();
    for (int i = 0; usages && i < sk_ASN1_OBJECT_num(usages.get()); ++i) {
        if (oidText(sk_ASN1_OBJECT_value(usages.get(), i)) == lifetimeSigningOid)
            return true;
    }
    return false;
}

// A timestamp vouches for the signature only if it was made while the signer's
// certificate was valid.
ErrorOr<void> checkStampedInValidity(X509* certificate, std::time_t stamped) {
    const ASN1_TIME* notBefore = X509_get0_notBefore(certificate);
    const ASN1_TIME* notAfter = X509_get0_notAfter(certificate);
    const int fromStart = ASN1_TIME_cmp_time_t(notBefore, stamped);
    const int toEnd = ASN1_TIME_cmp_time_t(notAfter, stamped);
    if ((fromStart == -1 || fromStart == 0) && (toEnd == 0 || toEnd == 1))
        return {};
    return fail("the timestamp lies outside the signing certificate's validity (stamped " +
                timeText(stamped) + ", valid from " + timeText(notBefore) + " to " +
                timeText(notAfter) + ")");
}

// The signer's certificate must lead to a trusted root, and the chain must allow code
// signing. The chain is checked at the time a valid timestamp states, as Windows does, so
// that a signature made while the certificate was valid outlives the certificate;
// without a timestamp, at the current time.
ErrorOr<void> checkSignerChain(PKCS7* signedData, PKCS7_SIGNER_INFO* signer) {
    SignerStack signers(PKCS7_get0_signers(signedData, nullptr, 0));
    if (!signers || sk_X509_num(signers.get()) != 1)
        return fail("the signer's certificate is not in the signature: " + openSslReason());
    X509* certificate = sk_X509_value(signers.get(), 0);

    const std::optional<std::time_t> stamped = TRY(verifyTimestamp(signedData, signer));
    if (stamped)
        TRY(checkStampedInValidity(certificate, *stamped));
    // A certificate with the lifetime signing usage asks that its signatures end with it:
    // the timestamp must still hold, but the chain is checked now.
    const bool lifetime = stamped && asksLifetimeSigning(certificate);
    const std::optional<std::time_t> checkedAt = lifetime ? std::nullopt : stamped;
    const ChainCheck chain = TRY(ChainCheck::run(certificate, signedData->d.sign->cert, checkedAt));
    if (chain.passed())
        return chain.checkUsage(codeSigningUsage);
    if (!checkedAt && chain.error() == X509_V_ERR_CERT_HAS_EXPIRED && chain.failedDepth() == 0)
        return fail("the signing certificate expired on " +
                    timeText(X509_get0_notAfter(certificate)) +
                    (lifetime ? ", and its lifetime signing usage ends its signatures with it"
                              : " and the signature carries no valid timestamp"));
    return fail(chain.failureText("the certificate chain"));
}

ErrorOr<void> verifySignedData(int fd, const PeLayout& layout,
                               std::span<const unsigned char> signedData) {
    const Pkcs7 pkcs7 = TRY(decodeSignedData(signedData));
    const IndirectData indirect = TRY(signedContent(pkcs7.get()));
    PKCS7_SIGNER_INFO* signer = TRY(onlySigner(pkcs7.get()));

    const std::vector<unsigned char> imageDigest = TRY(digestImage(fd, layout, indirect.digest));
    if (!std::ranges::equal(imageDigest, indirect.imageDigest))
        return fail("the file's digest does not match its signature (changed after signing)");

    // Authenticode signs the content's value without its SEQUENCE tag and length. The
    // chain is checked after, with the code-signing rules rather than S/MIME's.
    Bio contentBio(BIO_new_mem_buf(indirect.signedBytes.data(),
                                   static_cast<int>(indirect.signedBytes.size())));
    if (!contentBio ||
        PKCS7_verify(pkcs7.get(), nullptr, nullptr, contentBio.get(), nullptr, PKCS7_NOVERIFY) != 1)
        return fail("the signature does not match the signed content: " + openSslReason());
    return checkSignerChain(pkcs7.get(), signer);
}

ErrorOr<void> verifyFile(std::string_view exePath) {
    const std::string native = toNativePath(exePath).string();
    Descriptor file(::open(native.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return fail(std::string("cannot open: ") + std::strerror(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return fail(std::string("cannot open: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return fail("not a regular file");

    const PeLayout layout = TRY(readPeLayout(file.get(), static_cast<std::uint64_t>(info.st_size)));
    if (layout.certTableSize == 0)
        return fail("not signed");
    if (layout.certTableSize > maxCertTableSize)
        return fail("damaged certificate table (too large)");
    std::vector<unsigned char> table(layout.certTableSize);
    TRY(readExactAt(file.get(), layout.certTableOffset, table));
    const std::span<const unsigned char> signedData = TRY(firstSignedDataEntry(table));
    return verifySignedData(file.get(), layout, signedData);
}

} // namespace

ErrorOr<void> verifyCodeSignature(std::string_view exePath) {
    // OpenSSL's error queue is per thread; start clean so only this check's reasons show.
    ERR_clear_error();
    auto result = verifyFile(exePath);
    ERR_clear_error();
    if (!result)
        return fail(std::string(exePath) + ": " + result.error().message);
    return {};
}

} // namespace korvane
