#include "replace_parts.h"

#include <utility>

#include "error_codes.h"
#include "safe_replace.h"

namespace firstline {

int ReadTarget::CheckName(const platform::Place& at, Times times, bool* linked) const {
  platform::FileFacts now;
  int error = platform::QueryName(at, &now);
  return error == kSuccess ? CheckFacts(now, times, linked) : error;
}

int ReadTarget::CheckFacts(const platform::FileFacts& now, Times times, bool* linked) const {
  if (now.identity != facts.identity) return kFileChanged;
  // A name given to the target meanwhile must see the new content as well. It changed the time
  // the file was last changed, which then tells nothing.
  *linked = now.links > facts.links;
  // The mode, owner and group are compared as well: after the exchange of names, which changes
  // the change time, they still tell a chmod or chown made just before it.
  bool modified = now.size != facts.size || now.modified != facts.modified ||
                  now.mode != facts.mode || now.owner != facts.owner || now.group != facts.group ||
                  (times == Times::kBoth && !*linked && now.changed != facts.changed);
  return modified ? kFileModified : kSuccess;
}

int ReadTarget::CheckWritersHeldOff(bool cheaply) const {
  if (!read_file.is_open() || (cheaply && !platform::HoldBrokenSomewhere())) return kSuccess;
  return platform::WriterWaits(read_file.get()) ? kSharingViolation : kSuccess;
}

int NewFile::Create(const platform::Place& target) {
  left_behind.reserve(2);
  int error = CreateNewFileFor(target, platform::Holding::kNewContent, &place, &file, &beside);
  if (error == kSuccess) state = State::kOwnName;
  return error;
}

bool NewFile::HoldOthersOff() {
  held = platform::HoldOthersOff(file.get()) == kSuccess;
  return held;
}

void NewFile::LetOthersIn() {
  platform::LetOthersIn(file.get());
  held = false;
}

bool NewFile::HoldIntact() const { return !held || platform::HoldIntact(file.get()); }

void NewFile::Remove() {
  file.Reset();
  if (state == State::kOwnName) {
    RemoveOrLeave(&place);
    state = State::kRemoved;
  }
}

// A file already gone (another program removed it) is not left behind.
void NewFile::RemoveOrLeave(platform::Place* at) {
  int error = platform::RemoveFile(*at);
  if (error != kSuccess && error != kFileNotFound && left_behind.size() < left_behind.capacity()) {
    // The folder stays shared, for the flush of its names; only the name moves.
    left_behind.push_back({at->folder, std::move(at->name)});
  }
}

}  // namespace firstline
