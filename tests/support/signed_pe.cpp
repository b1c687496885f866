#include "support/signed_pe.hpp"

#include "support/files.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

// The program source sits beside this file; __FILE__ is absolute as CMake compiles it.
fs::path tinyGameSource() {
    return fs::path(__FILE__).parent_path() / "tiny_game.c";
}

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
const char* const intermediateExtensions = "basicConstraints=critical,CA:TRUE\n"
                                           "keyUsage=critical,keyCertSign,cRLSign\n"
                                           "subjectKeyIdentifier=hash\n"
                                           "authorityKeyIdentifier=keyid\n";
const char* const tlsIntermediateExtensions = "basicConstraints=critical,CA:TRUE\n"
                                              "keyUsage=critical,keyCertSign,cRLSign\n"
                                              "extendedKeyUsage=serverAuth\n"
                                              "subjectKeyIdentifier=hash\n"
                                              "authorityKeyIdentifier=keyid\n";
const char* const codeSigningExtensions = "basicConstraints=CA:FALSE\n"
                                          "keyUsage=critical,digitalSignature\n"
                                          "extendedKeyUsage=codeSigning\n"
                                          "subjectKeyIdentifier=hash\n"
                                          "authorityKeyIdentifier=keyid\n";
const char* const serverExtensions = "basicConstraints=CA:FALSE\n"
                                     "keyUsage=critical,digitalSignature\n"
                                     "extendedKeyUsage=serverAuth\n";
const char* const noDigitalSignatureExtensions = "basicConstraints=CA:FALSE\n"
                                                 "keyUsage=critical,nonRepudiation\n"
                                                 "extendedKeyUsage=codeSigning\n";

struct Certificate {
    fs::path key;
    fs::path cert;
};

enum class KeyKind { rsa, ec };

class Builder {
  public:
    explicit Builder(fs::path root) : root_(std::move(root)) {
        fs::create_directories(root_ / "pki");
    }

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

    // A new key and certificate: self-signed when there is no issuer.
    Certificate makeCertificate(const std::string& name, KeyKind kind, const char* extensions,
                                const Certificate* issuer, int days = 3650) {
        const fs::path dir = root_ / "pki";
        std::string stem = name;
        std::replace(stem.begin(), stem.end(), ' ', '-');
        Certificate made{dir / (stem + ".key"), dir / (stem + ".pem")};
        if (kind == KeyKind::rsa)
            run(openssl, {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                          "-out", made.key.string()});
        else
            run(openssl, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                          "-out", made.key.string()});
        const std::string subject = "/O=Korvane Tests/CN=" + name;
        // The request's configuration also carries the extensions, for `req -x509` and
        // `x509 -extfile` alike; the subject comes from -subj.
        const fs::path config = dir / (stem + ".cnf");
        writeText(config, std::string("[req]\ndistinguished_name=dn\nprompt=no\n[dn]\n"
                                      "CN=unused\n[ext]\n") +
                              extensions);
        if (!issuer) {
            run(openssl, {"req", "-x509", "-new", "-key", made.key.string(), "-subj", subject,
                          "-config", config.string(), "-extensions", "ext", "-days",
                          std::to_string(days), "-out", made.cert.string()});
            return made;
        }
        const fs::path request = dir / (stem + ".csr");
        run(openssl, {"req", "-new", "-key", made.key.string(), "-subj", subject, "-config",
                      config.string(), "-out", request.string()});
        run(openssl, {"x509", "-req", "-in", request.string(), "-CA", issuer->cert.string(),
                      "-CAkey", issuer->key.string(), "-set_serial", std::to_string(++serial_),
                      "-days", std::to_string(days), "-extfile", config.string(), "-extensions",
                      "ext", "-out", made.cert.string()});
        return made;
    }

    // Signs `in` as <root>/<variant>/korvane.exe; `chain` are the certificates to embed
    // after the signer's.
    fs::path sign(const std::string& variant, const fs::path& in, const Certificate& signer,
                  const std::string& digest = "sha256",
                  const std::vector<const Certificate*>& chain = {}) {
        fs::path certs = signer.cert;
        if (!chain.empty()) {
            certs = root_ / "pki" / (variant + "-chain.pem");
            std::string text = readFile(signer.cert);
            for (const Certificate* extra : chain)
                text += readFile(extra->cert);
            writeText(certs, text);
        }
        const fs::path out = root_ / variant / "korvane.exe";
        fs::create_directories(out.parent_path());
        run(osslsigncode, {"sign", "-certs", certs.string(), "-key", signer.key.string(), "-h",
                           digest, "-n", "Korvane", "-in", in.string(), "-out", out.string()});
        return out;
    }

    std::string openssl;
    std::string osslsigncode;

  private:
    fs::path root_;
    int serial_ = 1000;
};

struct Built {
    TempDir dir;
    SignedGame game;
};

