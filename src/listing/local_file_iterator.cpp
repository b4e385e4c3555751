/*
 * Runs a depth-first walk of a local tree on its own thread and hands each result through a
 * bounded channel to next(). Walk::Visit resolves a link's target, sends folders to VisitDir and
 * regular files to VisitFile, and reports anything else as a passed-by entry. VisitDir filters the
 * folder, checks it for loops against the folders on the current path, then visits its sorted
 * child names in order. A failed Send means the consumer closed the channel; it unwinds the
 * recursion and skips the final Ended. The destructor closes the channel and then joins the
 * thread.
 */
#include "listing/local_file_iterator.h"

#include <cerrno>
#include <ctime>
#include <utility>
#include <vector>

#include "service/mox_path.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "listing/filter.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/run_end.h"

namespace rz::listing {

using namespace rz::service;

namespace {

using Queue = util::Channel<listFileResult>;

// IsPassedByEntry recognises entries passed by on purpose from these prefixes at the start of the
// message, so every message built with them must keep them first.
constexpr std::string_view kLoopPrefix = "directory link loop: ";
constexpr std::string_view kSpecialPrefix = "not a regular file: ";

listFileResult Failed(Error err) {
  listFileResult r;
  r.err = std::move(err);
  return r;
}

// With its key, so that a sync knows which name was there but unread.
listFileResult EntryFailed(const std::string& path, std::string key, Error err) {
  auto file = std::make_shared<fileDetail>();
  file->path = path;
  file->key = std::move(key);
  file->err = std::move(err);
  listFileResult r;
  r.file = std::move(file);
  return r;
}

listFileResult Ended() {
  listFileResult r;
  r.ended = true;
  return r;
}

// A folder's name may end in a separator (see ReadSortedDirNames); looked up
// with it, a link would be followed.
bool IsLink(std::string_view path) {
  const std::string& sep = util::OsPathSeparator();
  if (path.ends_with(sep)) path.remove_suffix(sep.size());
  return platform::EntryKindOf(std::string(path)) == platform::EntryKind::Link;
}

struct OnPath {
  uint64_t device;
  uint64_t fileId;
  std::string path;
};

using platform::FileStatus;
using platform::FileType;

class Walk {
 public:
  Walk(Queue& out, const moxFilter* filter, bool followSymlinks, bool passLinks, size_t prefixLen)
      : out_(out), filter_(filter), follow_(followSymlinks), passLinks_(passLinks), prefixLen_(prefixLen) {}

  // False once the consumer is gone.
  bool Visit(std::string path, const FileStatus& own) {
    // Only a link has a status of its own apart from what it leads to.
    std::expected<FileStatus, int> st = own;
    // For a link, the followed status decides what the entry is; a dangling link fails here and is
    // reported with its key.
    if (own.type == FileType::Link) st = platform::StatusOf(path, platform::Follow::Links);
    if (!st) return Put(EntryFailed(path, KeyOf(path), Error::FromErrno("stat", path, st.error())));
    if (st->type == FileType::Folder) return VisitDir(std::move(path), *st);
    // Folder links were already entered above, before this test, so follow_ only decides whether
    // links to files are reported.
    if (own.type == FileType::Link && !follow_) return true;
    if (st->type != FileType::Regular) {
      RZ_DEBUGF("walk passes by %s: not a regular file", path);
      return Put(EntryFailed(path, KeyOf(path), Error::FileSystem(std::string(kSpecialPrefix) + path + "; not read")));
    }
    return VisitFile(path, *st);
  }

 private:
  bool Put(listFileResult r) { return out_.Send(std::move(r)); }

  std::string KeyOf(std::string_view path) const {
    // Example: with the root folder "/home/u/d" (prefixLen 9), the path "/home/u/d/a/b" passes
    // "/a/b" to replaceToMoxPath; a path no longer than the prefix, such as the root itself, gives
    // an empty key.
    return replaceToMoxPath(path.size() > prefixLen_ ? path.substr(prefixLen_) : "");
  }

  bool VisitDir(std::string path, const FileStatus& st) {
    const std::string& sep = util::OsPathSeparator();
    // The trailing separator lets folder patterns match and lets each child path be built by plain
    // concatenation.
    if (!path.ends_with(sep)) path += sep;
    if (filter_ != nullptr) {
      auto excluded = filter_->ExcludePatternFilter(path);
      if (!excluded) return Put(Failed(excluded.error()));
      // An excluded folder is neither entered nor reported.
      if (*excluded) return true;
    }
    // A folder already on the way down from the root is reached through a
    // link back into the walk: its content is listed once, where it lies.
    for (const auto& up : onPath_) {
      if (up.device == st.device && up.fileId == st.fileId) {
        RZ_DEBUGF("walk passes by %s: it leads back to %s", path, up.path);
        return Put(EntryFailed(path, KeyOf(path), Error::FileSystem(std::string(kLoopPrefix) + path + " leads back to " + up.path +
                                                       "; not walked again")));
      }
    }
    auto names = util::ReadSortedDirNames(path);
    if (!names) return Put(EntryFailed(path, KeyOf(path), names.error()));
    // The folder is pushed only after its names were read and popped after all its children, so
    // while children are visited onPath_ holds just their ancestors.
    onPath_.push_back({st.device, st.fileId, path});
    for (const auto& name : *names) {
      std::string child = path + name;
      if (passLinks_ && IsLink(child)) {
        RZ_DEBUGF("walk passes by %s: a link", child);
        continue;
      }
      auto own = platform::StatusOf(child, platform::Follow::NotLinks);
      if (!own) {
        // A failed Put means the consumer is gone, so the walk stops rather than going on to the
        // next child.
        if (!Put(EntryFailed(child, KeyOf(child), Error::FromErrno("lstat", child, own.error())))) return false;
        continue;
      }
      const bool more = Visit(std::move(child), *own);
      if (!more) return false;
    }
    onPath_.pop_back();
    return true;
  }

