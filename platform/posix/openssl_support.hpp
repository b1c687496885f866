#pragma once

#include "platform/error.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What the Authenticode check and its timestamp check share: OpenSSL objects that free
// themselves, the words for OpenSSL's failures and times, and the certificate chain to
// the trust store with the usage rules that Windows applies to it.
namespace korvane {

template <auto release> struct Releaser {
    template <typename T> void operator()(T* object) const { release(object); }
};
using Pkcs7 = std::unique_ptr<PKCS7, Releaser<PKCS7_free>>;
using Asn1Object = std::unique_ptr<ASN1_OBJECT, Releaser<ASN1_OBJECT_free>>;
using Bio = std::unique_ptr<BIO, Releaser<BIO_free_all>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Releaser<EVP_MD_CTX_free>>;
using Store = std::unique_ptr<X509_STORE, Releaser<X509_STORE_free>>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, Releaser<X509_STORE_CTX_free>>;
// PKCS7_get0_signers gives a new stack of certificates it does not own.
inline void freeStackOnly(STACK_OF(X509) * stack) {
    sk_X509_free(stack);
}
using SignerStack = std::unique_ptr<STACK_OF(X509), Releaser<freeStackOnly>>;

// The reason OpenSSL gave for its last failure on this thread, for the log line; the
// thread's error queue is emptied.
std::string openSslReason();

// The dotted form of an object identifier ("1.3.6.1.4.1.311.2.1.4"); empty when it has
// none.
std::string oidText(const ASN1_OBJECT* object);

// A minimal DER reader for the few structures OpenSSL does not decode for us, or not
// before it acts on them. It takes single-byte tags and definite lengths only, which is
// all DER allows for these.
struct Tlv {
    unsigned char tag = 0;
    std::span<const unsigned char> whole;    // tag, length and contents
    std::span<const unsigned char> contents; // the value alone
};

// Reads one element from the front of input and moves input past it.
std::optional<Tlv> readTlv(std::span<const unsigned char>& input);

constexpr unsigned char derInteger = 0x02;
constexpr unsigned char derOctetString = 0x04;
constexpr unsigned char derOid = 0x06;
constexpr unsigned char derSequence = 0x30;
constexpr unsigned char derSet = 0x31;
constexpr unsigned char derExplicit0 = 0xa0; // [0], constructed

// The dotted form of an OBJECT IDENTIFIER element, and its OpenSSL number; empty and
// NID_undef when it is none.
std::string oidOfTlv(const Tlv& tlv);
int nidOfTlv(const Tlv& tlv);

// Digests a signature or a timestamp may be made with: SHA-1 and the SHA-2 family. MD5
// and other broken ones are refused.
bool isAcceptedDigest(int nid);
bool isAcceptedSignatureDigest(const X509_ALGOR* algorithm);

// The short name of an algorithm for a message ("SHA384"), or "(unknown)".
std::string algorithmName(const X509_ALGOR* algorithm);

// The digest of `bytes` with `algorithm`, which must be accepted.
ErrorOr<std::vector<unsigned char>> digestOf(const X509_ALGOR* algorithm,
                                             std::span<const unsigned char> bytes);

// A certificate time in words, "2021-01-01 00:00:00 UTC".
std::string timeText(const ASN1_TIME* time);
std::string timeText(std::time_t time);
// Seconds since the epoch, or empty when the time cannot be read.
std::optional<std::time_t> toTimeT(const ASN1_TIME* time);

// A certificate's subject in OpenSSL's one-line form, "/O=Korvane Tests/CN=Publisher".
std::string subjectText(X509* certificate);

// What a certificate may be used for, as the extended key usage says, with the words for
// a certificate that may not.
struct Usage {
    std::uint32_t extendedUse;  // XKU_CODE_SIGN, XKU_TIMESTAMP
    std::string_view refusal;   // "signer not allowed to sign code"
    std::string_view usageName; // "code signing"
};

// The result of building and checking a chain from a certificate to a root of OpenSSL's
// default trust store (so SSL_CERT_FILE and SSL_CERT_DIR apply).
class ChainCheck {
  public:
    // Checks `leaf`, helped by the `untrusted` certificates that came with it, at `at`
    // (the current time when empty). Fails only when the check cannot be set up; whether
    // the chain holds is asked with passed().
    static ErrorOr<ChainCheck> run(X509* leaf, STACK_OF(X509) * untrusted,
                                   std::optional<std::time_t> at);

    bool passed() const { return passed_; }
    int error() const { return error_; }
    // The certificate that failed and its place (0 is the leaf).
    int failedDepth() const { return depth_; }
    X509* failedCertificate() const;
    // The chain from the leaf to the root, once passed.
    STACK_OF(X509) * chain() const;

    // A failed chain in words: `whose` names it ("the certificate chain", "the timestamp's
    // certificate chain"), e.g. "the certificate chain leads to no trusted root (unable to
    // get local issuer certificate)".
    std::string failureText(std::string_view whose) const;

    // The chain's leaf must name the usage in its extended key usage (and, if it has a key
    // usage, digitalSignature). CA certificates commonly carry no extended key usage,
    // which leaves them unrestricted; one that carries a list has limited what it vouches
    // for to that list, which must then hold the usage or anyExtendedKeyUsage.
    ErrorOr<void> checkUsage(const Usage& usage) const;

  private:
    Store store_;
    StoreContext context_;
    std::optional<std::time_t> at_;
    bool passed_ = false;
    int error_ = 0;
    int depth_ = 0;
};

} // namespace korvane
