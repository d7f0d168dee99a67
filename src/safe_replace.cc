#include "safe_replace.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "error_codes.h"
#include "stop_requests.h"
#include "utf8.h"

namespace firstline {
namespace {

// The block size for copying whole files.
constexpr std::size_t kCopyBlockSize = std::size_t{64} * 1024;

// How many unpredictable names are tried for a new file before giving up.
constexpr int kNameAttempts = 16;

// The most bytes of the target's own name a new file's name takes, so that it stays within the
// systems' limit of 255.
constexpr std::size_t kStemLimit = 200;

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

// The name `name` cut to kStemLimit bytes, between two UTF-8 characters.
std::string Stem(std::string_view name) {
  return std::string(name.substr(0, Utf8CutLength(name, kStemLimit)));
}

// A new name for a file holding `holding` for the file named `stem`.
std::string UniqueName(const std::string& stem, platform::Holding holding) {
  std::string characters = UnpredictableCharacters();
  return holding == platform::Holding::kNewContent ? "." + stem + "." + characters
                                                   : stem + ".old-" + characters;
}

// Creates a new file in `folder` under a name UniqueName makes, trying another name while the
// one tried exists already.
int CreateUniqueFile(const platform::Folder& folder, const std::string& stem,
                     platform::Holding holding, platform::Place* place, ScopedFile* file) {
  int error = kFileExists;
  for (int attempt = 0; attempt < kNameAttempts && error == kFileExists; ++attempt) {
    platform::Place tried{folder, UniqueName(stem, holding)};
    error = platform::CreateExclusive(tried, holding, file->Receive());
    if (error == kSuccess) *place = std::move(tried);
  }
  return error;
}

}  // namespace

int OpenIfSameFile(const platform::Place& place, OpenFor purpose,
                   const platform::FileIdentity& expected, ScopedFile* file,
                   platform::FileFacts* facts) {
  int error = purpose == OpenFor::kReading
                  ? platform::OpenFileToRead(place, file->Receive(), facts)
                  : platform::OpenFileToUpdate(place, file->Receive(), facts);
  if (error == kSuccess && expected.known() && facts->identity != expected) {
    error = kFileChanged;
  }
  if (error != kSuccess) file->Reset();
  return error;
}

int CreateNewFileFor(const platform::Place& target, platform::Holding holding,
                     platform::Place* place, ScopedFile* file, bool* beside) {
  std::string stem = Stem(target.name);
  *beside = CreateUniqueFile(target.folder, stem, holding, place, file) == kSuccess;
  if (*beside) return kSuccess;
  platform::Folder temporary;
  int error = platform::OpenTemporaryFolder(&temporary);
  return error == kSuccess ? CreateUniqueFile(temporary, stem, holding, place, file) : error;
}

SafeReplace::SafeReplace() : placement_(std::in_place_type<ExchangeNames>, target_, new_file_) {}

int SafeReplace::Begin(const platform::Place& place, const platform::FileFacts& target) {
  target_.place = place;
  target_.facts = target;
  int error = platform::CheckWritable(target_.place, target_.facts);
  if (error == kSuccess) error = new_file_.Create(target_.place);
  // A large new content that cannot fit fails here, before it is written.
  if (error == kSuccess && target_.facts.size >= kLargeContent) {
    error = platform::ReserveSpace(output(), target_.facts.size);
  }
  return error;
}

int SafeReplace::Prepare(platform::FileHandle source) {
  const bool large = target_.facts.size >= kLargeContent;
  int error = StopRequested() ? kInterrupted : kSuccess;
  // Cut where the content ends, which frees the room reserved beyond it; before the properties
  // are given, since cutting a file clears its capabilities.
  if (error == kSuccess && large) error = platform::TruncateHere(output());
  if (error == kSuccess) error = std::get<ExchangeNames>(placement_).Prepare(source);
  if (error != kSuccess) return error;
  PickPlacement();
  if (large) platform::StartWriteBack(output());
  return kSuccess;
}

int SafeReplace::PutInPlace(bool* exchanged) {
  *exchanged = false;
  int error = kSuccess;
  if (auto* exchange = std::get_if<ExchangeNames>(&placement_)) {
    error = exchange->Exchange();
    *exchanged = exchange->state() == ExchangeNames::State::kDone;
    // The system refused the exchange, or the target gained a name: the choice is made again.
    if (error == kSuccess && !*exchanged) PickPlacement();
  }
  auto* in_place = std::get_if<CopyInPlace>(&placement_);
  if (error == kSuccess && in_place != nullptr) error = in_place->Run();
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

}  // namespace firstline
