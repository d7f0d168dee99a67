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
// done, the removal of that copy and of the new file is flushed to the disk too. The choice is
// made again where the system refuses the exchange, or the target gains a name meanwhile: the
// content is then copied in place as well.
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
// the writing and once it is flushed: a write by another program that shows there fails the
// replacement with kFileModified, and what it wrote stays in the file, with the copy of the old
// content left for the user where the writing had begun. A write that keeps the file's size between
// two of the replacement's own, and, without a lease, an append in the instant before the old
// content's tail is cut, cannot be told. A request to stop (Ctrl+C, a termination, a hang-up, a
// closing console) during the replacement makes it fail, with the target as it was and no new file
// left behind. Exhausted memory is raised as std::bad_alloc from every step; the replacement then
// cleans up as it is dropped.
#ifndef FIRSTLINE_SAFE_REPLACE_H_
#define FIRSTLINE_SAFE_REPLACE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform.h"
#include "scoped_file.h"
#include "stop_requests.h"

namespace firstline {

/// How OpenIfSameFile opens a file.
enum class OpenFor { kReading, kUpdate };

/// Opens the file `place` itself names and takes its facts, provided it is the file `expected`
/// names (any file, where `expected` is zero: an identity the system did not tell); otherwise
/// nothing stays open and the result is kFileChanged. Every open of a file by a name that another
/// program may give to another file goes through here, but for the first, which finds the file
/// (see platform::OpenExistingFile).
int OpenIfSameFile(const platform::Place& place, OpenFor purpose,
                   const platform::FileIdentity& expected, ScopedFile* file,
                   platform::FileFacts* facts);

/// Creates a new file for the content of the file at `target`, exclusively, readable by the
/// owner only, under an unpredictable name that tells what it holds (".NAME.XXXXXX" for the new
/// content, "NAME.old-XXXXXX" for a copy of the old one): in the target's folder or, where that
/// cannot be, in the system's folder for temporary files; `*beside` tells which.
int CreateNewFileFor(const platform::Place& target, platform::Holding holding,
                     platform::Place* place, ScopedFile* file, bool* beside);

/// One replacement of a file's content, from Begin to PutInPlace: Prepare, MakeDurable (or one
/// flush of the file system for several replacements) and PutInPlace, then the flush of the
/// target's directory where the names were exchanged. On any failure the old content stays byte
/// for byte and no new file is left behind, but for three cases, where TakeKeptCopy() names the
/// only whole copy of the old content: when the file is rewritten in place and neither the new
/// content nor the old one can be written into it; when another program wrote to it while the
/// new content was being written into it; and when the system's replace call moved the old file
/// to its backup name and it could not be given its name back. kFileModified tells that another
/// program changed the file after it was read: it keeps what that program wrote. Dropping the
/// replacement before it is in place leaves the target as it was and removes the new file.
class SafeReplace {
 public:
  SafeReplace() = default;
  /// Abandons the replacement unless it was put in place.
  ~SafeReplace();
  SafeReplace(const SafeReplace&) = delete;
  SafeReplace& operator=(const SafeReplace&) = delete;

  /// The size from which a content counts as large: its new file takes room for it at once, so
  /// that a disk too full fails before it is written, and the system starts writing it to the
  /// disk as it comes. Below it, the room is taken by the writing itself, and the flush writes
  /// it with the others in one pass: both would cost more than they save.
  static constexpr std::uint64_t kLargeContent = std::uint64_t{1} << 20;

  /// Starts replacing the content of the file at `place`, which `target` describes as it was
  /// read: refuses a file that may not be written, catches requests to stop, and creates the new
  /// file (with room for a large target's size). Nothing of the target changes until PutInPlace.
  int Begin(const platform::Place& place, const platform::FileFacts& target);

  /// The handle the new content is written to.
  platform::FileHandle output() const { return output_.get(); }

  /// The first step once the new content is written, while the file read is still open as
  /// `source`: cuts the new file where its content ends, gives it the target's owner where it
  /// has another, holding other programs off it first, picks how it takes the old one's place
  /// (for an exchange of names, the new file is given the properties of the target, taken from
  /// `source` and from its facts as it was read), and has the system start writing a large
  /// content to the disk.
  int Prepare(platform::FileHandle source);

  /// The second step: waits until the new content is on the disk. Replacements whose new files
  /// share a file system may take this step together instead, with one
  /// platform::FlushFileSystemOf(output()) for them all.
  int MakeDurable() { return platform::FlushFile(output_.get()); }

