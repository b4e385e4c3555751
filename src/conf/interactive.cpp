/*
 * Runs the configuration dialogue. It loads the folder without refusing invalid settings, reports
 * those settings and resets them, then asks for each key in turn on the given streams. Each prompt
 * shows the value the chains currently answer, with the secret masked. An empty answer keeps the
 * key, "none" in any letter case clears it, and other answers are checked before they reach the
 * file providers. Finally both providers are saved; each writes only when something changed.
 */
#include "conf/interactive.h"

#include <fmt/printf.h>

#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

#include "conf/config.h"

namespace rz::conf {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// One reader for the whole dialogue. At end of input every answer is empty.
class AnswerReader {
 public:
  explicit AnswerReader(std::istream& in) : in_(in) {}

  // Reads up to the next line end. A line longer than kMaxAnswerLine is still consumed to its end
  // but answers empty, which callers treat as no answer. Other lines are trimmed of surrounding
  // white space, which also drops a CR before the LF.
  std::string Next() {
    std::string line;
    bool too_long = false;
    char c;
    while (in_.get(c)) {
      if (c == '\n') break;
      if (line.size() < kMaxAnswerLine) {
        line.push_back(c);
      } else {
        too_long = true;
      }
    }
    if (too_long) return {};
    return Trim(line);
  }

 private:
  std::istream& in_;
};

// "NONE" and "None" count too, because the answer is lowered before the comparison.
bool IsNone(const std::string& answer) { return Lower(answer) == "none"; }

// Bytes of the well-formed UTF-8 sequence at text[at], or 1 where none starts:
// such a byte counts as a character of its own, as a decoder would replace it.
size_t Utf8CharLength(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 1;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  // A sequence cut off by the end of the text counts as its lead byte alone.
  if (text.size() - at < length) return 1;
  for (size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) return 1;
  }
  return length;
}

class Dialogue {
 public:
  Dialogue(const Folder& folder, std::istream& in, std::ostream& out)
      : reader_(in),
        out_(out),
        credentials_(folder.credentialFileProvider),
        settings_(folder.serverConfigFileProvider),
        credentialChain_(folder.CredentialProvider),
        settingsChain_(folder.ServerConfigProvider) {}

  // The questions come in a fixed order. All of them are asked even after input ends; each then
  // reads an empty answer and keeps its key.
  void Run() {
    // The default provider behind the file always answers the empty text, so an unset key is shown
    // as "none".
    std::string key = credentialChain_->GetAccessKey().value;
    if (auto answer = Ask("Your Access Key ID [%s]: ", key.empty() ? "none" : key)) {
      credentials_->SetAccessKey(IsNone(*answer) ? "" : *answer);
    }

    std::string secret = credentialChain_->GetSecretKey().value;
    // Only the last four characters of the secret are shown.
    if (auto answer = Ask("Your Secret Access Key ID [%s]: ", secret.empty() ? "none" : MaskSecret(secret))) {
      credentials_->SetSecretKey(IsNone(*answer) ? "" : *answer);
    }

    if (auto answer = Ask("Default Region Name [%s]: ", settingsChain_->GetRegion().value)) {
      settings_->SetRegion(IsNone(*answer) ? "" : *answer);
    }

    if (auto answer = Ask("Default Domain [%s]: ", settingsChain_->GetDomain().value)) {
      settings_->SetDomain(IsNone(*answer) ? "" : *answer);
    }

    YesNoQuestion("Default use auto switch domain [%s]", settingsChain_->GetUseAutoSwitchDomain().value,
                  [this](const std::string& text) { settings_->SetUseAutoSwitchDomain(text); });

    // Any integer the loader accepts (-1 and up), so the dialogue never writes
    // a file that the next run refuses.
    if (auto answer = Ask("Default breakpoint_file_expiration [%s] days: ",
                          std::to_string(settingsChain_->GetBreakpointFileExpiration().value))) {
      // -1 is accepted as well as 0 and up. Anything else clears the key so that the default
      // applies, as the message says.
      auto days = ParseDecimalInteger(*answer);
      if (IsNone(*answer)) {
        settings_->SetBreakpointFileExpiration("");
      } else if (days && *days >= -1) {
        settings_->SetBreakpointFileExpiration(*answer);
      } else {
        out_ << fmt::sprintf("File expiration must be positive integer, [%s] is not valid. default value is used.\n",
                             *answer);
        settings_->SetBreakpointFileExpiration("");
      }
    }

    YesNoQuestion("Default use https protocol [%s]", settingsChain_->GetUseHttpsProtocol().value,
                  [this](const std::string& text) { settings_->SetUseHttpsProtocol(text); });

    PositiveQuestion("Default multi upload thread num [%s]: ", settingsChain_->GetMultiUploadThreadNum().value,
                     "Input multi upload thread num must be a positive integer, [%s] is not valid, default multi "
                     "upload thread num [%s] is used\n",
                     [this](const std::string& text) { settings_->SetMultiUploadThreadNum(text); });
    PositiveQuestion("Default sync processing num [%s]: ", settingsChain_->GetSyncProcessingNum().value,
                     "Input sync processing num must be a positive integer, [%s] is not valid, default value [%s] is "
                     "used\n",
                     [this](const std::string& text) { settings_->SetSyncProcessingNum(text); });
    PositiveQuestion("Default multi upload part size [%s] MB (Must be positive integer and equal or greater than 1) : ",
                     settingsChain_->GetMultiUploadPartSize().value,
                     "Input multi upload part size must be a positive integer and equal or greater than 1, [%s] is "
                     "not valid, default multi upload part size [%s] is used\n",
                     [this](const std::string& text) { settings_->SetMultiUploadPartSize(text); });

    (void)credentials_->save();
    (void)settings_->save();
  }

