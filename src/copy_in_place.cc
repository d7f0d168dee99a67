#include "copy_in_place.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "error_codes.h"
#include "safe_replace.h"

namespace firstline {
namespace {

// The block size for copying.
constexpr std::size_t kCopyBlockSize = std::size_t{64} * 1024;

// The bytes to take next of `left` still to take, in blocks of `block`.
std::size_t NextBlock(std::uint64_t left, std::size_t block) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(left, block));
}

// Reads up to `wanted` bytes of `file` from `offset` on into `into`; `*count` tells how many came,
// 0 only at the file's end.
int ReadAt(platform::FileHandle file, std::uint64_t offset, char* into, std::size_t wanted,
           std::size_t* count) {
  int error = platform::SeekTo(file, offset);
  return error == kSuccess ? platform::ReadBytes(file, into, wanted, count) : error;
}

// Below this many bytes a content is copied by reading and writing it, a block at a time: its
// holes are not looked for, nor is the system asked to share or copy its blocks.
constexpr std::uint64_t kLargeCopy = kCopyBlockSize;

// Where a file holds bytes of its own that a copy into it must replace: everywhere.
constexpr std::uint64_t kHeldEverywhere = UINT64_MAX;

// Bytes of one file, from `begin` to `end`, to copy into another at the same offsets, or at
// offsets `shift` bytes on (which wraps round for offsets further back).
struct Span {
  platform::FileHandle from;
  platform::FileHandle to;
  std::uint64_t begin;
  std::uint64_t end;
  // Below this offset of `to`, it holds bytes of its own, which a hole of `from` clears; beyond
  // it, a hole is left as it is.
  std::uint64_t held;
  platform::Stoppable stoppable;
  char* buffer;  // Of kCopyBlockSize bytes.
  // The offset of `to` stands where `begin` goes, where nothing moved it.
  bool to_at_begin = false;
  std::uint64_t shift = 0;

  // The offset in `to` the byte of `from` at `at` goes to.
  std::uint64_t To(std::uint64_t at) const { return at + shift; }
};

// Copies up to `wanted` bytes of the span from `at` on through its buffer; `*count` tells how many,
// 0 only where `from` ends.
int CopyThrough(const Span& span, std::uint64_t at, std::size_t wanted, std::size_t* count) {
  int error = ReadAt(span.from, at, span.buffer, wanted, count);
  const bool placed = span.to_at_begin && at == span.begin;
  if (error == kSuccess && *count > 0 && !placed) error = platform::SeekTo(span.to, span.To(at));
  if (error == kSuccess && *count > 0) {
    error = platform::WriteBytes(span.to, span.buffer, *count, span.stoppable);
  }
  return error;
}

// Copies the data of the span from `*at` to `end`, moving `*at` on, which stops short of `end`
// where `from` ends: inside the system while `*inside`, else through the buffer. Where the system
// cannot copy them, or tells an end before the one known, the rest is read and written from where
// the copy stands, and `*inside` is cleared.
int CopyData(const Span& span, std::uint64_t end, bool* inside, std::uint64_t* at) {
  while (*at < end) {
    std::uint64_t count = 0;
    int error = kSuccess;
    if (*inside) {
      error = platform::CopyRange(span.from, *at, span.to, span.To(*at), end - *at, &count,
                                  span.stoppable);
      if (error == kNotSupported || (error == kSuccess && count == 0)) {
        *inside = false;
        continue;
      }
    } else {
      std::size_t read = 0;
      error = CopyThrough(span, *at, NextBlock(end - *at, kCopyBlockSize), &read);
      count = read;
    }
    if (error != kSuccess || count == 0) return error;
    *at += count;
  }
  return kSuccess;
}

// Writes zeros over the data of the span's `to` from its offset `begin` to `end`, leaving its holes
// there as they are.
int WriteZerosOverData(const Span& span, std::uint64_t begin, std::uint64_t end) {
  std::memset(span.buffer, 0, kCopyBlockSize);
  int error = kSuccess;
  for (std::uint64_t at = begin; error == kSuccess && at < end;) {
    std::uint64_t data_end = end;
    error = platform::NextData(span.to, at, end, &at, &data_end);
    if (error == kSuccess && at < end) error = platform::SeekTo(span.to, at);
    for (; error == kSuccess && at < data_end; at += kCopyBlockSize) {
      error = platform::WriteBytes(span.to, span.buffer, NextBlock(data_end - at, kCopyBlockSize),
                                   span.stoppable);
    }
    at = std::min(at, data_end);
  }
  return error;
}

