#include "rewrite_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "error_codes.h"
#include "line_end.h"
#include "line_reader.h"
#include "scoped_file.h"
#include "stop_requests.h"
#include "text_engine.h"

namespace firstline {
namespace {

// The target file is read and written in blocks of this size.
constexpr std::size_t kFileBlockSize = std::size_t{64} * 1024;

// The outcome of a replacement that failed with `error`: another program's change, be it a write
// or a name given to another file (an editor's save), another program that has the file open for
// writing, or else a failed write.
RewriteOutcome WriteFailure(int error) {
  if (error == kSharingViolation) return RewriteOutcome::kInUse;
  if (error == kWriteProtected) return RewriteOutcome::kReadOnlyFileSystem;
  return error == kFileModified || error == kFileChanged ? RewriteOutcome::kChangedMeanwhile
                                                         : RewriteOutcome::kWriteFailed;
}

// Reads the first line of `source` as far as it takes to tell whether it equals `search_line`:
// the reading stops at the first byte that differs, so only a matching line is read whole.
bool FirstLineEquals(LineReader& source, std::string_view search_line) {
  if (source.AtEnd()) return false;
  std::size_t matched = 0;
  for (;;) {
    LinePiece piece = source.ReadPiece();
    if (search_line.substr(matched, piece.bytes.size()) != piece.bytes) return false;
    matched += piece.bytes.size();
    if (piece.line_ends) return matched == search_line.size();
  }
}

// Writes the engine's output to the new file, and, where it may take the target's name, has the
// system start writing it to the disk every few megabytes, so that the flush before the exchange
// has little left to do. Short pieces (the replacement line, its line end, a small file's rest)
// are gathered and go out with the next long one, or at Finish: a small file is written in one
// call, or, where the replacement holds it in memory, never written at all; the new file is made
// only once the first bytes go out. Whole blocks of zeros at the file's block boundaries, as a
// hole of the file read reads, are not written but passed over, which leaves a hole in the new
// file too, and the file's length is set at Finish where it ends in one.
class NewContentSink : public ByteSink {
 public:
  // The new content of `replacement`, begun; where it may take the target's name, the system is
  // asked to start writing it to the disk as it comes.
  explicit NewContentSink(SafeReplace& replacement)
      : replacement_(replacement), write_back_(replacement.MayExchange()) {}

  int Write(std::string_view bytes) override {
    if (gathered_ + bytes.size() <= sizeof gather_) {
      bytes.copy(gather_ + gathered_, bytes.size());
      gathered_ += bytes.size();
      return kSuccess;
    }
    int error = WriteGathered();
    if (error == kSuccess) error = WriteOut(bytes);
    return error;
  }

  // Writes what was gathered, unless the replacement holds it in memory, and gives the file its
  // length where it ends in a hole.
  int Finish() {
    if (output_ == platform::kNoHandle &&
        replacement_.HoldInMemory(std::string_view(gather_, gathered_))) {
      position_ = written_ = gathered_;
      gathered_ = 0;
      return kSuccess;
    }
    int error = WriteGathered();
    if (error == kSuccess && written_ < position_) {
      // The zeros at the end are a hole if they span a block, and the file's length is set.
      bool hole = SpansBlock(written_, position_);
      error = hole ? platform::SeekTo(output_, position_) : WriteZeros(position_ - written_);
      if (error == kSuccess && hole) error = platform::CutAt(output_, position_);
      written_ = position_;
    }
    return error;
  }

  // The size of the content written, once Finish is done.
  std::uint64_t size() const { return position_; }

 private:
  static constexpr std::size_t kWriteBackSize = std::size_t{8} << 20;
  // The blocks of a file system, at whose boundaries a hole can begin and end.
  static constexpr std::size_t kBlock = 4096;

  int WriteGathered() {
    std::size_t count = gathered_;
    gathered_ = 0;
    return count == 0 ? kSuccess : WriteOut(std::string_view(gather_, count));
  }