void build(Built& built) {
    SignedGame& game = built.game;
    const std::string compiler = findProgram("x86_64-w64-mingw32-gcc");
    const std::string compiler32 = findProgram("i686-w64-mingw32-gcc");
    Builder builder(built.dir.path());
    builder.openssl = findProgram("openssl");
    builder.osslsigncode = findProgram("osslsigncode");
    if (compiler.empty() || builder.openssl.empty() || builder.osslsigncode.empty()) {
        game.unavailable = "signed test programs need x86_64-w64-mingw32-gcc "
                           "(gcc-mingw-w64-x86-64), openssl and osslsigncode";
        return;
    }

    const fs::path& root = built.dir.path();
    game.unsignedExe = root / "unsigned" / "korvane.exe";
    builder.compile(compiler, game.unsignedExe);

    const Certificate testRoot =
        builder.makeCertificate("Korvane Test Root", KeyKind::rsa, rootExtensions, nullptr);
    const Certificate publisher = builder.makeCertificate("Korvane Publisher", KeyKind::rsa,
                                                          codeSigningExtensions, &testRoot);
    game.caFile = testRoot.cert;
    game.emptyCertDir = root / "no-certs";
    fs::create_directories(game.emptyCertDir);

    game.signedExe = builder.sign("signed", game.unsignedExe, publisher);
    game.sha1Exe = builder.sign("sha1", game.unsignedExe, publisher, "sha1");
    game.sha384Exe = builder.sign("sha384", game.unsignedExe, publisher, "sha384");

    const Certificate ecPublisher =
        builder.makeCertificate("EC Publisher", KeyKind::ec, codeSigningExtensions, &testRoot);
    game.ecSignedExe = builder.sign("ec", game.unsignedExe, ecPublisher);

    const Certificate intermediate = builder.makeCertificate("Korvane Intermediate", KeyKind::ec,
                                                             intermediateExtensions, &testRoot);
    const Certificate underIntermediate = builder.makeCertificate(
        "Intermediate Publisher", KeyKind::ec, codeSigningExtensions, &intermediate);
    game.viaIntermediateExe = builder.sign("intermediate", game.unsignedExe, underIntermediate,
                                           "sha256", {&intermediate});

    const Certificate otherRoot =
        builder.makeCertificate("Untrusted Root", KeyKind::ec, rootExtensions, nullptr);
    const Certificate otherPublisher = builder.makeCertificate("Untrusted Publisher", KeyKind::ec,
                                                               codeSigningExtensions, &otherRoot);
    game.otherRootExe = builder.sign("other-root", game.unsignedExe, otherPublisher);
    game.ownRootExe =
        builder.sign("own-root", game.unsignedExe, otherPublisher, "sha256", {&otherRoot});

    const Certificate server =
        builder.makeCertificate("Web Server", KeyKind::ec, serverExtensions, &testRoot);
    game.serverLeafExe = builder.sign("server-leaf", game.unsignedExe, server);

    const Certificate noDigitalSignature = builder.makeCertificate(
        "Non-repudiation Publisher", KeyKind::ec, noDigitalSignatureExtensions, &testRoot);
    game.noDigitalSignatureExe =
        builder.sign("no-digital-signature", game.unsignedExe, noDigitalSignature);

    const Certificate tlsIntermediate = builder.makeCertificate(
        "TLS Intermediate", KeyKind::ec, tlsIntermediateExtensions, &testRoot);
    const Certificate underTls = builder.makeCertificate("TLS-issued Publisher", KeyKind::ec,
                                                         codeSigningExtensions, &tlsIntermediate);
    game.tlsIntermediateExe =
        builder.sign("tls-intermediate", game.unsignedExe, underTls, "sha256", {&tlsIntermediate});

    // openssl allows -days -1: a validity that ended a day before it began.
    const Certificate expired = builder.makeCertificate("Expired Publisher", KeyKind::ec,
                                                        codeSigningExtensions, &testRoot, -1);
    game.expiredExe = builder.sign("expired", game.unsignedExe, expired);

    if (!compiler32.empty()) {
        const fs::path unsigned32 = root / "unsigned32" / "korvane.exe";
        builder.compile(compiler32, unsigned32);
        game.pe32SignedExe = builder.sign("signed32", unsigned32, publisher);
    }
}

} // namespace

Environment SignedGame::trustEnvironment() const {
    return {{"SSL_CERT_FILE", caFile.string()}, {"SSL_CERT_DIR", emptyCertDir.string()}};
}

TrustTestRoot::TrustTestRoot(const SignedGame& game)
    : certFile_("SSL_CERT_FILE", game.caFile.string()),
      certDir_("SSL_CERT_DIR", game.emptyCertDir.string()) {}

const SignedGame& signedGameFixture() {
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
    return built->game;
}

} // namespace korvane::test
