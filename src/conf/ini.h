// Our INI reader and writer for the files of the configuration folder. A record
// type lists its sections and text keys once; LoadConfig reads a file into it
// with strict rules (any unknown name or syntax fault fails the whole load and
// leaves the record as it was) and WriteConfig writes a layout that reads back
// to the same record.
//
// Describing a record:
//   struct Keys   { std::string A, B;
//                   static auto IniKeys() { return std::array{IniKey{"A", &Keys::A}, ...}; } };
//   struct Record { Keys Defaults; std::map<std::string, Keys> Domains;
//                   static auto IniSections() { return std::tuple{
//                       IniSection{"Defaults", &Record::Defaults},
//                       IniMapSection{"Domains", &Record::Domains}}; } };
// A plain section reads "[Defaults]"; a map section reads `[Domains "key"]`,
// one entry per subsection.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "util/error.h"
#include "util/file.h"

namespace rz::conf {

template <typename S>
struct IniKey {
  std::string_view name;
  std::string S::*member;
};

template <typename R, typename S>
struct IniSection {
  std::string_view name;
  S R::*member;
};

template <typename R, typename S>
struct IniMapSection {
  std::string_view name;
  std::map<std::string, S> R::*member;
};

namespace ini {

// The text key `name` of one section object, for the reader.
struct Slot {
  std::string_view name;
  std::string* text;
};

// A section of a record as the reader sees it: open() gives the keys of the
// section object, for a map section those of the entry for `sub` (made when
// missing).
struct Binding {
  std::string_view name;
  bool is_map = false;
  std::function<std::vector<Slot>(const std::string& sub)> open;
};

// Whether errors may quote names found in the text. A file that holds a
// secret says Nothing: a secret that slipped onto a line of its own reads as a
// name, and errors end up on the console.
enum class Echo { Names, Nothing };

// Reads INI text into the bound sections. The error reads "line N: <what>".
Error Parse(std::string_view content, const std::vector<Binding>& sections, Echo echo = Echo::Names);

// Echo::Nothing for a record that declares `static constexpr bool kHoldsSecrets = true`.
template <typename R>
constexpr Echo EchoOf() {
  if constexpr (requires { R::kHoldsSecrets; }) {
    return R::kHoldsSecrets ? Echo::Nothing : Echo::Names;
  } else {
    return Echo::Names;
  }
}

// A value as written: plain when the reader gives it back unchanged, otherwise
// in double quotes with \" \\ \n \t escapes.
std::string QuoteValue(std::string_view value);

// `[name "sub"]` with the subsection escaped; an error for a subsection the
// reader could not give back (empty, or holding a line break).
Result<std::string> MapSectionHeader(std::string_view name, std::string_view sub);

Result<std::string> ReadWholeFile(const std::string& path);

// Who may read a written file: OwnerOnly (0600, enforced also on an existing
// file) is for files holding secrets.
enum class FileAccess { Shared, OwnerOnly };

// Creates or empties the file and writes content.
Error WriteWholeFile(const std::string& path, std::string_view content, FileAccess access);

template <typename S>
std::vector<Slot> SlotsOf(S& section) {
  std::vector<Slot> slots;
  for (const auto& key : S::IniKeys()) slots.push_back({key.name, &(section.*key.member)});
  return slots;
}

template <typename R, typename S>
Binding Bind(R& record, const IniSection<R, S>& section) {
  return {section.name, false, [rec = &record, member = section.member](const std::string&) {
            return SlotsOf(rec->*member);
          }};
}

template <typename R, typename S>
Binding Bind(R& record, const IniMapSection<R, S>& section) {
  return {section.name, true, [rec = &record, member = section.member](const std::string& sub) {
            return SlotsOf((rec->*member)[sub]);
          }};
}

template <typename S>
void AppendKeys(std::string& out, const S& section) {
  for (const auto& key : S::IniKeys()) {
    out.append(key.name).append(" = ").append(QuoteValue(section.*key.member)).append("\n");
  }
  out.append("\n");
}

template <typename R, typename S>
Error AppendSection(std::string& out, const R& record, const IniSection<R, S>& section) {
  out.append("[").append(section.name).append("]\n");
  AppendKeys(out, record.*section.member);
  return {};
}

// Entries in key order, so that the same record always gives the same bytes.
template <typename R, typename S>
Error AppendSection(std::string& out, const R& record, const IniMapSection<R, S>& section) {
  for (const auto& [sub, entry] : record.*section.member) {
    auto header = MapSectionHeader(section.name, sub);
    if (!header) return header.error();
    out.append(*header).append("\n");
    AppendKeys(out, entry);
  }
  return {};
}

}  // namespace ini

// The file form of a record: each section in declaration order, "Key = value"
// lines in declaration order, an empty line after each section.
template <typename R>
Result<std::string> RenderConfig(const R& record) {
  std::string out;
  Error err;
  std::apply([&](const auto&... section) { ((err = err ? err : ini::AppendSection(out, record, section)), ...); },
             R::IniSections());
  if (err) return std::unexpected(err);
  return out;
}

// Reads the file at path into record. On any error the record is unchanged and
// the error names the file and, for a syntax or name fault, the line. Only a
// path with nothing at it gives an IsNotExist() error; anything there that is
// not a regular file is refused without blocking.
template <typename R>
Error LoadConfig(const std::string& path, R& record) {
  auto content = util::ReadRegularFile(path);
  if (!content) return content.error();
  R loaded = record;
  std::vector<ini::Binding> sections = std::apply(
      [&](const auto&... section) { return std::vector<ini::Binding>{ini::Bind(loaded, section)...}; },
      R::IniSections());
  if (Error err = ini::Parse(*content, sections, ini::EchoOf<R>())) return Error::Message(path + ": " + err.text());
  record = std::move(loaded);
  return {};
}

// Creates the file anew (an existing one is emptied) and writes the record.
template <typename R>
Error WriteConfig(const std::string& path, const R& record, ini::FileAccess access = ini::FileAccess::Shared) {
  auto content = RenderConfig(record);
  if (!content) return content.error();
  return ini::WriteWholeFile(path, *content, access);
}

}  // namespace rz::conf