  // Writes `bytes` at the content's end, but for the zeros that span whole blocks, which are passed
  // over: those that begin them are held back, and only written where no whole block follows.
  int WriteOut(std::string_view bytes) {
    int error = output_ == platform::kNoHandle ? replacement_.Output(&output_) : kSuccess;
    while (error == kSuccess && !bytes.empty()) {
      std::size_t zeros = ZerosAtStart(bytes);
      if (written_ < position_ || SpansBlock(position_, position_ + zeros)) {
        position_ += zeros;
        bytes.remove_prefix(zeros);
      }
      std::size_t data = DataBeforeZeros(bytes);
      error = WriteData(bytes.substr(0, data));
      bytes.remove_prefix(data);
    }
    return error;
  }

  // How many of `bytes`, written at position_, come before their first whole block of zeros.
  std::size_t DataBeforeZeros(std::string_view bytes) const {
    std::size_t at = (kBlock - position_ % kBlock) % kBlock;
    for (; at + kBlock <= bytes.size(); at += kBlock) {
      if (IsZeroBlock(bytes.data() + at)) return at;
    }
    return bytes.size();
  }

  // How many of `bytes` are zeros before their first other byte.
  static std::size_t ZerosAtStart(std::string_view bytes) {
    std::size_t at = 0;
    while (at + kBlock <= bytes.size() && IsZeroBlock(bytes.data() + at)) at += kBlock;
    while (at < bytes.size() && bytes[at] == 0) ++at;
    return at;
  }

  static bool IsZeroBlock(const char* block) {
    return block[0] == 0 && std::memcmp(block, block + 1, kBlock - 1) == 0;
  }

  static std::uint64_t BlockStartAfter(std::uint64_t at) {
    return (at + kBlock - 1) / kBlock * kBlock;
  }

  // True when the bytes from `begin` to `end` of the file hold a whole block.
  static bool SpansBlock(std::uint64_t begin, std::uint64_t end) {
    return BlockStartAfter(begin) + kBlock <= end;
  }

  // Writes the zeros held back, from written_ to position_: those of whole blocks are passed over,
  // which leaves a hole, and the others written.
  int WriteHeldZeros() {
    if (!SpansBlock(written_, position_)) return WriteZeros(position_ - written_);
    const std::uint64_t hole_end = position_ / kBlock * kBlock;
    int error = WriteZeros(BlockStartAfter(written_) - written_);
    if (error == kSuccess) error = platform::SeekTo(output_, hole_end);
    return error == kSuccess ? WriteZeros(position_ - hole_end) : error;
  }

  int WriteZeros(std::uint64_t count) const {
    static constexpr char kZeros[kBlock] = {};
    int error = kSuccess;
    for (; error == kSuccess && count > 0; count -= std::min<std::uint64_t>(count, kBlock)) {
      error = platform::WriteBytes(
          output_, kZeros, static_cast<std::size_t>(std::min<std::uint64_t>(count, kBlock)));
    }
    return error;
  }

  // Writes `bytes` at position_, after the zeros held back before it.
  int WriteData(std::string_view bytes) {
    if (bytes.empty()) return kSuccess;
    int error = written_ < position_ ? WriteHeldZeros() : kSuccess;
    if (error == kSuccess) error = platform::WriteBytes(output_, bytes.data(), bytes.size());
    position_ += bytes.size();
    written_ = position_;
    unflushed_ += bytes.size();
    if (error == kSuccess && write_back_ && unflushed_ >= kWriteBackSize) {
      platform::StartWriteBack(output_);
      unflushed_ = 0;
    }
    return error;
  }

