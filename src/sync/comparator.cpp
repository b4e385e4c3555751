#include "sync/comparator.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "listing/local_path.h"
#include "service/mox_path.h"
#include "listing/local_file_iterator.h"
#include "transfer/breakpoint_record.h"
#include "transfer/transfer_lock.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/run_end.h"

namespace rz::sync {

using namespace rz::service;
using namespace rz::listing;

namespace {

using Queue = util::Channel<syncOpDetail>;

syncOpDetail ErrorOp(Error err) {
  syncOpDetail op;
  op.err = std::move(err);
  return op;
}

syncOpDetail EndedOp() {
  syncOpDetail op;
  op.ended = true;
  return op;
}

class Merge {
 public:
  Merge(Queue& out, syncStrategyInfterface& atBoth, syncStrategyInfterface& notAtDst,
        syncStrategyInfterface* notAtSrc, const syncArgs& info, fileListIterator& src, fileListIterator& dst)
      : out_(out), atBoth_(atBoth), notAtDst_(notAtDst), notAtSrc_(notAtSrc), info_(info), srcLister_(src),
        dstLister_(dst) {}

  void Run() {
    for (;;) {
      switch (Take(srcLister_, srcTake_, srcDone_, src_, true)) {
        case Step::Stop: return;
        case Step::Again: continue;
        case Step::Go: break;
      }
      switch (Take(dstLister_, dstTake_, dstDone_, dst_, false)) {
        case Step::Stop: return;
        case Step::Again: continue;
        case Step::Go: break;
      }
      if (srcDone_ && dstDone_) {
        out_.Send(EndedOp());
        return;
      }
      if (dstDone_) {
        if (!OnlyAtSource()) return;
        continue;
      }
      if (srcDone_) {
        // Without --delete nothing is left to do: the rest of the destination stays unread.
        if (notAtSrc_ == nullptr) {
          out_.Send(EndedOp());
          return;
        }
        if (!OnlyAtDestination()) return;
        continue;
      }
      const int order = src_->key.compare(dst_->key);
      if (order == 0) {
        if (!Ask(atBoth_, src_.get(), dst_.get(), [&](syncOpDetail& op) {
              op.srcPath = src_->path;
              op.dstPath = dst_->path;
              op.srcFileInfo = src_;
              op.dstFileInfo = dst_;
            })) {
          return;
        }
        srcTake_ = dstTake_ = true;
      } else if (order < 0) {
        if (!OnlyAtSource()) return;
      } else if (notAtSrc_ != nullptr) {
        if (!OnlyAtDestination()) return;
      } else {
        dstTake_ = true;
      }
    }
  }

 private:
  enum class Step { Go, Again, Stop };

  // Takes the next entry of a side when it is due.
  Step Take(fileListIterator& lister, bool& take, bool& done, std::shared_ptr<fileDetail>& current, bool source) {
    if (done || !take) return Step::Go;
    auto r = lister.next();
    if (!r) return out_.Send(ErrorOp(r.error())), Step::Stop;
    if (r->err) return out_.Send(ErrorOp(r->err)), Step::Stop;
    if (r->ended) {
      done = true;
      current.reset();
      return Step::Go;
    }
    if (!r->file) return Step::Again;  // a common prefix: not part of a recursive listing
    // Another transfer's temporary download is neither ours to compare nor to delete.
    if (!source && info_.dstType == SyncSide::Local && isTransferTempFile(r->file->key)) return Step::Again;
    if (r->file->err) {
      const bool goOn = isEntryOnlyError(r->file->err);
      if (source && goOn) failedAtSource_.push_back(EntryKeyOf(*r->file));
      if (!out_.Send(ErrorOp(r->file->err)) || !goOn) return Step::Stop;
      return Step::Again;
    }
    current = std::move(r->file);
    take = false;
    return Step::Go;
  }

  bool OnlyAtSource() {
    srcTake_ = true;
    return Ask(notAtDst_, src_.get(), nullptr, [&](syncOpDetail& op) {
      op.srcPath = src_->path;
      op.dstPath = deduceDstFullPath(info_, *src_);
      op.srcFileInfo = src_;
    });
  }

  bool OnlyAtDestination() {
    dstTake_ = true;
    // Not seen at the source is not proof of absence when the source entry
    // of that name (or a folder above it) was there but could not be read.
    if (ShieldedBySourceFailure(dst_->key)) {
      RZ_DEBUGF("dst %s is kept: its source entry could not be read", dst_->path);
      return true;
    }
    return Ask(*notAtSrc_, nullptr, dst_.get(), [&](syncOpDetail& op) {
      op.dstPath = dst_->path;
      op.dstFileInfo = dst_;
    });
  }

  // False when the merge must stop: a strategy failed for more than this one
  // entry, or nobody takes operations any more.
  template <typename Fill>
  bool Ask(syncStrategyInfterface& strategy, const fileDetail* s, const fileDetail* d, Fill fill) {
    auto yes = strategy.shouldSync(s, d);
    if (!yes) {
      const bool goOn = isEntryOnlyError(yes.error());
      return out_.Send(ErrorOp(yes.error())) && goOn;
    }
    if (!*yes) return true;
    syncOpDetail op;
    op.syncFunc = strategy.genSyncFunc();
    fill(op);
    return out_.Send(std::move(op));
  }

