// Backups in an S3-compatible bucket: list-objects (version 2), put, get and
// delete over the HTTP client with AWS Signature V4 and static credentials.
// A configured endpoint is used with path-style addressing (the bucket is the
// first path segment); without one the bucket's AWS host for the region is used.
#pragma once

#include <memory>
#include <string>

#include "backup/storage.h"
#include "base/context.h"

namespace velkor::backup {

struct S3ClientConfig {
  std::string baseURL;  // scheme and host (and port), no trailing "/"
  bool pathStyle = true;
  std::string region;
  std::string accessKey;
  std::string secretKey;
};

class S3Storage : public Storage {
 public:
  S3Storage(S3ClientConfig client, std::string bucket, std::string prefix)
      : client_(std::move(client)), bucket_(std::move(bucket)), prefix_(std::move(prefix)) {}
  Result<void> Delete(const std::string& name) override;
  std::string GetPath(const std::string& name) const override;
  StorageLocation GetStorageLocation() const override;
  Result<std::vector<BackupMeta>> List() override;
  Result<std::unique_ptr<std::istream>> Read(const std::string& name) override;
  Result<void> Write(const std::string& name, std::string_view data) override;

  const std::string& prefix() const { return prefix_; }
  const std::string& bucket() const { return bucket_; }
  const S3ClientConfig& client() const { return client_; }

 private:
  Result<std::string> send(const std::string& method, const std::string& key, const std::string& query,
                           std::string_view body);
  S3ClientConfig client_;
  std::string bucket_;
  std::string prefix_;  // always ends in "/"
};

// Errors: "S3 bucket not configured", "failed to load AWS config: %w".
// Region defaults to "us-east-1", the prefix to "VelkorBackups"; a "/" is
// appended to the prefix unless it ends in one.
Result<std::unique_ptr<S3Storage>> NewS3Storage(const Context& ctx, const std::string& prefix,
                                                const std::string& endpoint, const std::string& region,
                                                const std::string& bucket, const std::string& accessKey,
                                                const std::string& secretKey);

// The objects of a list-objects (version 2) answer: key, size, last-modified.
struct S3Object {
  std::string key;
  int64_t size = 0;
  std::string lastModified;
};
Result<std::vector<S3Object>> parseListObjectsV2(std::string_view xml);

}  // namespace velkor::backup
