/*
 * Builds a small Windows program with MinGW and signs it in many variants, each with its own
 * digest, certificate chain, key purpose, validity period or timestamp. The openssl tool issues
 * the test certificates and osslsigncode signs; where a variant needs a signature altered
 * afterwards, the signature is decoded from the program with the OpenSSL library, changed and
 * written back. signedGameFixture() drives it: build() runs once, and buildTimestamps() runs at
 * most once after it, reusing the certificates, tools and clock reading kept in Built. Errors do
 * not escape as exceptions but end up as text in the SignedGame.
 */
#include "support/signed_pe.hpp"

#include "support/files.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

// The program source sits beside this file. Not found through __FILE__: a compiler cache
// with a base folder (CCACHE_BASEDIR) makes that relative to the build folder, which is
// not where the tests run.
fs::path tinyGameSource() {
    return fs::path(KORVANE_TEST_SUPPORT_DIR) / "tiny_game.c";
}

// Binary mode matters because whole program images are written through here as well as text. The
// flush brings out errors the stream's buffer would otherwise hide until the destructor, and it
// also fails when the file could not be opened.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

// Certificate extensions of the test PKI, in openssl's extension file syntax.
const char* const rootExtensions = "basicConstraints=critical,CA:TRUE\n"
                                   "keyUsage=critical,keyCertSign,cRLSign\n"
                                   "subjectKeyIdentifier=hash\n";
// Like the root's, plus the authority key identifier, which points at the issuer's
// subjectKeyIdentifier. The root has no issuer above it to point at.
const char* const intermediateExtensions = "basicConstraints=critical,CA:TRUE\n"
                                           "keyUsage=critical,keyCertSign,cRLSign\n"
                                           "subjectKeyIdentifier=hash\n"
                                           "authorityKeyIdentifier=keyid\n";
// A CA whose extended key usage allows only serverAuth. A code-signing certificate issued under it
// has a purpose its issuer does not share.
const char* const tlsIntermediateExtensions = "basicConstraints=critical,CA:TRUE\n"
                                              "keyUsage=critical,keyCertSign,cRLSign\n"
                                              "extendedKeyUsage=serverAuth\n"
                                              "subjectKeyIdentifier=hash\n"
                                              "authorityKeyIdentifier=keyid\n";
// The ordinary publisher profile; the other signer profiles below each depart from it in their key
// usage or extended key usage.
const char* const codeSigningExtensions = "basicConstraints=CA:FALSE\n"
                                          "keyUsage=critical,digitalSignature\n"
                                          "extendedKeyUsage=codeSigning\n"
                                          "subjectKeyIdentifier=hash\n"
                                          "authorityKeyIdentifier=keyid\n";
// RFC 3161 asks for timeStamping as the sole extended key usage, marked critical.
const char* const timeStampingExtensions = "basicConstraints=CA:FALSE\n"
                                           "keyUsage=critical,digitalSignature\n"
                                           "extendedKeyUsage=critical,timeStamping\n"
                                           "subjectKeyIdentifier=hash\n"
                                           "authorityKeyIdentifier=keyid\n";
// The additional object identifier is Microsoft's lifetime signing usage: under Authenticode rules
// a timestamp then no longer carries the signature past the certificate's expiry.
const char* const lifetimeSigningExtensions =
    "basicConstraints=CA:FALSE\n"
    "keyUsage=critical,digitalSignature\n"
    "extendedKeyUsage=codeSigning,1.3.6.1.4.1.311.10.3.13\n"
    "subjectKeyIdentifier=hash\n"
    "authorityKeyIdentifier=keyid\n";
// A usable end certificate under a good root, but for TLS servers: codeSigning is absent.
const char* const serverExtensions = "basicConstraints=CA:FALSE\n"
                                     "keyUsage=critical,digitalSignature\n"
                                     "extendedKeyUsage=serverAuth\n";
// Has the codeSigning purpose, yet its critical key usage leaves out digitalSignature.
const char* const noDigitalSignatureExtensions = "basicConstraints=CA:FALSE\n"
                                                 "keyUsage=critical,nonRepudiation\n"
                                                 "extendedKeyUsage=codeSigning\n";

// Paths of two PEM files, not their contents. Copies name the same files, which have to stay in
// place for later signing and issuing.
struct Certificate {
    fs::path key;
    fs::path cert;
};

enum class KeyKind { rsa, ec };

// A validity set outright, for certificates that lie in the past.
struct Validity {
    std::time_t from = 0;
    std::time_t to = 0;
};

// Plain second counts without leap days, so ten of these years fall a few days short of ten
// calendar years. The validity periods and stamp times are all built from the same units, so they
// stay consistent with each other.
constexpr std::time_t kDay = 24 * 60 * 60;
constexpr std::time_t kYear = 365 * kDay;

// The form `openssl ca -startdate` takes: YYYYMMDDHHMMSSZ.
std::string caDate(std::time_t time) {
    // The trailing Z means UTC, hence gmtime_r and not local time. 1700000000 becomes
    // 20231114221320Z.
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &parts);
    return text;
}

