#include "platform/signature.hpp"

#include "platform/paths.hpp"
#include "platform/windows/wide.hpp"

#include <cstdio>
#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

// Authenticode through the system's own check, WinVerifyTrust, with one rule on top: the
// signer's certificate chain must carry no error status. Wine's WinVerifyTrust answers
// success for a self-signed signer, a certificate without code-signing usage or a chain to
// an unknown root, while the chain it built says so; Windows refuses those itself, so the
// rule costs nothing there.
namespace korvane {
namespace {

std::string verdictText(LONG verdict) {
    switch (verdict) {
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
        return "not signed";
    case TRUST_E_BAD_DIGEST:
        return "the file's digest does not match its signature (changed after signing)";
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
        return "the certificate chain leads to no trusted root";
    case CERT_E_EXPIRED:
        return "the signing certificate has expired and the signature carries no valid timestamp";
    case CERT_E_WRONG_USAGE:
        return "the signing certificate is not for code signing";
    case TRUST_E_CERT_SIGNATURE:
        return "a certificate's signature in the chain does not verify";
    case TRUST_E_EXPLICIT_DISTRUST:
        return "the signature is explicitly distrusted";
    default:
        return "the signature does not verify (" + windows::errorText(static_cast<DWORD>(verdict)) +
               ")";
    }
}

// The words for a chain's error status, the first problem that explains it.
std::string chainText(DWORD status) {
    if (status & CERT_TRUST_IS_UNTRUSTED_ROOT)
        return "the certificate chain leads to no trusted root (self-signed or unknown root)";
    if (status & CERT_TRUST_IS_PARTIAL_CHAIN)
        return "the certificate chain leads to no trusted root (it is incomplete)";
    if (status & CERT_TRUST_IS_NOT_TIME_VALID)
        return "a certificate of the chain is outside its validity";
    if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
        return "the signing certificate is not for code signing";
    if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
        return "a certificate of the chain has a signature that does not verify";
    if (status & CERT_TRUST_IS_REVOKED)
        return "a certificate of the chain is revoked";
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(status));
    return std::string("the certificate chain has errors (status 0x") + hex + ")";
}

// The error status of the signer's chain, built for code signing with the certificates the
// signature carries, at the time of its timestamp when it has one and now otherwise. Built
// here rather than taken from the provider: Wine builds its chain at the file's
// modification time, which an archive sets to whatever it recorded.
DWORD signerChainStatus(const CRYPT_PROVIDER_DATA& provider, const CRYPT_PROVIDER_SGNR& signer) {
    const CERT_SIMPLE_CHAIN* simple =
        signer.pChainContext->cChain > 0 ? signer.pChainContext->rgpChain[0] : nullptr;
    if (simple == nullptr || simple->cElement == 0)
        return signer.pChainContext->TrustStatus.dwErrorStatus | CERT_TRUST_IS_PARTIAL_CHAIN;
    char codeSigning[] = szOID_PKIX_KP_CODE_SIGNING;
    char* usages[] = {codeSigning};
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    FILETIME stamped = signer.sftVerifyAsOf;
    const bool timestamped = signer.csCounterSigners > 0;
    // Every store the provider gathered, the signature's own certificates among them.
    HCERTSTORE stores = ::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    for (DWORD i = 0; stores != nullptr && i < provider.chStores; ++i)
        ::CertAddStoreToCollection(stores, provider.pahStores[i], 0, 0);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    const BOOL built = ::CertGetCertificateChain(nullptr, simple->rgpElement[0]->pCertContext,
                                                 timestamped ? &stamped : nullptr, stores,
                                                 &parameters, 0, nullptr, &chain);
    if (stores != nullptr)
        ::CertCloseStore(stores, 0);
    if (!built)
        return signer.pChainContext->TrustStatus.dwErrorStatus | CERT_TRUST_IS_PARTIAL_CHAIN;
    const DWORD status = chain->TrustStatus.dwErrorStatus;
    ::CertFreeCertificateChain(chain);
    return status;
}

} // namespace

ErrorOr<void> verifyCodeSignature(std::string_view exePath) {
    const std::wstring native = toNativePath(exePath).wstring();
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = native.c_str();
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    // No revocation lists fetched: the check must not hang on, or be steered by, the network.
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;

    // The file must be there first: a missing file is its own answer, not "not signed".
    if (::GetFileAttributesW(native.c_str()) == INVALID_FILE_ATTRIBUTES)
        return fail(std::string(exePath) + ": " + windows::errorText(::GetLastError()));

    const LONG verdict = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    std::string problem;
    if (verdict != ERROR_SUCCESS) {
        problem = verdictText(verdict);
    } else {
        CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer =
            provider != nullptr ? ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        if (signer == nullptr || signer->pChainContext == nullptr)
            problem = "the signer's certificate chain could not be built";
        else if (const DWORD status = signerChainStatus(*provider, *signer);
                 status != CERT_TRUST_NO_ERROR)
            problem = chainText(status);
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (!problem.empty())
        return fail(std::string(exePath) + ": " + problem);
    return {};
}

} // namespace korvane
