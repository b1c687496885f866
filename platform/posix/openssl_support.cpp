/*
 * Wraps the OpenSSL calls needed to read DER elements, name algorithms and times, compute digests
 * and judge certificate chains. readTlv cuts elements out of a buffer, and the object helpers
 * decode those that hold an identifier. ChainCheck::run builds and verifies a chain and keeps the
 * verdict together with its context, from which failureText and checkUsage later draw their
 * answers. OpenSSL's error queue is shared by everything on a thread, so helpers that may leave
 * entries there empty it.
 */
#include "platform/posix/openssl_support.hpp"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

namespace korvane {

// Takes the newest entry, then drops the whole queue so that an old failure cannot turn up in a
// later message.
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
    // The last argument, 1, asks for digits rather than a name. The return value is the full
    // length even when the text was cut, so an identifier too long for the buffer yields an empty
    // string, not a shortened one.
    int length = OBJ_obj2txt(text, sizeof text, object, 1);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text)
        return {};
    return text;
}

// The bytes 30 03 02 01 05 give tag 0x30, a whole of 5 bytes and contents of 3. On failure input
// stays where it was. The spans in the result point into the caller's buffer, which must outlive
// them.
std::optional<Tlv> readTlv(std::span<const unsigned char>& input) {
    // Low five bits all set announce a tag that continues in further bytes.
    if (input.size() < 2 || (input[0] & 0x1f) == 0x1f)
        return std::nullopt;
    std::size_t headerSize = 2;
    std::size_t length = input[1];
    // With the high bit set, the low seven bits count the length bytes that follow: 82 01 2c means
    // two bytes, a length of 300 and a header of 4. A count of zero is the indefinite form and is
    // refused.
    if (length & 0x80) {
        const std::size_t lengthBytes = length & 0x7f;
        if (lengthBytes == 0 || lengthBytes > 4 || input.size() < 2 + lengthBytes)
            return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i)
            length = (length << 8) | input[2 + i];
        headerSize += lengthBytes;
    }
    // Subtracting cannot wrap, as the header is known to fit; adding a hostile length to
    // headerSize could, where size_t has 32 bits.
    if (input.size() - headerSize < length)
        return std::nullopt;
    Tlv tlv{input[0], input.first(headerSize + length), input.subspan(headerSize, length)};
    input = input.subspan(headerSize + length);
    return tlv;
}

namespace {

Asn1Object objectOfTlv(const Tlv& tlv) {
    if (tlv.tag != derOid)
        return nullptr;
    // d2i_ASN1_OBJECT wants tag and length as well as the value, and moves the pointer it is
    // given, hence the copy.
    const unsigned char* cursor = tlv.whole.data();
    Asn1Object object(d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<long>(tlv.whole.size())));
    ERR_clear_error();
    return object;
}

} // namespace

std::string oidOfTlv(const Tlv& tlv) {
    const Asn1Object object = objectOfTlv(tlv);
    return object ? oidText(object.get()) : std::string{};
}

// An identifier OpenSSL has no number for also gives NID_undef, though oidOfTlv still returns its
// digits.
int nidOfTlv(const Tlv& tlv) {
    const Asn1Object object = objectOfTlv(tlv);
    return object ? OBJ_obj2nid(object.get()) : NID_undef;
}

// SHA-224 is not in the list and is refused too.
bool isAcceptedDigest(int nid) {
    return nid == NID_sha1 || nid == NID_sha256 || nid == NID_sha384 || nid == NID_sha512;
}

// Expects the identifier of a plain digest; a combined one such as sha256WithRSAEncryption has
// another number and is refused.
bool isAcceptedSignatureDigest(const X509_ALGOR* algorithm) {
    return algorithm && algorithm->algorithm && isAcceptedDigest(OBJ_obj2nid(algorithm->algorithm));
}

std::string algorithmName(const X509_ALGOR* algorithm) {
    const int nid =
        algorithm && algorithm->algorithm ? OBJ_obj2nid(algorithm->algorithm) : NID_undef;
    const char* name = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    return name ? name : "(unknown)";
}

ErrorOr<std::vector<unsigned char>> digestOf(const X509_ALGOR* algorithm,
                                             std::span<const unsigned char> bytes) {
    const EVP_MD* md =
        isAcceptedSignatureDigest(algorithm) ? EVP_get_digestbyobj(algorithm->algorithm) : nullptr;
    // Room for the largest digest, cut to the real size afterwards: 32 bytes for SHA-256.
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (!md || EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, md, nullptr) != 1)
        return fail("cannot compute a digest: " + openSslReason());
    digest.resize(size);
    return digest;
}

std::string timeText(const ASN1_TIME* time) {
    std::tm parts{};
    char text[32];
    // The null test comes first because ASN1_TIME_to_tm takes null to mean the current time.
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1 ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0) {
        ERR_clear_error();
        return "(an unreadable time)";
    }
    return text;
}

