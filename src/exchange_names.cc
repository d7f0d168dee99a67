#include "exchange_names.h"

#include <cstdint>
#include <utility>

#include "error_codes.h"
#include "stop_requests.h"

namespace firstline {
namespace {

// The permission bits that give a program run from the file other rights.
constexpr std::uint32_t kSetIdBits = 06000;

}  // namespace

int ExchangeNames::Prepare(platform::FileHandle source) {
  // A new file away from the target's directory, or a target with other names, would lose its
  // place or its names with the exchange.
  state_ = State::kUnfit;
  if (Unfit()) return kSuccess;
  bool owner_kept = true;
  int error = HandOver(&owner_kept);
  bool kept = false;
  if (error == kSuccess && owner_kept) error = CopyProperties(source, &kept);
  if (kept) state_ = State::kReady;
  return error;
}

// True when another user may come to open the new file before it has the target's name: it is
// handed to another owner, or takes set-id bits after an ACL that may let others in.
bool ExchangeNames::HandOverGuarded() const {
  return platform::NeedsHandOver(target_.facts) || (target_.facts.mode & kSetIdBits) != 0;
}

// Gives the new file, whose content is complete, the target's owner where it has another. Once
// the new file is another user's, that user may open it: before it can, other programs are held
// off it, and the hold is kept until the new file has taken the target's name, so that no byte
// another user wrote ever carries the set-id bits or capabilities the target's properties give.
// The same hold guards a file with set-id bits that keeps the process's owner. Where no hold can
// be had, the new file is not handed over, and its content is copied in place instead.
// `*owner_kept` tells whether the new file has the target's owner.
int ExchangeNames::HandOver(bool* owner_kept) {
  if (!HandOverGuarded()) return kSuccess;
  bool held = new_file_.HoldOthersOff();
  *owner_kept = false;
  int error =
      held ? platform::CopyOwnership(target_.facts, new_file_.file.get(), owner_kept) : kSuccess;
  // Not handed over: the new content is copied in place, and no one else may open it anyway.
  if (held && !*owner_kept) new_file_.LetOthersIn();
  return error;
}

// Gives the new file what the target carries besides its content and owner: its extended
// attributes (ACLs, security labels), from the file read, open as `source`, and then the
// permissions it had when it was read. A change to either since then changed the time the target
// was changed, which the check before it is replaced sees. Setting an ACL sets the permission
// bits, and setting the permissions sets an ACL's mask: in this order the new file never grants
// more than the target, and the mode is checked afterwards, not assumed. `*kept` tells whether
// the new file took them all.
int ExchangeNames::CopyProperties(platform::FileHandle source, bool* kept) {
  platform::FileHandle output = new_file_.file.get();
  int error = platform::CopyExtendedAttributes(source, output, kept);
  if (error == kSuccess && *kept) error = platform::CopyPermissions(target_.facts, output);
  // A file system that stores no such mode keeps the one it shows, which the check below holds
  // against the target's: where they differ, the content goes into the target itself.
  if (error == kNotSupported) error = kSuccess;
  if (error == kSuccess && *kept) {
    platform::FileFacts given;
    *kept = platform::QueryFile(output, &given) == kSuccess && given.mode == target_.facts.mode;
    new_file_.identity = given.identity;
  }
  return error;
}

// Another program's write just before the exchange shows in what came out of the name; the
// exchange itself changed that file's change time. Another program that opened the new file
// while it was held off it gets the name back as well: what it may have written is not to carry
// the target's properties.
int ExchangeNames::Exchange() {
  // Closed first where no hold keeps it open: Windows moves no file that is open.
  int error = new_file_.held ? kSuccess : new_file_.file.Close();
  if (error == kSuccess && StopRequested()) error = kInterrupted;
  // The name is checked just before it is taken over.
  bool linked = false;
  if (error == kSuccess) error = target_.CheckName(target_.place, Times::kBoth, &linked);
  // A program waiting to write the file read would write it once it is out of the name.
  if (error == kSuccess) error = target_.CheckWritersHeldOff(true);
  if (error == kSuccess && linked) state_ = State::kRefused;
  if (error != kSuccess || linked) return error;
  // Taken before the exchange, so that nothing after it takes memory: the call tells in it where
  // the file that held the name went.
  platform::Place displaced = new_file_.place;
  error = platform::ReplaceKeepingOld(new_file_.place, target_.place, &displaced);
  if (error == kCannotExchange) {
    state_ = State::kRefused;
    return kSuccess;
  }
  // The old content survives only under the replace call's backup name: the user is told.
  if (error == kReplacedLeftAsBackup) LeaveForUser(&displaced);
  if (error != kSuccess) return error;
  state_ = State::kExchanged;
  new_file_.state = NewFile::State::kTargetsName;
  error = target_.CheckName(displaced, Times::kContentOnly, &linked);
  if (error == kSuccess && !new_file_.HoldIntact()) error = kFileModified;
  // One that opened the file read to write it, up to the exchange, is let in on it once it is
  // done: it gets its name back, so that what that program writes stays under it.
  if (error == kSuccess) error = target_.CheckWritersHeldOff(false);
  if (error != kSuccess || linked) return GiveNameBack(&displaced, error);
  state_ = State::kDone;
  // The old content, no longer named, is freed, so that the room it held is free for the next
  // file, and once the run returns.
  new_file_.RemoveOrLeave(&displaced);
  return kSuccess;
}

// Gives the target's name back to the file at `*displaced`, which came out of it, after the check
// of that file ended in `error` (or found it with another name), by the same exchange. The new
// content then comes out of the name to the name the exchange tells, to be removed, or copied in
// place.
int ExchangeNames::GiveNameBack(platform::Place* displaced, int error) {
  if (platform::ReplaceKeepingOld(*displaced, target_.place, &new_file_.place) != kSuccess) {
    // The new content stays under the name. What the name held before (another program's
    // write, say) is only at `displaced` now: the user is told where.
    LeaveForUser(displaced);
    return error != kSuccess ? error : kFileChanged;
  }
  new_file_.state = NewFile::State::kOwnName;
  state_ = State::kNameGivenBack;
  platform::SyncFolder(*target_.place.folder);
  return error;
}

// Takes the place `*displaced` as the one where what the name held is left for the user, without
// taking memory.
void ExchangeNames::LeaveForUser(platform::Place* displaced) {
  std::swap(left_for_user_, *displaced);
  state_ = State::kLeftForUser;
}

}  // namespace firstline
