// The safe replacement of a file's content, written once for every system over the primitives
// of platform.h.
//
// The new content goes to a new file beside the target. Commit puts it in the target's place
// once it is complete, given all the target carries (owner, extended attributes, ACLs,
// permissions) and flushed. How it does so is picked once, as a Placement with its reason: by
// exchanging the two names where the system can, so that the target holds its old or its whole
// new content at every moment; or, where that would lose something of the target (other hard
// links, an owner the process cannot give, an attribute the new file cannot take, a new file that
// could only be made elsewhere), by copying the new content into the target itself, after a
// flushed copy of the old content has been made, under the name NAME.old-XXXXXX, to put back on
// failure; once the copy is done, the removal of that copy and of the new file is flushed to the
// disk too. The choice changes only where the system refuses the exchange at the commit, or the
// target gains a name meanwhile: the content is then copied in place as well.
//
// Only the file that was read is ever replaced, and only as it was read: every step that reaches
// the target by its name checks that the name still belongs to that file, and just before the
// exchange (or the copy in place) that its size, the time its content was written and the time
// it was changed are those it had when it was opened for reading. After the exchange the file
// that came out of the name is checked too, and given its name back if it is another or was
// written meanwhile. While the content is copied in place, other programs wait to open the
// file where the system allows it. A request to stop (Ctrl+C, a termination, a hang-up, a
// closing console) during the replacement makes it fail, with the target as it was and no new
// file left behind. Exhausted memory is raised as std::bad_alloc from every step; the
// replacement then cleans up as it is dropped.
#ifndef FIRSTLINE_SAFE_REPLACE_H_
#define FIRSTLINE_SAFE_REPLACE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform.h"
#include "scoped_file.h"

namespace firstline {

/// True when `a` and `b` are the identities of one file.
bool SameFile(const platform::FileIdentity& a, const platform::FileIdentity& b);

/// How OpenIfSameFile opens a file.
enum class OpenFor { kReading, kUpdate };

/// Opens the file at `path` and takes its facts, provided it is the file `expected` names (any
/// file, where `expected` is zero: an identity the system did not tell); otherwise nothing stays
/// open and the result is kFileChanged. Every open of a file by a name that another program may
/// give to another file goes through here.
int OpenIfSameFile(const std::string& path, OpenFor purpose, const platform::FileIdentity& expected,
                   ScopedFile* file, platform::FileFacts* facts);

/// Creates a new file for the content of `target`, exclusively, readable by the owner only,
/// under an unpredictable name that tells what it holds (".NAME.XXXXXX" for the new content,
/// "NAME.old-XXXXXX" for a copy of the old one): beside the target or, where that cannot be,
/// in the system's directory for temporary files; `*beside` tells which.
int CreateNewFileFor(const std::string& target, platform::Holding holding, std::string* path,
                     ScopedFile* file, bool* beside);

/// One replacement of a file's content, from Begin to Commit. Dropping it uncommitted leaves the
/// target as it was and removes the new file.
class SafeReplace {
 public:
  SafeReplace() = default;
  /// Abandons the replacement unless it was committed.
  ~SafeReplace();
  SafeReplace(const SafeReplace&) = delete;
  SafeReplace& operator=(const SafeReplace&) = delete;

  /// Starts replacing the content of the file at `path`, which `target` describes as it was
  /// read: refuses a file that may not be written, catches requests to stop, creates the new
  /// file with room for the target's size and gives it the target's owner where it can. Nothing
  /// of the target changes until Commit.
  int Begin(const std::string& path, const platform::FileFacts& target);

  /// The handle the new content is written to.
  platform::FileHandle output() const { return output_.get(); }

  /// Picks how the new content takes the old one's place and puts it there: Prepare, MakeDurable,
  /// PutInPlace and the flush of the target's directory, for a file on its own. On any failure
  /// the old content stays byte for byte and no new file is left behind, but for two cases, where
  /// TakeKeptCopy() names the only whole copy of the old content: when the file is rewritten in
  /// place and neither the new content nor the old one can be written into it, and when the
  /// system's replace call moved the old file to its backup name and it could not be given its name
  /// back. kFileModified tells that another program changed the file after it was read: it keeps
  /// what that program wrote.
  int Commit();

