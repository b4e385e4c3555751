/*
 * A producer thread, started in the constructor, lists pages under a prefix (ListPages) or reports
 * one object (ListOne) and sends listFileResult values into a bounded channel. next() takes them
 * out with a time-out; an error result becomes an error, and a closed channel reads as the end.
 * Each producer path finishes by sending either a failed result or an ended one, but it returns at
 * once when a Send returns false. The destructor closes the channel before joining the thread.
 * ListOne and callers outside share getObjectMeta.
 */
#include "listing/object_list_iterator.h"

#include <ctime>
#include <utility>

#include "sdk/mox/listing.h"
#include "listing/filter.h"
#include "util/timeutil.h"
#include "util/run_end.h"

namespace rz::listing {

using namespace rz::service;

namespace {

using Queue = util::Channel<listFileResult>;

// Whole seconds since the epoch, stamped on each listed object as gtime.
int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// A result holding only an error; next() hands it back as that error.
listFileResult Failed(Error err) {
  listFileResult r;
  r.err = std::move(err);
  return r;
}

// The end marker; from a listing it carries the next marker and the truncation flag, so a caller
// can resume.
listFileResult Ended(std::shared_ptr<listEndInfo> info = nullptr) {
  listFileResult r;
  r.ended = true;
  r.endInfo = std::move(info);
  return r;
}

// Reports the single object named by key; its key field is the text after the last '/', e.g.
// "a/b/c.txt" gives "c.txt", and the end marker is sent only if the file itself was accepted.
void ListOne(moxClientInterface& client, Queue& out, const std::string& bucket, const std::string& key) {
  auto meta = getObjectMeta(client, bucket, key);
  if (!meta) {
    out.Send(Failed(meta.error()));
    return;
  }
  auto file = std::make_shared<fileDetail>(std::move(*meta));
  const auto slash = key.rfind('/');
  file->key = slash == std::string::npos ? key : key.substr(slash + 1);
  file->realPath = file->path;
  listFileResult r;
  r.file = std::move(file);
  if (out.Send(std::move(r))) out.Send(Ended());
}

// trim is the length of prefix up to and including its last '/': prefix "logs/ab" gives 5, so key
// "logs/abc/x" becomes "abc/x"; keys no longer than trim become empty.
void ListPages(moxClientInterface& client, Queue& out, const std::string& bucket, const std::string& prefix,
               std::string marker, const ObjectListSettings& s, const moxFilter* filter) {
  const auto lastSlash = prefix.rfind('/');
  const size_t trim = lastSlash == std::string::npos ? 0 : lastSlash + 1;
  auto relative = [trim](const std::string& key) {
    return key.size() > trim ? std::string(key.begin() + static_cast<std::ptrdiff_t>(trim), key.end()) : std::string();
  };
  // Held back until the last page, so that the prefix object comes just before the end marker.
  std::optional<listFileResult> prefixObject;

  for (;;) {
    sdk::mox::ListObjectsArgs args;
    args.Prefix = prefix;
    args.Marker = marker;
    args.MaxKeys = s.pageSize;
    // With the delimiter, deeper keys are grouped into CommonPrefixes, sent as directory results
    // ahead of the page's objects.
    if (!s.recursive) args.Delimiter = "/";
    auto page = client.ListObjects(bucket, &args);
    if (!page) {
      out.Send(Failed(page.error()));
      return;
    }
    // One gtime per page, shared by all its objects.
    const int64_t gtime = NowSeconds();

    for (const auto& p : page->CommonPrefixes.value_or(std::vector<sdk::mox::PrefixType>{})) {
      listFileResult r;
      r.isDir = true;
      r.dir = std::make_shared<dirDetail>(dirDetail{p.Prefix, relative(p.Prefix)});
      if (!out.Send(std::move(r))) return;
    }
    for (const auto& o : page->Contents.value_or(std::vector<sdk::mox::ObjectSummaryType>{})) {
      // In a one-level listing, keys ending in '/' are not reported as files.
      if (!s.recursive && o.Key.ends_with('/')) continue;
      // A LastModified that cannot be parsed ends the listing with that error.
      auto mtime = util::TranUTCTimeStringToTimeStamp(o.LastModified, util::kLayoutUtc);
      if (!mtime) {
        out.Send(Failed(mtime.error()));
        return;
      }
      auto file = std::make_shared<fileDetail>();
      file->path = o.Key;
      file->key = relative(o.Key);
      file->realPath = o.Key;
      file->size = o.Size;
      file->storageClass = o.StorageClass;
      file->mtime = *mtime;
      file->gtime = gtime;
      // Only the key equal to the prefix is the prefix object: "dir/ " below
      // "dir/" is an object of its own, named " ".
      if (s.recursive && file->key.empty()) {
        if (s.withPrefixObject) {
          listFileResult r;
          file->key.clear();
          // The prefix object counts as a directory only when its key ends in '/'.
          file->isDir = o.Key.ends_with('/');
          r.isDir = file->isDir;
          r.file = std::move(file);
          prefixObject = std::move(r);
        }
        continue;
      }
      if (filter != nullptr) {
        // The pattern filter sees "bucket/key"; if it cannot match, the listing ends with its
        // error.
        auto excluded = filter->PatternFilter(bucket + "/" + o.Key);
        if (!excluded) {
          out.Send(Failed(excluded.error()));
          return;
        }
        // Skipped when the pattern excludes it or the time filter rejects its mtime.
        if (*excluded || filter->TimeFilter(file->mtime)) continue;
      }
      listFileResult r;
      r.file = std::move(file);
      if (!out.Send(std::move(r))) return;
    }

    // Ends after the first page unless allPages is set, and otherwise after the first page that is
    // not truncated.
    if (!s.allPages || !page->IsTruncated) {
      if (prefixObject && !out.Send(*std::move(prefixObject))) return;
      out.Send(Ended(std::make_shared<listEndInfo>(listEndInfo{page->NextMarker, page->IsTruncated})));
      return;
    }
    // The marker for the next request is derived from this page; a failure ends the listing.
    auto next = sdk::mox::NextListingMarker(bucket, marker, *page);
    if (!next) {
      out.Send(Failed(next.error()));
      return;
    }
    marker = std::move(*next);
  }
}

}  // namespace

// Empty bucket or key is refused before any request; a service 404 is rewritten as NoSuchKey,
// keeping its request id and status, and other errors pass through unchanged.
Result<fileDetail> getObjectMeta(moxClientInterface& client, const std::string& bucket, const std::string& key) {
  if (bucket.empty() || key.empty()) {
    return std::unexpected(Error::Message("bucket name and object name can not be empty!"));
  }
  auto meta = client.GetObjectMeta(bucket, key);
  if (!meta) {
    const Error& err = meta.error();
    if (err.IsService() && err.status() == 404) {
      return std::unexpected(Error::Service("NoSuchKey", "Object don't exist!", err.request_id(), err.status()));
    }
    return std::unexpected(err);
  }
  // Metadata dates come in HTTP-date form, unlike the UTC layout of listings.
  auto mtime = util::TranUTCTimeStringToTimeStamp(meta->LastModified, util::kLayoutHttpDate);
  if (!mtime) return std::unexpected(mtime.error());
  fileDetail d;
  d.path = key;
  d.mtime = *mtime;
  d.gtime = static_cast<int64_t>(std::time(nullptr));
  d.size = meta->ContentLength;
  d.storageClass = meta->StorageClass;
  d.crc32 = meta->Crc32;
  return d;
}

objectListIterator::objectListIterator(std::shared_ptr<moxClientInterface> client, std::string bucket,
                                       std::string prefix, std::string marker, ObjectListSettings settings,
                                       std::shared_ptr<const moxFilter> filter)
    : objectsChan_(std::make_shared<Queue>(static_cast<size_t>(std::max<int64_t>(settings.pageSize, 1)))) {
  // The producer owns copies of everything it touches.
  producer_ = std::thread(util::Guarded([client = std::move(client), out = objectsChan_, bucket = std::move(bucket),
                           prefix = std::move(prefix), marker = std::move(marker), settings,
                           filter = std::move(filter)] {
    // With listing off, prefix is taken as the full key of one object.
    if (settings.listing) {
      ListPages(*client, *out, bucket, prefix, marker, settings, filter.get());
    } else {
      ListOne(*client, *out, bucket, prefix);
    }
  }));
}

objectListIterator::~objectListIterator() {
  // Closing first lets a producer blocked on a full queue return; the join then waits for it to
  // finish.
  objectsChan_->Close();
  if (producer_.joinable()) producer_.join();
}

Result<listFileResult> objectListIterator::next() {
  auto got = objectsChan_->ReceiveFor(timeout);
  if (got.status == util::RecvStatus::NotReady) return std::unexpected(Error::Message("Get Object list time out!"));
  // A closed channel with nothing left is read as the end of the listing.
  if (got.status == util::RecvStatus::Closed) return Ended();
  if (got.value->err) return std::unexpected(got.value->err);
  return std::move(*got.value);
}

std::unique_ptr<objectListIterator> NewObjectListIterator(std::shared_ptr<moxClientInterface> client,
                                                          const std::string& bucket, const std::string& prefix,
                                                          const std::string& marker, ObjectListSettings settings,
                                                          std::shared_ptr<const moxFilter> filter) {
  return std::make_unique<objectListIterator>(std::move(client), bucket, prefix, marker, settings, std::move(filter));
}

}  // namespace rz::listing
