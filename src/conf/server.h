// Where the settings come from: the settings file, then built-in defaults,
// asked in order by a chain. The file provider answers only values that make
// sense (yes/no words, integers in range) and lets everything else fall
// through to the defaults; checkConfig refuses a file with bad numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "conf/records.h"
#include "conf/values.h"
#include "util/error.h"

namespace rz::conf {

class ServerConfigProviderInterface {
 public:
  virtual ~ServerConfigProviderInterface() = default;
  virtual Answer<int64_t> GetBreakpointFileExpiration() const = 0;
  virtual Answer<std::string> GetDomain() const = 0;
  virtual Answer<std::string> GetDomainByRegion(const std::string& region) const = 0;
  virtual Answer<int64_t> GetMultiUploadPartSize() const = 0;
  virtual Answer<int64_t> GetMultiUploadThreadNum() const = 0;
  virtual Answer<std::string> GetRegion() const = 0;
  virtual Answer<int64_t> GetSyncProcessingNum() const = 0;
  virtual Answer<bool> GetUseAutoSwitchDomain() const = 0;
  virtual Answer<bool> GetUseHttpsProtocol() const = 0;
};

// A checked number of [Defaults] that the loader refuses.
struct InvalidSetting {
  std::string key;
  std::string value;  // as the file holds it
  std::string message;
};

class FileServerConfigProvider final : public ServerConfigProviderInterface {
 public:
  // A provider for the file holding cfg (empty by default); nothing is read.
  explicit FileServerConfigProvider(std::string configFilePath, ServerConfig cfg = {})
      : configFilePath_(std::move(configFilePath)), cfg_(std::move(cfg)) {}

  Answer<int64_t> GetBreakpointFileExpiration() const override;
  Answer<std::string> GetDomain() const override;
  Answer<std::string> GetDomainByRegion(const std::string& region) const override;
  Answer<int64_t> GetMultiUploadPartSize() const override;
  Answer<int64_t> GetMultiUploadThreadNum() const override;
  Answer<std::string> GetRegion() const override;
  Answer<int64_t> GetSyncProcessingNum() const override;
  Answer<bool> GetUseAutoSwitchDomain() const override;
  Answer<bool> GetUseHttpsProtocol() const override;

  // Store the text unvalidated and mark the provider changed, only when it
  // differs. The two yes/no setters always answer true.
  void SetDomain(const std::string& text);
  void SetRegion(const std::string& text);
  bool SetUseAutoSwitchDomain(const std::string& text);
  void SetBreakpointFileExpiration(const std::string& text);
  bool SetUseHttpsProtocol(const std::string& text);
  void SetMultiUploadThreadNum(const std::string& text);
  void SetSyncProcessingNum(const std::string& text);
  void SetMultiUploadPartSize(const std::string& text);

  // Clears every checked number the loader would refuse, so the defaults
  // answer for it; returns what was cleared.
  std::vector<InvalidSetting> DropInvalidSettings();

  // Writes the file when changed.
  Error save();

  const std::string& configFilePath() const { return configFilePath_; }
  bool dirty() const { return dirty_; }
  const ServerConfig& cfg() const { return cfg_; }

 private:
  void Store(std::string ServerDefaultsCfg::*field, const std::string& text);

  std::string configFilePath_;
  bool dirty_ = false;
  ServerConfig cfg_;
};

// The refused numbers, in the order checkConfig tries them.
std::vector<InvalidSetting> InvalidSettings(const ServerConfig& cfg);

// "in <path>: [Defaults] <key> = <value>": where the user repairs it.
std::string InvalidSettingPlace(const std::string& path, const InvalidSetting& setting);

// The provider for the file at path, with the file loaded when it exists and,
// with check, refused with the first invalid number: its message, then a line
// naming the file and the key.
Result<std::shared_ptr<FileServerConfigProvider>> NewFileServerConfigProvider(const std::string& path,
                                                                              bool check = true);

// The first failure among the numeric settings that are not empty.
Error checkConfig(const ServerConfig& cfg);

// Always answers: the built-in settings.
class DefaultServerConfigProvider final : public ServerConfigProviderInterface {
 public:
  Answer<int64_t> GetBreakpointFileExpiration() const override { return {7, true}; }
  Answer<std::string> GetDomain() const override;
  Answer<std::string> GetDomainByRegion(const std::string& region) const override;
  Answer<int64_t> GetMultiUploadPartSize() const override { return {10, true}; }
  Answer<int64_t> GetMultiUploadThreadNum() const override { return {10, true}; }
  Answer<std::string> GetRegion() const override;
  Answer<int64_t> GetSyncProcessingNum() const override { return {10, true}; }
  Answer<bool> GetUseAutoSwitchDomain() const override { return {true, true}; }
  Answer<bool> GetUseHttpsProtocol() const override { return {false, true}; }
};

// The first provider that knows the answer wins; when none does, the getter
// throws rz::FatalFailure.
class ChainServerConfigProvider final : public ServerConfigProviderInterface {
 public:
  explicit ChainServerConfigProvider(std::vector<std::shared_ptr<const ServerConfigProviderInterface>> chain)
      : chain_(std::move(chain)) {}

  Answer<int64_t> GetBreakpointFileExpiration() const override;
  Answer<std::string> GetDomain() const override;
  Answer<std::string> GetDomainByRegion(const std::string& region) const override;
  Answer<int64_t> GetMultiUploadPartSize() const override;
  Answer<int64_t> GetMultiUploadThreadNum() const override;
  Answer<std::string> GetRegion() const override;
  Answer<int64_t> GetSyncProcessingNum() const override;
  Answer<bool> GetUseAutoSwitchDomain() const override;
  Answer<bool> GetUseHttpsProtocol() const override;

 private:
  std::vector<std::shared_ptr<const ServerConfigProviderInterface>> chain_;
};

}  // namespace rz::conf
