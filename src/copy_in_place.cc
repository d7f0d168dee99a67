#include "copy_in_place.h"

#include <algorithm>
#include <cstdint>

#include "error_codes.h"
#include "safe_replace.h"

namespace firstline {
namespace {

// The block size for copying.
constexpr std::size_t kCopyBlockSize = std::size_t{64} * 1024;

}  // namespace

int CopyInPlace::Run() {
  int error = Open();
  if (error == kSuccess) error = CheckAsRead();
  if (error == kSuccess) error = KeepOldContent();
  if (error == kSuccess) error = WriteNewContent();
  // A new file handed over while other programs were held off it, where the exchange was then
  // refused: one that got in meanwhile may have written what was copied, which is undone.
  if (error == kSuccess && !new_file_.HoldIntact()) error = kFileChanged;
  if (error != kSuccess && state_ == State::kTargetTouched) AfterFailedWrite(error);
  LetGo();
  if (error == kSuccess) {
    ForgetScratchFiles();
  } else if (state_ != State::kLeftForUser) {
    state_ = State::kGivenUp;
  }
  return error;
}

// Opens the new file again where it was closed for an exchange of names that did not happen,
// checked to be the file that was made, and the target, checked to be the file that was read;
// other programs are held off the target where the system allows: a write made before shows in
// the facts taken once they wait.
int CopyInPlace::Open() {
  buffer_.reset(new char[kCopyBlockSize]);
  platform::FileFacts facts;
  int error = new_file_.file.is_open()
                  ? kSuccess
                  : OpenIfSameFile(new_file_.place, OpenFor::kReading, new_file_.identity,
                                   &new_file_.file, &facts);
  if (error == kSuccess) {
    error = OpenIfSameFile(target_.place, OpenFor::kUpdate, target_.facts.identity, &target_file_,
                           &facts);
  }
  if (error == kSuccess) held_ = platform::HoldOthersOff(target_file_.get()) == kSuccess;
  return error;
}

// Takes the target's facts now into `*now`: kFileModified where other programs were held off it
// and the system broke the hold for one that writes.
int CopyInPlace::TakeFacts(platform::FileFacts* now) const {
  int error = platform::QueryFile(target_file_.get(), now);
  if (error != kSuccess) return error;
  return held_ && !platform::WritersStillHeldOff(target_file_.get()) ? kFileModified : kSuccess;
}

// kFileModified when the target shows that another program wrote to it since it was read (see
// ReadTarget::CheckFacts and TakeFacts).
int CopyInPlace::CheckAsRead() const {
  platform::FileFacts now;
  int error = TakeFacts(&now);
  bool linked = false;  // Copied in place, every name sees the new content.
  return error == kSuccess ? target_.CheckFacts(now, Times::kBoth, &linked) : error;
}

// kFileModified when the target, which this copy has just written itself, has a size other
// than `size`, or shows another program's write as TakeFacts does.
int CopyInPlace::CheckSize(std::uint64_t size) const {
  platform::FileFacts now;
  int error = TakeFacts(&now);
  if (error != kSuccess) return error;
  return now.size == size ? kSuccess : kFileModified;
}

// Makes a flushed copy of the old content of the target, under a name that says so, and makes
// that name durable, checking that the target is still as it was read once the copy is made: a
// write another program made meanwhile is not lost with the copy.
int CopyInPlace::KeepOldContent() {
  int error = CreateNewFileFor(target_.place, platform::Holding::kOldContent, &old_copy_.place,
                               &old_copy_.file, &old_copy_.beside);
  if (error != kSuccess) return error;
  state_ = State::kKeepingOld;
  error = platform::ReserveSpace(old_copy_.file.get(), target_.facts.size);
  if (error == kSuccess) {
    error = CopyWhole(target_file_.get(), old_copy_.file.get(), platform::Stoppable::kYes);
  }
  if (error == kSuccess) error = CheckAsRead();
  if (error != kSuccess) return error;
  platform::SyncFolder(*old_copy_.place.folder);  // It must outlive a crash too.
  state_ = State::kOldKept;
  return kSuccess;
}

// Writes the new content into the target, which holds the old content, in an order that keeps
// another program's append in the file and shows it: first the part beyond the old content's
// end, appended, so that bytes appended before it stay before it and show in the size; then the
// rest over the start; and last, where the new content is shorter, the old content's tail is cut
// off. The target is checked just before its first byte is written, after each step and once
// flushed.
int CopyInPlace::WriteNewContent() {
  platform::FileFacts made;
  int error = platform::QueryFile(new_file_.file.get(), &made);
  if (error == kSuccess) error = CheckAsRead();
  if (error != kSuccess) return error;
  const std::uint64_t old_size = target_.facts.size;
  const std::uint64_t new_size = made.size;
  state_ = State::kTargetTouched;
  if (new_size > old_size) {
    error = CopyNewBytes(old_size, new_size - old_size, Where::kEnd);
    if (error == kSuccess) error = CheckSize(new_size);
  }
  if (error == kSuccess) error = CopyNewBytes(0, std::min(old_size, new_size), Where::kStart);
  if (error == kSuccess && new_size < old_size) {
    error = CheckSize(old_size);
    if (error == kSuccess) error = platform::CutAt(target_file_.get(), new_size);
  }
  if (error == kSuccess) error = platform::FlushFile(target_file_.get());
  if (error == kSuccess) error = CheckSize(new_size);
  return error;
}

// After the writing of the new content into the target failed with `error`: where another
// program wrote to it meanwhile, the file stays as it is, with what that program wrote, and the
// copy of the old content is left for the user; after any other failure the old content is put
// back, and left for the user only where even that fails.
void CopyInPlace::AfterFailedWrite(int error) {
  bool restored = error != kFileModified && CopyWhole(old_copy_.file.get(), target_file_.get(),
                                                      platform::Stoppable::kNo) == kSuccess;
  state_ = restored ? State::kRestored : State::kLeftForUser;
}

// Lets other programs in to the target again and closes it and the copy of the old content, which
// is then removed unless it is left for the user.
void CopyInPlace::LetGo() {
  if (held_) platform::LetOthersIn(target_file_.get());
  held_ = false;
  target_file_.Reset();
  old_copy_.file.Reset();  // Before its removal: Windows removes no file open without sharing.
  bool copy_exists = state_ == State::kKeepingOld || state_ == State::kOldKept ||
                     state_ == State::kTargetTouched || state_ == State::kRestored;
  if (copy_exists) new_file_.RemoveOrLeave(&old_copy_.place);
}

// Once the new content is whole in the target, removes the new file and makes its removal and
// that of the copy of the old content durable, so that neither comes back after a crash: the
// target's directory is flushed, and the system's directory for temporary files where either was
// made there.
void CopyInPlace::ForgetScratchFiles() {
  new_file_.Remove();
  platform::SyncFolder(*target_.place.folder);
  if (!old_copy_.beside && old_copy_.place.folder != nullptr) {
    platform::SyncFolder(*old_copy_.place.folder);
  } else if (!new_file_.beside) {
    platform::SyncFolder(*new_file_.place.folder);
  }
  state_ = State::kDone;
}

// Copies all of `from` into `to` from their starts, cuts `to` to the length copied and
// flushes it.
int CopyInPlace::CopyWhole(platform::FileHandle from, platform::FileHandle to,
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

// Copies the `length` bytes of the new content from `offset` on into the target: over its start,
// or at its end, wherever that is when they arrive.
int CopyInPlace::CopyNewBytes(std::uint64_t offset, std::uint64_t length, Where where) {
  platform::FileHandle source = new_file_.file.get();
  platform::FileHandle target = target_file_.get();
  int error = platform::SeekTo(source, offset);
  if (error == kSuccess && where == Where::kStart) error = platform::SeekToStart(target);
  while (error == kSuccess && length > 0) {
    std::size_t count = 0;
    auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyBlockSize));
    error = platform::ReadBytes(source, buffer_.get(), wanted, &count);
    if (error == kSuccess && count == 0) error = kGeneralFailure;  // The new file was cut.
    if (error != kSuccess) break;
    error = where == Where::kEnd ? platform::WriteAtEnd(target, buffer_.get(), count)
                                 : platform::WriteBytes(target, buffer_.get(), count);
    length -= count;
  }
  return error;
}

}  // namespace firstline
