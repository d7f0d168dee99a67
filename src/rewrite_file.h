// The work on files: each file's first line read through the text engine and compared with the
// search line, and on a match its new content written and put in place through SafeReplace.
// Files are rewritten in batches, so that the flushes to the disk that make their new contents
// durable are shared: a folder of files costs a few flushes instead of two a file or more. Nothing
// here speaks to the user; the caller tells how the work on each file ended.
#ifndef FIRSTLINE_REWRITE_FILE_H_
#define FIRSTLINE_REWRITE_FILE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "copy_in_place.h"
#include "error_codes.h"
#include "platform.h"
#include "safe_replace.h"
#include "scoped_file.h"

namespace firstline {

/// A file found by a name the run was given, open for reading.
struct FoundFile {
  /// The path it was found at.
  std::string path;
  /// Where the file is: its folder, held, and its own name there; where the path was a symbolic
  /// link, the place of the file the link leads to.
  platform::Place place;
  /// The file, open for reading.
  ScopedFile file;
  /// Its facts as it was opened.
  platform::FileFacts facts;
};

/// Finds the files a run is given by name. It holds the folder of the last file it found, so
/// that the next file named in that folder is reached through it: a folder of files is looked up
/// once, and every file in it is found in the same folder.
class FileFinder {
 public:
  /// Opens the file at `path` for reading into `*found` where it exists and can be treated as a
  /// text file: kFileNotFound where there is no such file, another code where there is one that
  /// cannot be opened (kLinkNotFollowed for a symbolic link that may not be followed).
  int Find(const std::string& path, FoundFile* found);

  /// Lets go of the folder it holds.
  void Forget() { folder_.reset(); }

 private:
  std::string folder_path_;  // The folder part of the last path found, for `folder_`.
  platform::Folder folder_;
};

/// How the work on one file ended.
enum class RewriteOutcome {
  kUnchanged,
  kLineReplaced,
  kNotFound,
  kReadFailed,
  kWriteFailed,
  /// Left unchanged: the file system that holds it can only be read.
  kReadOnlyFileSystem,
  kChangedMeanwhile,
  /// Rewritten in place, with what another program appended meanwhile kept after the new content.
  kAppendKept,
  /// Left part-written in place by another program's change, the old content kept aside.
  kLeftPartWritten,
  /// Left unchanged: another program has the file open for writing, or opened it meanwhile.
  kInUse,
};

/// How the work on one file ended, and where its old content is when it survives only under
/// another name.
struct RewriteResult {
  /// The file's name as the user gave it, or as the system expanded it.
  std::string name;
  /// How it ended.
  RewriteOutcome outcome = RewriteOutcome::kUnchanged;
  /// The path of the only whole copy of the old content, or "".
  std::string kept_copy;
  /// The paths of the files made for the work that could not be removed.
  std::vector<std::string> left_behind;
};

/// Files rewritten together. Each file added is read at once, and when its first line equals
/// the search line its new content is written to a new file beside it, where it waits. Finish
/// then puts the waiting contents in place, each on its own terms (as SafeReplace does for one
/// file), but in steps taken for them all, so that the flushes are shared: the copies of the old
/// contents of the files copied in place are made; they are flushed with the new contents that
/// are to take their files' names, before any takes it, and their folders once; the names are
/// exchanged and the other contents copied into their files, which are then flushed together; and
/// each folder whose names changed is flushed once after. A few files are flushed each on its
/// own, which waits for no other program's data; more with one flush of each file system they
/// are on. Every file holds its old or its whole new content at every moment, or the flushed copy
/// of its old content holds the old one; a file that fails does not stop the others. Requests to
/// stop are deferred by the caller while a batch holds files (see StopDeferral): one noted
/// meanwhile makes the files not yet in place fail, untouched. A batch needs no more than one
/// file does: where a file cannot be written, or the copy of its old content made, for want of
/// room on the disk or of open files, the contents waiting are put in place first, which gives
/// back what they hold, and the file is tried again; and no more contents wait, each with its
/// files open (the file read, where it holds writers off; or the file and the copy of its old
/// content, where it is copied in place), than the open files of the process allow.
class RewriteBatch {
 public:
  /// The most files a batch holds: it bounds the open files and the memory (about half a
  /// kilobyte a file), and a folder of this many small files costs one flush of its file system.
  static constexpr std::size_t kMostFiles = 1024;
  /// The most new content that waits in a batch: beyond it a shared flush saves nothing.
  static constexpr std::uint64_t kMostBytes = std::uint64_t{64} << 20;
  /// The most bytes of contents a batch holds in memory, old and new, for small files surely
  /// copied in place (see SafeReplace::Begin): the files beyond it have new files made for them.
  static constexpr std::size_t kMostHeldBytes = std::size_t{1} << 20;