  bool VisitFile(const std::string& path, const FileStatus& st) {
    auto file = std::make_shared<fileDetail>();
    file->path = path;
    file->realPath = path;
    file->key = KeyOf(path);
    file->size = st.size;
    file->mtime = st.mtimeSeconds;
    file->gtime = static_cast<int64_t>(std::time(nullptr));
    if (filter_ != nullptr) {
      auto excluded = filter_->PatternFilter(path);
      // A pattern error is sent as a failure with no file; when that send succeeds, the walk goes
      // on.
      if (!excluded) return Put(Failed(excluded.error()));
      if (*excluded || filter_->TimeFilter(file->mtime)) return true;
    }
    listFileResult r;
    r.file = std::move(file);
    return Put(std::move(r));
  }

  Queue& out_;
  const moxFilter* filter_;
  const bool follow_;
  const bool passLinks_;
  const size_t prefixLen_;
  std::vector<OnPath> onPath_;
};

size_t PrefixLen(const std::string& path) {
  // Example: for the folder "/data/in" the length is 8, the whole path; for the file
  // "/data/in/x.txt" it is also 8, the position of the last separator, so the key is made from
  // "/x.txt". A file path with no separator gives 0.
  if (util::DoesDirExist(path)) return path.size();
  if (util::DoesFileExist(path)) {
    const auto sep = path.rfind(util::OsPathSeparator());
    return sep == std::string::npos ? 0 : sep;
  }
  return 0;
}

void WalkTree(Queue& out, const std::string& root, const moxFilter* filter, bool follow, bool passLinks,
              size_t prefixLen) {
  // A missing root yields an empty listing, not an error.
  if (!util::DoesPathExist(root)) {
    out.Send(Ended());
    return;
  }
  auto own = platform::StatusOf(root, platform::Follow::NotLinks);
  if (!own) {
    out.Send(Failed(Error::FromErrno("lstat", root, own.error())));
    return;
  }
  Walk walk(out, filter, follow, passLinks, prefixLen);
  // Ended is sent only when Visit ran to the end; after a failed send nobody is left to read it.
  if (walk.Visit(root, *own)) out.Send(Ended());
}

}  // namespace

LocalFileIterator::LocalFileIterator(std::string path, std::shared_ptr<const moxFilter> filter, bool followSymlinks,
                                     bool linksBelowRootPassedBy)
    : localPathPrefixLen_(PrefixLen(path)), filesChan_(std::make_shared<Queue>(100, 50)) {
  // The thread holds its own shared pointers to the channel and the filter, so both stay alive for
  // the whole walk.
  walker_ = std::thread(util::Guarded([out = filesChan_, root = std::move(path), filter = std::move(filter), followSymlinks,
                         linksBelowRootPassedBy, prefixLen = localPathPrefixLen_] {
    WalkTree(*out, root, filter.get(), followSymlinks, linksBelowRootPassedBy, prefixLen);
  }));
}

LocalFileIterator::~LocalFileIterator() {
  // The channel is closed before the join so the walker's next Send fails and it unwinds, letting
  // the join return.
  filesChan_->Close();
  if (walker_.joinable()) walker_.join();
}

Result<listFileResult> LocalFileIterator::next() {
  auto got = filesChan_->ReceiveFor(timeout);
  if (got.status == util::RecvStatus::NotReady) return std::unexpected(Error::Message("Get files list time out!"));
  // A closed channel means the walk is over, so it is reported as the end of the listing.
  if (got.status == util::RecvStatus::Closed) return Ended();
  return std::move(*got.value);
}

std::unique_ptr<LocalFileIterator> NewLocalFileIterator(const std::string& path,
                                                        std::shared_ptr<const moxFilter> filter,
                                                        bool followSymlinks, bool linksBelowRootPassedBy) {
  return std::make_unique<LocalFileIterator>(path, std::move(filter), followSymlinks, linksBelowRootPassedBy);
}

bool IsPassedByEntry(const Error& err) {
  // Only file-system errors other than "does not exist" qualify. Example: "not a regular file:
  // /dev/x; not read" gives true, while an lstat permission error gives false.
  if (err.kind() != Error::Kind::FileSystem || err.IsNotExist()) return false;
  const std::string& text = err.message();
  return text.starts_with(kLoopPrefix) || text.starts_with(kSpecialPrefix);
}

}  // namespace rz::listing
