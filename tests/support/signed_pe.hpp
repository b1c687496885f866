#pragma once

#include "support/environment.hpp"

#include <ctime>
#include <filesystem>
#include <string>

namespace korvane::test {

// Real signed Windows programs for the tests: tests/support/tiny_game.c built with MinGW,
// certificates made with the openssl command and signatures made with osslsigncode, all
// in a temporary folder. Built once per test process on first use and kept until it
// ends. Every executable is named korvane.exe, each in its own folder.
struct SignedGame {
    // Set when a tool is missing: the tests that need these files should skip.
    std::string unavailable;
    // Set when building failed although the tools are there: those tests should fail.
    std::string failure;

    std::filesystem::path unsignedExe; // x86-64 (PE32+), never signed
    std::filesystem::path signedExe; // signed with SHA-256 by a code-signing leaf of the test root
    std::filesystem::path caFile;    // the test root, PEM
    std::filesystem::path emptyCertDir; // an empty folder, to keep the system's roots out

    // Variants for the signature checks.
    std::filesystem::path sha1Exe;            // as signedExe, with SHA-1 digests
    std::filesystem::path sha384Exe;          // as signedExe, with SHA-384 digests
    std::filesystem::path ecSignedExe;        // signed by an EC-key leaf of the test root
    std::filesystem::path viaIntermediateExe; // leaf under an intermediate CA the signature carries
    std::filesystem::path otherRootExe;       // signed under a root nobody trusts
    std::filesystem::path ownRootExe;         // as otherRootExe, carrying that root itself
    std::filesystem::path serverLeafExe;      // leaf's extended key usage is serverAuth only
    std::filesystem::path noDigitalSignatureExe; // leaf's key usage lacks digitalSignature
    std::filesystem::path tlsIntermediateExe;    // intermediate restricted to serverAuth
    std::filesystem::path expiredExe;            // leaf valid from 3 years ago to 1 year ago
    std::time_t expiredOn = 0;                   // the end of that validity
    std::filesystem::path pe32SignedExe;         // 32-bit build signed as signedExe; empty without
                                                 // i686-w64-mingw32-gcc

    // Timestamped variants, made only for KORVANE_TIMESTAMPED_GAME; empty, with
    // timestampUnavailable set, when osslsigncode cannot stamp by itself. "Stamped" ones carry an
    // RFC 3161 timestamp made by osslsigncode, "countersigned" ones an Authenticode
    // countersignature; both by a time-stamp authority under the test root unless said otherwise.
    std::string timestampUnavailable;
    std::filesystem::path stampedExe;                  // as signedExe, stamped now
    std::filesystem::path stampedExpiredExe;           // expiredExe's signer, stamped 2 years ago
    std::filesystem::path countersignedExpiredExe;     // expiredExe, countersigned 2 years ago
    std::filesystem::path stampedAfterExpiryExe;       // stamped half a year ago
    std::filesystem::path stampedBeforeValidityExe;    // stamped 4 years ago
    std::filesystem::path countersignedAfterExpiryExe; // countersigned half a year ago
    std::filesystem::path untrustedStampExe;    // stamped by an authority under the other root
    std::filesystem::path stampByCodeSignerExe; // countersigned by a certificate that may only
                                                // sign code
    std::filesystem::path transplantedStampExe; // expiredExe with the timestamp of another
                                                // signature
    std::filesystem::path transplantedCountersignatureExe;  // the same, countersigned
    std::filesystem::path stampWithAttributeCertificateExe; // stampedExpiredExe whose token
                                                            // also carries an attribute
                                                            // certificate, as Microsoft's do
    std::filesystem::path lifetimeStampedExe; // as stampedExpiredExe, by a certificate with
                                              // Microsoft's lifetime signing usage

    // The variables that make OpenSSL trust the test root and nothing else: for a child
    // process's environment (runProgram) ...
    Environment trustEnvironment() const;
};

// ... and for checks inside the test process, for one scope.
class TrustTestRoot {
  public:
    explicit TrustTestRoot(const SignedGame& game);

  private:
    ScopedEnv certFile_;
    ScopedEnv certDir_;
};

// Built once per test process; the timestamped variants are added on the first call that
// asks for them.
const SignedGame& signedGameFixture(bool withTimestamps = false);

} // namespace korvane::test

// Declares `name` as the fixture in a test body, skipping the test when the tools are
// missing and failing it when the fixture could not be built.
#define KORVANE_SIGNED_GAME(name)                                                                  \
    const ::korvane::test::SignedGame& name = ::korvane::test::signedGameFixture();                \
    if (!name.failure.empty())                                                                     \
        FAIL() << name.failure;                                                                    \
    if (!name.unavailable.empty())                                                                 \
    GTEST_SKIP() << name.unavailable

// The same, with the timestamped variants; skips when osslsigncode cannot make them.
#define KORVANE_TIMESTAMPED_GAME(name)                                                             \
    const ::korvane::test::SignedGame& name = ::korvane::test::signedGameFixture(true);            \
    if (!name.failure.empty())                                                                     \
        FAIL() << name.failure;                                                                    \
    if (!name.unavailable.empty())                                                                 \
        GTEST_SKIP() << name.unavailable;                                                          \
    if (!name.timestampUnavailable.empty())                                                        \
    GTEST_SKIP() << name.timestampUnavailable