  SafeReplace& replacement_;
  platform::FileHandle output_ = platform::kNoHandle;  // Once the new file is made.
  bool write_back_;
  std::size_t unflushed_ = 0;
  char gather_[4096] = {};
  std::size_t gathered_ = 0;
  std::uint64_t position_ = 0;  // Where the content ends so far, zeros held back included.
  std::uint64_t written_ = 0;   // Where the bytes written end: position_ but for zeros held back.
};

// The change asked of one file: its first line, when it equals the search line, is replaced.
struct LineChange {
  std::string_view search_line;
  std::string_view replacement_line;
  // The contents of a small file surely copied in place may be held in memory.
  bool may_hold = false;
};

// True where some text comes out of the engine as it is, so that the rest of a file may be its
// own bytes (see LineReader::RestPassesUnchanged).
bool TextMayPassUnchanged() {
  const LineEnd line_end = platform::TextLineEnd();
  return TextEngine::PassesUnchanged(LineEndBytes(line_end), line_end);
}

// Prepares the new content of the file `found`, of `size` bytes, to take its place: the
// properties are taken from the file read while it is open; then it holds writers off.
RewriteOutcome PrepareToReplace(FoundFile& found, std::uint64_t size, SafeReplace& replacement,
                                int* error) {
  *error = replacement.Prepare(found.file.get(), size);
  if (*error == kSuccess) *error = replacement.HoldWritersOff(&found.file);
  return *error == kSuccess ? RewriteOutcome::kLineReplaced : WriteFailure(*error);
}

// Writes the replacement line and the rest of `source` into the new content of the file
// `found`, and prepares it to take the file's place. `*error` gets the code of a failure to
// write.
RewriteOutcome WriteNewContent(LineReader& source, FoundFile& found, const LineChange& change,
                               SafeReplace& replacement, int* error) {
  SafeReplace::Foreseen foreseen;
  if (change.may_hold) foreseen.old_content = source.WholeInput();
  foreseen.old_rest = TextMayPassUnchanged();
  *error = replacement.Begin(found.place, found.facts, foreseen);
  if (*error != kSuccess) return WriteFailure(*error);
  // The replacement line goes out as given, not through the engine's reading rules.
  std::string first_line(change.replacement_line);
  first_line += LineEndBytes(platform::TextLineEnd());
  if (replacement.MayTakeOldRest()) {
    // Where the rest comes out of the engine as it is, it is not written anew: it is copied in
    // place from the copy of the old content.
    const std::uint64_t rest = source.RestOffset();
    if (source.RestPassesUnchanged()) {
      replacement.TakeOldRest(first_line, rest);
      return PrepareToReplace(found, first_line.size() + (found.facts.size - rest), replacement,
                              error);
    }
    if (source.error() != kSuccess) return RewriteOutcome::kReadFailed;
  }
  NewContentSink sink(replacement);
  *error = sink.Write(first_line);
  if (*error != kSuccess) return RewriteOutcome::kWriteFailed;
  // The rest of the file goes through the engine that read its first line.
  *error = source.CopyRest(sink);
  if (source.error() != kSuccess) return RewriteOutcome::kReadFailed;
  if (*error == kSuccess) *error = sink.Finish();
  if (*error != kSuccess) return RewriteOutcome::kWriteFailed;
  return PrepareToReplace(found, sink.size(), replacement, error);
}

// Reads the file `found` and, when its first line equals the search line, writes its new content
// through `replacement`; lets go of the file read, unless `replacement` holds it. `*writing` is set
// once the writing begins, and `*error` gets the code of a failure to write.
RewriteOutcome ReadAndWriteFile(FoundFile& found, const LineChange& change,
                                SafeReplace& replacement, bool* writing, int* error) {
  // The reader's engine also copies the rest of the file, so it ends lines with the system's
  // line end.
  LineReader source(found.file.get(), kFileBlockSize, platform::TextLineEnd());
  source.ExpectSize(found.facts.size);
  RewriteOutcome outcome = RewriteOutcome::kReadFailed;
  if (FirstLineEquals(source, change.search_line)) {
    *writing = true;
    outcome = WriteNewContent(source, found, change, replacement, error);
  } else if (source.error() == kSuccess) {
    outcome = RewriteOutcome::kUnchanged;
  }
  // A failure to let go of the file read fails the work, unless writing failed already.
  if (found.file.Close() != kSuccess && outcome != RewriteOutcome::kWriteFailed) {
    outcome = RewriteOutcome::kReadFailed;
  }
  return outcome;
}

// How the work on a file ended that could not be opened with `error`: another file under its
// name, a file another program holds open for writing (Windows), or a failed reading.
RewriteOutcome OpenFailure(int error) {
  if (error == kSharingViolation) return RewriteOutcome::kInUse;
  return error == kFileChanged ? RewriteOutcome::kChangedMeanwhile : RewriteOutcome::kReadFailed;
}

// Runs one step of a waiting replacement: exhausted memory fails it, and the replacement is
// dropped, which undoes it.
template <typename Step>
int Guarded(Step step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return kNotEnoughMemory;
  }
}

// True when `error` failed a file for want of what the new contents waiting in a batch hold: room
// on the disk, or open files.
bool ForWantOfRoom(int error) { return error == kDiskFull || error == kTooManyOpenFiles; }

// Open files kept for what a batch does besides holding its waiting new contents open: the
// standard streams, the file read with its folder, and the target, a copy of its old content, its
// new content and a folder for temporary files while one is put in place. A waiting file reached
// through a link to another folder holds that folder as well: where that leaves no open file, the
// waiting files are put in place and the file is tried again.
constexpr std::size_t kOpenFilesAside = 10;

// The open files a new content waiting to take the target's name holds: its new file, and the
// file read, which holds writers off.
constexpr std::size_t kOpenFilesWaiting = 2;

// The open files a new content to be copied in place holds, once the batch copies it with the
// others: its new file, the copy of its old content, and the file read while that copy is made
// from it, or the target open for update once the file read is let go of.
constexpr std::size_t kOpenFilesInPlace = 3;

// The most files the new contents waiting in a batch may hold open: at least those of one.
std::size_t MostOpen() {
  std::size_t open_files = platform::MostOpenFiles();
  if (open_files <= kOpenFilesAside + kOpenFilesInPlace) return kOpenFilesInPlace;
  return open_files - kOpenFilesAside;
}

// The most files a batch flushes each on its own; more are flushed with one flush of each file
// system they are on. A flush of a small file costs about a fifth of the flush of a file system
// that holds little else to write, which costs little more for a few dozen files; and it waits
// for no other program's data, however much of it the file system holds unwritten.
constexpr std::size_t kMostFlushedAlone = 4;

}  // namespace

