#include "replace_parts.h"

#include <string>
#include <utility>

#include "error_codes.h"
#include "unique_name.h"

namespace firstline {
namespace {

// The form of the name of a new file holding `holding`.
NameForm FormFor(platform::Holding holding) {
  return holding == platform::Holding::kNewContent ? NameForm::kNewContent : NameForm::kOldContent;
}

// Creates a new file in `folder` under a name of the form for `holding`, made from `name`,
// trying another name while the one tried exists already.
int CreateUniqueFile(const platform::Folder& folder, const std::string& name,
                     platform::Holding holding, platform::Place* place, ScopedFile* file) {
  return CreateUnderUniqueName(
      name, FormFor(holding), platform::UnpredictableNumber, [&](std::string tried_name) {
        platform::Place tried{folder, std::move(tried_name)};
        int error = platform::CreateExclusive(tried, holding, file->Receive());
        if (error == kSuccess) *place = std::move(tried);
        return error;
      });
}

}  // namespace

int OpenIfSameFile(const platform::Place& place, OpenFor purpose,
                   const platform::FileIdentity& expected, ScopedFile* file,
                   platform::FileFacts* facts) {
  platform::FileHandle* handle = file->Receive();
  int error = purpose == OpenFor::kReading ? platform::OpenFileToRead(place, handle, facts)
                                           : platform::OpenFileToUpdate(place, handle, facts);
  error = platform::KeepIfSameFile(error, expected, *facts, handle);
  if (error != kSuccess) file->Reset();
  return error;
}

int CreateNewFileFor(const platform::Place& target, platform::Holding holding,
                     platform::Place* place, ScopedFile* file, bool* beside) {
  // A file made where it could not be removed would stay there: it is made elsewhere at once.
  *beside = !target.folder->KeepsNames() &&
            CreateUniqueFile(target.folder, target.name, holding, place, file) == kSuccess;
  if (*beside) return kSuccess;
  platform::Folder temporary;
  int error = platform::OpenTemporaryFolder(&temporary);
  return error == kSuccess ? CreateUniqueFile(temporary, target.name, holding, place, file) : error;
}

int ReadTarget::CheckName(const platform::Place& at, Times times, bool* linked) const {
  platform::FileFacts now;
  int error = platform::QueryName(at, &now);
  return error == kSuccess ? CheckFacts(now, times, linked) : error;
}

namespace {

// True where `now` keeps what any change of a file but its names shows in: its size, the time
// its content was written, its mode, owner and group, as `read` has them.
bool KeepsContentAndMode(const platform::FileFacts& read, const platform::FileFacts& now) {
  return now.size == read.size && now.modified == read.modified && now.mode == read.mode &&
         now.owner == read.owner && now.group == read.group;
}

}  // namespace

bool OnlyCopiedUp(const platform::FileFacts& read, const platform::FileFacts& now) {
  bool moved = now.identity != read.identity || now.changed != read.changed;
  return moved && now.identity.known() && KeepsContentAndMode(read, now);
}

platform::FileFacts FactsAsOpened(const platform::FileFacts& read, const platform::FileFacts& now,
                                  platform::FileHandle file) {
  platform::FileFacts as_opened = read;
  if (OnlyCopiedUp(read, now) && platform::CopiesUpForWriting(file)) {
    as_opened.identity = now.identity;
    as_opened.changed = now.changed;
    as_opened.links = now.links;
  }
  return as_opened;
}

int CompareFacts(const platform::FileFacts& read, const platform::FileFacts& now, Times times,
                 bool* linked) {
  if (now.identity != read.identity) return kFileChanged;
  // A name given to the file meanwhile must see the new content as well. It changed the time
  // the file was last changed, which then tells nothing.
  *linked = now.links > read.links;
  // The mode, owner and group are compared as well: after the exchange of names, which changes
  // the change time, they still tell a chmod or chown made just before it.
  bool modified = !KeepsContentAndMode(read, now) ||
                  (times == Times::kBoth && !*linked && now.changed != read.changed);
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

void NewFile::PutOff() {
  left_behind.reserve(2);
  state = State::kPutOff;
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
  if (state == State::kOwnName) RemoveOrLeave(&place);
  if (state == State::kOwnName || state == State::kPutOff || Unmade()) state = State::kRemoved;
  content = std::string();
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