// Makes the bytes of the span's `to` where the bytes of `from` from `from_begin` to `from_end` go,
// a hole of `from`, read as zeros where `to` holds bytes of its own: a hole is made where the file
// system can, else zeros are written over its data there.
int ClearHeld(const Span& span, std::uint64_t from_begin, std::uint64_t from_end) {
  const std::uint64_t begin = span.To(from_begin);
  const std::uint64_t end = std::min(span.To(from_end), span.held);
  if (begin >= end) return kSuccess;
  int error = platform::ClearRange(span.to, begin, end - begin);
  return error == kNotSupported ? WriteZerosOverData(span, begin, end) : error;
}

// Copies the span, keeping the holes of `from` in a large one: each run of data is copied, and
// each hole left a hole (see ClearHeld). `*reached` tells where the copy ended: at the span's end,
// or before it, where `from` ended.
int CopySpan(const Span& span, std::uint64_t* reached) {
  const bool large = span.end - span.begin >= kLargeCopy;
  bool inside = large;
  std::uint64_t at = span.begin;
  int error = kSuccess;
  while (error == kSuccess && at < span.end) {
    std::uint64_t data_begin = at;
    std::uint64_t data_end = span.end;
    if (large) error = platform::NextData(span.from, at, span.end, &data_begin, &data_end);
    // A run of data is never empty: a file system that tells one is not copied from.
    if (error == kSuccess && data_begin < span.end && data_end <= data_begin) {
      error = kGeneralFailure;
    }
    if (error == kSuccess) error = ClearHeld(span, at, data_begin);
    if (error != kSuccess) break;
    at = data_begin;
    if (at < span.end) error = CopyData(span, data_end, &inside, &at);
    if (at < data_end) break;  // The end of `from`.
  }
  *reached = at;
  return error;
}

}  // namespace

int CopyInPlace::Run() {
  int error = KeepOld();
  if (error == kSuccess) error = platform::FlushFile(kept_file());
  if (error == kSuccess) {
    platform::SyncFolder(kept_folder());  // It must outlive a crash too.
    OldContentKept();
    error = WriteNew();
  }
  if (error == kSuccess) error = platform::FlushFile(target_file());
  error = Finish(error);
  if (error != kSuccess) return error;
  for (const platform::HeldFolder* folder : ChangedFolders()) {
    if (folder != nullptr) platform::SyncFolder(*folder);
  }
  return kSuccess;
}

// The old content is copied from the file read, and the target opened for update only once the
// file read is let go of: a file system may misplace a write made through a handle that was read
// from (fusefat does). The file read is checked once copied, and the target as it is opened: a
// write made before either shows there.
int CopyInPlace::KeepOld() {
  buffer_.reset(new char[kCopyBlockSize]);
  // An old content held in memory is written from there: the file read need not be read again.
  const bool held = !target_.content.empty();
  int error = held ? kSuccess : OpenToRead();
  if (error == kSuccess) {
    error = CreateNewFileFor(target_.place, platform::Holding::kOldContent, &old_copy_.place,
                             &old_copy_.file, &old_copy_.beside);
  }
  if (error != kSuccess) return error;
  state_ = State::kKeepingOld;
  // A small copy takes its room as it is written: reserving it first would cost a call for
  // nothing. A large one needs room for the target's data only, its holes kept.
  const std::uint64_t reserve =
      target_.facts.size >= SafeReplace::kLargeContent ? target_.facts.DataSize() : 0;
  error = held ? platform::WriteBytes(old_copy_.file.get(), target_.content.data(),
                                      target_.content.size(), platform::Stoppable::kYes)
               : CopyWhole(ReadFile(), old_copy_.file.get(), 0, reserve, platform::Stoppable::kYes);
  // A write another program made meanwhile is not lost with the copy.
  if (error == kSuccess) error = LetGoOfReadFile();
  return error == kSuccess ? Open() : error;
}

void CopyInPlace::Retreat() {
  LetGo();
  state_ = State::kNotStarted;
}

