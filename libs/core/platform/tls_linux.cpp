/*
 * Supplies no root certificates on Linux: the answer is always null.
 */
#include "platform/tls.h"

namespace velkor::platform {

const std::string* trustedRootsPem() { return nullptr; }

}  // namespace velkor::platform