// Callers fill this with designated initializers, which must follow the order of declaration, so
// moving a field can break them. The pointers do not own the certificates; those must outlive the
// call to sign().
struct SignOptions {
    std::string digest = "sha256";
    std::vector<const Certificate*> chain; // certificates to embed after the signer's
    std::string description = "Korvane";
    // An RFC 3161 timestamp by this authority at stampedAt (osslsigncode's own).
    const Certificate* stamp = nullptr;
    std::time_t stampedAt = 0;
};

// OpenSSL objects that free themselves.
template <auto release> struct Releaser {
    // The release function is part of the type, so the unique_ptr aliases need no deleter argument
    // when they are made.
    template <typename T> void operator()(T* object) const { release(object); }
};
using Pkcs7 = std::unique_ptr<PKCS7, Releaser<PKCS7_free>>;
using X509Ptr = std::unique_ptr<X509, Releaser<X509_free>>;
using PrivateKey = std::unique_ptr<EVP_PKEY, Releaser<EVP_PKEY_free>>;
using SignerInfo = std::unique_ptr<PKCS7_SIGNER_INFO, Releaser<PKCS7_SIGNER_INFO_free>>;

// Unlike assert, this also works in builds with NDEBUG. The exception ends the build step, and
// signedGameFixture() turns it into the failure text.
void require(bool condition, const std::string& what) {
    if (!condition)
        throw std::runtime_error(what);
}

// Starts from the highest byte, so 80 01 00 00 gives 0x180. The cast to unsigned char stops a byte
// such as 0x80 from being sign-extended into the upper bits, and at() throws when the image is too
// short.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// Overwrites four bytes that must already exist; it never lengthens the string.
void putLe32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xff);
}

// A signed program with its signature decoded, to change the signature and write the
// program again, the way a signing tool lays out the certificate table.
class SignedProgram {
  public:
    // Finds the certificate table by walking the PE headers and decodes the PKCS#7 signature in
    // it. Throws if the program is unsigned or the signature cannot be read, so a constructed
    // object has a signature to work on.
    explicit SignedProgram(const fs::path& path) : image_(readFile(path)) {
        // The DOS header keeps the offset of the PE header at 0x3c. From there, 4 bytes of PE
        // signature and 20 of COFF header lead to the optional header, which makes the 24.
        const std::size_t pe = le32(image_, 0x3c);
        const std::size_t optional = pe + 24;
        // The optional header's magic is 0x20b for PE32+ and 0x10b for PE32. Stored little-endian,
        // the two differ in the second byte.
        const bool plus = static_cast<unsigned char>(image_.at(optional + 1)) == 0x02;
        // 108 or 92 is where the count of data directories stands. Past its 4 bytes come entries
        // of 8 bytes each, and the certificate table is the fifth, so the entry lies at 144 in
        // PE32+ and at 128 in PE32.
        certEntry_ = optional + (plus ? 108 : 92) + 4 + 4 * 8;
        // This directory entry holds a file offset, not a virtual address as the others do, so it
        // indexes the image directly.
        certOffset_ = le32(image_, certEntry_);
        require(certOffset_ != 0 && certOffset_ + 8 < image_.size(),
                path.string() + " is not signed");
        // The first 8 bytes of the table entry are its header: length, revision and type. The
        // length counts the header too, which is why 8 is taken off for the decoder. The pointer
        // is a variable of its own because d2i_PKCS7 moves it forward.
        const auto* der = reinterpret_cast<const unsigned char*>(image_.data()) + certOffset_ + 8;
        signature_.reset(
            d2i_PKCS7(nullptr, &der, static_cast<long>(le32(image_, certOffset_) - 8)));
        require(signature_ && PKCS7_type_is_signed(signature_.get()),
                "cannot read the signature of " + path.string());
    }

    // Both accessors hand out pointers still owned by signature_. Changes made through them need
    // no further call to be included by write().
    PKCS7* signature() const { return signature_.get(); }
    PKCS7_SIGNER_INFO* signer() const {
        // An Authenticode signature has a single signer, so the first is the one.
        return sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(signature_.get()), 0);
    }

    // Encodes the signature as it is now and puts it in place of the old certificate table. The
    // Authenticode digest leaves out the table and its directory entry, so a change of size there
    // does not disturb what was signed.
    void write(const fs::path& path) const {
        unsigned char* der = nullptr;
        const int length = i2d_PKCS7(signature_.get(), &der);
        require(length > 0, "cannot encode a signature");
        std::string entry(8, '\0');
        // The header's length leaves out the padding added below, while the directory size
        // includes it. For 1500 bytes of DER the header says 1508 and the directory 1512.
        putLe32(entry, 0, static_cast<std::uint32_t>(8 + length));
        entry[4] = 0x00; // revision 2.0
        entry[5] = 0x02;
        entry[6] = 0x02; // PKCS#7 signed data
        entry.append(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
        OPENSSL_free(der);
        entry.resize((entry.size() + 7) / 8 * 8, '\0');
        // Drops everything from the old table on, which relies on the table being the last thing
        // in the file. The new one starts at the same offset, so only the size in the directory
        // entry changes.
        std::string image = image_.substr(0, certOffset_) + entry;
        putLe32(image, certEntry_ + 4, static_cast<std::uint32_t>(entry.size()));
        fs::create_directories(path.parent_path());
        writeText(path, image);
    }

  private:
    std::string image_;
    std::size_t certEntry_ = 0;
    std::size_t certOffset_ = 0;
    Pkcs7 signature_;
};

