/*
 * Implements the credential providers. The file provider answers both keys from the Defaults
 * section of its record and tracks whether they changed. The chain asks its providers in order
 * through AskChain.
 */
#include "conf/credential.h"

#include <fmt/format.h>

#include "conf/chain.h"

namespace rz::conf {

namespace {

// An empty key counts as unanswered, so a chain moves on to its next provider.
Answer<std::string> NonEmpty(const std::string& text) { return {text, !text.empty()}; }

// Marks dirty only on a real change, so setting the same text leaves save() nothing to write.
void Store(std::string& field, const std::string& text, bool& dirty) {
  if (field == text) return;
  field = text;
  dirty = true;
}

}  // namespace

Answer<std::string> FileCredentialProvider::GetAccessKey() const { return NonEmpty(cfg_.Defaults.Ak); }
Answer<std::string> FileCredentialProvider::GetSecretKey() const { return NonEmpty(cfg_.Defaults.Sk); }

void FileCredentialProvider::SetAccessKey(const std::string& text) { Store(cfg_.Defaults.Ak, text, dirty_); }
void FileCredentialProvider::SetSecretKey(const std::string& text) { Store(cfg_.Defaults.Sk, text, dirty_); }

// An empty path always fails, even when nothing changed. dirty_ is cleared only after the write
// succeeds, so a failed save is attempted again on the next call.
Error FileCredentialProvider::save() {
  if (configFilePath_.empty()) return Error::Message("The path of credential configuration file is emtpy");
  if (!dirty_) return {};
  if (Error err = WriteConfig(configFilePath_, cfg_, ini::FileAccess::OwnerOnly)) return err;
  dirty_ = false;
  return {};
}

Result<std::shared_ptr<FileCredentialProvider>> NewFileCredentialProvider(const std::string& path) {
  CredentialCfg cfg;
  // Only a missing file means "no credentials"; a file that is there but
  // unreadable must not turn into unsigned requests.
  if (Error err = LoadConfig(path, cfg); err && !err.IsNotExist()) {
    return std::unexpected(Error::Message(fmt::format("load configuration error: {}", err.text())));
  }
  return std::make_shared<FileCredentialProvider>(path, std::move(cfg));
}

Answer<std::string> ChainCredentialProvider::GetAccessKey() const {
  return AskChain(chain_, &CredentialProviderInterface::GetAccessKey, "There is no access key found!");
}

Answer<std::string> ChainCredentialProvider::GetSecretKey() const {
  return AskChain(chain_, &CredentialProviderInterface::GetSecretKey, "There is no secret key found!");
}

}  // namespace rz::conf
