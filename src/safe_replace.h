// The safe replacement of a file's content, written once for every system over the primitives
// of platform.h.
//
// The new content goes to a new file beside the target. PutInPlace puts it in the target's place
// once it is complete, given all the target carries (owner, extended attributes, ACLs,
// permissions) and flushed. How it does so is one choice, PickPlacement's: by exchanging the two
// names where the system can, so that the target holds its old or its whole new content at every
// moment; or, where that would lose something of the target (other hard links, an owner the
// process cannot give, an attribute the new file cannot take, a new file that could only be made
// elsewhere), by copying the new content into the target itself, after a flushed copy of the old
// content has been made, under the name NAME.old-XXXXXX, to put back on failure; once the copy is
// done, the removal of that copy and of the new file is flushed to the disk too. A new content
// surely copied in place gets no new file where its bytes are at hand without one: a small one's
// in memory, and a large one's, where it is its first line followed by the old content's rest as
// it is, in memory and in the copy of the old content. The choice is
// made again where the system refuses the exchange, or the target gains a name meanwhile: the
// content is then copied in place as well. Each way is a class of its own, which holds where it
// stands as one state: ExchangeNames (exchange_names.h) and CopyInPlace (copy_in_place.h).
//
// Once the new content is written (HoldWritersOff, after Prepare) until the names are exchanged,
// or until the copy in place has copied the old content from it, a program that opens the file read
// for writing waits, where the system allows (a read lease): one that does makes the replacement
// fail before the exchange, or give the name back after it, so that what it writes stays in the
// file under its name. Where the file is open for writing then, nothing is replaced; one that wrote
// to it earlier and closed it changed it, which the checks of its facts see.
//
// Only the file that was read is ever replaced, and only as it was read: every step that reaches
// the target by its name checks that the name still belongs to that file, and just before the
// exchange (or the copy in place) that its size, the time its content was written, the time it
// was changed, its mode, owner and group are those it had when it was opened for reading. After
// the exchange the file that came out of the name is checked too, and given its name back if it
// is another or was written or given another mode or owner meanwhile. A new file handed to
// another owner, or to take set-id bits, is held against other programs from before it is handed
// over until it has the name; one that got in meanwhile makes it give the name back. While the
// content is copied in place, other programs wait to open the file where the system allows it (a
// lease, which the system may break), and whether or not they do, the target is checked again once
// the copy of its old content is made, just before the new content's first byte, after each step of
// the writing and once it is flushed: a write by another program that shows before the first byte
// fails the replacement with kFileModified, and what it wrote stays in the file; after it, an
// append is kept after the new content (or the new content's bytes are taken out again, which
// leaves the file as that program made it), and any other write leaves the file part-written, with
// the copy of the old content left for the user (see CopyInPlace). A write that keeps the file's
// size between two of the replacement's own, and, without a lease, an append in the instant
// before a cut (of the old content's tail, or of the new content's bytes after another
// program's), cannot be told. A request to stop (Ctrl+C, a termination, a hang-up, a
// closing console) during the replacement, which its caller defers, makes it fail, with the target
// as it was and no new file left behind. Exhausted memory is raised as std::bad_alloc from every
// step; the replacement then cleans up as it is dropped.
#ifndef FIRSTLINE_SAFE_REPLACE_H_
#define FIRSTLINE_SAFE_REPLACE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "copy_in_place.h"
#include "exchange_names.h"
#include "platform.h"
#include "replace_parts.h"
#include "scoped_file.h"

namespace firstline {

/// One replacement of a file's content, from Begin to PutInPlace: Prepare, MakeDurable (or one
/// flush of the file system for several replacements) and PutInPlace, then the flush of the
/// target's directory where the names were exchanged. How the new content takes the target's
/// place is PickPlacement's one choice of two ways, each of which holds its own state:
/// ExchangeNames (exchange_names.h) and CopyInPlace (copy_in_place.h). On any failure the old
/// content stays byte for byte and no new file is left behind, but for three cases, where
/// KeptCopy() names the only whole copy of the old content: when the file is rewritten in place
/// and neither the new content nor the old one can be written into it; when another program's
/// change left it part-written while the new content was being written into it; and when the names
/// were exchanged and the file that came out of the target's name could not be given it back, or
/// the system's replace call left that file alone under its backup name. kFileModified tells that
/// another program changed the file after it was read: it keeps what that program wrote. Dropping
/// the replacement before it is in place leaves the target as it was and removes the new file.
/// kSharingViolation tells that another program opened the file for writing while it was held off
/// it: the file is left as it was read, and that program writes to it. Requests to stop are to be
/// deferred (see StopDeferral) from before Begin until the replacement is dropped: a request noted
/// meanwhile fails it at its next step.
class SafeReplace {
 public:
  /// A replacement not yet begun.
  SafeReplace();
  SafeReplace(const SafeReplace&) = delete;
  SafeReplace& operator=(const SafeReplace&) = delete;

  /// The size from which a content counts as large: where it may take the target's name
  /// (MayExchange), its new file takes room for its data at once, so that a disk too full fails
  /// before it is written, and the system starts writing it to the disk as it comes. Below it, the
  /// room is taken by the writing itself, and the flush writes it with the others in one pass: both
  /// would cost more than they save.
  static constexpr std::uint64_t kLargeContent = std::uint64_t{1} << 20;

  /// The most bytes a content held in memory has: the old content's, or the new content's.
  static constexpr std::size_t kMostHeld = 4096;

  /// What the caller knows of a new content before it writes it, which may spare it a new file
  /// where it is surely copied in place.
  struct Foreseen {
    /// The target's whole content as read, where it has at most kMostHeld bytes: both contents
    /// may then be held in memory (see HoldInMemory).
    std::string_view old_content;
    /// The new content may turn out to be its first line followed by the old content's rest as
    /// it is (see TakeOldRest).
    bool old_rest = false;
  };

