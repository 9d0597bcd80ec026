// In-process fakes of Google's OAuth 2.0 endpoints and the Drive v3 files
// API, strict in the ways the real services are: every Drive call needs a
// valid bearer token, list queries are parsed by the Drive query grammar the
// program uses (quoted values with \' and \\ escapes), only the requested
// fields come back, pages are cut at `pageSize`, uploads must be well-formed
// multipart/related bodies, and the code exchange checks the client, the
// redirect address and the PKCE verifier. Protocol faults are answered with
// errors as the real API would and are also collected in `violations()`.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_server.h"

namespace velkor::testing {

class FakeGoogle {
 public:
  static constexpr const char* kClientID = "123456789012-fakeclientidforvelkortests0000000.apps.googleusercontent.com";
  static constexpr const char* kClientSecret = "GOCSPX-fake-secret-for-velkor-tests";
  static constexpr const char* kFolderMime = "application/vnd.google-apps.folder";

  struct File {
    std::string id;
    std::string name;
    std::string mimeType;
    std::vector<std::string> parents;
    std::string content;
    std::string createdTime;
    bool trashed = false;
  };

  FakeGoogle();
  ~FakeGoogle();

  std::string url() const { return server_.url(); }
  std::string authURL() const { return url() + "/o/oauth2/auth"; }
  std::string tokenURL() const { return url() + "/token"; }

  // A valid access token and its refresh token.
  struct Issued {
    std::string access;
    std::string refresh;
  };
  Issued issueToken();
  void revokeAccessToken(const std::string& token);
  // The sign-in answers with error=access_denied instead of a code.
  void denyConsent(bool deny) { deny_ = deny; }

  // Drive contents (copies).
  std::vector<File> files() const;
  std::string addFile(const std::string& name, const std::string& mime, const std::string& parent,
                      const std::string& content, const std::string& createdTime = "");
  void setPageSize(int n) { pageSize_ = n; }

  // Counters and faults seen.
  int listCalls() const { return listCalls_; }
  int createCalls() const { return createCalls_; }
  int refreshCalls() const { return refreshCalls_; }
  int exchangeCalls() const { return exchangeCalls_; }
  std::vector<std::string> violations() const;
  std::vector<std::string> queries() const;

 private:
  void violation(const std::string& what);
  void routes();
  FakeServer server_;
  mutable std::mutex mu_;
  std::vector<File> files_;
  std::map<std::string, std::string> accessTokens_;  // token → "valid" / "revoked"
  std::map<std::string, bool> refreshTokens_;
  struct Grant {
    std::string challenge;
    std::string redirect;
    bool used = false;
  };
  std::map<std::string, Grant> codes_;
  std::vector<std::string> violations_;
  std::vector<std::string> queries_;
  int nextID_ = 1;
  std::atomic<int> pageSize_{100};
  std::atomic<bool> deny_{false};
  std::atomic<int> listCalls_{0}, createCalls_{0}, refreshCalls_{0}, exchangeCalls_{0};
};

}  // namespace velkor::testing
