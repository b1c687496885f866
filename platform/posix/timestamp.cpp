/*
 * Finds the one timestamp among a signer's unsigned attributes, checks it and returns the time it
 * states. verifyTimestamp picks the attribute and hands its DER bytes to checkCountersignature or
 * checkTimeStampToken, depending on the attribute's type. Both follow the same path: parse,
 * compare the stamped digest with the signer's signature value (checkCovers), read the time,
 * verify the stamp's own signature, then check the authority's chain at that time
 * (checkAuthority). The time is only a claim until the last step has passed, so it is returned at
 * the very end. A failing step ends the check with an error, which TRY passes up.
 */
#include "platform/posix/timestamp.hpp"

#include "platform/posix/openssl_support.hpp"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <span>
#include <string>

namespace korvane {
namespace {

// Microsoft's attribute for an RFC 3161 time-stamp token.
constexpr const char* rfc3161TimestampOid = "1.3.6.1.4.1.311.3.3.1";

using SignerInfo = std::unique_ptr<PKCS7_SIGNER_INFO, Releaser<PKCS7_SIGNER_INFO_free>>;
using TstInfo = std::unique_ptr<TS_TST_INFO, Releaser<TS_TST_INFO_free>>;
using CmsInfo = std::unique_ptr<CMS_ContentInfo, Releaser<CMS_ContentInfo_free>>;
// Frees the certificates as well as the stack, because CMS_get1_certs hands out a reference to
// each certificate it lists.
void freeCertificates(STACK_OF(X509) * stack) {
    sk_X509_pop_free(stack, X509_free);
}
using Certificates = std::unique_ptr<STACK_OF(X509), Releaser<freeCertificates>>;
constexpr Usage timeStampingUsage{XKU_TIMESTAMP, "the timestamp's signer may not stamp time",
                                  "time stamping"};

// Returns std::unexpected rather than an ErrorOr, so functions with different result types can
// return it. damaged("it states no time") reads "the timestamp is damaged (it states no time)".
std::unexpected<Error> damaged(const std::string& why) {
    return fail("the timestamp is damaged (" + why + ")");
}

// Borrows the bytes without copying them: string must not be null and must outlive the span.
std::span<const unsigned char> bytesOf(const ASN1_STRING* string) {
    return {string->data, static_cast<std::size_t>(string->length)};
}

// The timestamp must cover this signature: `covered` is the digest, made with `algorithm`,
// of the signer's signature value.
ErrorOr<void> checkCovers(const X509_ALGOR* algorithm, const ASN1_OCTET_STRING* covered,
                          const PKCS7_SIGNER_INFO* signer) {
    // Tested before digestOf, so an algorithm that is not accepted is refused by name before
    // anything is hashed with it.
    if (!isAcceptedSignatureDigest(algorithm))
        return fail("the timestamp's digest algorithm " + algorithmName(algorithm) +
                    " is not accepted");
    const std::vector<unsigned char> expected =
        TRY(digestOf(algorithm, bytesOf(signer->enc_digest)));
    // covered is null when a countersignature has no messageDigest attribute. The comparison
    // includes the length, so a 20-byte digest cannot match the start of a 32-byte one.
    if (!covered || !std::ranges::equal(bytesOf(covered), expected))
        return fail("the timestamp does not match the signature");
    return {};
}

// The authority's certificate must lead to a trusted root at the time it stamped, and
// may stamp time.
ErrorOr<void> checkAuthority(X509* authority, STACK_OF(X509) * certificates, std::time_t at) {
    // An error from run itself leaves through TRY; a run that completed may still not have passed,
    // which the next test turns into an error.
    const ChainCheck chain = TRY(ChainCheck::run(authority, certificates, at));
    if (!chain.passed())
        return fail(chain.failureText("the timestamp's certificate chain"));
    return chain.checkUsage(timeStampingUsage);
}

ErrorOr<std::time_t> readTime(const ASN1_TIME* time) {
    const std::optional<std::time_t> seconds = toTimeT(time);
    if (!seconds)
        return damaged("its time cannot be read");
    return *seconds;
}

// Authenticode's countersignature: a SignerInfo over the signer's signature value, signed
// by a certificate that the outer signature carries.
ErrorOr<std::time_t> checkCountersignature(PKCS7* signedData, const PKCS7_SIGNER_INFO* signer,
                                           std::span<const unsigned char> der) {
    const unsigned char* cursor = der.data();
    SignerInfo stamp(d2i_PKCS7_SIGNER_INFO(nullptr, &cursor, static_cast<long>(der.size())));
    // d2i moves cursor past what it parsed, so a cursor short of the end means extra bytes follow
    // the structure, and these are refused too.
    if (!stamp || cursor != der.data() + der.size())
        return damaged("not a countersignature: " + openSslReason());
    if (!stamp->issuer_and_serial || !stamp->enc_digest)
        return damaged("its signer is not named");
    // The digest comes from the signed attributes. Those are what the authority signed, so this
    // comparison ties its signature to the signer's signature value.
    TRY(checkCovers(stamp->digest_alg, PKCS7_digest_from_attributes(stamp->auth_attr), signer));

    // value is a union, so its type is tested before the object is read. Here the content type
    // must be plain data; a time-stamp token must name TSTInfo instead.
    const ASN1_TYPE* contentType = PKCS7_get_signed_attribute(stamp.get(), NID_pkcs9_contentType);
    if (!contentType || contentType->type != V_ASN1_OBJECT ||
        OBJ_obj2nid(contentType->value.object) != NID_pkcs7_data)
        return damaged("its signed attributes do not name the content");
    const ASN1_TYPE* signingTime = PKCS7_get_signed_attribute(stamp.get(), NID_pkcs9_signingTime);
    if (!signingTime ||
        (signingTime->type != V_ASN1_UTCTIME && signingTime->type != V_ASN1_GENERALIZEDTIME))
        return damaged("it states no time");
    // utctime serves for a GeneralizedTime as well: both union members point to the same OpenSSL
    // string structure, whose own type field tells them apart.
    const std::time_t at = TRY(readTime(signingTime->value.utctime));

    // signedData must hold a SignedData, since d.sign is read without a test. The certificate
    // found is borrowed from its stack and must not be freed here.
    X509* authority =
        X509_find_by_issuer_and_serial(signedData->d.sign->cert, stamp->issuer_and_serial->issuer,
                                       stamp->issuer_and_serial->serial);
    if (!authority)
        return fail("the timestamp's certificate is not in the signature");
    // PKCS7_signatureVerify takes the digest of the content from a digest BIO that the
    // content, here the signer's signature value, has been read through.
    Bio digest(BIO_new(BIO_f_md()));
    BIO* content = BIO_new_mem_buf(signer->enc_digest->data, signer->enc_digest->length);
    if (!digest || !content ||
        BIO_set_md(digest.get(), EVP_get_digestbyobj(stamp->digest_alg->algorithm)) != 1) {
        // content has not been pushed onto the digest BIO yet, so it must be freed by hand on this
        // path. BIO_free accepts null.
        BIO_free(content);
        return fail("cannot check the timestamp: " + openSslReason());
    }
    BIO_push(digest.get(), content);
    unsigned char buffer[256];
    // The body is empty because reading is the work: each block passes through the digest BIO and
    // is hashed. A 384-byte signature value takes reads of 256 and 128 bytes, then one that
    // returns nothing and ends the loop.
    while (BIO_read(digest.get(), buffer, sizeof buffer) > 0) {
    }
    // Must follow the loop above, or the digest would not cover the content. Failure may be 0 or
    // negative, hence the comparison with 1.
    if (PKCS7_signatureVerify(digest.get(), signedData, stamp.get(), authority) != 1)
        return fail("the timestamp's signature does not verify: " + openSslReason());
    TRY(checkAuthority(authority, signedData->d.sign->cert, at));
    return at;
}

// The digest algorithms a time-stamp token lists, read before OpenSSL sets each one up
// (it leaks memory on one it cannot): only accepted ones may be listed.
//   ContentInfo ::= SEQUENCE { contentType OBJECT IDENTIFIER, content [0] EXPLICIT
//                              SEQUENCE { version INTEGER, digestAlgorithms SET OF
//                              SEQUENCE { algorithm OBJECT IDENTIFIER, ... }, ... } }
ErrorOr<void> checkListedDigests(std::span<const unsigned char> der) {
    const auto notAToken = [] { return damaged("not a time-stamp token"); };
    // der is this function's own copy of the span, so reading from it leaves the caller's view at
    // the start of the token.
    const std::optional<Tlv> info = readTlv(der);
    if (!info || info->tag != derSequence)
        return notAToken();
    std::span<const unsigned char> infoFields = info->contents;
    // Each readTlv call takes the next element off the front of infoFields, so the two reads must
    // stay in the order of the fields.
    const std::optional<Tlv> type = readTlv(infoFields);
    const std::optional<Tlv> content = readTlv(infoFields);
    if (!type || type->tag != derOid || !content || content->tag != derExplicit0)
        return notAToken();
    std::span<const unsigned char> explicitContent = content->contents;
    const std::optional<Tlv> signedData = readTlv(explicitContent);
    if (!signedData || signedData->tag != derSequence)
        return notAToken();
    std::span<const unsigned char> fields = signedData->contents;
    const std::optional<Tlv> version = readTlv(fields);
    const std::optional<Tlv> digests = readTlv(fields);
    if (!version || version->tag != derInteger || !digests || digests->tag != derSet)
        return notAToken();
    // An empty set runs no round and passes here; the digest the signer really uses is checked
    // separately in checkTimeStampToken.
    for (std::span<const unsigned char> listed = digests->contents; !listed.empty();) {
        const std::optional<Tlv> algorithm = readTlv(listed);
        if (!algorithm || algorithm->tag != derSequence)
            return notAToken();
        std::span<const unsigned char> algorithmFields = algorithm->contents;
        const std::optional<Tlv> oid = readTlv(algorithmFields);
        const int nid = oid ? nidOfTlv(*oid) : NID_undef;
        // An entry with no readable identifier has NID_undef and is reported as "(unknown)", since
        // OpenSSL has no useful name for it.
        if (!isAcceptedDigest(nid))
            return fail("the timestamp's digest algorithm " +
                        std::string(nid != NID_undef ? OBJ_nid2sn(nid) : "(unknown)") +
                        " is not accepted");
    }
    return {};
}

// An RFC 3161 time-stamp token: a SignedData of a TSTInfo that carries its own
// certificates. It is read as CMS: Microsoft's authority puts an attribute certificate
// among them, which OpenSSL's PKCS#7 decoder cannot take.
ErrorOr<std::time_t> checkTimeStampToken(const PKCS7_SIGNER_INFO* signer,
                                         std::span<const unsigned char> der) {
    TRY(checkListedDigests(der));
    const unsigned char* cursor = der.data();
    CmsInfo token(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
    if (!token || cursor != der.data() + der.size())
        return damaged("not a time-stamp token: " + openSslReason());
    // The type is tested first, so the inner content type is asked for only when the token is a
    // SignedData.
    if (OBJ_obj2nid(CMS_get0_type(token.get())) != NID_pkcs7_signed ||
        OBJ_obj2nid(CMS_get0_eContentType(token.get())) != NID_id_smime_ct_TSTInfo)
        return damaged("not a time-stamp token");
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(token.get());
    // With a single signer, the algorithm and attributes checked below and the certificate found
    // after CMS_verify belong to the same signature.
    if (sk_CMS_SignerInfo_num(signers) != 1)
        return damaged("it has no single signer");
    CMS_SignerInfo* stampSigner = sk_CMS_SignerInfo_value(signers, 0);
    X509_ALGOR* stampDigest = nullptr;
    CMS_SignerInfo_get0_algs(stampSigner, nullptr, nullptr, &stampDigest, nullptr);
    // This is the digest behind the authority's own signature. The one in the message imprint is a
    // separate choice and is tested by checkCovers.
    if (!isAcceptedSignatureDigest(stampDigest))
        return fail("the timestamp's digest algorithm " + algorithmName(stampDigest) +
                    " is not accepted");
    // -3: the attribute must be there exactly once.
    const auto* contentType = static_cast<const ASN1_OBJECT*>(CMS_signed_get0_data_by_OBJ(
        stampSigner, OBJ_nid2obj(NID_pkcs9_contentType), -3, V_ASN1_OBJECT));
    if (!contentType || OBJ_obj2nid(contentType) != NID_id_smime_ct_TSTInfo)
        return damaged("its signed attributes do not name the content");

    ASN1_OCTET_STRING** content = CMS_get0_content(token.get());
    // *content is null when the content is detached. It must be embedded, because CMS_verify below
    // is given no other content to check.
    if (!content || !*content)
        return damaged("it holds no TSTInfo");
    const unsigned char* infoCursor = (*content)->data;
    TstInfo info(d2i_TS_TST_INFO(nullptr, &infoCursor, (*content)->length));
    if (!info || infoCursor != (*content)->data + (*content)->length ||
        TS_TST_INFO_get_version(info.get()) != 1)
        return damaged("its content is not a TSTInfo: " + openSslReason());
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    TRY(checkCovers(TS_MSG_IMPRINT_get_algo(imprint), TS_MSG_IMPRINT_get_msg(imprint), signer));
    const std::time_t at = TRY(readTime(TS_TST_INFO_get_time(info.get())));

    // The flag leaves out only OpenSSL's check of the signer's chain, which checkAuthority does
    // instead, at the stamped time. The signature and the content digest are still verified.
    if (CMS_verify(token.get(), nullptr, nullptr, nullptr, nullptr, CMS_NO_SIGNER_CERT_VERIFY) != 1)
        return fail("the timestamp's signature does not verify: " + openSslReason());
    // CMS_get0_signers works only after a successful CMS_verify, which matches signers to
    // certificates. The certificates it lists still belong to token.
    SignerStack authorities(CMS_get0_signers(token.get()));
    const Certificates certificates(CMS_get1_certs(token.get()));
    if (!authorities || sk_X509_num(authorities.get()) != 1)
        return fail("the timestamp's certificate is not in the signature");
    TRY(checkAuthority(sk_X509_value(authorities.get(), 0), certificates.get(), at));
    return at;
}

} // namespace

ErrorOr<std::optional<std::time_t>> verifyTimestamp(PKCS7* signedData, PKCS7_SIGNER_INFO* signer) {
    X509_ATTRIBUTE* found = nullptr;
    bool countersignature = false;
    // With no unsigned attributes the stack is null and its count is -1, so the loop is skipped
    // and the result is nullopt.
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(signer->unauth_attr); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(signer->unauth_attr, i);
        const ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(attribute);
        const bool isCountersignature = OBJ_obj2nid(type) == NID_pkcs9_countersignature;
        if (!isCountersignature && oidText(type) != rfc3161TimestampOid)
            continue;
        // Counts both forms together: one countersignature plus one RFC 3161 token is refused just
        // like two of the same form.
        if (found)
            return damaged("the signature carries more than one");
        found = attribute;
        countersignature = isCountersignature;
    }
    if (!found)
        return std::nullopt;

    // An attribute holds a set of values. With none or several, value becomes null and the
    // timestamp is refused.
    const ASN1_TYPE* value =
        X509_ATTRIBUTE_count(found) == 1 ? X509_ATTRIBUTE_get0_type(found, 0) : nullptr;
    if (!value || value->type != V_ASN1_SEQUENCE || !value->value.sequence ||
        value->value.sequence->length <= 0)
        return damaged("not one value");
    // For a SEQUENCE, OpenSSL keeps the whole encoding, tag and length included, so these bytes
    // can go straight to a d2i function. They are borrowed from signer.
    const std::span<const unsigned char> der = bytesOf(value->value.sequence);
    if (countersignature)
        return TRY(checkCountersignature(signedData, signer, der));
    return TRY(checkTimeStampToken(signer, der));
}

} // namespace korvane