// A file that cannot be opened and one that holds no certificate end in the same error. unique_ptr
// does not call fclose on a null FILE.
X509Ptr loadCertificate(const fs::path& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), std::fclose);
    X509Ptr certificate(file ? PEM_read_X509(file.get(), nullptr, nullptr, nullptr) : nullptr);
    require(certificate != nullptr, "cannot read " + path.string());
    return certificate;
}

// The keys made by makeCertificate() are not encrypted, so no passphrase callback is needed.
PrivateKey loadKey(const fs::path& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), std::fclose);
    PrivateKey key(file ? PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr);
    require(key != nullptr, "cannot read " + path.string());
    return key;
}

// Adds an Authenticode timestamp as a time-stamp authority of that kind answers one:
// a PKCS#9 countersignature by `authority` over the signer's signature value, with the
// signing time `at`, and the authority's certificate among the signature's.
void countersign(const fs::path& in, const fs::path& out, const Certificate& authority,
                 std::time_t at) {
    SignedProgram program(in);
    const X509Ptr certificate = loadCertificate(authority.cert);
    const PrivateKey key = loadKey(authority.key);
    // Still owned by the program; this is the signature value itself, the bytes the
    // countersignature vouches for.
    const ASN1_OCTET_STRING* value = program.signer()->enc_digest;

    SignerInfo stamp(PKCS7_SIGNER_INFO_new());
    require(stamp &&
                PKCS7_SIGNER_INFO_set(stamp.get(), certificate.get(), key.get(), EVP_sha256()) == 1,
            "cannot start a countersignature");
    // The digest is taken over the raw signature value, not over the program. That ties the stamp
    // to one particular signature, which the transplanted variants depend on.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    require(EVP_Digest(value->data, static_cast<std::size_t>(value->length), digest, &digestSize,
                       EVP_sha256(), nullptr) == 1,
            "cannot digest the signature value");
    ASN1_OCTET_STRING* messageDigest = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(messageDigest, digest, static_cast<int>(digestSize));
    // Signing comes last in this chain because it covers the encoded signed attributes; one added
    // afterwards would not be covered. Each attribute that is added takes ownership of its value.
    require(PKCS7_add_signed_attribute(stamp.get(), NID_pkcs9_contentType, V_ASN1_OBJECT,
                                       OBJ_nid2obj(NID_pkcs7_data)) == 1 &&
                PKCS7_add_signed_attribute(stamp.get(), NID_pkcs9_signingTime, V_ASN1_UTCTIME,
                                           ASN1_UTCTIME_set(nullptr, at)) == 1 &&
                PKCS7_add_signed_attribute(stamp.get(), NID_pkcs9_messageDigest,
                                           V_ASN1_OCTET_STRING, messageDigest) == 1 &&
                PKCS7_SIGNER_INFO_sign(stamp.get()) == 1,
            "cannot make a countersignature");

    unsigned char* der = nullptr;
    const int length = i2d_PKCS7_SIGNER_INFO(stamp.get(), &der);
    require(length > 0, "cannot encode a countersignature");
    // An attribute value of type V_ASN1_SEQUENCE holds the complete DER element, tag and length
    // included, so the encoded signer info goes in unchanged.
    ASN1_STRING* sequence = ASN1_STRING_new();
    ASN1_STRING_set(sequence, der, length);
    OPENSSL_free(der);
    // The countersignature becomes an unsigned attribute, outside what the signer signed, so the
    // original signature still verifies. The authority's certificate goes along so that a verifier
    // can find its key.
    require(PKCS7_add_attribute(program.signer(), NID_pkcs9_countersignature, V_ASN1_SEQUENCE,
                                sequence) == 1 &&
                PKCS7_add_certificate(program.signature(), certificate.get()) == 1,
            "cannot add a countersignature");
    program.write(out);
}

// DER elements with one-byte tags, enough to take a time-stamp token apart.
struct DerElement {
    unsigned char tag = 0;
    std::string contents;
};

// Reads the element at `at` and moves `at` just past it, so repeated calls walk through siblings.
// Each step checks the remaining size first and throws when the data ends early.
DerElement readElement(const std::string& der, std::size_t& at) {
    require(at + 2 <= der.size(), "DER cut off");
    DerElement element{static_cast<unsigned char>(der[at]), {}};
    std::size_t length = static_cast<unsigned char>(der[at + 1]);
    at += 2;
    // With the high bit set, the low seven bits count the length bytes that follow, most
    // significant first. For 30 82 01 0A there are two, giving 0x010A, or 266 bytes of contents.
    if (length & 0x80) {
        const std::size_t lengthBytes = length & 0x7f;
        require(at + lengthBytes <= der.size(), "DER cut off");
        length = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i)
            length = (length << 8) | static_cast<unsigned char>(der[at++]);
    }
    require(at + length <= der.size(), "DER cut off");
    element.contents = der.substr(at, length);
    at += length;
    return element;
}

