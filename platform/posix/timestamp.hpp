#pragma once

#include "platform/error.hpp"

#include <openssl/pkcs7.h>

#include <ctime>
#include <optional>

// A timestamp proves that an Authenticode signature existed at a given time, so that the
// signature stays good after its certificate expires, as Windows treats it. A time-stamp
// authority countersigns the signer's signature value in one of two forms, both carried
// as an unsigned attribute of the signer:
//  - Authenticode's own: a PKCS#9 countersignature (1.2.840.113549.1.9.6), a SignerInfo
//    whose signed attributes hold the digest of the signature value and the signing time,
//    with the authority's certificates among the signature's;
//  - RFC 3161, nested the way Microsoft does it (1.3.6.1.4.1.311.3.3.1): a time-stamp
//    token, a SignedData of a TSTInfo whose message imprint is the digest of the
//    signature value, carrying the authority's certificates itself.
namespace korvane {

// Returns the time that the signer's timestamp states, or nothing when the signer carries
// none. A timestamp that is there must hold, or the signature is refused: its signature
// verifies, it covers this signer's signature value, it is made with SHA-1 or the SHA-2
// family, and the authority's certificate chains to a root of the trust store at the time
// it states and lists timeStamping in its extended key usage. More than one timestamp is
// refused too. Error texts start with "the timestamp" and do not name the file.
ErrorOr<std::optional<std::time_t>> verifyTimestamp(PKCS7* signedData, PKCS7_SIGNER_INFO* signer);

} // namespace korvane