 private:
  // Prints the prompt with the shown value; nothing when the answer is empty.
  std::optional<std::string> Ask(const char* prompt, const std::string& shown) {
    out_ << fmt::sprintf(prompt, shown) << std::flush;
    std::string answer = reader_.Next();
    if (answer.empty()) return std::nullopt;
    return answer;
  }

  template <typename Store>
  void YesNoQuestion(const char* prompt, bool shown, Store store) {
    auto answer = Ask(prompt, std::string(BOOL_TO_STRING[shown]));
    if (!answer) return;
    if (IsNone(*answer)) {
      store("");
      return;
    }
    std::string lower = Lower(*answer);
    if (ParseYesNo(lower)) {
      store(lower);
      return;
    }
    out_ << fmt::sprintf("Only support 'no' and 'yes', [%s] is invalid, default value is used.\n", *answer);
    store("");
  }

  // An invalid answer leaves the key as it was: the message promises that the
  // value shown stays in use.
  template <typename Store>
  void PositiveQuestion(const char* prompt, int64_t shown_value, const char* invalid, Store store) {
    std::string shown = std::to_string(shown_value);
    auto answer = Ask(prompt, shown);
    if (!answer) return;
    if (IsNone(*answer)) {
      store("");
      return;
    }
    auto value = ParseDecimalInteger(*answer);
    if (value && *value >= 1) {
      store(*answer);
      return;
    }
    out_ << fmt::sprintf(invalid, *answer, shown);
  }

  AnswerReader reader_;
  std::ostream& out_;
  std::shared_ptr<FileCredentialProvider> credentials_;
  std::shared_ptr<FileServerConfigProvider> settings_;
  std::shared_ptr<ChainCredentialProvider> credentialChain_;
  std::shared_ptr<ChainServerConfigProvider> settingsChain_;
};

}  // namespace

// Counts characters, not bytes, so a multibyte character is never split; every character but the
// last four becomes one star. "abcdefgh" gives "****efgh". Four characters or fewer all give
// "****", which also hides the length.
std::string MaskSecret(const std::string& secret) {
  std::vector<size_t> starts;  // where each character begins
  for (size_t at = 0; at < secret.size(); at += Utf8CharLength(secret, at)) starts.push_back(at);
  if (starts.size() <= 4) return "****";
  return std::string(starts.size() - 4, '*') + secret.substr(starts[starts.size() - 4]);
}

void ConfigInteractive(const std::string& folder, std::istream& in, std::ostream& out) {
  // The dialogue is how a refused settings file gets repaired: it starts with
  // the refused numbers back at their defaults and leaves everything else.
  const Folder loaded = LoadFolderOrFail(folder, /*checkSettings=*/false);
  // Each invalid number dropped from the loaded settings is reported with its place in the config
  // file before any question is asked.
  for (const auto& dropped : loaded.serverConfigFileProvider->DropInvalidSettings()) {
    out << dropped.message << "\n" << InvalidSettingPlace(loaded.configPath, dropped) << ": the default is used.\n";
  }
  // Dialogue uses the file providers and chains of loaded. A successful load sets all of them, and
  // a failed one has already thrown, so none is null here.
  Dialogue(loaded, in, out).Run();
}

// Runs on the standard streams; the three-argument overload takes any streams.
void ConfigInteractive(const std::string& folder) { ConfigInteractive(folder, std::cin, std::cout); }

}  // namespace rz::conf