  // The relative key of a failed source entry, without a trailing "/"; empty
  // when the entry did not say which it was.
  static std::string EntryKeyOf(const fileDetail& entry) {
    std::string key = entry.key;
    while (key.ends_with('/')) key.pop_back();
    return key;
  }

  bool ShieldedBySourceFailure(const std::string& key) {
    // Keys come in byte order: once key is past everything below f ("f/"
    // up to "f0"), no later key can be f's.
    std::erase_if(failedAtSource_, [&](const std::string& f) { return !f.empty() && key >= f + "0"; });
    return std::ranges::any_of(failedAtSource_, [&](const std::string& f) {
      return f.empty() || key == f || key.starts_with(f + "/");
    });
  }

  Queue& out_;
  syncStrategyInfterface& atBoth_;
  syncStrategyInfterface& notAtDst_;
  syncStrategyInfterface* notAtSrc_;
  const syncArgs& info_;
  fileListIterator& srcLister_;
  fileListIterator& dstLister_;
  std::shared_ptr<fileDetail> src_;
  std::shared_ptr<fileDetail> dst_;
  bool srcTake_ = true;
  bool dstTake_ = true;
  bool srcDone_ = false;
  bool dstDone_ = false;
  std::vector<std::string> failedAtSource_;
};

}  // namespace

bool isEntryOnlyError(const Error& err) { return ErrIsNotExist(err) || IsPassedByEntry(err); }

bool isTransferTempFile(std::string_view key) {
  const auto slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  // Both names end in an id that is a lower-case hex MD5.
  for (const std::string& prefix : {transfer::TempFileName(""), std::string(transfer::kDestinationLockPrefix)}) {
    if (!name.starts_with(prefix)) continue;
    const std::string_view id = name.substr(prefix.size());
    return id.size() == 32 &&
           std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  }
  return false;
}

Comparator::Comparator(std::shared_ptr<syncStrategyInfterface> atBoth, std::shared_ptr<syncStrategyInfterface> notAtDst,
                       std::shared_ptr<syncStrategyInfterface> notAtSrc, std::shared_ptr<const syncArgs> info,
                       std::unique_ptr<fileListIterator> srcLister, std::unique_ptr<fileListIterator> dstLister)
    : syncOpChan_(std::make_shared<Queue>(static_cast<size_t>(std::max<int64_t>(info->syncProcessingNum, 1)),
                                          static_cast<size_t>(std::max<int64_t>(info->syncProcessingNum, 1)) / 2)) {
  worker_ = std::thread(util::Guarded([out = syncOpChan_, atBoth = std::move(atBoth), notAtDst = std::move(notAtDst),
                         notAtSrc = std::move(notAtSrc), info = std::move(info), src = std::move(srcLister),
                         dst = std::move(dstLister)]() mutable {
    {
      Merge merge(*out, *atBoth, *notAtDst, notAtSrc.get(), *info, *src, *dst);
      merge.Run();
    }
    // The listers stop before the queue says that nothing more will come.
    src.reset();
    dst.reset();
    out->Close();
  }));
}

Comparator::~Comparator() {
  syncOpChan_->Close();
  if (worker_.joinable()) worker_.join();
}

Result<syncOpDetail> Comparator::next() {
  auto got = syncOpChan_->ReceiveFor(timeout);
  if (got.status == util::RecvStatus::NotReady) {
    return std::unexpected(Error::Message("Get next sync operation time out!"));
  }
  if (got.status == util::RecvStatus::Closed) return EndedOp();
  return std::move(*got.value);
}

std::unique_ptr<Comparator> NewComparator(std::shared_ptr<syncStrategyInfterface> atBoth,
                                          std::shared_ptr<syncStrategyInfterface> onlyAtSrc,
                                          std::shared_ptr<syncStrategyInfterface> onlyAtDst,
                                          std::shared_ptr<const syncArgs> info,
                                          std::unique_ptr<fileListIterator> srcLister,
                                          std::unique_ptr<fileListIterator> dstLister) {
  return std::make_unique<Comparator>(std::move(atBoth), std::move(onlyAtSrc), std::move(onlyAtDst), std::move(info),
                                      std::move(srcLister), std::move(dstLister));
}

std::string deduceDstFullPath(const syncArgs& info, const fileDetail& src) {
  const bool local = info.dstType == SyncSide::Local;
  const std::string sep = local ? util::OsPathSeparator() : "/";
  std::string base = local ? info.dstPath : info.dstObjectKey;
  const auto cut = base.rfind(sep);
  if (cut != std::string::npos) base.resize(cut);
  // A whole bucket takes the key alone; the root folder keeps its separator,
  // or the entry would land in the current folder.
  const bool root = local && cut == 0;
  const std::string full = base.empty() && !root ? src.key : base + sep + src.key;
  // A relative key is already in key form: a leading "/" or an empty segment
  // belongs to the name ("/x" is not "x").
  return local ? replaceToOsPath(full) : full;
}

}  // namespace rz::sync
