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
  if (error == kSuccess) error = CheckName(target_, Times::kBoth);
  if (error == kSuccess) error = platform::CheckWritable(target_, facts_);
  if (error != kSuccess) return error;
  platform::CatchStopRequests();
  active_ = true;
  error = CreateNewFileFor(target_, platform::Holding::kNewContent, &temporary_, &output_,
                           &temporary_beside_);
  if (error != kSuccess) return error;
  // No new file beside the target: the new content waits elsewhere and is copied into place.
  if (!temporary_beside_) in_place_ = true;
  // A new content that cannot fit fails here, before it is written.
  error = platform::ReserveSpace(output_, facts_.size);
  if (error != kSuccess) return error;
  // An exchange of names would take the new content away from the target's other names, and
  // a new file that cannot get the target's owner would change who owns it.
  bool owner_kept = false;
  error = platform::CopyOwnership(facts_, output_, &owner_kept);
  if (facts_.links > 1 || !owner_kept) in_place_ = true;
  return error;
}

int SafeReplace::Commit() {
  int error = platform::StopRequested() ? kInterrupted : kSuccess;
  // Cut where the content ends, which frees the room reserved beyond it; before the properties
  // are given, since cutting a file clears its capabilities.
  if (error == kSuccess) error = platform::TruncateHere(output_);
  if (error == kSuccess && !in_place_) error = CopyProperties();
  if (error == kSuccess) error = platform::FlushFile(output_);
  if (error == kSuccess && !in_place_) error = ExchangeIntoPlace();
  if (error == kSuccess && in_place_) error = CopyIntoPlace();
  End();
  return error;
}

int SafeReplace::CheckName(const std::string& path, Times times) {
  platform::FileFacts now;
  int error = platform::QueryName(path, &now);
  return error == kSuccess ? CheckFacts(now, times) : error;
}

int SafeReplace::CheckFacts(const platform::FileFacts& now, Times times) {
  if (!SameFile(now.identity, facts_.identity)) return kFileChanged;
  // A name given to the target meanwhile must see the new content as well. It changed the time
  // the file was last changed, which then tells nothing.
  bool linked = now.links > facts_.links;
  if (linked) in_place_ = true;
  bool modified = now.size != facts_.size || now.modified != facts_.modified ||
                  (times == Times::kBoth && !linked && now.changed != facts_.changed);
  return modified ? kFileModified : kSuccess;
}

// Gives the new file what the target carries besides its content and owner: its extended
// attributes (ACLs, security labels) and then its permissions, taken together from the target as
// it is now, open again by its name and checked to be the file that was read. Setting an ACL
// sets the permission bits, and setting the permissions sets an ACL's mask: in this order the
// new file never grants more than the target, and the mode is checked afterwards, not assumed.
// Where the new file does not take them all, the target is to be rewritten in place.
int SafeReplace::CopyProperties() {
  platform::FileHandle source = platform::kNoHandle;
  platform::FileFacts now;
  int error = OpenIfSameFile(target_, OpenFor::kReading, facts_.identity, &source, &now);
  if (error != kSuccess) return error;
  bool kept = false;
  error = platform::CopyExtendedAttributes(source, output_, &kept);
  platform::CloseFile(source);  // Only read from.
  if (error == kSuccess && kept) error = platform::CopyPermissions(now, output_);
  if (error == kSuccess && kept) {
    platform::FileFacts given;
    kept = platform::QueryFile(output_, &given) == kSuccess && given.mode == now.mode;
  }
  if (!kept) in_place_ = true;
  return error;
}

// Puts the new file in the target's place by exchanging their names, and checks that what came
// out of the name is the file that was read, as it was read, with no other name; where it is
// not, the file that held the name gets it back. Where the system will not move the new file
// there, or the target has gained a name, it is to be copied in place instead.
int SafeReplace::ExchangeIntoPlace() {
  int error = platform::CloseFile(std::exchange(output_, platform::kNoHandle));
  if (error == kSuccess && platform::StopRequested()) error = kInterrupted;
  // Where the system cannot exchange, the name is checked just before it is taken over.
  if (error == kSuccess) error = CheckName(target_, Times::kBoth);
  if (error != kSuccess || in_place_) return error;
  // Taken before the exchange: nothing after it may run out of memory.
  std::string displaced = temporary_;
  error = platform::ExchangeNames(temporary_, target_, &displaced);
  // The old content survives only under the replace call's backup name: the user is told.
  if (error == kReplacedLeftAsBackup) kept_copy_.swap(displaced);
  if (error != kSuccess) {
    in_place_ = IsRefusedMove(error);
    return in_place_ ? kSuccess : error;
  }
  temporary_.clear();
  if (!displaced.empty()) {
    // Another program's write just before the exchange shows now; the exchange itself changed
    // the file's change time.
    error = CheckName(displaced, Times::kContentOnly);
    if (error != kSuccess || in_place_) return GiveNameBack(&displaced, error);
    // The old content, no longer named: freeing it need not hold up the run.
    platform::DiscardFile(displaced, facts_.size);
  }
  platform::SyncDirectoryOf(target_);  // The new content stands; a failure here is moot.
  return kSuccess;
}