// The inverse of readElement(), with the shortest length form, as DER requires.
std::string derElement(unsigned char tag, const std::string& contents) {
    std::string length;
    // Collects the size as big-endian bytes without leading zeros: 266 gives 01 0A, which the long
    // form then prefixes with 82.
    for (std::size_t rest = contents.size(); rest > 0; rest >>= 8)
        length.insert(length.begin(), static_cast<char>(rest & 0xff));
    // Sizes below 128 take a single byte. This also covers empty contents, for which the loop
    // above produces no bytes at all.
    if (contents.size() >= 0x80)
        length.insert(length.begin(), static_cast<char>(0x80 | length.size()));
    else
        length = std::string(1, static_cast<char>(contents.size()));
    return std::string(1, static_cast<char>(tag)) + length + contents;
}

// Adds an attribute certificate to the certificates of the RFC 3161 token of `in`, as
// Microsoft's time-stamp authority does. The token's signature does not cover its
// certificates, so the timestamp stays good.
void addAttributeCertificate(const fs::path& in, const fs::path& out) {
    SignedProgram program(in);
    // Takes the first unsigned attribute to be the timestamp, so the input should be a program
    // stamped with an RFC 3161 token and nothing before it.
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(program.signer()->unauth_attr, 0);
    ASN1_STRING* value =
        attribute ? X509_ATTRIBUTE_get0_type(attribute, 0)->value.sequence : nullptr;
    require(value != nullptr, in.string() + " has no timestamp");
    // ContentInfo { type, [0] { SignedData { version, digests, content, [0] certificates,
    // ... } } }
    const std::string token(reinterpret_cast<const char*>(value->data),
                            static_cast<std::size_t>(value->length));
    std::size_t at = 0;
    // Each level is opened by reading the contents of the one around it, with the position set
    // back to 0. The type and content are siblings, so the second read goes on from where the
    // first stopped.
    const DerElement info = readElement(token, at);
    at = 0;
    const DerElement type = readElement(info.contents, at);
    const DerElement content = readElement(info.contents, at);
    at = 0;
    const DerElement signedData = readElement(content.contents, at);
    std::string fields;
    at = 0;
    // Copies the fields in their order and re-encodes each one, so that the longer certificate
    // field gets a matching length. The fields the token's signature depends on keep their
    // contents.
    while (at < signedData.contents.size()) {
        DerElement field = readElement(signedData.contents, at);
        // The appended element is A1 03 02 01 01: the right tag for its place, with just the
        // integer 1 inside instead of a full attribute certificate.
        if (field.tag == 0xa0) // the certificates; v1AttrCert [1], a SEQUENCE's contents
            field.contents += derElement(0xa1, derElement(0x02, "\x01"));
        fields += derElement(field.tag, field.contents);
    }
    // Every enclosing element is wrapped anew, because the added bytes change the length at each
    // level up to the outermost.
    const std::string changed = derElement(0x30, derElement(type.tag, type.contents) +
                                                     derElement(0xa0, derElement(0x30, fields)));
    require(ASN1_STRING_set(value, changed.data(), static_cast<int>(changed.size())) == 1,
            "cannot change the timestamp");
    program.write(out);
}

// Moves the timestamp of `donor` (its signer's unsigned attributes, and the certificates
// it carries that `in` lacks) onto the signature of `in`, which covers other bytes.
void transplantTimestamp(const fs::path& donor, const fs::path& in, const fs::path& out) {
    // The donor is only read; everything taken from it is copied or reference-counted, so the two
    // programs can be freed independently.
    const SignedProgram from(donor);
    SignedProgram program(in);
    STACK_OF(X509_ATTRIBUTE)* attributes = from.signer()->unauth_attr;
    require(sk_X509_ATTRIBUTE_num(attributes) > 0, donor.string() + " has no timestamp");
    // The address of the list is passed because a signature without unsigned attributes has none
    // yet, and X509at_add1_attr creates it. The function adds a duplicate, leaving the donor's
    // attribute in place.
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i)
        require(X509at_add1_attr(&program.signer()->unauth_attr,
                                 sk_X509_ATTRIBUTE_value(attributes, i)) != nullptr,
                "cannot move a timestamp");
    STACK_OF(X509)* have = program.signature()->d.sign->cert;
    STACK_OF(X509)* carried = from.signature()->d.sign->cert;
    // A countersignature's authority certificate sits among the signature's own certificates and
    // must move too. An RFC 3161 token carries its certificates inside the attribute. The
    // comparison keeps a signer certificate shared by both programs from being embedded twice.
    for (int i = 0; i < sk_X509_num(carried); ++i) {
        X509* certificate = sk_X509_value(carried, i);
        bool known = false;
        for (int j = 0; j < sk_X509_num(have); ++j)
            known = known || X509_cmp(sk_X509_value(have, j), certificate) == 0;
        if (!known)
            require(PKCS7_add_certificate(program.signature(), certificate) == 1,
                    "cannot move a certificate");
    }
    program.write(out);
}

