#include "platform/signature.hpp"

#include "platform/paths.hpp"
#include "platform/posix/pe_image.hpp"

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

template <auto release> struct Releaser {
    template <typename T> void operator()(T* object) const { release(object); }
};
using Pkcs7 = std::unique_ptr<PKCS7, Releaser<PKCS7_free>>;
using Asn1Object = std::unique_ptr<ASN1_OBJECT, Releaser<ASN1_OBJECT_free>>;
using Bio = std::unique_ptr<BIO, Releaser<BIO_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Releaser<EVP_MD_CTX_free>>;
using Store = std::unique_ptr<X509_STORE, Releaser<X509_STORE_free>>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, Releaser<X509_STORE_CTX_free>>;
// PKCS7_get0_signers gives a new stack of certificates it does not own.
void freeStackOnly(STACK_OF(X509) * stack) {
    sk_X509_free(stack);
}
using SignerStack = std::unique_ptr<STACK_OF(X509), Releaser<freeStackOnly>>;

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

// The reason OpenSSL gave for its last failure on this thread, for the log line.
std::string openSslReason() {
    unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown reason";
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : "error " + std::to_string(code);
}

std::string oidText(const ASN1_OBJECT* object) {
    char text[128];
    int length = OBJ_obj2txt(text, sizeof text, object, 1);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text)
        return {};
    return text;
}

// A minimal DER reader for the few structures OpenSSL does not decode for us. It takes
// single-byte tags and definite lengths only, which is all DER allows for these.
struct Tlv {
    unsigned char tag = 0;
    std::span<const unsigned char> whole;    // tag, length and contents
    std::span<const unsigned char> contents; // the value alone
};

std::optional<Tlv> readTlv(std::span<const unsigned char>& input) {
    if (input.size() < 2 || (input[0] & 0x1f) == 0x1f)
        return std::nullopt;
    std::size_t headerSize = 2;
    std::size_t length = input[1];
    if (length & 0x80) {
        const std::size_t lengthBytes = length & 0x7f;
        if (lengthBytes == 0 || lengthBytes > 4 || input.size() < 2 + lengthBytes)
            return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i)
            length = (length << 8) | input[2 + i];
        headerSize += lengthBytes;
    }
    if (input.size() - headerSize < length)
        return std::nullopt;
    Tlv tlv{input[0], input.first(headerSize + length), input.subspan(headerSize, length)};
    input = input.subspan(headerSize + length);
    return tlv;
}

constexpr unsigned char derSequence = 0x30;
constexpr unsigned char derOid = 0x06;
constexpr unsigned char derOctetString = 0x04;

std::string oidOfTlv(const Tlv& tlv) {
    const unsigned char* cursor = tlv.whole.data();
    Asn1Object object(d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<long>(tlv.whole.size())));
    ERR_clear_error();
    return object ? oidText(object.get()) : std::string{};
}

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

// Digests a signature may be made with. MD5 and other broken ones are refused.
bool isAcceptedSignatureDigest(const X509_ALGOR* algorithm) {
    if (!algorithm || !algorithm->algorithm)
        return false;
    switch (OBJ_obj2nid(algorithm->algorithm)) {
    case NID_sha1:
    case NID_sha256:
    case NID_sha384:
    case NID_sha512:
        return true;
    default:
        return false;
    }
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
    if (!isAcceptedSignatureDigest(signer->digest_alg)) {
        const int nid = signer->digest_alg && signer->digest_alg->algorithm
                            ? OBJ_obj2nid(signer->digest_alg->algorithm)
                            : NID_undef;
        return fail(std::string("the signature's digest algorithm ") +
                    (nid != NID_undef ? OBJ_nid2sn(nid) : "(unknown)") + " is not accepted");
    }
    ASN1_TYPE* contentType = PKCS7_get_signed_attribute(signer, NID_pkcs9_contentType);
    if (!contentType || contentType->type != V_ASN1_OBJECT ||
        oidText(contentType->value.object) != spcIndirectDataOid)
        return fail("damaged signature (the signed attributes do not name the content)");
    return signer;
}

