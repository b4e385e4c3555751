/*
 * Builds and applies sync filters. setPatterns stores either the include or the exclude patterns,
 * never both: made absolute on the local side, stripped of the scheme on the object side.
 * PatternFilter tries them in order and the first match decides. The time filter tests inclusive
 * ranges the same way, its mode set by which time list was given.
 */
#include "listing/filter.h"

#include "util/fs.h"
#include "util/match.h"

namespace rz::listing {

using namespace rz::service;

namespace {

std::string WithoutScheme(const std::string& path) {
  if (path.starts_with("mox://")) return path.substr(6);
  if (path.starts_with("mox:/")) return path.substr(5);
  return path;
}

}  // namespace

Result<std::string> getAbsPattern(const std::string& pattern) {
  if (pattern.starts_with(util::OsPathSeparator()) || pattern.starts_with('*')) return pattern;
  return util::Abs(pattern);
}

Outcome<> moxFilter::setPatterns(const std::vector<std::string>& exclude, const std::vector<std::string>& include,
                                 bool isLocal) {
  if (!exclude.empty() && !include.empty()) {
    return std::unexpected(Failure{std::string(moxcliSyncEcludeIncludeTog), Error()});
  }
  if (!include.empty()) pathFilterIsInclude = true;
  const auto& chosen = include.empty() ? exclude : include;
  if (!chosen.empty()) {
    pathSeparator = isLocal ? util::OsPathSeparator() : "/";
    for (const auto& p : chosen) {
      if (!isLocal) {
        patterns.push_back(WithoutScheme(p));
        continue;
      }
      auto abs = getAbsPattern(p);
      if (!abs) return std::unexpected(Failure{"", abs.error()});
      patterns.push_back(std::move(*abs));
    }
    pathFilterEnabled = true;
  }
  return {};
}

Result<bool> moxFilter::PatternFilter(const std::string& path) const {
  const std::string p = WithoutScheme(path);
  // Example: the pattern "/data/tmp" tried on "/data/tmp/" is matched as "/data/tmp/".
  const bool isFolder = !pathSeparator.empty() && p.ends_with(pathSeparator);
  for (const auto& pattern : patterns) {
    auto matched = (isFolder && !pattern.ends_with(pathSeparator)) ? util::Match(pattern + pathSeparator, p)
                                                                   : util::Match(pattern, p);
    if (!matched) return std::unexpected(matched.error());
    if (*matched) return !pathFilterIsInclude;
  }
  // No pattern matched: an include filter leaves the path out and an exclude filter keeps it; with
  // no patterns pathFilterIsInclude is false, so every path is kept.
  return pathFilterIsInclude;
}

Result<bool> moxFilter::ExcludePatternFilter(const std::string& path) const {
  if (pathFilterIsInclude) return false;
  return PatternFilter(path);
}

bool moxFilter::TimeFilter(int64_t t) const {
  for (const auto& r : timeRanges) {
    // A time in some range returns the opposite of timeFilterIsInclude, and a time in no range
    // returns it unchanged.
    if (r.start <= t && t <= r.end) return !timeFilterIsInclude;
  }
  return timeFilterIsInclude;
}

Outcome<std::shared_ptr<moxFilter>> newSyncFilter(const std::vector<std::string>& exclude,
                                                  const std::vector<std::string>& include,
                                                  const std::vector<std::string>& excludeTime,
                                                  const std::vector<std::string>& includeTime, bool isLocal) {
  auto filter = std::make_shared<moxFilter>();
  // Path patterns are set before the time lists are checked, so a conflicting path pair is the
  // failure reported first.
  if (auto set = filter->setPatterns(exclude, include, isLocal); !set) return std::unexpected(set.error());
  if (!excludeTime.empty() && !includeTime.empty()) {
    return std::unexpected(Failure{std::string(moxcliSyncExcludeIncludeTimeTog), Error()});
  }
  // The time lists have no text form yet: no option fills them, so they only
  // switch the filter's mode and timeRanges stays empty.
  if (!includeTime.empty()) filter->timeFilterIsInclude = true;
  if (!(filter->timeFilterIsInclude ? includeTime : excludeTime).empty()) filter->timeFilterEnabled = true;
  return filter;
}

}  // namespace rz::listing
