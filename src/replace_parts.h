// What the two ways of putting a new content in a file's place share (see safe_replace.h): the
// opening of a file by a name that may have changed hands, the making of a new file for a file's
// content, the file being replaced as it was read, with the check that a file still is that file
// as it was read, and the new file the new content is written to.
#ifndef FIRSTLINE_REPLACE_PARTS_H_
#define FIRSTLINE_REPLACE_PARTS_H_

#include <string>
#include <vector>

#include "platform.h"
#include "scoped_file.h"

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
/// cannot be or a name made there could not be removed (HeldFolder::KeepsNames), in the system's
/// folder for temporary files; `*beside` tells which.
int CreateNewFileFor(const platform::Place& target, platform::Holding holding,
                     platform::Place* place, ScopedFile* file, bool* beside);

/// Which times of a file tell that another program changed it.
enum class Times {
  /// The time its content was written and the time it was changed in any way, which no program
  /// can set back.
  kBoth,
  /// Only the time its content was written, where moving it has just changed the other.
  kContentOnly,
};

/// True where `now`, the facts of a file just opened for writing, differ from `read`, its facts
/// as it was read, only in what copying it up to the upper layer of a file system of layers
/// changes (see platform::CopiesUpForWriting): its identity (the upper layer's volume and number,
/// where the layers are on different file systems), its change time and its number of names; its
/// size, modification time, mode, owner and group are those it had.
bool OnlyCopiedUp(const platform::FileFacts& read, const platform::FileFacts& now);

/// The facts the checks of a file just opened for writing as `file`, with the facts `now`, are to
/// hold it against: `read`, its facts as it was read; or, where the opening copied it up
/// (OnlyCopiedUp, and the system tells that its file system copies files up, which is asked only
/// then), `read` with the identity, change time and number of names of the copy, which is the
/// file that was read.
platform::FileFacts FactsAsOpened(const platform::FileFacts& read, const platform::FileFacts& now,
                                  platform::FileHandle file);

/// kSuccess when `now` describes the file `read` describes as it was read: kFileChanged when it
/// is another file, kFileModified when another program changed it since (its size, mode, owner,
/// group or `times`). `*linked` tells that it gained a name meanwhile.
int CompareFacts(const platform::FileFacts& read, const platform::FileFacts& now, Times times,
                 bool* linked);

/// The file being replaced: where it is, its facts as it was read, and the file read, where it is
/// kept open to hold writers off.
struct ReadTarget {
  /// Where the file is.
  platform::Place place;
  /// Its facts when it was opened for reading.
  platform::FileFacts facts;
  /// The file read, open while it holds other programs off writing it (platform::HoldWritersOff);
  /// closing it lets them in.
  ScopedFile read_file;
  /// Its whole content as read, where it is small and its new content is held in memory, surely
  /// copied in place: the copy of the old content is written from it. Empty otherwise.
  std::string content;

  /// True when the file has other names, which an exchange of names would part from its content:
  /// its new content is surely copied in place.
  bool HasOtherNames() const { return facts.links > 1; }

  /// kSharingViolation where another program opened the file for writing while it was held, and
  /// waits for it; kSuccess where none did, or where it is not held. With `cheaply`, the system
  /// is asked only where it told of a broken hold at all.
  int CheckWritersHeldOff(bool cheaply) const;

  /// Looks at the file the name at `at` itself holds now, and checks it as CheckFacts does.
  int CheckName(const platform::Place& at, Times times, bool* linked) const;

  /// Holds `now` against the target as it was read (see CompareFacts).
  int CheckFacts(const platform::FileFacts& now, Times times, bool* linked) const {
    return CompareFacts(facts, now, times, linked);
  }
};

/// The new file the new content is written to, and where it is, which tells what is left to do
/// with it once the replacement is over.
struct NewFile {
  NewFile() = default;
  /// Removes the new file where it still has a name of its own.
  ~NewFile() { Remove(); }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  /// Where the new file is.
  enum class State {
    /// Not made (yet).
    kNone,
    /// Under a name of its own, which the replacement removes once it is over.
    kOwnName,
    /// Under the target's name, where it stays.
    kTargetsName,
    /// Removed, or left behind where it could not be (see left_behind).
    kRemoved,
    /// Not made yet: its making is put off until the new content needs a file (see
    /// SafeReplace::Begin).
    kPutOff,
    /// Never made: the new content is held in memory (content), to be copied in place.
    kInMemory,
    /// Never made: the new content is its first line, held in memory (content), followed by the
    /// old content from old_rest on as it is, to be copied in place from the copy of the old
    /// content.
    kOldRest,
  };

  /// Creates the new file for the content of the file at `target` (see CreateNewFileFor).
  int Create(const platform::Place& target);

  /// Puts the making of the new file off (kPutOff); the room to name what may be left behind is
  /// taken now all the same, as Create takes it.
  void PutOff();

  /// Holds other programs off the new file where the system can; true where it does.
  bool HoldOthersOff();

  /// Lets other programs in again after HoldOthersOff.
  void LetOthersIn();

  /// False where other programs were held off the new file and the system broke the hold for
  /// one that opened it.
  bool HoldIntact() const;

  /// Closes the new file and removes it where it still has a name of its own, or lets go of the
  /// content held in memory.
  void Remove();

  /// Removes the file at `*at`, one the replacement made or that came out of the target's name,
  /// where it still exists; where it cannot be removed, its name moves to `left_behind` (its
  /// folder is shared), without taking memory.
  void RemoveOrLeave(platform::Place* at);

  /// Where it is.
  State state = State::kNone;
  /// Its place, while it has a name of its own.
  platform::Place place;
  /// The new file, open while it is written, and until it takes the target's name.
  ScopedFile file;
  /// The new content, in the state kInMemory; its first line, in the state kOldRest.
  std::string content;
  /// Where the old content's bytes that follow `content` begin, in the state kOldRest.
  std::uint64_t old_rest = 0;

  /// True when no file was made for the new content: it is held in memory, or there and in the
  /// old content.
  bool Unmade() const { return state == State::kInMemory || state == State::kOldRest; }
  /// Its identity, once it is known.
  platform::FileIdentity identity;
  /// The size of the content written into it, once it is whole.
  std::uint64_t size = 0;
  /// True when it is in the target's directory.
  bool beside = true;
  /// True while other programs are held off it.
  bool held = false;
  /// The files of the replacement that could not be removed, for the user to be told of: room
  /// for two (the new file and a copy of the old content) is taken as the new file is made.
  std::vector<platform::Place> left_behind;
};

}  // namespace firstline

#endif  // FIRSTLINE_REPLACE_PARTS_H_