// Runs the external tools and lays out their files under one root: keys, certificates and the CA's
// records in pki, and each signed variant in a folder of its own. The two tool paths must be set
// before anything is issued or signed.
class Builder {
  public:
    explicit Builder(fs::path root) : root_(std::move(root)) {
        fs::create_directories(root_ / "pki");
    }

    // Throws with the whole command line and both output streams, as the message is all that
    // remains of a failed step. A program killed by a signal or by the time limit has exit code -1
    // and so fails here too.
    void run(const std::string& tool, const std::vector<std::string>& args) {
        ProgramResult result = runProgram(tool, args, {}, std::chrono::seconds(60));
        if (result.exitCode != 0) {
            std::string command = tool;
            for (const std::string& arg : args)
                command += " " + arg;
            throw std::runtime_error(command + " failed: " + result.output + result.errors);
        }
    }

    void compile(const std::string& compiler, const fs::path& out) {
        fs::create_directories(out.parent_path());
        run(compiler, {"-O2", "-s", "-o", out.string(), tinyGameSource().string()});
    }

    // A new key and certificate, self-signed when there is no issuer. `openssl ca` makes
    // them, as `req -x509` and `x509 -req` in OpenSSL 3.0 can only start a certificate now.
    Certificate makeCertificate(const std::string& name, KeyKind kind, const char* extensions,
                                const Certificate* issuer, Validity validity) {
        const fs::path dir = root_ / "pki";
        std::string stem = name;
        // The name becomes the file stem, so "Korvane Test Root" gives Korvane-Test-Root.key and
        // .pem. Two certificates with one name would overwrite each other's files.
        std::replace(stem.begin(), stem.end(), ' ', '-');
        Certificate made{dir / (stem + ".key"), dir / (stem + ".pem")};
        if (kind == KeyKind::rsa)
            run(openssl, {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                          "-out", made.key.string()});
        else
            run(openssl, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                          "-out", made.key.string()});
        // The request's configuration also carries the extensions for `ca -extfile`; the
        // subject comes from -subj, kept in its order by -preserveDN.
        const fs::path config = dir / (stem + ".cnf");
        // One file serves two commands: req reads the [req] and [dn] sections, and ca takes the
        // [ext] section. With prompt=no req needs a name in [dn], but -subj replaces it.
        writeText(config, std::string("[req]\ndistinguished_name=dn\nprompt=no\n[dn]\n"
                                      "CN=unused\n[ext]\n") +
                              extensions);
        const fs::path request = dir / (stem + ".csr");
        run(openssl,
            {"req", "-new", "-key", made.key.string(), "-subj", "/O=Korvane Tests/CN=" + name,
             "-config", config.string(), "-out", request.string()});
        // The dates are passed outright and not as a number of days, which is what allows validity
        // periods that have already ended.
        std::vector<std::string> args{"ca",          "-batch",
                                      "-config",     caConfig(),
                                      "-preserveDN", "-notext",
                                      "-startdate",  caDate(validity.from),
                                      "-enddate",    caDate(validity.to),
                                      "-extfile",    config.string(),
                                      "-extensions", "ext",
                                      "-in",         request.string(),
                                      "-out",        made.cert.string()};
        // With an issuer, its certificate and key sign the request. Without one, the new key signs
        // its own request, and there is no CA certificate to name.
        if (issuer)
            args.insert(args.end(),
                        {"-cert", issuer->cert.string(), "-keyfile", issuer->key.string()});
        else
            args.insert(args.end(), {"-selfsign", "-keyfile", made.key.string()});
        run(openssl, args);
        return made;
    }

    // Signs `in` as <root>/<variant>/korvane.exe.
    fs::path sign(const std::string& variant, const fs::path& in, const Certificate& signer,
                  const SignOptions& options = {}) {
        // Without a chain the signer's own file is enough. Otherwise a combined file is written
        // per variant, with the signer's certificate first and the extra ones after it.
        fs::path certs = signer.cert;
        if (!options.chain.empty()) {
            certs = root_ / "pki" / (variant + "-chain.pem");
            std::string text = readFile(signer.cert);
            for (const Certificate* extra : options.chain)
                text += readFile(extra->cert);
            writeText(certs, text);
        }
        const fs::path out = root_ / variant / "korvane.exe";
        fs::create_directories(out.parent_path());
        std::vector<std::string> args{
            "sign",         "-certs", certs.string(),      "-key", signer.key.string(), "-h",
            options.digest, "-n",     options.description, "-in",  in.string(),         "-out",
            out.string()};
        // osslsigncode acts as the time-stamp authority itself, so no network service is involved
        // and the stamp can carry a time in the past.
        if (options.stamp)
            args.insert(args.end(), {"-TSA-certs", options.stamp->cert.string(), "-TSA-key",
                                     options.stamp->key.string(), "-TSA-time",
                                     std::to_string(options.stampedAt)});
        run(osslsigncode, args);
        return out;
    }

    // The output folder of a variant made otherwise.
    fs::path place(const std::string& variant) const { return root_ / variant / "korvane.exe"; }

    // osslsigncode makes RFC 3161 timestamps itself from version 2.7 on.
    bool canTimestamp() {
        // Looks for the option in the help text instead of parsing a version. It calls runProgram
        // directly because run() would throw if the help ended with a non-zero status.
        const ProgramResult help = runProgram(osslsigncode, {"--help"}, {});
        return (help.output + help.errors).find("-TSA-certs") != std::string::npos;
    }

    std::string openssl;
    std::string osslsigncode;

  private:
    // One certificate database for every issuer, so serial numbers never repeat.
    std::string caConfig() {
        const fs::path dir = root_ / "pki";
        const fs::path config = dir / "ca.cnf";
        // The configuration is written last, so its presence means the rest is in place. Later
        // calls must not write the files again: that would reset the serial number and the index
        // of issued certificates.
        if (!fs::exists(config)) {
            fs::create_directories(dir / "issued");
            writeText(dir / "index.txt", "");
            writeText(dir / "serial", "1000\n");
            // The policy accepts the subjects used here, which consist of an organization and a
            // common name, and unique_subject=no lets a subject be issued more than once.
            writeText(config,
                      "[ca]\ndefault_ca=tests\n[tests]\ndatabase=" + (dir / "index.txt").string() +
                          "\nnew_certs_dir=" + (dir / "issued").string() +
                          "\nserial=" + (dir / "serial").string() +
                          "\ndefault_md=sha256\npolicy=any\nunique_subject=no\n"
                          "[any]\norganizationName=optional\ncommonName=supplied\n");
        }
        return config.string();
    }

    fs::path root_;
};

