#include "safe_replace.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "error_codes.h"
#include "stop_requests.h"
#include "unique_name.h"

namespace firstline {
namespace {

// The block size for copying whole files.
constexpr std::size_t kCopyBlockSize = std::size_t{64} * 1024;

// The form of the name of a new file holding `holding`.
NameForm FormFor(platform::Holding holding) {
  return holding == platform::Holding::kNewContent ? NameForm::kNewContent : NameForm::kOldContent;
}

// Creates a new file in `folder` under a name of the form for `holding`, made from `name`,
// trying another name while the one tried exists already.
int CreateUniqueFile(const platform::Folder& folder, const std::string& name,
                     platform::Holding holding, platform::Place* place, ScopedFile* file) {
  return CreateUnderUniqueName(
      name, FormFor(holding), platform::UnpredictableNumber, [&](std::string tried_name) {
        platform::Place tried{folder, std::move(tried_name)};
        int error = platform::CreateExclusive(tried, holding, file->Receive());
        if (error == kSuccess) *place = std::move(tried);
        return error;
      });
}

}  // namespace

int OpenIfSameFile(const platform::Place& place, OpenFor purpose,
                   const platform::FileIdentity& expected, ScopedFile* file,
                   platform::FileFacts* facts) {
  platform::FileHandle* handle = file->Receive();
  int error = purpose == OpenFor::kReading ? platform::OpenFileToRead(place, handle, facts)
                                           : platform::OpenFileToUpdate(place, handle, facts);
  error = platform::KeepIfSameFile(error, expected, *facts, handle);
  if (error != kSuccess) file->Reset();
  return error;
}

int CreateNewFileFor(const platform::Place& target, platform::Holding holding,
                     platform::Place* place, ScopedFile* file, bool* beside) {
  *beside = CreateUniqueFile(target.folder, target.name, holding, place, file) == kSuccess;
  if (*beside) return kSuccess;
  platform::Folder temporary;
  int error = platform::OpenTemporaryFolder(&temporary);
  return error == kSuccess ? CreateUniqueFile(temporary, target.name, holding, place, file) : error;
}

SafeReplace::~SafeReplace() {
  if (active_) End();
}

int SafeReplace::Begin(const platform::Place& place, const platform::FileFacts& target) {
  target_ = place;
  facts_ = target;
  int error = platform::CheckWritable(target_, facts_);
  if (error != kSuccess) return error;
  stops_deferred_.emplace();
  active_ = true;
  error = CreateNewFileFor(target_, platform::Holding::kNewContent, &temporary_, &output_,
                           &temporary_beside_);
  if (error != kSuccess) return error;
  // A large new content that cannot fit fails here, before it is written.
  if (facts_.size >= kLargeContent) {
    error = platform::ReserveSpace(output_.get(), facts_.size);
    if (error != kSuccess) return error;
    reserved_ = true;
  }
  return kSuccess;
}

int SafeReplace::Prepare(platform::FileHandle source) {
  int error = StopRequested() ? kInterrupted : kSuccess;
  // Cut where the content ends, which frees the room reserved beyond it; before the properties
  // are given, since cutting a file clears its capabilities.
  if (error == kSuccess && reserved_) error = platform::TruncateHere(output_.get());
  // Only a new file that is to take the target's name is given its owner: one copied in place
  // is never seen.
  if (error == kSuccess && MayExchange()) error = HandOver();
  // The first time an exchange is chosen, the new file is given the target's properties, which
  // tells whether it takes them all.
  if (error == kSuccess && MayExchange()) error = CopyProperties(source, &attributes_kept_);
  if (error != kSuccess) return error;
  PickPlacement();
  if (facts_.size >= kLargeContent) platform::StartWriteBack(output_.get());
  return kSuccess;
}

// True when another user may come to open the new file before it has the target's name: it is
// handed to another owner, or takes set-id bits after an ACL that may let others in.
bool SafeReplace::HandOverGuarded() const {
  return platform::NeedsHandOver(facts_) || (facts_.mode & kSetIdBits) != 0;
}

// Gives the new file, whose content is complete, the target's owner where it has another. Once
// the new file is another user's, that user may open it: before it can, other programs are held
// off it, and the hold is kept until the new file has taken the target's name, so that no byte
// another user wrote ever carries the set-id bits or capabilities the target's properties give.
// The same hold guards a file with set-id bits that keeps the process's owner. Where no hold can
// be had, the new file is not handed over, and its content is copied in place instead.
int SafeReplace::HandOver() {
  if (!HandOverGuarded()) return kSuccess;
  held_ = platform::HoldOthersOff(output_.get()) == kSuccess;
  owner_kept_ = false;
  int error = held_ ? platform::CopyOwnership(facts_, output_.get(), &owner_kept_) : kSuccess;
  // Not handed over: the new content is copied in place, and no one else may open it anyway.
  if (held_ && !owner_kept_) {
    platform::LetOthersIn(output_.get());
    held_ = false;
  }
  return error;
}

int SafeReplace::PutInPlace(bool* exchanged) {
  *exchanged = false;
  int error = kSuccess;
  if (placement_ == Placement::kExchange) {
    error = ExchangeIntoPlace(exchanged);
    // The system refused the exchange, or the target gained a name: the choice is made again.
    if (error == kSuccess && !*exchanged) PickPlacement();
  }
  if (error == kSuccess && placement_ == Placement::kInPlace) error = CopyIntoPlace();
  return error;
}

// True unless exchanging the names would take the new content away from the target's other
// names, change who owns the file, or put it away from the target's directory, or the system
// refused the exchange already.
bool SafeReplace::MayExchange() const {
  return temporary_beside_ && !link_gained_ && !exchange_refused_ && facts_.links <= 1 &&
         owner_kept_;
}

// The one choice of how the new content takes the target's place, made by Prepare and made again
// where the exchange turns out to be refused or the target gains a name: an exchange of names
// where it may be made and the new file took all the target's properties, else a copy in place.
void SafeReplace::PickPlacement() {
  placement_ = MayExchange() && attributes_kept_ ? Placement::kExchange : Placement::kInPlace;
}

int SafeReplace::CheckName(const platform::Place& place, Times times, bool* linked) {
  platform::FileFacts now;
  int error = platform::QueryName(place, &now);
  return error == kSuccess ? CheckFacts(now, times, linked) : error;
}

int SafeReplace::CheckFacts(const platform::FileFacts& now, Times times, bool* linked) const {
  if (now.identity != facts_.identity) return kFileChanged;
  // A name given to the target meanwhile must see the new content as well. It changed the time
  // the file was last changed, which then tells nothing.
  *linked = now.links > facts_.links;
  // The mode, owner and group are compared as well: after the exchange of names, which changes
  // the change time, they still tell a chmod or chown made just before it.
  bool modified = now.size != facts_.size || now.modified != facts_.modified ||
                  now.mode != facts_.mode || now.owner != facts_.owner ||
                  now.group != facts_.group ||
                  (times == Times::kBoth && !*linked && now.changed != facts_.changed);
  return modified ? kFileModified : kSuccess;
}

// Gives the new file what the target carries besides its content and owner: its extended
// attributes (ACLs, security labels), from the file read, open as `source`, and then the
// permissions it had when it was read. A change to either since then changed the time the target
// was changed, which the check before it is replaced sees. Setting an ACL sets the permission
// bits, and setting the permissions sets an ACL's mask: in this order the new file never grants
// more than the target, and the mode is checked afterwards, not assumed. `*kept` tells whether
// the new file took them all.
int SafeReplace::CopyProperties(platform::FileHandle source, bool* kept) {
  int error = platform::CopyExtendedAttributes(source, output_.get(), kept);
  if (error == kSuccess && *kept) error = platform::CopyPermissions(facts_, output_.get());
  if (error == kSuccess && *kept) {
    platform::FileFacts given;
    *kept = platform::QueryFile(output_.get(), &given) == kSuccess && given.mode == facts_.mode;
    new_identity_ = given.identity;
  }
  return error;
}

// Puts the new file in the target's place by exchanging their names, and checks that what came
// out of the name is the file that was read, as it was read, with no other name; where it is
// not, the file that held the name gets it back. `*exchanged` stays false, without a failure,
// where the system refuses the exchange or the target has gained a name: the choice of how the
// new content takes its place is then made again.
int SafeReplace::ExchangeIntoPlace(bool* exchanged) {
  // Closed first where no hold keeps it open: Windows moves no file that is open.
  int error = held_ ? kSuccess : output_.Close();
  if (error == kSuccess && StopRequested()) error = kInterrupted;
  // The name is checked just before it is taken over.
  if (error == kSuccess) error = CheckName(target_, Times::kBoth, &link_gained_);
  if (error != kSuccess || link_gained_) return error;
  // Taken before the exchange: nothing after it may run out of memory.
  platform::Place displaced = temporary_;
  error = platform::ReplaceKeepingOld(temporary_, target_, &displaced);
  if (error == kCannotExchange) {
    exchange_refused_ = true;
    return kSuccess;
  }
  // The old content survives only under the replace call's backup name: the user is told.
  if (error == kReplacedLeftAsBackup) std::swap(kept_copy_, displaced);
  if (error != kSuccess) return error;
  temporary_.name.clear();  // Its room is kept for the name the new content may take back.
  // Another program's write just before the exchange shows now; the exchange itself changed the
  // file's change time. Another program that opened the new file while it was held off it gets
  // the name back as well: what it may have written is not to carry the target's properties.
  error = CheckName(displaced, Times::kContentOnly, &link_gained_);
  if (error == kSuccess && held_ && !platform::HoldIntact(output_.get())) error = kFileModified;
  if (error != kSuccess || link_gained_) return GiveNameBack(&displaced, error);
  *exchanged = true;
  // The old content, no longer named, is freed, so that the room it held is free for the next
  // file, and once the run returns.
  platform::RemoveFile(displaced);
  return kSuccess;
}

// Gives the target's name back to the file at `*displaced`, which came out of it, after the check
// of that file ended in `error` (or found it with another name), by the same exchange. The new
// content then comes out of the name to the name the exchange tells, to be removed, or copied in
// place.
int SafeReplace::GiveNameBack(platform::Place* displaced, int error) {
  if (platform::ReplaceKeepingOld(*displaced, target_, &temporary_) != kSuccess) {
    // The new content stays under the name. What the name held before (another program's
    // write, say) is only at `displaced` now: the user is told where.
    temporary_.name.clear();
    std::swap(kept_copy_, *displaced);
    return error != kSuccess ? error : kFileChanged;
  }
  platform::SyncFolder(*target_.folder);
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

// Copies the `length` bytes of the new content from `offset` on into the target open as
// `target`: over its start, or at its end, wherever that is when they arrive.
int SafeReplace::CopyNewBytes(std::uint64_t offset, std::uint64_t length,
                              platform::FileHandle target, Where where) {
  int error = platform::SeekTo(output_.get(), offset);
  if (error == kSuccess && where == Where::kStart) error = platform::SeekToStart(target);
  while (error == kSuccess && length > 0) {
    std::size_t count = 0;
    auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyBlockSize));
    error = platform::ReadBytes(output_.get(), buffer_.get(), wanted, &count);
    if (error == kSuccess && count == 0) error = kGeneralFailure;  // The new file was cut.
    if (error != kSuccess) break;
    error = where == Where::kEnd ? platform::WriteAtEnd(target, buffer_.get(), count)
                                 : platform::WriteBytes(target, buffer_.get(), count);
    length -= count;
  }
  return error;
}

