// What the token code of oauth.cpp shares with the sign-in of
// oauth_signin.cpp. The sign-in (the loopback callback server) lives in a file
// of its own so that programs which never sign in, such as velkor-cli, do not
// link the HTTP server library and its TLS set-up, which would otherwise run
// at every start.
#pragma once

#include <map>
#include <string>

#include "backup/oauth.h"
#include "base/context.h"
#include "base/error.h"

namespace velkor::backup::detail {

// application/x-www-form-urlencoded body of the values, in key order.
std::string encodeForm(const std::map<std::string, std::string>& values);

// One request to the token endpoint; the answer's token, or an error naming
// the endpoint's status and error code (never the request's secrets).
Result<OAuthToken> requestToken(const GoogleSettings& s, const std::map<std::string, std::string>& form,
                                const Context* ctx);

}  // namespace velkor::backup::detail
