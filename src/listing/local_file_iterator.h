// Walks a local folder tree (or reports one file) on a walk thread, handing the
// files over a bounded queue in ascending byte order of their keys, the order
// of a key-ordered object listing. An unreadable entry is reported and walked
// past; a folder link that leads back into the walk is reported, never entered
// twice. Dropping the iterator stops the walk and joins its thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "listing/file_list_iterator.h"
#include "util/channel.h"
#include "util/error.h"

namespace rz::listing {

class moxFilter;  // listing/filter.h

class LocalFileIterator final : public fileListIterator {
 public:
  // Starts the walk. With a filter, folders its exclude patterns name are not
  // entered and files it leaves out are not reported. Links to files are
  // reported only when followSymlinks; links to folders are always entered.
  // With linksBelowRootPassedBy no link below the root (the root may be one)
  // is reported or entered: a folder that is written to and deleted in is
  // walked only where it lies.
  LocalFileIterator(std::string path, std::shared_ptr<const moxFilter> filter, bool followSymlinks,
                    bool linksBelowRootPassedBy = false);
  ~LocalFileIterator() override;
  LocalFileIterator(const LocalFileIterator&) = delete;
  LocalFileIterator& operator=(const LocalFileIterator&) = delete;

  // The next result as the walk made it: an entry that could not be read has
  // its file's err set, a failure of the whole walk has err set. Waiting
  // longer than the time-out fails with "Get files list time out!".
  Result<listFileResult> next() override;

  // The length cut from each file path to make its key: the path's own length
  // for a folder, its folder part's for a file, 0 for a missing path.
  size_t localPathPrefixLen() const { return localPathPrefixLen_; }

  // 36000 seconds unless a test shortens it.
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(36000);

 private:
  size_t localPathPrefixLen_ = 0;
  std::shared_ptr<util::Channel<listFileResult>> filesChan_;
  std::thread walker_;
};

std::unique_ptr<LocalFileIterator> NewLocalFileIterator(const std::string& path,
                                                        std::shared_ptr<const moxFilter> filter,
                                                        bool followSymlinks, bool linksBelowRootPassedBy = false);

// True for the err of an entry the walk passed by on purpose rather than
// failed to read: a folder link back into the walk, or something that is
// neither a regular file nor a folder (a pipe, socket or device, which would
// block or never end when read).
bool IsPassedByEntry(const Error& err);

}  // namespace rz::listing
