#include "safe_replace.h"

#include <cstdint>
#include <utility>

#include "error_codes.h"

namespace firstline {
namespace {

// The block size for copying whole files.
constexpr std::size_t kCopyBlockSize = std::size_t{64} * 1024;

// How many unpredictable names are tried for a new file before giving up.
constexpr int kNameAttempts = 16;

// The most bytes of the target's own name a new file's name takes, so that it stays within the
// systems' limit of 255.
constexpr std::size_t kStemLimit = 200;

bool IsKnown(const platform::FileIdentity& identity) {
  return identity.volume != 0 || identity.index != 0;
}

// Codes with which a system refuses to move a file over another where copying into it may
// still work: a bind-mounted or busy file, another file system, a move not permitted, a system
// or file system that cannot replace a file keeping the old one.
bool IsRefusedMove(int error) {
  return error == kAccessDenied || error == kSharingViolation || error == kNotSameDevice ||
         error == kCannotExchange;
}

// Six characters no one can guess, of those that every file system tells apart.
std::string UnpredictableCharacters() {
  constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  constexpr std::uint32_t kBase = sizeof kAlphabet - 1;
  std::uint32_t number = platform::UnpredictableNumber();
  std::string characters(6, '0');
  for (char& character : characters) {
    character = kAlphabet[number % kBase];
    number /= kBase;
  }
  return characters;
}

// The name `name` cut to kStemLimit bytes, at the start of a UTF-8 character.
std::string Stem(std::string_view name) {
  std::size_t length = name.size();
  if (length > kStemLimit) {
    length = kStemLimit;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  }
  return std::string(name.substr(0, length));
}

// A new name in `directory` (which ends in a separator) for a file holding `holding` for the
// file named `stem`.
std::string UniqueName(const std::string& directory, const std::string& stem,
                       platform::Holding holding) {
  std::string characters = UnpredictableCharacters();
  return holding == platform::Holding::kNewContent ? directory + "." + stem + "." + characters
                                                   : directory + stem + ".old-" + characters;
}

// Creates a new file in `directory` under a name UniqueName makes, trying another name while the
// one tried exists already.
int CreateUniqueFile(const std::string& directory, const std::string& stem,
                     platform::Holding holding, std::string* path, ScopedFile* file) {
  int error = kFileExists;
  for (int attempt = 0; attempt < kNameAttempts && error == kFileExists; ++attempt) {
    std::string name = UniqueName(directory, stem, holding);
    error = platform::CreateExclusive(name, holding, file->Receive());
    if (error == kSuccess) *path = std::move(name);
  }
  return error;
}

// The replacements under way. Requests to stop are caught from the start of the first until the
// end of the last, so that none ends the process while a new file of any of them exists.
int g_replacements_under_way = 0;

void HoldStopRequests() {
  if (g_replacements_under_way++ == 0) platform::CatchStopRequests();
}

void LetStopRequestsGo() {
  if (--g_replacements_under_way == 0) platform::ReleaseStopRequests();
}

}  // namespace

bool SameFile(const platform::FileIdentity& a, const platform::FileIdentity& b) {
  return a.volume == b.volume && a.index == b.index;
}

int OpenIfSameFile(const std::string& path, OpenFor purpose, const platform::FileIdentity& expected,
                   ScopedFile* file, platform::FileFacts* facts) {
  int error = purpose == OpenFor::kReading ? platform::OpenFileToRead(path, file->Receive())
                                           : platform::OpenFileToUpdate(path, file->Receive());
  if (error == kSuccess) error = platform::QueryFile(file->get(), facts);
  if (error == kSuccess && IsKnown(expected) && !SameFile(facts->identity, expected)) {
    error = kFileChanged;
  }
  if (error != kSuccess) file->Reset();
  return error;
}

int CreateNewFileFor(const std::string& target, platform::Holding holding, std::string* path,
                     ScopedFile* file, bool* beside) {
  std::size_t name_start = platform::NameStart(target);
  std::string stem = Stem(std::string_view(target).substr(name_start));
  *beside = CreateUniqueFile(target.substr(0, name_start), stem, holding, path, file) == kSuccess;
  if (*beside) return kSuccess;
  std::string temporary_directory = platform::TemporaryDirectory();
  platform::AppendSeparator(&temporary_directory);
  return CreateUniqueFile(temporary_directory, stem, holding, path, file);
}

SafeReplace::~SafeReplace() {
  if (active_) End();
}

int SafeReplace::Begin(const std::string& path, const platform::FileFacts& target) {
  facts_ = target;
  int error = platform::ResolvePath(path, &target_);
  if (error == kSuccess) error = CheckName(target_, Times::kBoth, &link_gained_);
  if (error == kSuccess) error = platform::CheckWritable(target_, facts_);
  if (error != kSuccess) return error;
  HoldStopRequests();
  active_ = true;
  error = CreateNewFileFor(target_, platform::Holding::kNewContent, &temporary_, &output_,
                           &temporary_beside_);
  if (error != kSuccess) return error;
  // A new content that cannot fit fails here, before it is written.
  error = platform::ReserveSpace(output_.get(), facts_.size);
  if (error != kSuccess) return error;
  return platform::CopyOwnership(facts_, output_.get(), &owner_kept_);
}

int SafeReplace::Commit() {
  bool exchanged = false;
  int error = Prepare();
  if (error == kSuccess) error = MakeDurable();
  if (error == kSuccess) error = PutInPlace(&exchanged);
  // The new content stands; a failure to flush the directory is moot.
  if (exchanged) platform::SyncDirectoryOf(target_);
  End();
  return error;
}

int SafeReplace::Prepare() {
  int error = platform::StopRequested() ? kInterrupted : kSuccess;
  // Cut where the content ends, which frees the room reserved beyond it; before the properties
  // are given, since cutting a file clears its capabilities.
  if (error == kSuccess) error = platform::TruncateHere(output_.get());
  if (error == kSuccess) error = PickPlacement();
  if (error == kSuccess) platform::StartWriteBack(output_.get());
  return error;
}

int SafeReplace::PutInPlace(bool* exchanged) {
  int error = placement_ == Placement::kExchange ? ExchangeIntoPlace() : kSuccess;
  *exchanged = error == kSuccess && placement_ == Placement::kExchange;
  if (error == kSuccess && placement_ != Placement::kExchange) error = CopyIntoPlace();
  return error;
}

// The one choice of how the new content takes the target's place: an exchange of names unless
// it would take the new content away from the target's other names (or one gained meanwhile),
// change who owns the file, or drop an attribute; a new file made away from the target can only
// be copied in. Where the names are to be exchanged, the new file is given the target's
// properties here, which tells whether it takes them all.
int SafeReplace::PickPlacement() {
  if (!temporary_beside_) {
    placement_ = Placement::kInPlaceForNoRoomBeside;
  } else if (link_gained_) {
    placement_ = Placement::kInPlaceForGainedLink;
  } else if (facts_.links > 1) {
    placement_ = Placement::kInPlaceForLinks;
  } else if (!owner_kept_) {
    placement_ = Placement::kInPlaceForOwner;
  }
  if (placement_ != Placement::kExchange) return kSuccess;
  bool kept = false;
  int error = CopyProperties(&kept);
  if (!kept) placement_ = Placement::kInPlaceForAttributes;
  return error;
}

int SafeReplace::CheckName(const std::string& path, Times times, bool* linked) {
  platform::FileFacts now;
  int error = platform::QueryName(path, &now);
  return error == kSuccess ? CheckFacts(now, times, linked) : error;
}

int SafeReplace::CheckFacts(const platform::FileFacts& now, Times times, bool* linked) const {
  if (!SameFile(now.identity, facts_.identity)) return kFileChanged;
  // A name given to the target meanwhile must see the new content as well. It changed the time
  // the file was last changed, which then tells nothing.
  *linked = now.links > facts_.links;
  bool modified = now.size != facts_.size || now.modified != facts_.modified ||
                  (times == Times::kBoth && !*linked && now.changed != facts_.changed);
  return modified ? kFileModified : kSuccess;
}

// Gives the new file the extended attributes of the target, open again by its name for as long
// as that takes and checked to be the file that was read; its facts as it is now go to `*now`.
int SafeReplace::CopyExtendedAttributesOfTarget(platform::FileFacts* now, bool* kept) const {
  ScopedFile source;  // Only read from.
  int error = OpenIfSameFile(target_, OpenFor::kReading, facts_.identity, &source, now);
  if (error != kSuccess) return error;
  return platform::CopyExtendedAttributes(source.get(), output_.get(), kept);
}

// Gives the new file what the target carries besides its content and owner: its extended
// attributes (ACLs, security labels) and then its permissions, taken together from the target as
// it is now, open again by its name and checked to be the file that was read. Setting an ACL
// sets the permission bits, and setting the permissions sets an ACL's mask: in this order the
// new file never grants more than the target, and the mode is checked afterwards, not assumed.
// `*kept` tells whether the new file took them all.
int SafeReplace::CopyProperties(bool* kept) {
  platform::FileFacts now;
  int error = CopyExtendedAttributesOfTarget(&now, kept);
  if (error == kSuccess && *kept) error = platform::CopyPermissions(now, output_.get());
  if (error == kSuccess && *kept) {
    platform::FileFacts given;
    *kept = platform::QueryFile(output_.get(), &given) == kSuccess && given.mode == now.mode;
    new_identity_ = given.identity;
  }
  return error;
}

// Puts the new file in the target's place by exchanging their names, and checks that what came
// out of the name is the file that was read, as it was read, with no other name; where it is
// not, the file that held the name gets it back. Where the system refuses the exchange, or the
// target has gained a name, it is to be copied in place instead.
int SafeReplace::ExchangeIntoPlace() {
  // Closed first: Windows moves no file that is open.
  int error = output_.Close();
  if (error == kSuccess && platform::StopRequested()) error = kInterrupted;
  bool linked = false;
  // The name is checked just before it is taken over.
  if (error == kSuccess) error = CheckName(target_, Times::kBoth, &linked);
  if (linked) placement_ = Placement::kInPlaceForGainedLink;
  if (error != kSuccess || linked) return error;
  // Taken before the exchange: nothing after it may run out of memory.
  std::string displaced = temporary_;
  error = platform::ReplaceKeepingOld(temporary_, target_, &displaced);
  // The old content survives only under the replace call's backup name: the user is told.
  if (error == kReplacedLeftAsBackup) kept_copy_.swap(displaced);
  if (IsRefusedMove(error)) {
    placement_ = Placement::kInPlaceForRefusedExchange;
    return kSuccess;
  }
  if (error != kSuccess) return error;
  temporary_.clear();
  // Another program's write just before the exchange shows now; the exchange itself changed the
  // file's change time.
  error = CheckName(displaced, Times::kContentOnly, &linked);
  if (linked) placement_ = Placement::kInPlaceForGainedLink;
  if (error != kSuccess || linked) return GiveNameBack(&displaced, error);
  // The old content, no longer named: freeing it need not hold up the run.
  platform::DiscardFile(displaced, facts_.size);
  return kSuccess;
}

// Gives the target's name back to the file at `*displaced`, which came out of it, after the check
// of that file ended in `error` (or found it with another name), by the same exchange once more.
// The new content is then at the name that exchange tells, to be removed, or copied in place.
int SafeReplace::GiveNameBack(std::string* displaced, int error) {
  std::string new_content;
  if (platform::ReplaceKeepingOld(*displaced, target_, &new_content) != kSuccess) {
    // The new content stays under the name. What the name held before (another program's
    // write, say) is only at `displaced` now: the user is told where.
    kept_copy_.swap(*displaced);
    return error != kSuccess ? error : kFileChanged;
  }
  temporary_.swap(new_content);
  platform::SyncDirectoryOf(target_);
  return error;
}

// Copies all of `from` into `to` from their starts, cuts `to` to the length copied and
// flushes it.
int SafeReplace::CopyWhole(platform::FileHandle from, platform::FileHandle to,
                           platform::Stoppable stoppable) {
  int error = platform::SeekToStart(from);
  if (error == kSuccess) error = platform::SeekToStart(to);
  std::size_t count = 1;
  while (error == kSuccess && count > 0) {
    error = platform::ReadBytes(from, buffer_.get(), kCopyBlockSize, &count);
    if (error == kSuccess) error = platform::WriteBytes(to, buffer_.get(), count, stoppable);
  }
  if (error == kSuccess) error = platform::TruncateHere(to);
  if (error == kSuccess) error = platform::FlushFile(to);
  return error;
}

// Opens the new file again where it was closed for an exchange of names that did not happen,
// checked to be the file that was made.
int SafeReplace::ReopenNewFile() {
  if (output_.is_open()) return kSuccess;
  platform::FileFacts facts;
  return OpenIfSameFile(temporary_, OpenFor::kReading, new_identity_, &output_, &facts);
}

// Copies the new content into the target itself, once it is open and known to be the file that
// was read, as it was read. Other programs wait to open it meanwhile, where the system allows:
// a write made before shows in the facts taken once they wait. A flushed copy of the old content
// is made first, under a name that says so, and put back if the copy fails; should even that
// fail, the copy is left for the user (TakeKeptCopy()).
int SafeReplace::CopyIntoPlace() {
  if (!buffer_) buffer_.reset(new char[kCopyBlockSize]);
  int error = ReopenNewFile();
  if (error != kSuccess) return error;
  ScopedFile target;
  platform::FileFacts opened;
  error = OpenIfSameFile(target_, OpenFor::kUpdate, facts_.identity, &target, &opened);
  if (error != kSuccess) return error;
  bool held = platform::HoldOthersOff(target.get()) == kSuccess;
  error = platform::QueryFile(target.get(), &opened);
  bool linked = false;  // Copied in place, every name sees the new content.
  if (error == kSuccess) error = CheckFacts(opened, Times::kBoth, &linked);
  std::string kept_path;
  ScopedFile kept;
  bool kept_beside = false;
  if (error == kSuccess) {
    error =
        CreateNewFileFor(target_, platform::Holding::kOldContent, &kept_path, &kept, &kept_beside);
  }
  if (error == kSuccess) error = platform::ReserveSpace(kept.get(), facts_.size);
  if (error == kSuccess) error = CopyWhole(target.get(), kept.get(), platform::Stoppable::kYes);
  if (error == kSuccess) {
    platform::SyncDirectoryOf(kept_path);  // The copy's name must outlive a crash as well.
    error = CopyWhole(output_.get(), target.get(), platform::Stoppable::kYes);
    if (error != kSuccess &&
        CopyWhole(kept.get(), target.get(), platform::Stoppable::kNo) != kSuccess) {
      kept_copy_.swap(kept_path);  // The only whole copy of the old content stays.
    }
  }
  if (held) platform::LetOthersIn(target.get());
  target.Reset();
  kept.Reset();  // Before its removal: Windows removes no file open without sharing.
  if (!kept_path.empty()) platform::RemoveFile(kept_path);
  if (error == kSuccess) ForgetScratchFiles(kept_path, kept_beside);
  return error;
}

// Once the new content is whole in the target, removes the new file and makes its removal and
// that of the copy of the old content at `kept_path` durable, so that neither comes back after
// a crash: the target's directory is flushed, and the system's directory for temporary files
// where either was made there.
void SafeReplace::ForgetScratchFiles(const std::string& kept_path, bool kept_beside) {
  output_.Reset();
  platform::RemoveFile(temporary_);
  platform::SyncDirectoryOf(target_);
  if (!kept_beside) {
    platform::SyncDirectoryOf(kept_path);
  } else if (!temporary_beside_) {
    platform::SyncDirectoryOf(temporary_);
  }
  temporary_.clear();
}

// Ends the replacement: the new file, if any is left, is removed and requests to stop get their
// default action again.
void SafeReplace::End() {
  output_.Reset();
  if (!temporary_.empty()) platform::RemoveFile(temporary_);
  temporary_.clear();
  LetStopRequestsGo();
  active_ = false;
}

}  // namespace firstline
