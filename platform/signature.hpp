#pragma once

#include "platform/error.hpp"

#include <string_view>

// The launcher starts the game only when the game's executable carries the publisher's
// Authenticode signature, so a package that was damaged or swapped on the way is never
// run. The check runs the same way on every platform, without asking the player anything.
namespace korvane {

// Checks the Authenticode signature embedded in the Windows program at exePath (Windows
// form, "C:/pack_2/korvane.exe", mapped with toNativePath). It passes when all of these
// hold:
//  - the file is a PE image (PE32 or PE32+) whose certificate table lies at the end of
//    the file, after every section, with a PKCS#7 SignedData as its first Authenticode
//    entry; nothing may follow the table, since bytes there would be covered by no hash;
//  - the signed SpcIndirectDataContent describes a PE image and carries a SHA-1 or
//    SHA-256 image digest (others are refused) equal to the file's own: the whole file
//    up to the certificate table, less the CheckSum field and the certificate table's
//    directory entry (so the CheckSum may change without breaking the signature);
//  - exactly one signer, with signed attributes naming that content, a digest of SHA-1
//    or the SHA-2 family (MD5 is refused), and a signature over the content that
//    verifies;
//  - the signer's certificate chains, through the certificates in the signature, to a
//    root in OpenSSL's default trust store (SSL_CERT_FILE and SSL_CERT_DIR apply), valid
//    at the current time, or at the time of a valid timestamp (below);
//  - the signer's certificate lists codeSigning in its extended key usage (and, if it
//    has a key usage, digitalSignature); a CA certificate with no extended key usage may
//    vouch for any use, one that has it must include codeSigning or anyExtendedKeyUsage.
// A timestamp keeps a signature good after its certificate expires, as on Windows. It is
// a countersignature of the signer's signature value in either form Authenticode uses:
// the PKCS#9 countersignature or the RFC 3161 time-stamp token (Microsoft's
// 1.3.6.1.4.1.311.3.3.1 attribute). One that is there must hold, or the file is refused
// even if its certificate is still valid: its signature verifies, it covers this
// signature's value, its authority's certificate chains to the same trust store at the
// time it states and lists timeStamping, and that time lies within the signing
// certificate's validity. The signer's chain is then checked at that time instead of now,
// with the rules above; a signing certificate with Microsoft's lifetime signing usage is
// still checked now. At most one timestamp is accepted.
// Not done: revocation (no CRL or OCSP fetches, for the signer or the time-stamp
// authority), page hashes, and pinning of the publisher's identity: any code-signing
// certificate the platform trusts is accepted. Nested signatures after the first are
// ignored.
//
// An error is one line naming exePath and saying why in words, e.g.
// "C:/pack_2/korvane.exe: not signed", "...: the signing certificate expired on
// 2024-05-01 00:00:00 UTC and the signature carries no valid timestamp", "...: the
// certificate chain leads to no trusted root (...)", "...: the file's digest does not
// match its signature (changed after signing)", "...: the timestamp does not match the
// signature", "...: the timestamp lies outside the signing certificate's validity (...)".
// Safe to call from several threads at once; it keeps no state between calls.
ErrorOr<void> verifyCodeSignature(std::string_view exePath);

} // namespace korvane