// Gives the target's name back to the file at `*displaced`, which came out of it, after the check
// of that file ended in `error` (or found it with another name). The new content is then at
// `displaced` (POSIX), to be removed, or copied in place.
int SafeReplace::GiveNameBack(std::string* displaced, int error) {
  if (platform::RestoreName(*displaced, target_) != kSuccess) {
    in_place_ = false;  // The new content stays under the name.
    // What the name held before (another program's write, say) is only at `displaced` now: the
    // user is told where.
    kept_copy_.swap(*displaced);
    return error != kSuccess ? error : kFileChanged;
  }
  temporary_.swap(*displaced);
  platform::SyncDirectoryOf(target_);
  return error;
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
// was read, as it was read. Other programs wait to open it meanwhile, where the system allows:
// a write made before shows in the facts taken once they wait. A flushed copy of the old content
// is made first, under a name that says so, and put back if the copy fails; should even that
// fail, the copy is left for the user (kept_copy()).
int SafeReplace::CopyIntoPlace() {
  // The new file was closed for an exchange of names that did not happen.
  if (output_ == platform::kNoHandle) {
    int error = platform::OpenFileToRead(temporary_, &output_);
    if (error != kSuccess) return error;
  }
  platform::FileHandle target = platform::kNoHandle;
  platform::FileFacts opened;
  int error = OpenIfSameFile(target_, OpenFor::kUpdate, facts_.identity, &target, &opened);
  if (error != kSuccess) return error;
  bool held = platform::HoldOthersOff(target) == kSuccess;
  error = platform::QueryFile(target, &opened);
  if (error == kSuccess) error = CheckFacts(opened, Times::kBoth);
  std::string kept_path;
  platform::FileHandle kept = platform::kNoHandle;
  bool kept_beside = false;
  if (error == kSuccess) {
    error =
        CreateNewFileFor(target_, platform::Holding::kOldContent, &kept_path, &kept, &kept_beside);
  }
  if (error == kSuccess) error = platform::ReserveSpace(kept, facts_.size);
  if (error == kSuccess) error = CopyWhole(target, kept, platform::Stoppable::kYes);
  if (error == kSuccess) {
    platform::SyncDirectoryOf(kept_path);  // The copy's name must outlive a crash as well.
    error = CopyWhole(output_, target, platform::Stoppable::kYes);
    if (error != kSuccess && CopyWhole(kept, target, platform::Stoppable::kNo) != kSuccess) {
      kept_copy_.swap(kept_path);  // The only whole copy of the old content stays.
    }
  }
  if (held) platform::LetOthersIn(target);
  platform::CloseFile(target);
  if (kept != platform::kNoHandle) platform::CloseFile(kept);
  if (!kept_path.empty()) platform::RemoveFile(kept_path);
  if (error == kSuccess) ForgetScratchFiles(kept_path, kept_beside);
  return error;
}

// Once the new content is whole in the target, removes the new file and makes its removal and
// that of the copy of the old content at `kept_path` durable, so that neither comes back after
// a crash: the target's directory is flushed, and the system's directory for temporary files
// where either was made there.
void SafeReplace::ForgetScratchFiles(const std::string& kept_path, bool kept_beside) {
  platform::CloseFile(std::exchange(output_, platform::kNoHandle));
  platform::RemoveFile(temporary_);
  platform::SyncDirectoryOf(target_);
  if (!kept_beside) {
    platform::SyncDirectoryOf(kept_path);
  } else if (!temporary_beside_) {
    platform::SyncDirectoryOf(temporary_);
  }
  temporary_.clear();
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