int CopyInPlace::Finish(int error) {
  if (error == kSuccess) error = TakeAppended(new_size_);
  if (error != kSuccess && state_ == State::kTargetTouched) AfterFailedWrite(error);
  LetGo();
  if (error == kSuccess) {
    MarkDone();
  } else if (!LeftForUser()) {
    state_ = State::kGivenUp;
  }
  return error;
}

std::array<const platform::HeldFolder*, 2> CopyInPlace::ChangedFolders() const {
  const platform::HeldFolder* elsewhere = nullptr;
  if (!old_copy_.beside && old_copy_.place.folder != nullptr) {
    elsewhere = old_copy_.place.folder.get();
  } else if (!new_file_.beside) {
    elsewhere = new_file_.place.folder.get();
  }
  return {target_.place.folder.get(), elsewhere};
}

// Opens the file read again where it was let go of (it held no writers off), checked to be the
// file that was read; the check once its old content is copied tells whether it is as read.
int CopyInPlace::OpenToRead() {
  if (target_.read_file.is_open()) return kSuccess;
  platform::FileFacts facts;
  return OpenIfSameFile(target_.place, OpenFor::kReading, target_.facts.identity, &read_again_,
                        &facts);
}

// Checks the file read, its old content copied, and lets go of it, which lets a program waiting
// to write it in: kSharingViolation where one waits, which then writes to the file as it was
// read. Where it held writers off, none wrote since the hold, and a write before it shows in the
// facts the target is opened with; else its facts now are held against those as read.
int CopyInPlace::LetGoOfReadFile() {
  int error = target_.CheckWritersHeldOff(false);
  if (error == kSuccess && read_again_.is_open()) {
    platform::FileFacts now;
    error = platform::QueryFile(read_again_.get(), &now);
    bool linked = false;  // Copied in place, every name sees the new content.
    if (error == kSuccess) error = target_.CheckFacts(now, Times::kBoth, &linked);
  }
  target_.read_file.Reset();
  read_again_.Reset();
  return error;
}

// Opens the new file again where it was closed for an exchange of names that did not happen,
// checked to be the file that was made, and the target for update, checked to be the file that
// was read, as it was read, by the facts taken as it is opened; other programs are held off the
// target where the system allows: a write made after those facts were taken shows in those
// CheckAsRead takes once they wait.
int CopyInPlace::Open() {
  platform::FileFacts facts;
  const bool at_hand = new_file_.file.is_open() || new_file_.Unmade();
  int error = at_hand ? kSuccess
                      : OpenIfSameFile(new_file_.place, OpenFor::kReading, new_file_.identity,
                                       &new_file_.file, &facts);
  if (error == kSuccess) {
    error = OpenIfSameFile(target_.place, OpenFor::kUpdate, target_.facts.identity, &target_file_,
                           &facts);
  }
  bool linked = false;
  if (error == kSuccess) error = target_.CheckFacts(facts, Times::kBoth, &linked);
  if (error == kSuccess) held_ = platform::HoldOthersOff(target_file_.get()) == kSuccess;
  return error;
}

// Takes the target's facts now into `*now`: kFileModified where other programs were held off it
// and the system broke the hold for one that writes. The hold is asked after only once the system
// told of a broken hold at all: a program that opens the file breaks it, and then waits.
int CopyInPlace::TakeFacts(platform::FileFacts* now) const {
  int error = platform::QueryFile(target_file_.get(), now);
  if (error != kSuccess || !held_ || !platform::HoldBrokenSomewhere()) return error;
  return platform::WritersStillHeldOff(target_file_.get()) ? kSuccess : kFileModified;
}

// kFileModified when the target shows that another program wrote to it since it was read (see
// ReadTarget::CheckFacts and TakeFacts). Opening the target for writing may have copied it up to
// the upper layer of a file system of layers, which gives it another identity and change time:
// that copy is the file read (see FactsAsOpened).
int CopyInPlace::CheckAsRead() const {
  platform::FileFacts now;
  int error = TakeFacts(&now);
  if (error != kSuccess) return error;
  bool linked = false;  // Copied in place, every name sees the new content.
  return CompareFacts(FactsAsOpened(target_.facts, now, target_file_.get()), now, Times::kBoth,
                      &linked);
}

