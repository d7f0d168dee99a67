#include "safe_replace.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error_codes.h"
#include "stop_requests.h"

namespace firstline {
SafeReplace::SafeReplace() : placement_(std::in_place_type<ExchangeNames>, target_, new_file_) {}

int SafeReplace::Begin(const platform::Place& place, const platform::FileFacts& target,
                       const Foreseen& foreseen) {
  target_.place = place;
  target_.facts = target;
  int error = platform::CheckWritable(target_.place, target_.facts);
  // A new content surely copied in place needs no file where its bytes are at hand elsewhere: its
  // new file would only be read back. A small one is held in memory, and the copy of the old
  // content written from the bytes read; a large one whose rest is the old content's own is
  // copied from the copy of the old content.
  const bool small = !foreseen.old_content.empty() && foreseen.old_content.size() <= kMostHeld;
  const bool old_rest = foreseen.old_rest && target_.facts.size >= kLargeContent;
  if (error == kSuccess && target_.HasOtherNames() && (small || old_rest)) {
    if (small) target_.content.assign(foreseen.old_content);
    new_file_.PutOff();
    return kSuccess;
  }
  if (error == kSuccess) error = new_file_.Create(target_.place);
  // A large new content that cannot fit fails here, before it is written: room is taken for its
  // data, not its holes, which the new file keeps. One surely copied in place takes none: it
  // is only read back, and its removal then gives back no blocks the disk had to find for it;
  // the copy of the old content takes its room first there.
  if (error == kSuccess && target_.facts.size >= kLargeContent && MayExchange()) {
    error = platform::ReserveSpace(output(), target_.facts.DataSize());
  }
  return error;
}

int SafeReplace::Output(platform::FileHandle* output) {
  int error = kSuccess;
  if (new_file_.state == NewFile::State::kPutOff) {
    // The new content outgrew memory: the old content is copied from the file read after all.
    target_.content = std::string();
    error = new_file_.Create(target_.place);
  }
  *output = new_file_.file.get();
  return error;
}

bool SafeReplace::HoldInMemory(std::string_view content) {
  if (new_file_.state != NewFile::State::kPutOff || target_.content.empty() ||
      content.size() > kMostHeld) {
    return false;
  }
  new_file_.content.assign(content);
  new_file_.state = NewFile::State::kInMemory;
  return true;
}

void SafeReplace::TakeOldRest(std::string_view first_line, std::uint64_t rest) {
  new_file_.content.assign(first_line);
  new_file_.old_rest = rest;
  new_file_.state = NewFile::State::kOldRest;
}

int SafeReplace::HoldWritersOff(ScopedFile* source) {
  int error = platform::HoldWritersOff(source->get());
  if (error == kSuccess) target_.read_file = std::move(*source);
  return error == kSharingViolation ? error : kSuccess;
}

int SafeReplace::Prepare(platform::FileHandle source, std::uint64_t size) {
  new_file_.size = size;
  const bool large = target_.facts.size >= kLargeContent && !new_file_.Unmade();
  int error = StopRequested() ? kInterrupted : kSuccess;
  // Cut where the content ends, which frees the room reserved beyond it; before the properties
  // are given, since cutting a file clears its capabilities.
  if (error == kSuccess && large) error = platform::TruncateHere(output());
  if (error == kSuccess) error = std::get<ExchangeNames>(placement_).Prepare(source);
  if (error != kSuccess) return error;
  PickPlacement();
  if (large && in_place() == nullptr) platform::StartWriteBack(output());
  return kSuccess;
}

int SafeReplace::PutInPlace(bool* exchanged) {
  int error = TakeName(exchanged);
  CopyInPlace* copy = in_place();
  return error != kSuccess || copy == nullptr ? error : copy->Run();
}

int SafeReplace::TakeName(bool* exchanged) {
  *exchanged = false;
  int error = kSuccess;
  if (auto* exchange = std::get_if<ExchangeNames>(&placement_)) {
    error = exchange->Exchange();
    *exchanged = exchange->state() == ExchangeNames::State::kDone;
    // The system refused the exchange, or the target gained a name: the choice is made again.
    if (error == kSuccess && !*exchanged) PickPlacement();
  }
  // The file read is let go of once the names are exchanged or given back, which lets a program
  // waiting to write it in; the copy in place lets go of it once it has copied its old content.
  if (error != kSuccess || in_place() == nullptr) target_.read_file.Reset();
  return error;
}

// The one choice of how the new content takes the target's place, made by Prepare and made again
// where the exchange turns out to be refused or the target gains a name: the exchange of names
// while the new file may take the target's name, else the copy in place, which is never undone.
void SafeReplace::PickPlacement() {
  const auto* exchange = std::get_if<ExchangeNames>(&placement_);
  if (exchange != nullptr && !exchange->Ready())
    placement_.emplace<CopyInPlace>(target_, new_file_);
}

std::string SafeReplace::KeptCopy() const {
  const platform::Place* kept =
      std::visit([](const auto& way) { return way.KeptCopy(); }, placement_);
  return kept != nullptr ? kept->ShownPath() : "";
}

std::vector<std::string> SafeReplace::End() {
  target_.read_file.Reset();
  new_file_.Remove();
  std::vector<std::string> paths(new_file_.left_behind.size());
  std::transform(new_file_.left_behind.begin(), new_file_.left_behind.end(), paths.begin(),
                 [](const platform::Place& left) { return left.ShownPath(); });
  return paths;
}

}  // namespace firstline
