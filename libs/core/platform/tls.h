// The certificate authorities the HTTP client trusts, where the TLS library
// does not find them itself (tls_linux.cpp, tls_windows.cpp).
#pragma once

#include <string>

namespace velkor::platform {

// The trusted root certificates as PEM text for the HTTP client to verify
// servers against, or null when the TLS library verifies against the
// system's authorities by itself (Linux: OpenSSL and the system bundle).
// Read once; the text lives for the rest of the run.
const std::string* trustedRootsPem();

}  // namespace velkor::platform