// Looks at the size of the target, which this copy's own writes have left `own_end` bytes long
// before what other programs appended: what grew beyond that is another program's append, which
// follows the content, and is added to appended_. kFileModified where the target lost bytes, or
// shows another program's write as TakeFacts does.
int CopyInPlace::TakeAppended(std::uint64_t own_end) {
  platform::FileFacts now;
  int error = TakeFacts(&now);
  if (error != kSuccess) return error;
  if (now.size < own_end + appended_) return kFileModified;
  appended_ = now.size - own_end;
  return kSuccess;
}

// Writes the new content into the target, which holds the old content, in an order that keeps
// another program's append in the file and shows it: first the part beyond the old content's
// end, appended (see AppendNewTail); then the rest over the start; and last, where the new content
// is shorter, the old content's tail is cut off (see CutOldTail). The target is checked just
// before its first byte is written, after each step, and by Finish once flushed: what another
// program appended meanwhile ends up after the new content.
int CopyInPlace::WriteNew() {
  int error = CheckAsRead();
  if (error != kSuccess) return error;
  const std::uint64_t old_size = target_.facts.size;
  new_size_ = new_file_.size;
  state_ = State::kTargetTouched;
  if (new_size_ > old_size) error = AppendNewTail(old_size, new_size_);
  if (error == kSuccess) error = CopyNewBytes(0, std::min(old_size, new_size_), Where::kStart);
  if (error == kSuccess && new_size_ < old_size) error = CutOldTail(old_size, new_size_);
  return error == kSuccess ? LetGoOfNewFile() : error;
}

// Once the new content is whole in the target, and no repair of an append can read it again,
// starts the target's writing to the disk for a large content and removes the new file before
// the target's flush: its blocks and pages are freed while the disk writes. The copy of the old
// content still stands for the target until the flush. A new file handed over while other
// programs were held off it, where the exchange was then refused: one that got in meanwhile may
// have written what was copied, which is undone (kFileChanged).
int CopyInPlace::LetGoOfNewFile() {
  if (!new_file_.HoldIntact()) return kFileChanged;
  if (new_size_ >= SafeReplace::kLargeContent) platform::StartWriteBack(target_file_.get());
  new_file_.Remove();
  return kSuccess;
}

// Appends the part of the new content, of `new_size` bytes, beyond the old content's end, at
// `old_size`, to the target. Bytes another program appended meanwhile lie after that part or before
// it, which the bytes there tell: after it, they stay there, and follow the new content once its
// start is written; before it, the part is taken out again (see TakeTailOut). Where the bytes fit
// both or neither, the target is left as it is, with kFileModified.
int CopyInPlace::AppendNewTail(std::uint64_t old_size, std::uint64_t new_size) {
  const std::uint64_t tail = new_size - old_size;
  int error = CopyNewBytes(old_size, tail, Where::kEnd);
  if (error == kSuccess) error = TakeAppended(new_size);
  if (error != kSuccess || appended_ == 0) return error;
  bool tail_first = false;
  bool tail_last = false;
  error = HoldsNewBytes(old_size, old_size, tail, &tail_first);
  if (error == kSuccess) error = HoldsNewBytes(old_size + appended_, old_size, tail, &tail_last);
  if (error != kSuccess) return error;
  if (tail_first != tail_last) return tail_first ? kSuccess : TakeTailOut(old_size, new_size);
  return kFileModified;
}

// Cuts the new content's part of `new_size - old_size` bytes off the target again, which holds it
// after the old content and another program's append, once the size shows nothing appended
// after it: the target then holds its old content and that program's bytes, as that program made
// it, and the copy ends with kFileModified, its copy of the old content no longer needed.
int CopyInPlace::TakeTailOut(std::uint64_t old_size, std::uint64_t new_size) {
  const std::uint64_t others = appended_;
  int error = TakeAppended(new_size);
  if (error == kSuccess && appended_ != others) error = kFileModified;
  if (error == kSuccess) error = platform::CutAt(target_file_.get(), old_size + others);
  if (error == kSuccess) error = platform::FlushFile(target_file_.get());
  if (error != kSuccess) return error;
  state_ = State::kOldKept;
  return kFileModified;
}

// Cuts the old content's tail off the target, of `old_size` bytes, which holds the new content's
// `new_size` over its start. Bytes another program appended after the old content's end are
// first moved to follow the new content, again while more arrive, and the cut keeps them.
int CopyInPlace::CutOldTail(std::uint64_t old_size, std::uint64_t new_size) {
  std::uint64_t moved = 0;
  int error = TakeAppended(old_size);
  while (error == kSuccess && moved < appended_) {
    const std::uint64_t arrived = appended_;
    error = MoveBytes(old_size + moved, new_size + moved, arrived - moved);
    moved = arrived;
    if (error == kSuccess) error = TakeAppended(old_size);
  }
  if (error == kSuccess) error = platform::CutAt(target_file_.get(), new_size + appended_);
  return error;
}