int FileFinder::Find(const std::string& path, FoundFile* found) {
  found->path = path;
  std::string_view folder_path = std::string_view(path).substr(0, platform::NameStart(path));
  if (!folder_ || folder_path != folder_path_) {
    folder_.reset();
    folder_path_ = folder_path;
    int error = platform::OpenFolder(folder_path, &folder_);
    // A folder that is missing, or that the process may not search, holds no file to tell of.
    bool told = error == kLinkNotFollowed || error == kTooManyOpenFiles;
    if (error != kSuccess) return told ? error : kFileNotFound;
  }
  platform::Place given{folder_, path.substr(folder_path.size())};
  return platform::OpenExistingFile(given, &found->place, found->file.Receive(), &found->facts);
}

RewriteBatch::RewriteBatch() : most_open_(MostOpen()) { entries_.reserve(kMostFiles); }

void RewriteBatch::Add(const std::string& name, FoundFile found, std::string_view search_line,
                       std::string_view replacement_line) {
  Entry& entry = entries_.emplace_back();
  entry.result.name = name;
  entry.identity = found.facts.identity;
  int error = ReadAndWrite(entry, found, search_line, replacement_line);
  // A request to stop that cut the reading short: the file was not reached, and is not told of.
  if (StopRequested() && entry.result.outcome == RewriteOutcome::kReadFailed) {
    entries_.pop_back();
    return;
  }
  // The room or the open files the waiting new contents hold are given back once they are in
  // place: the file is tried again, so that it fails only where it cannot be rewritten alone.
  if (ForWantOfRoom(error) && waiting_open_ > 0) {
    PutWaitingInPlace();
    // Only the file that was found is read again, even if its name is given to another meanwhile.
    int lacked = error;
    error =
        OpenIfSameFile(found.place, OpenFor::kReading, entry.identity, &found.file, &found.facts);
    // The old contents put in place are freed, but some file systems (ext4's journal, xfs, btrfs)
    // give their blocks back only once what freed them is flushed.
    if (error == kSuccess && lacked == kDiskFull) platform::FlushFileSystemOf(found.file.get());
    if (error == kSuccess) {
      ReadAndWrite(entry, found, search_line, replacement_line);
    } else {
      entry.result.outcome = OpenFailure(error);
    }
  }
}

