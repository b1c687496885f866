// Makes the certificate in the given DER or PEM file a trusted root of the machine, as an
// administrator would: the tests' own root, in the Wine prefix of the test alone.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvane-trust-root <certificate.pem|.der>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<BYTE> der(text.begin(), text.end());
    DWORD size = 0;
    // PEM is Base64 between its header lines; DER is taken as it is.
    if (::CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()),
                               CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
        der.resize(size);
        ::CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()),
                               CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr);
        der.resize(size);
    }
    HCERTSTORE root =
        ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (root == nullptr) {
        std::fprintf(stderr, "cannot open the Root store: error %lu\n", ::GetLastError());
        return 1;
    }
    const BOOL added = ::CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(),
                                                          static_cast<DWORD>(der.size()),
                                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD error = ::GetLastError();
    ::CertCloseStore(root, 0);
    if (!added) {
        std::fprintf(stderr, "cannot add %s to the Root store: error %lu\n", argv[1], error);
        return 1;
    }
    return 0;
}