// Moves `length` bytes of the target from `from` to `to`, which comes before it, block by block
// from the first, each read before any byte over it is written. A request to stop does not stop
// it: the target is coherent again only once they are all moved.
int CopyInPlace::MoveBytes(std::uint64_t from, std::uint64_t to, std::uint64_t length) {
  platform::FileHandle target = target_file_.get();
  int error = kSuccess;
  for (std::uint64_t done = 0; error == kSuccess && done < length;) {
    std::size_t count = 0;
    error = ReadAt(target, from + done, buffer_.get(), NextBlock(length - done, kCopyBlockSize),
                   &count);
    if (error == kSuccess && count == 0) error = kFileModified;  // Cut meanwhile.
    if (error == kSuccess) error = platform::SeekTo(target, to + done);
    if (error == kSuccess) {
      error = platform::WriteBytes(target, buffer_.get(), count, platform::Stoppable::kNo);
    }
    done += count;
  }
  return error;
}

// Tells in `*same` whether the target holds, from `at` on, the `length` bytes the new content
// holds from `from` on.
int CopyInPlace::HoldsNewBytes(std::uint64_t at, std::uint64_t from, std::uint64_t length,
                               bool* same) {
  constexpr std::size_t kHalf = kCopyBlockSize / 2;
  char* in_target = buffer_.get();
  char* in_new = buffer_.get() + kHalf;
  int error = kSuccess;
  *same = true;
  for (std::uint64_t done = 0; error == kSuccess && *same && done < length;) {
    std::size_t target_count = 0;
    std::size_t new_count = 0;
    error = ReadAt(target_file_.get(), at + done, in_target, NextBlock(length - done, kHalf),
                   &target_count);
    if (error == kSuccess) error = ReadNew(from + done, in_new, target_count, &new_count);
    *same = new_count > 0 && std::memcmp(in_target, in_new, new_count) == 0;
    done += new_count;
  }
  return error;
}

// After the writing of the new content into the target failed with `error`: where another
// program wrote to it meanwhile, or appended bytes that putting the old content back would lose,
// the file stays as it is, part-written, and the copy of the old content is left for the user;
// after any other failure the old content is put back, and left for the user only where even
// that fails.
void CopyInPlace::AfterFailedWrite(int error) {
  if (error == kFileModified || appended_ > 0) {
    state_ = State::kLeftPartWritten;
    return;
  }
  int restored = CopyWhole(old_copy_.file.get(), target_file_.get(), kHeldEverywhere, 0,
                           platform::Stoppable::kNo);
  if (restored == kSuccess) restored = platform::FlushFile(target_file_.get());
  state_ = restored == kSuccess ? State::kRestored : State::kLeftForUser;
}

// Lets other programs in to the target again and closes it, the file read where it was opened
// again, and the copy of the old content, which is then removed unless it is left for the user.
void CopyInPlace::LetGo() {
  held_ = false;
  read_again_.Reset();
  target_file_.Reset();    // Which ends the hold on it.
  old_copy_.file.Reset();  // Before its removal: Windows removes no file open without sharing.
  bool copy_exists = state_ == State::kKeepingOld || state_ == State::kOldKept ||
                     state_ == State::kTargetTouched || state_ == State::kRestored;
  if (copy_exists) new_file_.RemoveOrLeave(&old_copy_.place);
}

// Marks the copy done, once the new content is whole in the target and flushed: the new file was
// removed by WriteNew, and the copy of the old content is removed as the target is let go of.
// Their removal lasts once ChangedFolders are flushed, so that neither comes back after a crash.
void CopyInPlace::MarkDone() { state_ = appended_ > 0 ? State::kDoneWithAppend : State::kDone; }

