// Where the access key and the secret key come from: the credentials file,
// then built-in defaults (the empty text), asked in order by a chain. The file
// is written only when a setter changed it, and only with owner-only access.
// Nothing here prints or logs the secret key.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "conf/records.h"
#include "conf/values.h"
#include "util/error.h"

namespace rz::conf {

class CredentialProviderInterface {
 public:
  virtual ~CredentialProviderInterface() = default;
  virtual Answer<std::string> GetAccessKey() const = 0;
  virtual Answer<std::string> GetSecretKey() const = 0;
};

// Answers the keys of the credentials file that are not empty.
class FileCredentialProvider final : public CredentialProviderInterface {
 public:
  // A provider for the file holding cfg (empty by default); nothing is read.
  explicit FileCredentialProvider(std::string configFilePath, CredentialCfg cfg = {})
      : configFilePath_(std::move(configFilePath)), cfg_(std::move(cfg)) {}

  Answer<std::string> GetAccessKey() const override;
  Answer<std::string> GetSecretKey() const override;

  // Store the text and mark the provider changed, only when it differs.
  void SetAccessKey(const std::string& text);
  void SetSecretKey(const std::string& text);

  // Writes the file when changed.
  Error save();

  const std::string& configFilePath() const { return configFilePath_; }
  bool dirty() const { return dirty_; }
  const CredentialCfg& cfg() const { return cfg_; }

 private:
  std::string configFilePath_;
  bool dirty_ = false;
  CredentialCfg cfg_;
};

// The provider for the file at path, with the file loaded when it exists.
Result<std::shared_ptr<FileCredentialProvider>> NewFileCredentialProvider(const std::string& path);

// Always answers the empty text: an unconfigured key is empty, not missing.
class DefaultCredentialProvider final : public CredentialProviderInterface {
 public:
  Answer<std::string> GetAccessKey() const override { return {"", true}; }
  Answer<std::string> GetSecretKey() const override { return {"", true}; }
};

// The first provider that knows the answer wins; when none does, the run ends
// with a fatal failure.
class ChainCredentialProvider final : public CredentialProviderInterface {
 public:
  explicit ChainCredentialProvider(std::vector<std::shared_ptr<const CredentialProviderInterface>> chain)
      : chain_(std::move(chain)) {}

  Answer<std::string> GetAccessKey() const override;  // throws rz::FatalFailure when unanswered
  Answer<std::string> GetSecretKey() const override;  // throws rz::FatalFailure when unanswered

 private:
  std::vector<std::shared_ptr<const CredentialProviderInterface>> chain_;
};

}  // namespace rz::conf