// Reads the file of `entry`, found as `found`, and writes its new content, which then waits in
// the batch; returns the code of a failure to write.
int RewriteBatch::ReadAndWrite(Entry& entry, FoundFile& found, std::string_view search_line,
                               std::string_view replacement_line) {
  bool writing = false;
  int error = kSuccess;
  std::unique_ptr<SafeReplace> replacement;
  try {
    replacement = std::make_unique<SafeReplace>();
    // A file's contents held in memory take at most twice SafeReplace::kMostHeld.
    const bool may_hold = held_bytes_ + 2 * SafeReplace::kMostHeld <= kMostHeldBytes;
    entry.result.outcome = ReadAndWriteFile(found, {search_line, replacement_line, may_hold},
                                            *replacement, &writing, &error);
    if (entry.result.outcome == RewriteOutcome::kLineReplaced) {
      entry.waiting = std::move(replacement);
      entry.stage = Stage::kWaiting;
      waiting_bytes_ += found.facts.size;
      held_bytes_ += entry.waiting->held_bytes();
      waiting_open_ += entry.waiting->in_place() ? kOpenFilesInPlace : kOpenFilesWaiting;
    } else {
      entry.result.left_behind = replacement->End();
    }
  } catch (const std::bad_alloc&) {
    // Exhausted memory while a file is read or its new content written fails the reading, or
    // the writing once that has begun; every file is closed, and a new one removed, as the
    // work is unwound.
    entry.result.outcome = writing ? RewriteOutcome::kWriteFailed : RewriteOutcome::kReadFailed;
    // A file of its own that cannot be removed is named all the same.
    if (replacement) entry.result.left_behind = replacement->End();
  }
  return error;
}

void RewriteBatch::AddUnopened(const std::string& name, int error) {
  Entry& entry = entries_.emplace_back();
  entry.result.name = name;
  entry.result.outcome = error == kFileNotFound ? RewriteOutcome::kNotFound : OpenFailure(error);
}

bool RewriteBatch::Waits(const platform::FileIdentity& identity) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return entry.waiting && entry.identity == identity;
  });
}

bool RewriteBatch::Full() const {
  return entries_.size() >= kMostFiles || waiting_open_ + kOpenFilesInPlace > most_open_ ||
         waiting_bytes_ >= kMostBytes;
}

void RewriteBatch::Finish(const std::function<void(const RewriteResult&)>& tell) {
  PutWaitingInPlace();
  for (const Entry& entry : entries_) tell(entry.result);
  entries_.clear();
}

// Puts the waiting new contents in place in steps taken for them all, so that each flush is
// shared: the copies of the old contents of those copied in place are made; they are flushed
// with the new files that are to take their targets' names, and then their folders; the names
// are exchanged and the other contents written into their targets; the contents whose exchange
// the system refused take the same steps to be copied in place; the targets written are flushed;
// and last the folders whose names changed are flushed. At every moment each target holds its old
// or its new content, or the copy of its old content, flushed with its name, holds the old one.
void RewriteBatch::PutWaitingInPlace() {
  PutInPlaceTogether();
  PutInPlaceTogether();
  FinishCopiesInPlace();
  CopyAloneInPlace();
  SyncChangedFolders();
  for (Entry& entry : entries_) {
    entry.waiting.reset();
    entry.stage = Stage::kPut;
    entry.changed_folders = {};
  }
  waiting_open_ = 0;
  waiting_bytes_ = 0;
  held_bytes_ = 0;
}