// Copies the old content, of the size the target had when it was read, from `from` into `to`,
// which holds bytes of its own below `held`, at their own offsets; cuts `to` where the copy ends,
// also where `from` ends before, but for a new file a small content is written into, which ends
// there already; its flush is the caller's. A large content shares its blocks where
// the file system can; else room for `reserve` bytes is taken in `to` first, and the content is
// copied, its holes kept (see CopySpan).
int CopyInPlace::CopyWhole(platform::FileHandle from, platform::FileHandle to, std::uint64_t held,
                           std::uint64_t reserve, platform::Stoppable stoppable) {
  const std::uint64_t size = target_.facts.size;
  std::uint64_t reached = size;
  int error = kSuccess;
  if (size < kLargeCopy || platform::ShareContent(from, to) != kSuccess) {
    error = platform::ReserveSpace(to, reserve);
    if (error == kSuccess) {
      // A new file, which holds nothing of its own, is written from its start.
      error = CopySpan({from, to, 0, size, held, stoppable, buffer_.get(), held == 0}, &reached);
    }
  }
  // A new file that a small content was written into from its start ends where it does.
  const bool ends_there = held == 0 && size < kLargeCopy;
  if (error == kSuccess && !ends_there) error = platform::CutAt(to, reached);
  return error;
}

// Copies the `length` bytes of the new content from `offset` on into the target: over the same
// bytes, its holes kept (see CopySpan), or at its end, wherever that is when they arrive. The
// bytes held in memory are written from there; those of the old content's rest are copied from
// the copy of the old content.
int CopyInPlace::CopyNewBytes(std::uint64_t offset, std::uint64_t length, Where where) {
  if (where == Where::kEnd) return AppendNewBytes(offset, length);
  platform::FileHandle target = target_file_.get();
  // The target's offset stands at its start as it is opened, unless its end was written first.
  bool placed = offset == 0 && new_size_ <= target_.facts.size;
  const std::string& held = new_file_.content;
  if (new_file_.Unmade() && offset < held.size()) {
    const std::uint64_t count = std::min<std::uint64_t>(length, held.size() - offset);
    int error = placed ? kSuccess : platform::SeekTo(target, offset);
    if (error == kSuccess) {
      error = platform::WriteBytes(target, held.data() + offset, static_cast<std::size_t>(count),
                                   platform::Stoppable::kYes);
    }
    if (error != kSuccess || count == length) return error;
    offset += count;
    length -= count;
    placed = true;
  }
  const bool old_rest = new_file_.state == NewFile::State::kOldRest;
  const std::uint64_t begin = old_rest ? new_file_.old_rest + (offset - held.size()) : offset;
  Span span{old_rest ? old_copy_.file.get() : new_file_.file.get(),
            target,
            begin,
            begin + length,
            kHeldEverywhere,
            platform::Stoppable::kYes,
            buffer_.get(),
            placed,
            offset - begin};
  std::uint64_t reached = 0;
  int error = CopySpan(span, &reached);
  // The file copied from was cut.
  return error == kSuccess && reached < span.end ? kGeneralFailure : error;
}

// Appends the `length` bytes of the new content from `offset` on to the target's end, wherever
// that is when they arrive.
int CopyInPlace::AppendNewBytes(std::uint64_t offset, std::uint64_t length) {
  int error = kSuccess;
  while (error == kSuccess && length > 0) {
    std::size_t count = 0;
    error = ReadNew(offset, buffer_.get(), NextBlock(length, kCopyBlockSize), &count);
    if (error == kSuccess && count == 0) error = kGeneralFailure;  // Cut meanwhile.
    if (error == kSuccess) error = platform::WriteAtEnd(target_file_.get(), buffer_.get(), count);
    length -= count;
    offset += count;
  }
  return error;
}

// Reads up to `wanted` bytes of the new content from `offset` on into `into`: from the new file,
// or from memory and the copy of the old content where no new file was made. `*count` tells how
// many came, 0 only at its end.
int CopyInPlace::ReadNew(std::uint64_t offset, char* into, std::size_t wanted,
                         std::size_t* count) const {
  if (!new_file_.Unmade()) return ReadAt(new_file_.file.get(), offset, into, wanted, count);
  const std::string& held = new_file_.content;
  *count = 0;
  if (offset < held.size()) {
    *count = held.copy(into, wanted, static_cast<std::size_t>(offset));
  } else if (new_file_.state == NewFile::State::kOldRest) {
    return ReadAt(old_copy_.file.get(), new_file_.old_rest + (offset - held.size()), into, wanted,
                  count);
  }
  return kSuccess;
}

}  // namespace firstline