// What has to survive from build() to buildTimestamps(). The folder is declared first and so
// destroyed last, after the members whose paths lead into it.
struct Built {
    TempDir dir;
    SignedGame game;
    // What the timestamped variants are made from, kept for the first test that asks.
    std::optional<Builder> builder;
    // Read once and shared by both steps, so stamp times computed later still fall where they
    // should within the certificates' validity periods.
    std::time_t now = 0;
    Certificate testRoot;
    Certificate otherRoot;
    Certificate publisher;
    Certificate expired;
};

// Makes the certificates and the variants without timestamps. It fills `built` as it goes, so when
// a step throws, the variants made before it stay recorded.
void build(Built& built) {
    SignedGame& game = built.game;
    const std::string compiler = findProgram("x86_64-w64-mingw32-gcc");
    const std::string compiler32 = findProgram("i686-w64-mingw32-gcc");
    Builder& builder = built.builder.emplace(built.dir.path());
    builder.openssl = findProgram("openssl");
    builder.osslsigncode = findProgram("osslsigncode");
    // A missing tool is reported as unavailable, separately from a failure, and before anything is
    // compiled. The 32-bit compiler is not required; without it only the 32-bit variant is left
    // out.
    if (compiler.empty() || builder.openssl.empty() || builder.osslsigncode.empty()) {
        game.unavailable = "signed test programs need x86_64-w64-mingw32-gcc "
                           "(gcc-mingw-w64-x86-64), openssl and osslsigncode";
        return;
    }

    const fs::path& root = built.dir.path();
    game.unsignedExe = root / "unsigned" / "korvane.exe";
    builder.compile(compiler, game.unsignedExe);

    // Certificates that are valid now start a day ago, so that a timestamp made now lies
    // inside them. The root and the time-stamp authority reach back ten years, to cover
    // the timestamps of signatures made in the past.
    const std::time_t now = built.now = std::time(nullptr);
    const Validity current{now - kDay, now + 10 * kYear};
    const Validity decade{now - 10 * kYear, now + 10 * kYear};

    // The reference names the copy inside `built`, which buildTimestamps() needs again as an
    // issuer.
    const Certificate& testRoot = built.testRoot =
        builder.makeCertificate("Korvane Test Root", KeyKind::rsa, rootExtensions, nullptr, decade);
    const Certificate& publisher = built.publisher = builder.makeCertificate(
        "Korvane Publisher", KeyKind::rsa, codeSigningExtensions, &testRoot, current);
    game.caFile = testRoot.cert;
    // An empty folder for SSL_CERT_DIR: together with caFile it leaves the test root as the only
    // certificate OpenSSL's default lookup finds.
    game.emptyCertDir = root / "no-certs";
    fs::create_directories(game.emptyCertDir);

    game.signedExe = builder.sign("signed", game.unsignedExe, publisher);
    game.sha1Exe = builder.sign("sha1", game.unsignedExe, publisher, {.digest = "sha1"});
    game.sha384Exe = builder.sign("sha384", game.unsignedExe, publisher, {.digest = "sha384"});

    const Certificate ecPublisher = builder.makeCertificate(
        "EC Publisher", KeyKind::ec, codeSigningExtensions, &testRoot, current);
    game.ecSignedExe = builder.sign("ec", game.unsignedExe, ecPublisher);

    // The intermediate is embedded in the signature because the trust file holds only the root; a
    // verifier has no other place to get it from.
    const Certificate intermediate = builder.makeCertificate(
        "Korvane Intermediate", KeyKind::ec, intermediateExtensions, &testRoot, current);
    const Certificate underIntermediate = builder.makeCertificate(
        "Intermediate Publisher", KeyKind::ec, codeSigningExtensions, &intermediate, current);
    game.viaIntermediateExe = builder.sign("intermediate", game.unsignedExe, underIntermediate,
                                           {.chain = {&intermediate}});

    // Both variants chain to a root outside caFile. The second also embeds that root, which makes
    // the chain complete without making it trusted.
    const Certificate& otherRoot = built.otherRoot =
        builder.makeCertificate("Untrusted Root", KeyKind::ec, rootExtensions, nullptr, decade);
    const Certificate otherPublisher = builder.makeCertificate(
        "Untrusted Publisher", KeyKind::ec, codeSigningExtensions, &otherRoot, current);
    game.otherRootExe = builder.sign("other-root", game.unsignedExe, otherPublisher);
    game.ownRootExe =
        builder.sign("own-root", game.unsignedExe, otherPublisher, {.chain = {&otherRoot}});

    const Certificate server =
        builder.makeCertificate("Web Server", KeyKind::ec, serverExtensions, &testRoot, current);
    game.serverLeafExe = builder.sign("server-leaf", game.unsignedExe, server);

    const Certificate noDigitalSignature = builder.makeCertificate(
        "Non-repudiation Publisher", KeyKind::ec, noDigitalSignatureExtensions, &testRoot, current);
    game.noDigitalSignatureExe =
        builder.sign("no-digital-signature", game.unsignedExe, noDigitalSignature);

    // The leaf itself has the codeSigning purpose and its chain is complete, so the issuer's
    // serverAuth restriction is what sets this variant apart.
    const Certificate tlsIntermediate = builder.makeCertificate(
        "TLS Intermediate", KeyKind::ec, tlsIntermediateExtensions, &testRoot, current);
    const Certificate underTls = builder.makeCertificate(
        "TLS-issued Publisher", KeyKind::ec, codeSigningExtensions, &tlsIntermediate, current);
    game.tlsIntermediateExe =
        builder.sign("tls-intermediate", game.unsignedExe, underTls, {.chain = {&tlsIntermediate}});

    // A publisher whose certificate was valid from three years ago to one year ago.
    game.expiredOn = now - kYear;
    const Certificate& expired = built.expired =
        builder.makeCertificate("Expired Publisher", KeyKind::ec, codeSigningExtensions, &testRoot,
                                {now - 3 * kYear, game.expiredOn});
    game.expiredExe = builder.sign("expired", game.unsignedExe, expired);

    // Without the compiler pe32SignedExe keeps its default value.
    if (!compiler32.empty()) {
        const fs::path unsigned32 = root / "unsigned32" / "korvane.exe";
        builder.compile(compiler32, unsigned32);
        game.pe32SignedExe = builder.sign("signed32", unsigned32, publisher);
    }
}

