// Which entries take part in a sync: include or exclude wildcard patterns over
// local paths or "bucket/key" object paths, and a time-range filter. A filter
// is read-only once built, so listers and the comparator share it freely.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service/errors.h"
#include "util/error.h"

namespace rz::listing {

struct timeRange {
  int64_t start = 0;  // Unix seconds, inclusive
  int64_t end = 0;    // Unix seconds, inclusive
};

class moxFilter {
 public:
  bool pathFilterIsInclude = false;
  bool timeFilterIsInclude = false;
  bool pathFilterEnabled = false;
  bool timeFilterEnabled = false;
  // Local patterns are absolute (or start with "*"); object patterns are
  // "bucket/key" without the scheme.
  std::vector<std::string> patterns;
  std::vector<timeRange> timeRanges;
  // The separator of the side: local or "/".
  std::string pathSeparator;

  // Fills patterns, pathSeparator, pathFilterIsInclude and pathFilterEnabled.
  // Fails with service::moxcliSyncEcludeIncludeTog, or with no code and the
  // error of a local pattern that cannot be made absolute.
  service::Outcome<> setPatterns(const std::vector<std::string>& exclude, const std::vector<std::string>& include,
                                 bool isLocal);

  // Whether path is left out (include: no pattern fits; exclude: one fits).
  // A pattern gains the separator when path ends with one and it does not, so
  // a pattern naming a folder also names the folder path.
  Result<bool> PatternFilter(const std::string& path) const;
  // As PatternFilter for exclude patterns; include patterns never exclude
  // here, so a walk still enters every folder an include pattern might reach.
  Result<bool> ExcludePatternFilter(const std::string& path) const;
  bool TimeFilter(int64_t t) const;
};

// A local pattern that starts with the separator or "*" stays; any other is
// made absolute against the current folder ("~" is the home folder).
Result<std::string> getAbsPattern(const std::string& pattern);

// Fails with service::moxcliSyncEcludeIncludeTog, service::moxcliSyncExcludeIncludeTimeTog,
// or with no code and the error of a local pattern that cannot be made absolute.
service::Outcome<std::shared_ptr<moxFilter>> newSyncFilter(const std::vector<std::string>& exclude,
                                                           const std::vector<std::string>& include,
                                                           const std::vector<std::string>& excludeTime,
                                                           const std::vector<std::string>& includeTime, bool isLocal);

}  // namespace rz::listing