// The extended key usage must name code signing on the signer's certificate. CA
// certificates commonly carry none, which leaves them unrestricted; one that carries a
// list has limited what it vouches for to that list.
ErrorOr<void> checkCodeSigningUse(STACK_OF(X509) * chain) {
    X509* leaf = sk_X509_value(chain, 0);
    const std::uint32_t flags = X509_get_extension_flags(leaf);
    if (!(flags & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN))
        return fail("signer not allowed to sign code (its certificate lacks the code signing "
                    "usage)");
    if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE))
        return fail("signer not allowed to sign code (its certificate lacks the digital "
                    "signature key usage)");
    for (int i = 1; i < sk_X509_num(chain); ++i) {
        X509* authority = sk_X509_value(chain, i);
        if (!(X509_get_extension_flags(authority) & EXFLAG_XKUSAGE))
            continue;
        if (!(X509_get_extended_key_usage(authority) & (XKU_CODE_SIGN | XKU_ANYEKU))) {
            char name[256];
            X509_NAME_oneline(X509_get_subject_name(authority), name, sizeof name);
            return fail(std::string("signer not allowed to sign code (its issuer ") + name +
                        " may not vouch for code signing)");
        }
    }
    return {};
}

// The PKCS#7 SignedData as Authenticode shapes it, before its content is looked at.
ErrorOr<Pkcs7> decodeSignedData(std::span<const unsigned char> signedData) {
    if (signedData.empty() || signedData.size() > LONG_MAX)
        return fail("no signature");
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

// The signer's certificate must lead to a trusted root, and the chain must allow code
// signing.
ErrorOr<void> checkSignerChain(PKCS7* signedData) {
    SignerStack signers(PKCS7_get0_signers(signedData, nullptr, 0));
    if (!signers || sk_X509_num(signers.get()) != 1)
        return fail("the signer's certificate is not in the signature: " + openSslReason());
    X509* signerCertificate = sk_X509_value(signers.get(), 0);

    Store store(X509_STORE_new());
    StoreContext context(X509_STORE_CTX_new());
    if (!store || !context || X509_STORE_set_default_paths(store.get()) != 1 ||
        X509_STORE_CTX_init(context.get(), store.get(), signerCertificate,
                            signedData->d.sign->cert) != 1)
        return fail("cannot set up certificate checks: " + openSslReason());
    if (X509_verify_cert(context.get()) != 1) {
        const int error = X509_STORE_CTX_get_error(context.get());
        ERR_clear_error();
        return fail(std::string("certificate chain not trusted: ") +
                    X509_verify_cert_error_string(error));
    }
    return checkCodeSigningUse(X509_STORE_CTX_get0_chain(context.get()));
}

ErrorOr<void> verifySignedData(int fd, const PeLayout& layout,
                               std::span<const unsigned char> signedData) {
    const Pkcs7 pkcs7 = TRY(decodeSignedData(signedData));
    const IndirectData indirect = TRY(signedContent(pkcs7.get()));
    TRY(onlySigner(pkcs7.get()));

    const std::vector<unsigned char> imageDigest = TRY(digestImage(fd, layout, indirect.digest));
    if (!std::ranges::equal(imageDigest, indirect.imageDigest))
        return fail("the file was changed after it was signed (digest mismatch)");

    // Authenticode signs the content's value without its SEQUENCE tag and length. The
    // chain is checked after, with the code-signing rules rather than S/MIME's.
    Bio contentBio(BIO_new_mem_buf(indirect.signedBytes.data(),
                                   static_cast<int>(indirect.signedBytes.size())));
    if (!contentBio ||
        PKCS7_verify(pkcs7.get(), nullptr, nullptr, contentBio.get(), nullptr, PKCS7_NOVERIFY) != 1)
        return fail("the signature does not match the signed content: " + openSslReason());
    return checkSignerChain(pkcs7.get());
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
        return fail("no signature");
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