  /// Starts replacing the content of the file at `place`, which `target` describes as it was
  /// read: refuses a file that may not be written, and creates the new file (with room for the data
  /// of a large content that may take the target's name). For a target surely copied in place,
  /// what is `foreseen` may put the making of the new file off: a small one's until its new content
  /// outgrows memory, a large one's until its new content turns out not to be the old content's
  /// rest behind a first line (see Output). Nothing of the target changes until PutInPlace.
  int Begin(const platform::Place& place, const platform::FileFacts& target,
            const Foreseen& foreseen);

  /// Holds other programs off writing the file read, open as `*source`, from now until the new
  /// content is in place, where the system can (platform::HoldWritersOff): the replacement then
  /// takes `*source` over, and lets it go once the names are exchanged or given back, or once
  /// the copy in place has copied the old content from it. kSharingViolation, with nothing changed,
  /// where another program has the file open for writing; where no hold can be had, it goes on
  /// without one.
  int HoldWritersOff(ScopedFile* source);

  /// True while the new content may take the target's name, once Begin has made its file: only
  /// such a content is worth writing to the disk as it comes. One surely copied in place is only
  /// read back before its file is removed, which then never need reach the disk.
  bool MayExchange() const {
    const auto* exchange = std::get_if<ExchangeNames>(&placement_);
    return exchange != nullptr && !exchange->Unfit();
  }

  /// The handle the new content is written to (kNoHandle where Begin put its making off).
  platform::FileHandle output() const { return new_file_.file.get(); }

  /// Makes the new file where Begin put its making off, and tells in `*output` the handle the new
  /// content is written to.
  int Output(platform::FileHandle* output);

  /// Takes the whole new content, `content`, into memory where Begin put the making of its file
  /// off and it has at most kMostHeld bytes: no file is ever made for it. False otherwise, where it
  /// is to be written to the new file (Output).
  bool HoldInMemory(std::string_view content);

  /// True when Begin put the making of the new file off for a large content that may be its
  /// first line followed by the old content's rest (TakeOldRest), and it is not made yet.
  bool MayTakeOldRest() const {
    return new_file_.state == NewFile::State::kPutOff && target_.content.empty();
  }

  /// Takes the new content as `first_line` followed by the old content's bytes from `rest` on,
  /// as they are, where MayTakeOldRest: no file is ever made for it, and its bytes are copied into
  /// the target from the copy of the old content.
  void TakeOldRest(std::string_view first_line, std::uint64_t rest);

  /// The bytes the replacement holds in memory: the old content and the new, where it holds them.
  std::size_t held_bytes() const { return target_.content.size() + new_file_.content.size(); }

  /// The first step once the new content is written, while the file read is still open as
  /// `source`, taken once, the content `size` bytes long: where room was reserved for a large
  /// content, cuts the new file where its content ends; prepares the exchange of names
  /// (ExchangeNames::Prepare), which tells whether the new file may take the target's name; picks
  /// how it takes the old one's place; and has the system start writing a large content to the
  /// disk.
  int Prepare(platform::FileHandle source, std::uint64_t size);

  /// The second step: waits until the new content is on the disk. Replacements whose new files
  /// share a file system may take this step together instead, with one
  /// platform::FlushFileSystemOf(output()) for them all. A content copied in place (in_place())
  /// needs none: the target is flushed once it is copied, and until then the copy of its old
  /// content holds the old one.
  int MakeDurable() const { return platform::FlushFile(output()); }

  /// The file system of the new file, where the new content is to take the target's name;
  /// otherwise zero, and its content is made durable on its own.
  std::uint64_t exchange_volume() const {
    return std::holds_alternative<ExchangeNames>(placement_) ? new_file_.identity.volume : 0;
  }

  /// The third step, once the new content is durable: puts it in the target's place.
  /// `*exchanged` tells that the names were exchanged: that reaches the disk once the target's
  /// directory is flushed (platform::SyncFolder(*place().folder)), which is left to the caller,
  /// so that files in one directory share it.
  int PutInPlace(bool* exchanged);

  /// PutInPlace for a caller that takes the steps of a copy in place itself: exchanges the names
  /// where that is the way picked, and leaves the copy to the caller where it is the way picked,
  /// or picked again (in_place()).
  int TakeName(bool* exchanged);

  /// The copy in place, where the new content is to be copied into the target rather than take
  /// its name; otherwise nullptr. A caller that puts several files in place together may take the
  /// copy's steps itself (CopyInPlace::KeepOld to Finish) instead of PutInPlace.
  CopyInPlace* in_place() { return std::get_if<CopyInPlace>(&placement_); }

  /// Where the file being replaced is.
  const platform::Place& place() const { return target_.place; }

  /// The path of the copy of the old content that a failed replacement left, or "".
  std::string KeptCopy() const;

  /// True when the new content was copied in place, and the copy stands at `state`.
  bool CopiedInPlaceTo(CopyInPlace::State state) const {
    const auto* copy = std::get_if<CopyInPlace>(&placement_);
    return copy != nullptr && copy->state() == state;
  }
  /// Ends the replacement, in place or not: lets go of the file read and removes the new file
  /// where it still has a name of its own. Returns the paths of the files it made, or that came
  /// out of the target's name, that could not be removed.
  std::vector<std::string> End();

 private:
  void PickPlacement();

  ReadTarget target_;
  NewFile new_file_;
  // How the new content takes the target's place: the exchange until PickPlacement picks the
  // copy in place.
  std::variant<ExchangeNames, CopyInPlace> placement_;
};

}  // namespace firstline

#endif  // FIRSTLINE_SAFE_REPLACE_H_