std::string timeText(std::time_t time) {
    std::tm parts{};
    char text[32];
    if (!::gmtime_r(&time, &parts) ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0)
        return "(an unreadable time)";
    return text;
}

std::optional<std::time_t> toTimeT(const ASN1_TIME* time) {
    std::tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    // timegm reads the parts as UTC; mktime would shift them by the local time zone.
    return ::timegm(&parts);
}

std::string subjectText(X509* certificate) {
    char name[256];
    X509_NAME_oneline(X509_get_subject_name(certificate), name, sizeof name);
    return name;
}

// The context refers to the store without owning it, so the result holds both, and it must outlive
// pointers got from it.
ErrorOr<ChainCheck> ChainCheck::run(X509* leaf, STACK_OF(X509) * untrusted,
                                    std::optional<std::time_t> at) {
    ChainCheck check;
    check.store_.reset(X509_STORE_new());
    check.context_.reset(X509_STORE_CTX_new());
    if (!check.store_ || !check.context_ || X509_STORE_set_default_paths(check.store_.get()) != 1 ||
        X509_STORE_CTX_init(check.context_.get(), check.store_.get(), leaf, untrusted) != 1)
        return fail("cannot set up certificate checks: " + openSslReason());
    // The time has to be set after X509_STORE_CTX_init, which resets the parameters, and before
    // the verification that uses it.
    if (at) {
        X509_STORE_CTX_set_time(check.context_.get(), 0, *at);
        check.at_ = at;
    }
    // Only 1 means success; a negative result is a failure as well.
    check.passed_ = X509_verify_cert(check.context_.get()) == 1;
    if (!check.passed_) {
        check.error_ = X509_STORE_CTX_get_error(check.context_.get());
        check.depth_ = X509_STORE_CTX_get_error_depth(check.context_.get());
    }
    ERR_clear_error();
    return check;
}

// The context keeps ownership, so the caller must not free the certificate. It may be null.
X509* ChainCheck::failedCertificate() const {
    return X509_STORE_CTX_get_current_cert(context_.get());
}

STACK_OF(X509) * ChainCheck::chain() const {
    return X509_STORE_CTX_get0_chain(context_.get());
}

// Meant for a check that did not pass. The validity cases name the certificate and its date;
// without a certificate they fall through to the general sentence at the end.
std::string ChainCheck::failureText(std::string_view whose) const {
    const std::string reason = X509_verify_cert_error_string(error_);
    X509* failed = failedCertificate();
    const std::string when = at_ ? "on " + timeText(*at_) : std::string("now");
    switch (error_) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
        return std::string(whose) + " leads to no trusted root (" + reason + ")";
    case X509_V_ERR_CERT_HAS_EXPIRED:
        if (failed)
            return std::string(whose) + " is not valid " + when + ": " + subjectText(failed) +
                   " expired on " + timeText(X509_get0_notAfter(failed));
        break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        if (failed)
            return std::string(whose) + " is not valid " + when + ": " + subjectText(failed) +
                   " is not valid before " + timeText(X509_get0_notBefore(failed));
        break;
    default:
        break;
    }
    return std::string(whose) + " is not valid " + when + " (" + reason + ")";
}

// Call it only after the chain has passed, since it reads the leaf at index 0 without a test.
ErrorOr<void> ChainCheck::checkUsage(const Usage& usage) const {
    STACK_OF(X509)* certificates = chain();
    X509* leaf = sk_X509_value(certificates, 0);
    const std::uint32_t flags = X509_get_extension_flags(leaf);
    // The flag is tested first because OpenSSL reports all usage bits set when the extension is
    // absent. Unlike an issuer, the leaf does not get by with anyExtendedKeyUsage alone.
    if (!(flags & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(leaf) & usage.extendedUse))
        return fail(std::string(usage.refusal) + " (its certificate lacks the " +
                    std::string(usage.usageName) + " usage)");
    if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE))
        return fail(std::string(usage.refusal) +
                    " (its certificate lacks the digital signature key usage)");
    // Starts above the leaf and includes the root. An issuer whose list holds only server
    // authentication is refused for code signing.
    for (int i = 1; i < sk_X509_num(certificates); ++i) {
        X509* authority = sk_X509_value(certificates, i);
        if (!(X509_get_extension_flags(authority) & EXFLAG_XKUSAGE))
            continue;
        if (!(X509_get_extended_key_usage(authority) & (usage.extendedUse | XKU_ANYEKU)))
            return fail(std::string(usage.refusal) + " (its issuer " + subjectText(authority) +
                        " may not vouch for " + std::string(usage.usageName) + ")");
    }
    return {};
}

} // namespace korvane