// Takes the steps of the waiting new contents up to the flush of the targets copied into.
void RewriteBatch::PutInPlaceTogether() {
  KeepOldContents();
  MakeWaitingDurable();
  PutEachInPlace();
}

// Makes the copy of the old content of each target whose new content is to be copied in place.
// One that lacks room on the disk or open files while the others hold theirs gives back what it
// made, and is copied alone once the others are done: a batch needs no more than one file does.
void RewriteBatch::KeepOldContents() {
  auto waiting = std::count_if(entries_.begin(), entries_.end(),
                               [](const Entry& entry) { return entry.stage != Stage::kPut; });
  for (Entry& entry : entries_) {
    CopyInPlace* copy = entry.stage == Stage::kWaiting ? entry.waiting->in_place() : nullptr;
    if (copy == nullptr) continue;
    int error = Guarded([&] { return copy->KeepOld(); });
    if (ForWantOfRoom(error) && waiting > 1 && copy->state() == CopyInPlace::State::kKeepingOld) {
      copy->Retreat();
      entry.stage = Stage::kAlone;
    } else if (error != kSuccess) {
      EndPut(entry, error);
    } else {
      entry.stage = Stage::kKeeping;
      entry.to_flush = copy->kept_file();
      entry.volume = copy->kept_volume();
    }
  }
}

// Makes every waiting new content that is to take its target's name durable before any takes it,
// and every copy of an old content, with its name, before its target is written.
void RewriteBatch::MakeWaitingDurable() {
  for (Entry& entry : entries_) {
    if (entry.stage != Stage::kWaiting) continue;
    entry.to_flush = entry.waiting->output();
    entry.volume = entry.waiting->exchange_volume();
  }
  FlushTogether();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    if (entry.stage != Stage::kWaiting && entry.stage != Stage::kKeeping) continue;
    if (entry.flush_error != kSuccess) {
      EndPut(entry, entry.flush_error);
    } else if (entry.stage == Stage::kKeeping) {
      // The flush of the whole file system made the copy's name durable as well.
      const platform::HeldFolder* folder = &entry.waiting->in_place()->kept_folder();
      bool synced = entry.flushed_whole;
      for (std::size_t j = 0; j < i && !synced; ++j) {
        synced = entries_[j].stage == Stage::kWriting &&
                 &entries_[j].waiting->in_place()->kept_folder() == folder;
      }
      if (!synced) platform::SyncFolder(*folder);  // It must outlive a crash too.
      entry.waiting->in_place()->OldContentKept();
      entry.stage = Stage::kWriting;
    }
  }
}

// Exchanges the names of each new content that is to take its target's name, and writes each
// whose old content is kept into its target. A content whose exchange the system refuses waits
// again, to be copied in place.
void RewriteBatch::PutEachInPlace() {
  for (Entry& entry : entries_) {
    if (entry.stage == Stage::kWriting) {
      entry.flush_error = Guarded([&] { return entry.waiting->in_place()->WriteNew(); });
      if (entry.flush_error == kSuccess) {
        entry.to_flush = entry.waiting->in_place()->target_file();
        entry.volume = entry.waiting->in_place()->target_volume();
      }
      entry.stage = Stage::kFlushing;
    } else if (entry.stage == Stage::kWaiting && entry.waiting->in_place() == nullptr) {
      bool exchanged = false;
      int error = Guarded([&] { return entry.waiting->TakeName(&exchanged); });
      // The names exchanged reach the disk once the target's folder is flushed.
      if (error == kSuccess && exchanged) {
        entry.changed_folders = {entry.waiting->place().folder.get(), nullptr};
      }
      if (error != kSuccess || entry.waiting->in_place() == nullptr) EndPut(entry, error);
    }
  }
}

// Flushes the targets the new contents were copied into, and ends each copy.
void RewriteBatch::FinishCopiesInPlace() {
  FlushTogether();
  for (Entry& entry : entries_) {
    if (entry.stage == Stage::kFlushing) EndPut(entry, entry.flush_error);
  }
}

