// libcurl with Schannel leaves the server's certificate to Schannel's own
// automatic check unless it is given authorities to verify against; then it
// builds and checks the chain itself through the system's chain engine,
// names included. The automatic check is not the same everywhere: wine's
// Schannel completes the handshake with a self-signed certificate. So the
// client is always given the authorities of the Windows root store (the
// user's and the machine's trusted roots), and the certificate is checked
// the same way on every system the program runs on.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <wincrypt.h>

#include "platform/tls.h"

namespace velkor::platform {

const std::string* trustedRootsPem() {
  static const std::string* const roots = [] {
    auto* pem = new std::string;
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (store == nullptr) return pem;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
      DWORD n = 0;
      if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, CRYPT_STRING_BASE64HEADER, nullptr, &n)) {
        continue;
      }
      std::string text(n, '\0');
      if (CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, CRYPT_STRING_BASE64HEADER, text.data(), &n)) {
        text.resize(n);
        *pem += text;
      }
    }
    CertCloseStore(store, 0);
    return pem;
  }();
  // An empty store still goes to the client: nothing is trusted then, rather
  // than everything.
  return roots;
}

}  // namespace velkor::platform
