// The way of putting a new content in a file's place that copies it into the target itself, for
// a target that an exchange of names would change: a flushed copy of the old content is made
// first, to put back on failure.
#ifndef FIRSTLINE_COPY_IN_PLACE_H_
#define FIRSTLINE_COPY_IN_PLACE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform.h"
#include "replace_parts.h"
#include "scoped_file.h"

namespace firstline {

/// The copy of the new content into the target, once the target is open and known to be the file
/// that was read, as it was read: from the new file, or, where none was made (NewFile::Unmade),
/// from memory and the copy of the old content. Other programs wait to open it meanwhile, where the
/// system allows (a lease, which the system may break), and whether or not they do, the target is
/// checked again once the copy of its old content is made, just before the new content's first
/// byte, after each step of the writing and once it is flushed. A write by another program that
/// shows before the first byte fails the copy with kFileModified, and what it wrote stays in the
/// file. After it, growth is another program's append, and the copy ends with the file coherent:
/// the new content followed by exactly the bytes appended (kDoneWithAppend), or, where they came
/// before the new content's part appended at the old content's end, that part is taken out again,
/// which leaves the file as that program made it (kGivenUp, with kFileModified). Any other write
/// that shows (a file cut, a lease broken) leaves the file part-written, with the copy of the old
/// content left for the user. Once the new content is whole in the target, the new file (where one
/// was made) is removed; once the target is flushed, so is the copy of the old content, and their
/// removal is flushed to the disk. Run takes every step for one file; a caller that puts several
/// files in place takes them for all together, sharing the flushes between the steps (see
/// RewriteBatch). The copy of the old content is removed in every state but those left for the
/// user, also where the copy is dropped unfinished.
class CopyInPlace {
 public:
  /// Where the copy stands.
  enum class State {
    /// Nothing is made, and the target is untouched.
    kNotStarted,
    /// The copy of the old content is being made; the target is untouched.
    kKeepingOld,
    /// A flushed copy of the old content is made, under a name that says so.
    kOldKept,
    /// The new content is being written into the target.
    kTargetTouched,
    /// The writing failed, and the old content was put back.
    kRestored,
    /// The writing failed, and the old content could not be put back: the copy of the old content
    /// is left for the user.
    kLeftForUser,
    /// Another program wrote to the target while the new content was written, other than by an
    /// append that could be kept: the target is left part-written, and the copy of the old
    /// content is left for the user.
    kLeftPartWritten,
    /// The copy failed, with the target as it was (or as another program left it, what was
    /// written of the new content taken out again), or with the old content put back; no copy of
    /// the old content is left.
    kGivenUp,
    /// The new content is whole in the target, and the new file and the copy are removed.
    kDone,
    /// As kDone, with the bytes another program appended while the new content was written
    /// following it.
    kDoneWithAppend,
  };

  /// A copy of the new file `new_file` into the target `target`, which both outlive it.
  CopyInPlace(ReadTarget& target, NewFile& new_file) : target_(target), new_file_(new_file) {}
  /// Lets go of the target, and removes the copy of the old content where one is left but not
  /// for the user (a copy dropped unfinished).
  ~CopyInPlace() { LetGo(); }
  CopyInPlace(const CopyInPlace&) = delete;
  CopyInPlace& operator=(const CopyInPlace&) = delete;

  /// Copies the new content into the target (see the class comment): KeepOld, the flush of the
  /// copy of the old content and of its folder, WriteNew, the flush of the target, Finish and
  /// the flush of ChangedFolders, one after the other.
  int Run();

  /// The first step: copies the old content, from memory where it is held there, else from the file
  /// read (opened again where it was let go of), into a new file, checks the file read once copied
  /// and lets go of it (kSharingViolation where another program waits to write it), then opens the
  /// target for update, checked to be the file that was read, as it was read: the target is only
  /// written through that handle. That copy holds the old content for sure once it is flushed
  /// (kept_file()) and its folder too (kept_folder()), which is left to the caller, so that several
  /// copies share the flushes; OldContentKept then tells it. A failure ends at Finish.
  int KeepOld();

  /// The copy of the old content, open once KeepOld has made it.
  platform::FileHandle kept_file() const { return old_copy_.file.get(); }

  /// The folder of the copy of the old content, once KeepOld has made it.
  const platform::HeldFolder& kept_folder() const { return *old_copy_.place.folder; }