// Opens the new file again where it was closed for an exchange of names that did not happen,
// checked to be the file that was made.
int SafeReplace::ReopenNewFile() {
  if (output_.is_open()) return kSuccess;
  platform::FileFacts facts;
  return OpenIfSameFile(temporary_, OpenFor::kReading, new_identity_, &output_, &facts);
}

// kFileModified when the target open as `target` shows that another program wrote to it: a size
// other than `size`, with Times::kBoth a size or a time other than when it was read, or, where
// other programs were held off, a hold that the system broke for one that writes.
int SafeReplace::CheckTarget(platform::FileHandle target, bool held, std::uint64_t size,
                             Times times) const {
  platform::FileFacts now;
  int error = platform::QueryFile(target, &now);
  if (error != kSuccess) return error;
  if (held && !platform::WritersStillHeldOff(target)) return kFileModified;
  bool linked = false;  // Copied in place, every name sees the new content.
  if (times != Times::kNone) return CheckFacts(now, times, &linked);
  return now.size == size ? kSuccess : kFileModified;
}

// Makes a flushed copy of the old content of the target open as `target`, under a name that says
// so, and makes that name durable, checking that the target is still as it was read once the copy
// is made: a write another program made meanwhile is not lost with the copy.
int SafeReplace::KeepOldContent(platform::FileHandle target, bool held, OldCopy* kept) {
  int error = CreateNewFileFor(target_, platform::Holding::kOldContent, &kept->place, &kept->file,
                               &kept->beside);
  if (error == kSuccess) error = platform::ReserveSpace(kept->file.get(), facts_.size);
  if (error == kSuccess) error = CopyWhole(target, kept->file.get(), platform::Stoppable::kYes);
  if (error == kSuccess) error = CheckTarget(target, held, facts_.size, Times::kBoth);
  if (error == kSuccess) platform::SyncFolder(*kept->place.folder);  // It must outlive a crash too.
  return error;
}