// Copies in place, one at a time, the new contents that lacked room beside the others.
void RewriteBatch::CopyAloneInPlace() {
  for (Entry& entry : entries_) {
    if (entry.stage == Stage::kAlone) {
      EndPut(entry, Guarded([&] { return entry.waiting->in_place()->Run(); }));
    }
  }
}

// Flushes the file of each entry that has one to flush (to_flush), and tells in flush_error how
// that went: each file on its own where they are few, else with one flush of each file system
// they are on. A file whose file system is not known, or whose file system's flush failed, is
// flushed on its own: that tells which did not reach the disk.
void RewriteBatch::FlushTogether() {
  auto count = static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(),
                    [](const Entry& entry) { return entry.to_flush != platform::kNoHandle; }));
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    if (entry.to_flush == platform::kNoHandle) continue;
    entry.flushed_whole = FlushedWithFileSystem(i, count);
    entry.flush_error = entry.flushed_whole ? kSuccess : platform::FlushFile(entry.to_flush);
  }
  for (Entry& entry : entries_) entry.to_flush = platform::kNoHandle;
}

// True when the file of entry `index` to flush, of `count` files to flush in all, is durable
// through the flush of its file system, made once for all the files on it.
bool RewriteBatch::FlushedWithFileSystem(std::size_t index, std::size_t count) {
  const Entry& entry = entries_[index];
  if (count <= kMostFlushedAlone || entry.volume == 0) return false;
  for (std::size_t i = 0; i < index; ++i) {
    const Entry& earlier = entries_[i];
    if (earlier.to_flush != platform::kNoHandle && earlier.volume == entry.volume) {
      return earlier.flushed_whole;
    }
  }
  return platform::FlushFileSystemOf(entry.to_flush) == kSuccess;
}

// Flushes each folder whose names changed once; its failure is moot, since the new contents
// stand.
void RewriteBatch::SyncChangedFolders() {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    for (const platform::HeldFolder* folder : entries_[i].changed_folders) {
      bool synced = folder == nullptr;
      for (std::size_t j = 0; j < i && !synced; ++j) {
        const auto& earlier = entries_[j].changed_folders;
        synced = std::find(earlier.begin(), earlier.end(), folder) != earlier.end();
      }
      if (!synced) platform::SyncFolder(*folder);
    }
  }
}

// Ends the work on `entry`, whose new content was put in place, or not, with `error`; where the
// batch takes the steps of its copy in place, the copy's last. A replacement put in place leaves
// no copy of the old content behind; one copied in place may have kept another program's append
// at its end, which the user is told.
void RewriteBatch::EndPut(Entry& entry, int error) {
  CopyInPlace* copy = entry.waiting->in_place();
  // A copy the batch took the steps of ends with its last.
  if (entry.stage == Stage::kKeeping || entry.stage == Stage::kWriting ||
      entry.stage == Stage::kFlushing) {
    error = Guarded([&] { return copy->Finish(error); });
    if (error == kSuccess) entry.changed_folders = copy->ChangedFolders();
  }
  entry.stage = Stage::kPut;
  if (error != kSuccess) {
    Fail(entry, error);
    return;
  }
  if (entry.waiting->CopiedInPlaceTo(CopyInPlace::State::kDoneWithAppend)) {
    entry.result.outcome = RewriteOutcome::kAppendKept;
  }
  entry.result.left_behind = entry.waiting->End();
}

// Ends the work on `entry` with the failure `error`; dropping its replacement undoes it.
void RewriteBatch::Fail(Entry& entry, int error) {
  entry.result.outcome = entry.waiting->CopiedInPlaceTo(CopyInPlace::State::kLeftPartWritten)
                             ? RewriteOutcome::kLeftPartWritten
                             : WriteFailure(error);
  entry.result.kept_copy = entry.waiting->KeptCopy();
  entry.result.left_behind = entry.waiting->End();
  entry.waiting.reset();
}

}  // namespace firstline
