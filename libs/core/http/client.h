// A thin HTTP client over libcurl used by every part that talks to a server:
// any verb, headers, Basic authentication, AWS SigV4 signing, an overall time
// limit with separate connect and first-byte limits, cancellation, status, headers and body, or a streaming body callback.
// Transport failures come back as errors (kind Network); any status, 4xx and
// 5xx included, is a response for the caller to judge.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace velkor::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // HTTP Basic authentication (user, password).
  std::optional<std::pair<std::string, std::string>> basicAuth;
  // AWS Signature V4 through libcurl: provider string such as "aws:amz:us-east-1:s3"
  // with the key pair in `sigV4Keys` (access key, secret key).
  std::string sigV4;
  std::optional<std::pair<std::string, std::string>> sigV4Keys;
  // Overall limit for the whole exchange; zero means none.
  std::chrono::milliseconds timeout{0};
  // Limits for a server that does not answer, apart from the overall one
  // (zero means none): the connection must stand within `connectTimeout`,
  // and the first byte of the answer must arrive within `firstByteTimeout`
  // once the request is sent (its body included). A request given up on
  // either fails with kind DeadlineExceeded.
  std::chrono::milliseconds connectTimeout{0};
  std::chrono::milliseconds firstByteTimeout{0};
  bool followRedirects = true;
  // When set, body bytes are handed here as they arrive instead of being kept;
  // returning false aborts the transfer.
  std::function<bool(std::string_view)> onData;
  // Most body bytes the caller takes, counted after any content decoding (a
  // small gzip body can expand to gigabytes); zero means no limit. A longer
  // body stops the transfer with an error of kind TooLarge, whether the body
  // is kept or handed to `onData`.
  size_t maxBody = 0;
  // Cancels the transfer when it ends (its deadline also limits the time).
  const Context* ctx = nullptr;
};

struct Response {
  long status = 0;
  Headers headers;  // names lower-cased, in arrival order (final response only)
  std::string body;
  std::string effectiveURL;
  // First value of a header (name in any case), or empty.
  std::string header(std::string_view name) const;
};

// Performs one request. Connections are reused per thread.
Result<Response> Do(const Request& req);

// Shorthand for a GET with optional headers and limit.
Result<Response> Get(const std::string& url, const Headers& headers = {},
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(0), const Context* ctx = nullptr);

// Percent-encodes text for a URL query or path segment (unreserved characters kept).
std::string urlEncode(std::string_view s);
// Query form encoding: like urlEncode, but a blank becomes "+".
std::string formEncode(std::string_view s);

}  // namespace velkor::http