// The timestamped variants, made on first use: most tests never need them.
void buildTimestamps(Built& built) {
    // Needs a completed build(): it uses the builder, the roots, the publisher certificates and
    // expiredExe from there.
    SignedGame& game = built.game;
    Builder& builder = *built.builder;
    const std::time_t now = built.now;
    const Validity decade{now - 10 * kYear, now + 10 * kYear};
    const Certificate& testRoot = built.testRoot;
    const Certificate& expired = built.expired;
    // An osslsigncode that is too old is noted in a field of its own, so the variants without
    // timestamps remain usable.
    if (!builder.canTimestamp()) {
        game.timestampUnavailable = "timestamped test programs need osslsigncode 2.7 or later "
                                    "(built-in time-stamp authority)";
        return;
    }
    const Certificate authority = builder.makeCertificate(
        "Time-Stamp Authority", KeyKind::rsa, timeStampingExtensions, &testRoot, decade);
    // Has the correct purpose but descends from the root that is not trusted; the next certificate
    // is the reverse, with a trusted root and the wrong purpose.
    const Certificate otherAuthority =
        builder.makeCertificate("Untrusted Time-Stamp Authority", KeyKind::ec,
                                timeStampingExtensions, &built.otherRoot, decade);
    const Certificate notAnAuthority = builder.makeCertificate(
        "Code Signer Stamping", KeyKind::ec, codeSigningExtensions, &testRoot, decade);
    // The expired certificate ran from three years ago to one year ago, so two years ago lies in
    // the middle.
    const std::time_t inValidity = now - 2 * kYear;
    // Signs with the expired certificate and an RFC 3161 stamp, so that the outcome hangs on who
    // stamped and when.
    const auto stamped = [&](const std::string& variant, const Certificate& by, std::time_t at,
                             const std::string& description = "Korvane") {
        return builder.sign(variant, game.unsignedExe, expired,
                            {.description = description, .stamp = &by, .stampedAt = at});
    };
    // Adds the older PKCS#9 kind of stamp to a program that is already signed, and returns the
    // path of the new copy.
    const auto countersigned = [&](const std::string& variant, const Certificate& by,
                                   std::time_t at, const fs::path& in) {
        countersign(in, builder.place(variant), by, at);
        return builder.place(variant);
    };

    game.stampedExe = builder.sign("stamped", game.unsignedExe, built.publisher,
                                   {.stamp = &authority, .stampedAt = now});
    game.stampedExpiredExe = stamped("stamped-expired", authority, inValidity);
    game.countersignedExpiredExe =
        countersigned("countersigned-expired", authority, inValidity, game.expiredExe);
    // Half a year ago is after the signer's expiry, and four years ago in the next variant is
    // before its start. The authority's ten years cover both, so only the signer's period is
    // missed.
    game.stampedAfterExpiryExe = stamped("stamped-after-expiry", authority, now - kYear / 2);
    game.stampedBeforeValidityExe = stamped("stamped-before-validity", authority, now - 4 * kYear);
    game.countersignedAfterExpiryExe =
        countersigned("countersigned-after-expiry", authority, now - kYear / 2, game.expiredExe);
    game.untrustedStampExe = stamped("untrusted-stamp", otherAuthority, inValidity);
    game.stampByCodeSignerExe =
        countersigned("stamp-by-code-signer", notAnAuthority, inValidity, game.expiredExe);

    // The same validity period as the expired publisher and a stamp at the same time as
    // stampedExpiredExe; the added lifetime signing usage is the difference that counts.
    const Certificate lifetime =
        builder.makeCertificate("Lifetime Publisher", KeyKind::ec, lifetimeSigningExtensions,
                                &testRoot, {now - 3 * kYear, game.expiredOn});
    game.lifetimeStampedExe = builder.sign("lifetime-stamped", game.unsignedExe, lifetime,
                                           {.stamp = &authority, .stampedAt = inValidity});

    // The same program signed again under another description has another signature
    // value, which its timestamp covers; moved onto expiredExe, it covers the wrong one.
    const fs::path donor = stamped("stamp-donor", authority, inValidity, "Another Build");
    game.transplantedStampExe = builder.place("transplanted-stamp");
    transplantTimestamp(donor, game.expiredExe, game.transplantedStampExe);
    // The countersigned counterpart: a second signature with another description is countersigned
    // first, and its stamp then moves onto expiredExe, whose signature value it does not match.
    const fs::path countersignedDonor = countersigned(
        "countersignature-donor", authority, inValidity,
        builder.sign("another-build", game.unsignedExe, expired, {.description = "Another Build"}));
    game.transplantedCountersignatureExe = builder.place("transplanted-countersignature");
    transplantTimestamp(countersignedDonor, game.expiredExe, game.transplantedCountersignatureExe);

    game.stampWithAttributeCertificateExe = builder.place("stamp-with-attribute-certificate");
    // Works on the stamped program made earlier in this function, so it has to come after that
    // one.
    addAttributeCertificate(game.stampedExpiredExe, game.stampWithAttributeCertificateExe);
}

} // namespace

