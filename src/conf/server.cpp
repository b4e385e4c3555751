/*
 * Answers the server settings from three kinds of provider: one over the settings file, one built
 * in, and a chain that asks its providers in order. The file provider holds the raw texts of a
 * ServerConfig and answers a value only when its text parses and is in range; otherwise it answers
 * not found, so a chain falls through to the next provider. Its setters store text and mark the
 * provider changed, and save writes the file only then. The kCheckedSettings table drives both the
 * check made at load and the clearing of refused numbers.
 */
#include "conf/server.h"

#include <fmt/format.h>

#include <cctype>
#include <string_view>

#include "conf/chain.h"
#include "sdk/mox/service_hosts.h"

namespace rz::conf {

namespace {

// Empty text is not found, so an empty Domain or Region falls through to the next provider.
Answer<std::string> NonEmpty(const std::string& text) { return {text, !text.empty()}; }

// An unknown word answers false with found unset, so its value must not be used.
Answer<bool> YesNo(const std::string& text) {
  auto value = ParseYesNo(text);
  return {value.value_or(false), value.has_value()};
}

// "0" with least 1 is not found; "-1" with least -1 answers -1; non-digits or a number too big for
// 64 bits are not found.
Answer<int64_t> AtLeast(const std::string& text, int64_t least) {
  auto value = ParseDecimalInteger(text);
  if (!value || *value < least) return {};
  return {*value, true};
}

// Exact, case-sensitive match of the region against the built-in table; a region outside it is not
// found.
Answer<std::string> BuiltInDomain(const std::string& region) {
  for (const auto& [name, host] : sdk::mox::kDefaultDomains) {
    if (name == region) return {std::string(host), true};
  }
  return {};
}

}  // namespace

Answer<int64_t> FileServerConfigProvider::GetBreakpointFileExpiration() const {
  return AtLeast(cfg_.Defaults.BreakpointFileExpiration, -1);
}
Answer<std::string> FileServerConfigProvider::GetDomain() const { return NonEmpty(cfg_.Defaults.Domain); }

namespace {

bool IsOwnServiceDomain(std::string_view domain) {
  if (auto scheme = domain.find("://"); scheme != std::string_view::npos) domain.remove_prefix(scheme + 3);
  domain = domain.substr(0, domain.find('/'));
  if (!domain.starts_with('[')) domain = domain.substr(0, domain.rfind(':'));
  std::string host;
  for (char c : domain) host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (host.ends_with('.')) host.pop_back();
  if (host.empty()) return false;
  return host != sdk::mox::kCommonDomainSuffix && !host.ends_with("." + std::string(sdk::mox::kCommonDomainSuffix));
}

}  // namespace

// The order is: an entry of [Domains] with a non-empty Endpoint, then an own-service Domain when
// the table is empty, then the built-in host. Region lookup keeps case.
Answer<std::string> FileServerConfigProvider::GetDomainByRegion(const std::string& region) const {
  if (region.empty()) return {};
  auto entry = cfg_.Domains.find(region);
  if (entry != cfg_.Domains.end() && !entry->second.Endpoint.empty()) return {entry->second.Endpoint, true};
  // A Domain outside the maker's service names a service of its own whose
  // region hosts the program cannot know: with no table, it serves them all.
  if (cfg_.Domains.empty() && IsOwnServiceDomain(cfg_.Defaults.Domain)) return {cfg_.Defaults.Domain, true};
  return BuiltInDomain(region);
}

// Part size and sync processing number answer from -1 up, not from 1: that is
// the provider's documented rule; checkConfig refuses values below 1 at load.
Answer<int64_t> FileServerConfigProvider::GetMultiUploadPartSize() const {
  return AtLeast(cfg_.Defaults.MultiUploadPartSize, -1);
}
Answer<int64_t> FileServerConfigProvider::GetMultiUploadThreadNum() const {
  return AtLeast(cfg_.Defaults.MultiUploadThreadNum, 1);
}
Answer<std::string> FileServerConfigProvider::GetRegion() const { return NonEmpty(cfg_.Defaults.Region); }
Answer<int64_t> FileServerConfigProvider::GetSyncProcessingNum() const {
  return AtLeast(cfg_.Defaults.SyncProcessingNum, -1);
}
Answer<bool> FileServerConfigProvider::GetUseAutoSwitchDomain() const { return YesNo(cfg_.Defaults.AutoSwitchDomain); }
Answer<bool> FileServerConfigProvider::GetUseHttpsProtocol() const { return YesNo(cfg_.Defaults.Https); }

// Marks the provider changed only when the text differs, so storing the same text leaves save with
// nothing to write.
void FileServerConfigProvider::Store(std::string ServerDefaultsCfg::*field, const std::string& text) {
  std::string& stored = cfg_.Defaults.*field;
  if (stored == text) return;
  stored = text;
  dirty_ = true;
}

void FileServerConfigProvider::SetDomain(const std::string& text) { Store(&ServerDefaultsCfg::Domain, text); }
void FileServerConfigProvider::SetRegion(const std::string& text) { Store(&ServerDefaultsCfg::Region, text); }
bool FileServerConfigProvider::SetUseAutoSwitchDomain(const std::string& text) {
  Store(&ServerDefaultsCfg::AutoSwitchDomain, text);
  return true;
}
void FileServerConfigProvider::SetBreakpointFileExpiration(const std::string& text) {
  Store(&ServerDefaultsCfg::BreakpointFileExpiration, text);
}
bool FileServerConfigProvider::SetUseHttpsProtocol(const std::string& text) {
  Store(&ServerDefaultsCfg::Https, text);
  return true;
}
void FileServerConfigProvider::SetMultiUploadThreadNum(const std::string& text) {
  Store(&ServerDefaultsCfg::MultiUploadThreadNum, text);
}
void FileServerConfigProvider::SetSyncProcessingNum(const std::string& text) {
  Store(&ServerDefaultsCfg::SyncProcessingNum, text);
}
void FileServerConfigProvider::SetMultiUploadPartSize(const std::string& text) {
  Store(&ServerDefaultsCfg::MultiUploadPartSize, text);
}

// A missing path is an error even with nothing changed; after a failed write the provider stays
// changed, so a later save tries again.
Error FileServerConfigProvider::save() {
  if (configFilePath_.empty()) return Error::Message("The path of configuration file is emtpy");
  if (!dirty_) return {};
  if (Error err = WriteConfig(configFilePath_, cfg_)) return err;
  dirty_ = false;
  return {};
}

namespace {

// One checked number: its key in [Defaults], its field, the least accepted value and the message
// reported when refused.
struct CheckedSetting {
  const char* key;
  std::string ServerDefaultsCfg::*field;
  int64_t least;
  const char* message;
};

// The order here is the order InvalidSettings reports, so checkConfig gives the message of the
// first entry that fails.
constexpr CheckedSetting kCheckedSettings[] = {
    {"BreakpointFileExpiration", &ServerDefaultsCfg::BreakpointFileExpiration, -1,
     "BreakpointFileExpiration must be integer, and equalor greater than -1"},
    {"MultiUploadThreadNum", &ServerDefaultsCfg::MultiUploadThreadNum, 1,
     "Multi upload thread number must be integer and  greater than zero!"},
    {"SyncProcessingNum", &ServerDefaultsCfg::SyncProcessingNum, 1,
     "the number of sync processing must greater than zero!"},
    {"MultiUploadPartSize", &ServerDefaultsCfg::MultiUploadPartSize, 1, "part size must greater than zero!"},
};

// Empty text is never refused: the setting is simply absent and the defaults answer for it.
bool Invalid(const ServerDefaultsCfg& d, const CheckedSetting& rule) {
  const std::string& text = d.*rule.field;
  if (text.empty()) return false;
  auto value = ParseDecimalInteger(text);
  return !value || *value < rule.least;
}

}  // namespace

std::vector<InvalidSetting> InvalidSettings(const ServerConfig& cfg) {
  std::vector<InvalidSetting> found;
  for (const auto& rule : kCheckedSettings) {
    if (Invalid(cfg.Defaults, rule)) found.push_back({rule.key, cfg.Defaults.*rule.field, rule.message});
  }
  return found;
}

// Only the first refused setting is reported; the others wait for the next load.
Error checkConfig(const ServerConfig& cfg) {
  auto invalid = InvalidSettings(cfg);
  if (invalid.empty()) return {};
  return Error::Message(invalid.front().message);
}

// For MultiUploadThreadNum "0" in file s.ini this gives "in s.ini: [Defaults] MultiUploadThreadNum
// = 0".
std::string InvalidSettingPlace(const std::string& path, const InvalidSetting& setting) {
  return fmt::format("in {}: [Defaults] {} = {}", path, setting.key, setting.value);
}

// The list is taken before clearing, since clearing replaces the values it reports; each clear
// marks the provider changed, so save rewrites the file without them.
std::vector<InvalidSetting> FileServerConfigProvider::DropInvalidSettings() {
  auto invalid = InvalidSettings(cfg_);
  for (const auto& rule : kCheckedSettings) {
    if (Invalid(cfg_.Defaults, rule)) Store(rule.field, "");
  }
  return invalid;
}

Result<std::shared_ptr<FileServerConfigProvider>> NewFileServerConfigProvider(const std::string& path,
                                                                              bool check) {
  ServerConfig cfg;
  // Only a missing file means "defaults"; a file that is there but unreadable
  // must not send the run to the built-in public endpoint.
  if (Error err = LoadConfig(path, cfg)) {
    // Any other load error stops here, so an unreadable file never yields a provider.
    if (!err.IsNotExist()) {
      return std::unexpected(Error::Message(fmt::format("load configuration error: {}", err.text())));
    }
  } else if (auto invalid = InvalidSettings(cfg); check && !invalid.empty()) {
    // The fixed text first; where to repair it on the line after.
    return std::unexpected(
        Error::Message(fmt::format("{}\n{}", invalid.front().message, InvalidSettingPlace(path, invalid.front()))));
  }
  // With no file the provider starts empty but keeps the path, so a later save writes there; with
  // check off, refused numbers stay and their getters decide.
  return std::make_shared<FileServerConfigProvider>(path, std::move(cfg));
}

Answer<std::string> DefaultServerConfigProvider::GetDomain() const { return {std::string(sdk::mox::kDefaultDomain), true}; }
Answer<std::string> DefaultServerConfigProvider::GetRegion() const { return {std::string(sdk::mox::kDefaultRegion), true}; }

// Empty region gives the built-in Domain; a region outside the table gets "<region>." plus the
// common suffix, so region "xy" becomes "xy." followed by the suffix.
Answer<std::string> DefaultServerConfigProvider::GetDomainByRegion(const std::string& region) const {
  if (region.empty()) return {std::string(sdk::mox::kDefaultDomain), true};
  if (auto host = BuiltInDomain(region); host.found) return host;
  return {fmt::format("{}.{}", region, sdk::mox::kCommonDomainSuffix), true};
}

namespace {
using Server = ServerConfigProviderInterface;
}

// Each chained getter asks the providers in order through AskChain; the text is the failure
// reported when no provider answers.
Answer<int64_t> ChainServerConfigProvider::GetBreakpointFileExpiration() const {
  return AskChain(chain_, &Server::GetBreakpointFileExpiration, "There if no breakpoint file expiration found!");
}
Answer<std::string> ChainServerConfigProvider::GetDomain() const {
  return AskChain(chain_, &Server::GetDomain, "There is no domain found!");
}
Answer<std::string> ChainServerConfigProvider::GetDomainByRegion(const std::string& region) const {
  // The region is passed on unchanged to every provider in the chain.
  return AskChain(chain_, &Server::GetDomainByRegion, "There is no domain found!", region);
}
Answer<int64_t> ChainServerConfigProvider::GetMultiUploadPartSize() const {
  return AskChain(chain_, &Server::GetMultiUploadPartSize, "There is no MultiUploadPartSize found!");
}
Answer<int64_t> ChainServerConfigProvider::GetMultiUploadThreadNum() const {
  return AskChain(chain_, &Server::GetMultiUploadThreadNum, "There is no MultiUploadThreadNum found!");
}
Answer<std::string> ChainServerConfigProvider::GetRegion() const {
  return AskChain(chain_, &Server::GetRegion, "There is no region found!");
}
Answer<int64_t> ChainServerConfigProvider::GetSyncProcessingNum() const {
  return AskChain(chain_, &Server::GetSyncProcessingNum, "There is no info about sync processing num found!");
}
Answer<bool> ChainServerConfigProvider::GetUseAutoSwitchDomain() const {
  return AskChain(chain_, &Server::GetUseAutoSwitchDomain, "There is no use_auto_switch_domain found!");
}
Answer<bool> ChainServerConfigProvider::GetUseHttpsProtocol() const {
  return AskChain(chain_, &Server::GetUseHttpsProtocol, "There is no https protocol info found!");
}

}  // namespace rz::conf