// Writes the new content into the target open as `target`, which holds the old content, in an
// order that keeps another program's append in the file and shows it: first the part beyond the
// old content's end, appended, so that bytes appended before it stay before it and show in the
// size; then the rest over the start; and last, where the new content is shorter, the old
// content's tail is cut off. The target is checked just before its first byte is written, after
// each step and once flushed. `*touched` is set once the writing begins.
int SafeReplace::WriteNewContentIn(platform::FileHandle target, bool held, bool* touched) {
  platform::FileFacts made;
  int error = platform::QueryFile(output_.get(), &made);
  if (error == kSuccess) error = CheckTarget(target, held, facts_.size, Times::kBoth);
  if (error != kSuccess) return error;
  const std::uint64_t old_size = facts_.size;
  const std::uint64_t new_size = made.size;
  *touched = true;
  if (new_size > old_size) {
    error = CopyNewBytes(old_size, new_size - old_size, target, Where::kEnd);
    if (error == kSuccess) error = CheckTarget(target, held, new_size, Times::kNone);
  }
  if (error == kSuccess) {
    error = CopyNewBytes(0, std::min(old_size, new_size), target, Where::kStart);
  }
  if (error == kSuccess && new_size < old_size) {
    error = CheckTarget(target, held, old_size, Times::kNone);
    if (error == kSuccess) error = platform::CutAt(target, new_size);
  }
  if (error == kSuccess) error = platform::FlushFile(target);
  if (error == kSuccess) error = CheckTarget(target, held, new_size, Times::kNone);
  return error;
}

