#include "util/match.h"

#include <cstdint>

namespace rz::util {

namespace {

constexpr char32_t kRuneError = 0xFFFD;

struct Decoded {
  char32_t rune = kRuneError;
  size_t size = 0;     // bytes taken; 1 for an invalid byte
  bool valid = false;  // a well-formed UTF-8 sequence
};

// One UTF-8 sequence from the front of s (which is not empty); overlong forms,
// surrogates and values past U+10FFFF are invalid and take one byte.
Decoded DecodeRune(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1, true};
  size_t len = 0;
  char32_t rune = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, rune = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, rune = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    return {kRuneError, 1, false};
  }
  if (s.size() < len) return {kRuneError, 1, false};
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {kRuneError, 1, false};
    rune = (rune << 6) | (b & 0x3F);
  }
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return {kRuneError, 1, false};
  return {rune, len, true};
}

struct Chunk {
  bool star = false;
  std::string_view chunk;
  std::string_view rest;
};

// Leading stars are dropped; the chunk ends at the first "*" outside brackets.
Chunk scanChunk(std::string_view pattern) {
  Chunk c;
  while (!pattern.empty() && pattern.front() == '*') {
    pattern.remove_prefix(1);
    c.star = true;
  }
  bool inRange = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    const char ch = pattern[i];
    if (ch == '[') {
      inRange = true;
    } else if (ch == ']') {
      inRange = false;
    } else if (ch == '*' && !inRange) {
      break;
    }
  }
  c.chunk = pattern.substr(0, i);
  c.rest = pattern.substr(i);
  return c;
}

// One class member; something must follow it, since a class needs its "]".
Result<char32_t> getEsc(std::string_view& cls) {
  if (cls.empty() || cls.front() == '-' || cls.front() == ']') return std::unexpected(ErrBadPattern());
  const Decoded d = DecodeRune(cls);
  if (!d.valid) return std::unexpected(ErrBadPattern());
  cls.remove_prefix(d.size);
  if (cls.empty()) return std::unexpected(ErrBadPattern());
  return d.rune;
}

struct ChunkMatch {
  bool ok = false;
  std::string_view rest;
};

// Whether text begins with something chunk matches, and what follows it.
Result<ChunkMatch> matchChunk(std::string_view chunk, std::string_view text) {
  while (!chunk.empty()) {
    if (text.empty()) return ChunkMatch{};
    switch (chunk.front()) {
      case '[': {
        const Decoded r = DecodeRune(text);
        text.remove_prefix(r.size);
        chunk.remove_prefix(1);
        if (chunk.empty()) return std::unexpected(ErrBadPattern());
        const bool negated = chunk.front() == '^';
        if (negated) chunk.remove_prefix(1);
        bool in = false;
        int items = 0;
        for (;;) {
          if (!chunk.empty() && chunk.front() == ']' && items > 0) {
            chunk.remove_prefix(1);
            break;
          }
          auto lo = getEsc(chunk);
          if (!lo) return std::unexpected(lo.error());
          char32_t hi = *lo;
          if (chunk.front() == '-') {
            chunk.remove_prefix(1);
            auto end = getEsc(chunk);
            if (!end) return std::unexpected(end.error());
            hi = *end;
          }
          if (*lo <= r.rune && r.rune <= hi) in = true;
          ++items;
        }
        if (in == negated) return ChunkMatch{};
        break;
      }
      case '?':
        text.remove_prefix(DecodeRune(text).size);
        chunk.remove_prefix(1);
        break;
      default:
        if (chunk.front() != text.front()) return ChunkMatch{};
        chunk.remove_prefix(1);
        text.remove_prefix(1);
        break;
    }
  }
  return ChunkMatch{true, text};
}

}  // namespace

const Error& ErrBadPattern() {
  static const Error err = Error::Message("syntax error in pattern");
  return err;
}

Result<bool> Match(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    const Chunk c = scanChunk(pattern);
    pattern = c.rest;
    if (c.star && c.chunk.empty()) return true;

    auto here = matchChunk(c.chunk, name);
    if (here && here->ok && (here->rest.empty() || !pattern.empty())) {
      name = here->rest;
      continue;
    }
    if (!here) return std::unexpected(here.error());
    if (!c.star) return false;

    // The last chunk must end the name, so a start that leaves some over is
    // passed by in favour of a later one.
    bool taken = false;
    for (size_t i = 0; i < name.size(); ++i) {
      auto later = matchChunk(c.chunk, name.substr(i + 1));
      if (!later) return std::unexpected(later.error());
      if (!later->ok) continue;
      if (pattern.empty() && !later->rest.empty()) continue;
      name = later->rest;
      taken = true;
      break;
    }
    if (!taken) return false;
  }
  return name.empty();
}

}  // namespace rz::util