// OpenSSL reads these two variables to find its default trusted certificates. This form is for
// programs the tests start, as the environment changes passed to them.
Environment SignedGame::trustEnvironment() const {
    return {{"SSL_CERT_FILE", caFile.string()}, {"SSL_CERT_DIR", emptyCertDir.string()}};
}

TrustTestRoot::TrustTestRoot(const SignedGame& game)
    : certFile_("SSL_CERT_FILE", game.caFile.string()),
      certDir_("SSL_CERT_DIR", game.emptyCertDir.string()) {}

const SignedGame& signedGameFixture(bool withTimestamps) {
    // Built on the first call and kept until the program exits. Exceptions are caught inside
    // because a static whose initializer throws is initialized again on the next call, which would
    // repeat the whole slow build.
    static const std::unique_ptr<Built> built = [] {
        auto made = std::make_unique<Built>();
        try {
            build(*made);
        } catch (const std::exception& error) {
            made->game.failure =
                std::string("cannot build the signed test programs: ") + error.what();
        }
        return made;
    }();
    static std::once_flag timestamps;
    // Skipped when the first step did not complete, since the certificates and programs it builds
    // on may not exist.
    if (withTimestamps && built->game.failure.empty() && built->game.unavailable.empty()) {
        // The exception is caught within the call because call_once treats one that escapes as not
        // done and would try again next time.
        std::call_once(timestamps, [] {
            try {
                buildTimestamps(*built);
            } catch (const std::exception& error) {
                // The game object is shared, so from here on callers that did not ask for
                // timestamps see this failure too.
                built->game.failure =
                    std::string("cannot build the timestamped test programs: ") + error.what();
            }
        });
    }
    // Paths may be empty when something was missing or failed, so callers have to look at the
    // failure and unavailable texts before using them.
    return built->game;
}

} // namespace korvane::test