  /// The file system of the new file, where the new content is to take the target's name;
  /// otherwise zero, and its content is made durable on its own.
  std::uint64_t exchange_volume() const {
    return placement_ == Placement::kExchange ? new_identity_.volume : 0;
  }

  /// The third step, once the new content is durable: puts it in the target's place.
  /// `*exchanged` tells that the names were exchanged: that reaches the disk once the target's
  /// directory is flushed (platform::SyncFolder(*place().folder)), which is left to the caller,
  /// so that files in one directory share it.
  int PutInPlace(bool* exchanged);

  /// Where the file being replaced is.
  const platform::Place& place() const { return target_; }

  /// The path of the copy of the old content that a failed replacement left, or "".
  std::string KeptCopy() const { return kept_copy_.names_file() ? kept_copy_.ShownPath() : ""; }

 private:
  // How the new content takes the target's place.
  enum class Placement {
    // The names of the new file and the target are exchanged.
    kExchange,
    // The new content is copied into the target itself.
    kInPlace,
  };

  // Which times of a file tell that another program changed it.
  enum class Times {
    // The time its content was written and the time it was changed in any way, which no
    // program can set back.
    kBoth,
    // Only the time its content was written, where moving it has just changed the other.
    kContentOnly,
    // None, where this replacement has just written the file itself: only its size tells.
    kNone,
  };

  // Where CopyNewBytes puts the bytes in the target.
  enum class Where { kStart, kEnd };

  // The copy of the old content made for a copy in place.
  struct OldCopy {
    platform::Place place;
    ScopedFile file;
    bool beside = false;  // Made in the target's directory.
  };

  // Looks at the file the name `path` itself holds now, and checks it as CheckFacts does.
  int CheckName(const platform::Place& place, Times times, bool* linked);
  // kSuccess when `now` describes the target as it was read: kFileChanged when it is another
  // file, kFileModified when another program changed it since (its size or `times`).
  // `*linked` tells that the target gained a name meanwhile.
  int CheckFacts(const platform::FileFacts& now, Times times, bool* linked) const;
  int CheckTarget(platform::FileHandle target, bool held, std::uint64_t size, Times times) const;
  bool MayExchange() const;
  void PickPlacement();
  bool HandOverGuarded() const;
  int HandOver();
  int CopyProperties(platform::FileHandle source, bool* kept);
  int ExchangeIntoPlace(bool* exchanged);
  int GiveNameBack(platform::Place* displaced, int error);
  int CopyIntoPlace();
  int KeepOldContent(platform::FileHandle target, bool held, OldCopy* kept);
  int WriteNewContentIn(platform::FileHandle target, bool held, bool* touched);
  void AfterFailedWrite(int error, platform::FileHandle target, OldCopy* kept);
  int ReopenNewFile();
  void ForgetScratchFiles(const platform::Place& kept, bool kept_beside);
  int CopyWhole(platform::FileHandle from, platform::FileHandle to, platform::Stoppable stoppable);
  int CopyNewBytes(std::uint64_t offset, std::uint64_t length, platform::FileHandle target,
                   Where where);
  void End();

  // The permission bits that give a program run from the file other rights.
  static constexpr std::uint32_t kSetIdBits = 06000;

  platform::Place target_;     // The file being replaced.
  platform::Place temporary_;  // The new file, while it exists.
  platform::Place kept_copy_;  // The copy of the old content, when it had to be left.
  platform::FileFacts facts_;
  platform::FileIdentity new_identity_;  // The new file's, once it is known.
  ScopedFile output_;
  std::unique_ptr<char[]> buffer_;  // For copying whole files, taken before the first copy.
  Placement placement_ = Placement::kExchange;
  bool temporary_beside_ = true;                // The new file is in the target's directory.
  bool reserved_ = false;                       // The new file took room for the target's size.
  bool owner_kept_ = true;                      // The new file has the target's owner.
  bool held_ = false;                           // Other programs are held off the new file.
  bool attributes_kept_ = true;                 // The new file took the target's properties.
  bool link_gained_ = false;                    // The target gained a name before it was replaced.
  bool exchange_refused_ = false;               // The system refused to exchange the names.
  bool active_ = false;                         // Between Begin and the end of the replacement.
  std::optional<StopDeferral> stops_deferred_;  // From Begin to the end of the replacement.
};

}  // namespace firstline

#endif  // FIRSTLINE_SAFE_REPLACE_H_