  /// The first step of Commit: cuts the new content where it ends, picks how it takes the old
  /// one's place (an exchange of names gives the new file the target's properties first), and
  /// has the system start writing it to the disk.
  int Prepare();

  /// The second step of Commit: waits until the new content is on the disk. Replacements whose
  /// new files share a file system may take this step together instead, with one
  /// platform::FlushFileSystemOf(output()) for them all.
  int MakeDurable() { return platform::FlushFile(output_.get()); }

  /// The file system of the new file, where the new content is to take the target's name;
  /// otherwise zero, and its content is made durable on its own.
  std::uint64_t exchange_volume() const {
    return placement_ == Placement::kExchange ? new_identity_.volume : 0;
  }

  /// The third step of Commit, once the new content is durable: puts it in the target's place.
  /// `*exchanged` tells that the names were exchanged: that reaches the disk once the target's
  /// directory is flushed (platform::SyncDirectoryOf(path())), which is left to the caller, so
  /// that files in one directory share it.
  int PutInPlace(bool* exchanged);

  /// The full path of the file being replaced.
  const std::string& path() const { return target_; }

  /// Hands over the path of the copy of the old content that a failed replacement left, or "".
  std::string TakeKeptCopy() { return std::move(kept_copy_); }

 private:
  // How the new content takes the target's place, and why.
  enum class Placement {
    // The names of the new file and the target are exchanged.
    kExchange,
    // Copied in place: the target's other names would keep the old content.
    kInPlaceForLinks,
    // Copied in place: the new file cannot be given the target's owner.
    kInPlaceForOwner,
    // Copied in place: the new file does not take all the target's attributes.
    kInPlaceForAttributes,
    // Copied in place: the new file could only be made away from the target.
    kInPlaceForNoRoomBeside,
    // Copied in place: the system refused the exchange at the commit.
    kInPlaceForRefusedExchange,
    // Copied in place: the target gained a name meanwhile.
    kInPlaceForGainedLink,
  };

  // Which times of a file tell that another program changed it.
  enum class Times {
    // The time its content was written and the time it was changed in any way, which no
    // program can set back.
    kBoth,
    // Only the time its content was written, where moving it has just changed the other.
    kContentOnly,
  };

  // Looks at the file the name `path` itself holds now, and checks it as CheckFacts does.
  int CheckName(const std::string& path, Times times, bool* linked);
  // kSuccess when `now` describes the target as it was read: kFileChanged when it is another
  // file, kFileModified when another program changed it since (its size or `times`).
  // `*linked` tells that the target gained a name meanwhile.
  int CheckFacts(const platform::FileFacts& now, Times times, bool* linked) const;
  int PickPlacement();
  int CopyProperties(bool* kept);
  int CopyExtendedAttributesOfTarget(platform::FileFacts* now, bool* kept) const;
  int ExchangeIntoPlace();
  int GiveNameBack(std::string* displaced, int error);
  int CopyIntoPlace();
  int ReopenNewFile();
  void ForgetScratchFiles(const std::string& kept_path, bool kept_beside);
  int CopyWhole(platform::FileHandle from, platform::FileHandle to, platform::Stoppable stoppable);
  void End();

  std::string target_;     // The full path of the file being replaced.
  std::string temporary_;  // The new file, while it exists.
  std::string kept_copy_;  // The copy of the old content, when it had to be left.
  platform::FileFacts facts_;
  platform::FileIdentity new_identity_;  // The new file's, once it is known.
  ScopedFile output_;
  std::unique_ptr<char[]> buffer_;  // For copying whole files, taken before the first copy.
  Placement placement_ = Placement::kExchange;
  bool temporary_beside_ = true;  // The new file is in the target's directory.
  bool owner_kept_ = true;        // The new file has the target's owner.
  bool link_gained_ = false;      // The target gained a name before the commit.
  bool active_ = false;           // Between Begin and the end of the replacement.
};

}  // namespace firstline

#endif  // FIRSTLINE_SAFE_REPLACE_H_