  /// An empty batch, which holds no more new contents waiting than the open files the process
  /// may have allow.
  RewriteBatch();
  RewriteBatch(const RewriteBatch&) = delete;
  RewriteBatch& operator=(const RewriteBatch&) = delete;

  /// Rewrites the file `name`, found as `found`, when its first line equals `search_line`, with
  /// `replacement_line` in its place and every line ending with the system's line end. The file
  /// is read once, and changes only at Finish, once the whole new content has been written;
  /// exhausted memory fails the reading, or the writing once that has begun.
  void Add(const std::string& name, FoundFile found, std::string_view search_line,
           std::string_view replacement_line);

  /// Adds the file `name`, which FindFile could not open with `error` (kFileNotFound: there is
  /// none), so that Finish tells of it in its turn.
  void AddUnopened(const std::string& name, int error);

  /// True when a new content waits for the file `identity` names: a file is rewritten twice only
  /// after its first rewrite is in place.
  bool Waits(const platform::FileIdentity& identity) const;

  /// True when the batch is to be finished before another file is added.
  bool Full() const;

  /// Puts every waiting new content in place, then tells `tell` how the work on each file added
  /// ended, in the order the files were added, and starts an empty batch.
  void Finish(const std::function<void(const RewriteResult&)>& tell);

 private:
  // Where the new content of a file of the batch stands while the batch puts it in place.
  enum class Stage {
    kWaiting,   // It waits: to take the target's name, or to be copied in place.
    kKeeping,   // The copy of its old content is made, to be flushed with its name.
    kWriting,   // The copy of its old content is on the disk: it is to be written into the target.
    kFlushing,  // Written into the target (or failed there): the target is to be flushed.
    kAlone,     // To be copied in place alone, for want of room beside the others.
    kPut,       // Put in place, or failed.
  };

  // A file of the batch: how its work ended, or, while its new content waits, the replacement.
  struct Entry {
    RewriteResult result;
    platform::FileIdentity identity;
    std::unique_ptr<SafeReplace> waiting;
    Stage stage = Stage::kPut;
    // Its file to flush with the others' (kNoHandle: none), the file system that file is on
    // (zero: unknown), and how the flush, or the step before, went.
    platform::FileHandle to_flush = platform::kNoHandle;
    std::uint64_t volume = 0;
    int flush_error = kSuccess;
    bool flushed_whole = false;  // By the flush of its whole file system.
    // The folders whose names its replacement changed, to be flushed once for the batch.
    std::array<const platform::HeldFolder*, 2> changed_folders = {};
  };

  int ReadAndWrite(Entry& entry, FoundFile& found, std::string_view search_line,
                   std::string_view replacement_line);
  void PutWaitingInPlace();
  void PutInPlaceTogether();
  void KeepOldContents();
  void MakeWaitingDurable();
  void PutEachInPlace();
  void FinishCopiesInPlace();
  void CopyAloneInPlace();
  void FlushTogether();
  bool FlushedWithFileSystem(std::size_t index, std::size_t count);
  void SyncChangedFolders();
  static void EndPut(Entry& entry, int error);
  static void Fail(Entry& entry, int error);

  std::vector<Entry> entries_;
  std::size_t most_open_;         // The most files the new contents waiting may hold open.
  std::size_t waiting_open_ = 0;  // The files the new contents waiting hold open.
  std::uint64_t waiting_bytes_ = 0;
  std::size_t held_bytes_ = 0;  // The bytes of contents the replacements waiting hold in memory.
};

}  // namespace firstline

#endif  // FIRSTLINE_REWRITE_FILE_H_
