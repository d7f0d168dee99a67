#include "safe_replace.h"

#include <utility>

#include "error_codes.h"

namespace firstline {
namespace {

// The block size for copying whole files.
constexpr std::size_t kCopyBlockSize = std::size_t{64} * 1024;

bool SameFile(const platform::FileIdentity& a, const platform::FileIdentity& b) {
  return a.volume == b.volume && a.index == b.index;
}

bool IsKnown(const platform::FileIdentity& identity) {
  return identity.volume != 0 || identity.index != 0;
}

// kSuccess when the name `path` itself (not a link it holds) names the file `expected`;
// kFileChanged when it names another, or the error of looking.
int CheckName(const std::string& path, const platform::FileIdentity& expected) {
  platform::FileIdentity found;
  int error = platform::IdentityOfName(path, &found);
  if (error != kSuccess) return error;
  return SameFile(found, expected) ? kSuccess : kFileChanged;
}

// Codes with which a system refuses to move a file over another where copying into it may
// still work: a bind-mounted or busy file, another file system, a move not permitted.
bool IsRefusedMove(int error) {
  return error == kAccessDenied || error == kSharingViolation || error == kNotSameDevice;
}

// Creates a new file holding `holding` for the content of `target`: beside it, or where that
// cannot be, in the system's directory for temporary files; `*beside` tells which.
int CreateNewFileFor(const std::string& target, platform::Holding holding, std::string* path,
                     platform::FileHandle* handle, bool* beside) {
  *beside =
      platform::CreateNewFile(target, platform::Place::kBeside, holding, path, handle) == kSuccess;
  if (*beside) return kSuccess;
  return platform::CreateNewFile(target, platform::Place::kTemporaryDirectory, holding, path,
                                 handle);
}

}  // namespace

int OpenIfSameFile(const std::string& path, OpenFor purpose, const platform::FileIdentity& expected,
                   platform::FileHandle* handle, platform::FileFacts* facts) {
  int error = purpose == OpenFor::kReading ? platform::OpenFileToRead(path, handle)
                                           : platform::OpenFileToUpdate(path, handle);
  if (error != kSuccess) return error;
  error = platform::QueryFile(*handle, facts);
  if (error == kSuccess && IsKnown(expected) && !SameFile(facts->identity, expected)) {
    error = kFileChanged;
  }
  if (error != kSuccess) {
    platform::CloseFile(*handle);
    *handle = platform::kNoHandle;
  }
  return error;
}

SafeReplace::~SafeReplace() {
  if (active_) End();
}

int SafeReplace::Begin(const std::string& path, const platform::FileFacts& target) {
  facts_ = target;
  buffer_.reset(new char[kCopyBlockSize]);
  int error = platform::ResolvePath(path, &target_);
  if (error == kSuccess) error = CheckName(target_, facts_.identity);
  if (error == kSuccess) error = platform::CheckWritable(target_, facts_);
  if (error != kSuccess) return error;
  platform::CatchStopRequests();
  active_ = true;
  bool beside = false;
  error = CreateNewFileFor(target_, platform::Holding::kNewContent, &temporary_, &output_, &beside);
  if (error != kSuccess) return error;
  // No new file beside the target: the new content waits elsewhere and is copied into place.
  in_place_ = !beside;
  // An exchange of names would take the new content away from the target's other names, and
  // a new file that cannot get the target's owner would change who owns it.
  bool owner_kept = false;
  error = platform::CopyOwnership(facts_, output_, &owner_kept);
  if (facts_.links > 1 || !owner_kept) in_place_ = true;
  return error;
}

int SafeReplace::Commit() {
  int error = platform::StopRequested() ? kInterrupted : kSuccess;
  if (error == kSuccess && !in_place_) {
    // A new file that cannot carry all that the target carries would lose some of it.
    bool kept = false;
    error = CopyProperties(&kept);
    if (!kept) in_place_ = true;
  }
  if (error == kSuccess) error = platform::FlushFile(output_);
  if (error == kSuccess && !in_place_) {
    bool refused = false;
    error = ExchangeIntoPlace(&refused);
    if (refused) in_place_ = true;
  }
  if (error == kSuccess && in_place_) error = CopyIntoPlace();
  End();
  return error;
}

// Gives the new file what the target carries besides its content and owner: its extended
// attributes (ACLs, security labels) and then its permissions, taken together from the target as
// it is now, open again by its name and checked to be the file that was read. Setting an ACL
// sets the permission bits, and setting the permissions sets an ACL's mask: in this order the
// new file never grants more than the target, and the mode is checked afterwards, not assumed.
// `*kept` is false where the new file does not take them all.
int SafeReplace::CopyProperties(bool* kept) {
  *kept = false;
  platform::FileHandle source = platform::kNoHandle;
  platform::FileFacts now;
  int error = OpenIfSameFile(target_, OpenFor::kReading, facts_.identity, &source, &now);
  if (error != kSuccess) return error;
  error = platform::CopyExtendedAttributes(source, output_, kept);
  platform::CloseFile(source);  // Only read from.
  if (error == kSuccess && *kept) error = platform::CopyPermissions(now, output_);
  if (error == kSuccess && *kept) {
    platform::FileFacts given;
    *kept = platform::QueryFile(output_, &given) == kSuccess && given.mode == now.mode;
  }
  return error;
}

// Puts the new file in the target's place by exchanging their names, and checks that what came
// out of the name is the file that was read; another file that took the name meanwhile gets it
// back. `*refused` tells that the system would not move the new file there.
int SafeReplace::ExchangeIntoPlace(bool* refused) {
  int error = platform::CloseFile(std::exchange(output_, platform::kNoHandle));
  if (error == kSuccess && platform::StopRequested()) error = kInterrupted;
  // Where the system cannot exchange, the name is checked just before it is taken over.
  if (error == kSuccess) error = CheckName(target_, facts_.identity);
  if (error != kSuccess) return error;
  // Taken before the exchange: nothing after it may run out of memory.
  std::string displaced = temporary_;
  error = platform::ExchangeNames(temporary_, target_, &displaced);
  // The old content survives only under the replace call's backup name: the user is told.
  if (error == kReplacedLeftAsBackup) kept_copy_ = displaced;
  if (error != kSuccess) {
    *refused = IsRefusedMove(error);
    return *refused ? kSuccess : error;
  }
  temporary_.clear();
  if (!displaced.empty()) {
    error = CheckName(displaced, facts_.identity);
    if (error != kSuccess) {
      // Another file held the name: it gets it back, and the new content goes.
      if (platform::RestoreName(displaced, target_) == kSuccess) temporary_ = displaced;
      return error;
    }
    // The old content, no longer named: freeing it need not hold up the run.
    platform::DiscardFile(displaced, facts_.size);
  }
  platform::SyncDirectoryOf(target_);  // The new content stands; a failure here is moot.
  return kSuccess;
}

// Copies all of `from` into `to` from their starts, cuts `to` to the length copied and
// flushes it.
int SafeReplace::CopyWhole(platform::FileHandle from, platform::FileHandle to,
                           platform::Stoppable stoppable) {
  int error = platform::SeekToStart(from);
  if (error == kSuccess) error = platform::SeekToStart(to);
  std::size_t count = 1;
  while (error == kSuccess && count > 0) {
    error = platform::ReadBytes(from, buffer_.get(), kCopyBlockSize, &count);
    if (error == kSuccess) error = platform::WriteBytes(to, buffer_.get(), count, stoppable);
  }
  if (error == kSuccess) error = platform::TruncateHere(to);
  if (error == kSuccess) error = platform::FlushFile(to);
  return error;
}

// Copies the new content into the target itself, once it is open and known to be the file that
// was read. A flushed copy of the old content is made first, under a name that says so, and put
// back if the copy fails; should even that fail, the copy is left for the user (kept_copy()).
int SafeReplace::CopyIntoPlace() {
  // The new file was closed for an exchange of names that the system refused.
  if (output_ == platform::kNoHandle) {
    int error = platform::OpenFileToRead(temporary_, &output_);
    if (error != kSuccess) return error;
  }
  platform::FileHandle target = platform::kNoHandle;
  platform::FileFacts opened;
  int error = OpenIfSameFile(target_, OpenFor::kUpdate, facts_.identity, &target, &opened);
  if (error != kSuccess) return error;
  std::string kept_path;
  platform::FileHandle kept = platform::kNoHandle;
  bool beside = false;
  error = CreateNewFileFor(target_, platform::Holding::kOldContent, &kept_path, &kept, &beside);
  if (error == kSuccess) error = CopyWhole(target, kept, platform::Stoppable::kYes);
  if (error == kSuccess) {
    platform::SyncDirectoryOf(kept_path);  // The copy's name must outlive a crash as well.
    error = CopyWhole(output_, target, platform::Stoppable::kYes);
    if (error != kSuccess && CopyWhole(kept, target, platform::Stoppable::kNo) != kSuccess) {
      kept_copy_.swap(kept_path);  // The only whole copy of the old content stays.
    }
  }
  if (kept != platform::kNoHandle) platform::CloseFile(kept);
  if (!kept_path.empty()) platform::RemoveFile(kept_path);
  platform::CloseFile(target);
  return error;
}

// Ends the replacement: the new file, if any is left, is removed and requests to stop get their
// default action again.
void SafeReplace::End() {
  if (output_ != platform::kNoHandle) platform::CloseFile(output_);
  output_ = platform::kNoHandle;
  if (!temporary_.empty()) platform::RemoveFile(temporary_);
  temporary_.clear();
  platform::ReleaseStopRequests();
  active_ = false;
}

}  // namespace firstline