// After the writing of the new content into the target open as `target` failed with `error`:
// where another program wrote to it meanwhile, the file stays as it is, with what that program
// wrote, and the copy of the old content is left for the user; after any other failure the old
// content is put back, and left for the user only where even that fails.
void SafeReplace::AfterFailedWrite(int error, platform::FileHandle target, OldCopy* kept) {
  if (error == kFileModified ||
      CopyWhole(kept->file.get(), target, platform::Stoppable::kNo) != kSuccess) {
    std::swap(kept_copy_, kept->place);  // Left for the user.
  }
}

// Copies the new content into the target itself, once it is open and known to be the file that
// was read, as it was read. Other programs wait to open it meanwhile, where the system allows: a
// write made before shows in the facts taken once they wait. A flushed copy of the old content
// is made first, under a name that says so; a write by another program that shows during the
// copy fails the replacement, with the file as that program left it (see AfterFailedWrite).
int SafeReplace::CopyIntoPlace() {
  if (!buffer_) buffer_.reset(new char[kCopyBlockSize]);
  int error = ReopenNewFile();
  ScopedFile target;
  platform::FileFacts opened;
  if (error == kSuccess) {
    error = OpenIfSameFile(target_, OpenFor::kUpdate, facts_.identity, &target, &opened);
  }
  if (error != kSuccess) return error;
  bool held = platform::HoldOthersOff(target.get()) == kSuccess;
  OldCopy kept;
  error = CheckTarget(target.get(), held, facts_.size, Times::kBoth);
  if (error == kSuccess) error = KeepOldContent(target.get(), held, &kept);
  bool touched = false;
  if (error == kSuccess) error = WriteNewContentIn(target.get(), held, &touched);
  // A new file handed over while other programs were held off it, where the exchange was then
  // refused: one that got in meanwhile may have written what was copied, which is undone.
  if (error == kSuccess && held_ && !platform::HoldIntact(output_.get())) error = kFileChanged;
  if (error != kSuccess && touched) AfterFailedWrite(error, target.get(), &kept);
  if (held) platform::LetOthersIn(target.get());
  target.Reset();
  kept.file.Reset();  // Before its removal: Windows removes no file open without sharing.
  if (kept.place.names_file()) platform::RemoveFile(kept.place);
  if (error == kSuccess) ForgetScratchFiles(kept.place, kept.beside);
  return error;
}

// Once the new content is whole in the target, removes the new file and makes its removal and
// that of the copy of the old content at `kept` durable, so that neither comes back after
// a crash: the target's directory is flushed, and the system's directory for temporary files
// where either was made there.
void SafeReplace::ForgetScratchFiles(const platform::Place& kept, bool kept_beside) {
  output_.Reset();
  platform::RemoveFile(temporary_);
  platform::SyncFolder(*target_.folder);
  if (!kept_beside && kept.folder != nullptr) {
    platform::SyncFolder(*kept.folder);
  } else if (!temporary_beside_) {
    platform::SyncFolder(*temporary_.folder);
  }
  temporary_.name.clear();
}

// Ends the replacement: the new file, if any is left, is removed and requests to stop get their
// default action again.
void SafeReplace::End() {
  output_.Reset();
  if (temporary_.names_file()) platform::RemoveFile(temporary_);
  temporary_.name.clear();
  stops_deferred_.reset();
  active_ = false;
}

}  // namespace firstline