  /// The file system of the copy of the old content, where it is known to be the target's;
  /// otherwise zero.
  std::uint64_t kept_volume() const { return old_copy_.beside ? target_volume() : 0; }

  /// Tells that the copy of the old content and its name are on the disk, after KeepOld.
  void OldContentKept() { state_ = State::kOldKept; }

  /// Gives back what KeepOld made, where it failed with the target untouched: the copy of the
  /// old content is removed and the target let go of, so that the copy can start again.
  void Retreat();

  /// The second step, once the old content is kept (OldContentKept): checks the target again,
  /// writes the new content into it and removes the new file (where one was made), no longer read.
  /// The target's flush (target_file()) is left to the caller.
  int WriteNew();

  /// The target, open for update from KeepOld to Finish.
  platform::FileHandle target_file() const { return target_file_.get(); }

  /// The file system of the target, or zero where the system did not tell.
  std::uint64_t target_volume() const { return target_.facts.identity.volume; }

  /// The last step, once the steps before ended in `error`, the flush of the target included:
  /// checks the target once more; after a failed write, puts the old content back, or leaves it
  /// for the user; lets go of the target; and where the new content is whole in the target,
  /// removes the new file and the copy of the old content. Their removal reaches the disk once
  /// ChangedFolders() are flushed, which is left to the caller. Returns how the copy ended.
  int Finish(int error);

  /// The folders whose names a finished copy changed: the target's, and the system's folder for
  /// temporary files where a file of the copy was made there (else nullptr).
  std::array<const platform::HeldFolder*, 2> ChangedFolders() const;

  /// Where the copy stands.
  State state() const { return state_; }

  /// Where the copy of the old content is left, in the states kLeftForUser and kLeftPartWritten;
  /// otherwise nullptr.
  const platform::Place* KeptCopy() const { return LeftForUser() ? &old_copy_.place : nullptr; }

 private:
  // Where CopyNewBytes puts the bytes in the target.
  enum class Where { kStart, kEnd };

  // The copy of the old content.
  struct OldCopy {
    platform::Place place;
    ScopedFile file;
    bool beside = false;  // Made in the target's directory.
  };

  bool LeftForUser() const {
    return state_ == State::kLeftForUser || state_ == State::kLeftPartWritten;
  }
  platform::FileHandle ReadFile() const {
    return target_.read_file.is_open() ? target_.read_file.get() : read_again_.get();
  }
  int OpenToRead();
  int LetGoOfReadFile();
  int Open();
  int TakeFacts(platform::FileFacts* now) const;
  int CheckAsRead() const;
  int TakeAppended(std::uint64_t own_end);
  int AppendNewTail(std::uint64_t old_size, std::uint64_t new_size);
  int TakeTailOut(std::uint64_t old_size, std::uint64_t new_size);
  int CutOldTail(std::uint64_t old_size, std::uint64_t new_size);
  int MoveBytes(std::uint64_t from, std::uint64_t to, std::uint64_t length);
  int HoldsNewBytes(std::uint64_t at, std::uint64_t from, std::uint64_t length, bool* same);
  int LetGoOfNewFile();
  void AfterFailedWrite(int error);
  void LetGo();
  void MarkDone();
  int CopyWhole(platform::FileHandle from, platform::FileHandle to, std::uint64_t held,
                std::uint64_t reserve, platform::Stoppable stoppable);
  int CopyNewBytes(std::uint64_t offset, std::uint64_t length, Where where);
  int AppendNewBytes(std::uint64_t offset, std::uint64_t length);
  int ReadNew(std::uint64_t offset, char* into, std::size_t wanted, std::size_t* count) const;

  ReadTarget& target_;  // Its file read is let go of once the old content is copied from it.
  NewFile& new_file_;
  State state_ = State::kNotStarted;
  // The file read, opened again to copy its old content where it held no writers off.
  ScopedFile read_again_;
  ScopedFile target_file_;  // The target, open for update while the copy runs.
  bool held_ = false;       // Other programs wait to open the target.
  OldCopy old_copy_;
  // The bytes another program appended to the target while the new content was written, which
  // follow the content this copy wrote.
  std::uint64_t appended_ = 0;
  std::uint64_t new_size_ = 0;      // The size of the new content, once it is being written.
  std::unique_ptr<char[]> buffer_;  // For copying, taken before anything is made.
};

}  // namespace firstline

#endif  // FIRSTLINE_COPY_IN_PLACE_H_
