// The replace transaction against what happens to the target's name while it runs, on every
// system: the file read is replaced, another file given the name is never written, and a
// replacement dropped before it is in place leaves the file as it was. A file is committed as a
// batch of one, as a run over one file commits it, and each way of putting the new content in
// place is run on its own, to see where it stands and what it leaves. Requests to stop are
// deferred for each test, as a run defers them. Built into the Linux unit tests and into the
// Windows platform tests run under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "copy_in_place.h"
#include "error_codes.h"
#include "exchange_names.h"
#include "line_end.h"
#include "replace_parts.h"
#include "rewrite_file.h"
#include "safe_replace.h"
#include "scoped_file.h"
#include "stop_requests.h"

namespace firstline {
namespace {

namespace fs = std::filesystem;

const std::string kOld = "#!/usr/local/bin/perl\n";
const std::string kOther = "#!/usr/local/bin/perl\nother\n";
const std::string kNew = "new" + std::string(LineEndBytes(platform::TextLineEnd()));

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The place of the file at `path`, in its folder, held.
platform::Place PlaceOf(const fs::path& path) {
  platform::Place place{nullptr, path.filename().string()};
  std::string folder = path.parent_path().string();
  platform::AppendSeparator(&folder);
  EXPECT_EQ(platform::OpenFolder(folder, &place.folder), kSuccess) << folder;
  return place;
}

class SafeReplaceTest : public testing::Test {
 protected:
  SafeReplaceTest() {
    fs::create_directories(directory_);
    WriteBytes(path_, kOld);
    WriteBytes(other_, kOther);
  }
  ~SafeReplaceTest() override {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }

  // The facts of the target as a run that read it holds them.
  platform::FileFacts FactsOfTarget() {
    ScopedFile file;
    platform::FileFacts facts;
    EXPECT_EQ(OpenIfSameFile(PlaceOf(path_), OpenFor::kReading, {}, &file, &facts), kSuccess);
    return facts;
  }

  // Reads the target into `batch`, where its new content waits.
  void AddTarget(RewriteBatch& batch) {
    FoundFile found;
    ASSERT_EQ(FileFinder().Find(path_.string(), &found), kSuccess);
    batch.Add("script.pl", std::move(found), "#!/usr/local/bin/perl", "new");
  }

  // Finishes `batch`, holding the target alone, and tells how the work on it ended.
  static RewriteOutcome Finish(RewriteBatch& batch) {
    std::vector<RewriteResult> results;
    batch.Finish([&](const RewriteResult& result) { results.push_back(result); });
    EXPECT_EQ(results.size(), 1u);
    return results.empty() ? RewriteOutcome::kUnchanged : results[0].outcome;
  }

  // The names in the directory, in order.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  StopDeferral stops_deferred_;
  fs::path directory_ = fs::temp_directory_path() /
                        ("safe-replace-" + std::to_string(platform::UnpredictableNumber()));
  fs::path path_ = directory_ / "script.pl";
  fs::path other_ = directory_ / "other.pl";
};

TEST_F(SafeReplaceTest, TheFileReadIsReplaced) {
  RewriteBatch batch;
  AddTarget(batch);
  EXPECT_EQ(Finish(batch), RewriteOutcome::kLineReplaced);
  EXPECT_EQ(ReadBytes(path_), kNew);
  EXPECT_EQ(Names(), (std::vector<std::string>{"other.pl", "script.pl"}));
}

TEST_F(SafeReplaceTest, AnotherFileGivenTheNameMeanwhileIsLeftAsItIs) {
  // Without a second name the names are exchanged; with one, the content is copied in place.
  for (bool hard_linked : {false, true}) {
    SCOPED_TRACE(hard_linked ? "copied in place" : "exchanged");
    WriteBytes(path_, kOld);
    WriteBytes(other_, kOther);
    fs::path kept = directory_ / "kept.pl";
    if (hard_linked) fs::create_hard_link(path_, kept);
    RewriteBatch batch;
    AddTarget(batch);
    fs::rename(other_, path_);
    EXPECT_EQ(Finish(batch), RewriteOutcome::kChangedMeanwhile);
    EXPECT_EQ(ReadBytes(path_), kOther);
    std::vector<std::string> names = {"script.pl"};
    if (hard_linked) {
      EXPECT_EQ(ReadBytes(kept), kOld);
      names.insert(names.begin(), "kept.pl");
    }
    EXPECT_EQ(Names(), names);
    fs::remove(kept);
  }
}

TEST_F(SafeReplaceTest, DroppedUnfinishedLeavesTheFileAndNoNewOne) {
  {
    RewriteBatch batch;
    AddTarget(batch);
  }
  EXPECT_EQ(ReadBytes(path_), kOld);
  EXPECT_EQ(Names(), (std::vector<std::string>{"other.pl", "script.pl"}));
}

#ifndef _WIN32
// Creating a symbolic link takes a privilege on Windows.
TEST_F(SafeReplaceTest, ALinkPutUnderTheNameIsNeverWrittenThrough) {
  platform::FileFacts facts = FactsOfTarget();
  // Kept under another name, so that the link cannot take its number.
  fs::rename(path_, directory_ / "kept.pl");
  fs::create_symlink(other_, path_);
  SafeReplace replacement;
  ASSERT_EQ(replacement.Begin(PlaceOf(path_), facts, {}), kSuccess);
  bool exchanged = false;
  EXPECT_EQ(replacement.PutInPlace(&exchanged), kFileChanged);
  EXPECT_FALSE(exchanged);
  EXPECT_EQ(ReadBytes(other_), kOther);
  EXPECT_TRUE(fs::is_symlink(path_));
}
#endif

// Something done to the target once its new content is written, before it is put in place.
struct Meddling {
  const char* name;
  // Does it to the target at `path`, where `directory` holds it and `other` is another file.
  void (*meddle)(const fs::path& directory, const fs::path& path, const fs::path& other);
};

const Meddling kNothing = {"nothing", [](const fs::path&, const fs::path&, const fs::path&) {}};
const Meddling kWritten = {"written", [](const fs::path&, const fs::path& path, const fs::path&) {
                             std::ofstream(path, std::ios::binary | std::ios::app) << "x";
                           }};
const Meddling kLinked = {"linked",
                          [](const fs::path& directory, const fs::path& path, const fs::path&) {
                            fs::create_hard_link(path, directory / "linked.pl");
                          }};
const Meddling kRenamedOver = {
    "another file given the name",
    [](const fs::path&, const fs::path& path, const fs::path& other) { fs::rename(other, path); }};

// A case of one way of putting the new content in place: what is done to the target meanwhile,
// and how the way ends: its code, its state, and the target's content once it is over.
template <typename State>
struct PlacementCase {
  Meddling meddling;
  int error;
  State state;
  std::string content;
};

// One way of putting the new content in place run on its own: the target as it was read, and a
// new file holding its new content, which the way then works on.
class PlacementTest : public SafeReplaceTest {
 protected:
  // Writes the target and the other file afresh, reads the target, writes its new content to a
  // new file, and lets go of the file read once `with_source` has used it.
  template <typename WithSource>
  void WriteNewFile(WithSource with_source) {
    WriteBytes(path_, kOld);
    WriteBytes(other_, kOther);
    target_.place = PlaceOf(path_);
    ScopedFile source;
    ASSERT_EQ(OpenIfSameFile(target_.place, OpenFor::kReading, {}, &source, &target_.facts),
              kSuccess);
    new_file_.emplace();
    ASSERT_EQ(new_file_->Create(target_.place), kSuccess);
    ASSERT_EQ(platform::WriteBytes(new_file_->file.get(), kNew.data(), kNew.size()), kSuccess);
    new_file_->size = kNew.size();
    with_source(source.get());
  }

  // Expects the names in the directory once the new file is dropped: the target, the other file
  // unless it was given the target's name, and the name given to the target meanwhile, but no
  // new file and no copy of the old content.
  void ExpectOnlyTheFilesOf(const Meddling& meddling) {
    new_file_.reset();
    std::vector<std::string> names = {"other.pl", "script.pl"};
    if (meddling.meddle == kRenamedOver.meddle) names = {"script.pl"};
    if (meddling.meddle == kLinked.meddle) names.insert(names.begin(), "linked.pl");
    EXPECT_EQ(Names(), names);
  }

  // The identity of the file the target's name holds now.
  platform::FileIdentity IdentityAtTheName() const {
    platform::FileFacts facts;
    EXPECT_EQ(platform::QueryName(target_.place, &facts), kSuccess);
    return facts.identity;
  }

  ReadTarget target_;
  std::optional<NewFile> new_file_;
};

// The exchange as the target fares meanwhile: it ends where it stands, and once the new file is
// dropped, the name holds the new content only where the exchange was done, and nothing else is
// left, whatever the state.
TEST_F(PlacementTest, ExchangeEndsInItsStateAndLeavesNoNewFile) {
  using State = ExchangeNames::State;
  const PlacementCase<State> cases[] = {
      {kNothing, kSuccess, State::kDone, kNew},
      {kWritten, kFileModified, State::kReady, kOld + "x"},
      {kLinked, kSuccess, State::kRefused, kOld},
      {kRenamedOver, kFileChanged, State::kReady, kOther},
  };
  for (const auto& [meddling, error, state, content] : cases) {
    SCOPED_TRACE(meddling.name);
    std::optional<ExchangeNames> exchange;
    WriteNewFile([&](platform::FileHandle source) {
      exchange.emplace(target_, *new_file_);
      ASSERT_EQ(exchange->Prepare(source), kSuccess);
    });
    ASSERT_TRUE(exchange && exchange->Ready());
    meddling.meddle(directory_, path_, other_);
    int exchanged = exchange->Exchange();
    // A build or a file system without the exchange of names refuses the first case already.
    if (meddling.meddle == kNothing.meddle && exchange->state() == State::kRefused) {
      GTEST_SKIP() << "the names cannot be exchanged here";
    }
    EXPECT_EQ(exchanged, error);
    EXPECT_EQ(exchange->state(), state);
    EXPECT_EQ(exchange->KeptCopy(), nullptr);
    exchange.reset();
    ExpectOnlyTheFilesOf(meddling);
    EXPECT_EQ(ReadBytes(path_), content);
    fs::remove(directory_ / "linked.pl");
  }
}

// The copy in place as the target fares meanwhile: it writes only the file that was read, as it
// was read, into the same file, and leaves neither the new file nor a copy of the old content.
TEST_F(PlacementTest, CopyInPlaceEndsInItsStateAndLeavesNoScratchFile) {
  const PlacementCase<CopyInPlace::State> cases[] = {
      {kNothing, kSuccess, CopyInPlace::State::kDone, kNew},
      {kWritten, kFileModified, CopyInPlace::State::kGivenUp, kOld + "x"},
      {kRenamedOver, kFileChanged, CopyInPlace::State::kGivenUp, kOther},
  };
  for (const auto& [meddling, error, state, content] : cases) {
    SCOPED_TRACE(meddling.name);
    WriteNewFile([](platform::FileHandle) {});
    meddling.meddle(directory_, path_, other_);
    {
      CopyInPlace copy(target_, *new_file_);
      EXPECT_EQ(copy.Run(), error);
      EXPECT_EQ(copy.state(), state);
      EXPECT_EQ(copy.KeptCopy(), nullptr);
    }
    if (error == kSuccess) {
      EXPECT_EQ(IdentityAtTheName(), target_.facts.identity);
    }
    ExpectOnlyTheFilesOf(meddling);
    EXPECT_EQ(ReadBytes(path_), content);
  }
}

// A file's facts once opened for writing, against its facts as it was read: what a copy up to
// the upper layer of a file system of layers changes (its identity, change time and names) is
// told apart from any change of its content, mode or owner, which also tells the checks.
TEST(CopiedUpTest, OnlyIdentityChangeTimeAndNamesMayDiffer) {
  platform::FileFacts read;
  read.identity = {7, 100};
  read.links = 2;
  read.mode = 0644;
  read.owner = 1000;
  read.group = 100;
  read.size = 31;
  read.modified = 5000;
  read.changed = 6000;
  struct Case {
    const char* name;
    void (*change)(platform::FileFacts*);
    bool only_copied_up;
    int compared;
  };
  const Case cases[] = {
      {"nothing", [](platform::FileFacts*) {}, false, kSuccess},
      {"number", [](platform::FileFacts* f) { f->identity.index = 101; }, true, kFileChanged},
      {"volume and number",
       [](platform::FileFacts* f) {
         f->identity = {8, 3};
       },
       true, kFileChanged},
      {"number and names",
       [](platform::FileFacts* f) {
         f->identity.index = 101;
         f->links = 1;
         f->changed = 6001;
       },
       true, kFileChanged},
      {"change time", [](platform::FileFacts* f) { f->changed = 6001; }, true, kFileModified},
      {"unknown identity", [](platform::FileFacts* f) { f->identity = {}; }, false, kFileChanged},
      // A copy that shows any change of the content, mode or owner is another program's work.
      {"size",
       [](platform::FileFacts* f) {
         f->identity.index = 101;
         f->size = 32;
       },
       false, kFileChanged},
      {"modification time",
       [](platform::FileFacts* f) {
         f->identity.index = 101;
         f->modified = 5001;
       },
       false, kFileChanged},
      {"mode",
       [](platform::FileFacts* f) {
         f->identity.index = 101;
         f->mode = 0600;
       },
       false, kFileChanged},
      {"owner",
       [](platform::FileFacts* f) {
         f->identity.index = 101;
         f->owner = 0;
       },
       false, kFileChanged},
      {"group",
       [](platform::FileFacts* f) {
         f->identity.index = 101;
         f->group = 0;
       },
       false, kFileChanged},
  };
  for (const Case& c : cases) {
    platform::FileFacts now = read;
    c.change(&now);
    bool linked = false;
    EXPECT_EQ(OnlyCopiedUp(read, now), c.only_copied_up) << c.name;
    EXPECT_EQ(CompareFacts(read, now, Times::kBoth, &linked), c.compared) << c.name;
  }
}

// Where the file system copies nothing up, a file that shows another identity once opened is not
// taken for the file read: the checks hold it against the facts as read, and refuse it.
TEST_F(SafeReplaceTest, AnotherIdentityCountsAsACopyOnlyOnALayeredFileSystem) {
  ScopedFile file;
  platform::FileFacts read;
  ASSERT_EQ(OpenIfSameFile(PlaceOf(path_), OpenFor::kUpdate, {}, &file, &read), kSuccess);
  platform::FileFacts now = read;
  now.identity.index += 1;
  now.changed += 1;
  ASSERT_TRUE(OnlyCopiedUp(read, now));
  platform::FileFacts as_opened = FactsAsOpened(read, now, file.get());
  bool linked = false;
  if (platform::CopiesUpForWriting(file.get())) {
    EXPECT_EQ(CompareFacts(as_opened, now, Times::kBoth, &linked), kSuccess);
  } else {
    EXPECT_EQ(as_opened.identity, read.identity);
    EXPECT_EQ(as_opened.changed, read.changed);
    EXPECT_EQ(CompareFacts(as_opened, now, Times::kBoth, &linked), kFileChanged);
  }
}

TEST(CreateNewFileForTest, NamesTellWhatTheFileHolds) {
  fs::path directory =
      fs::temp_directory_path() / ("new-file-" + std::to_string(platform::UnpredictableNumber()));
  fs::create_directories(directory);
  platform::Place target = PlaceOf(directory / "script.pl");
  const std::pair<platform::Holding, std::string> cases[] = {
      {platform::Holding::kNewContent, ".script.pl."},
      {platform::Holding::kOldContent, "script.pl.old-"},
  };
  for (const auto& [holding, start] : cases) {
    platform::Place made;
    ScopedFile file;
    bool beside = false;
    ASSERT_EQ(CreateNewFileFor(target, holding, &made, &file, &beside), kSuccess);
    EXPECT_TRUE(beside);
    EXPECT_EQ(made.folder, target.folder);
    const std::string& name = made.name;
    EXPECT_EQ(name.substr(0, start.size()), start);
    EXPECT_EQ(name.size(), start.size() + 6) << name;
  }
  std::error_code ignored;
  fs::remove_all(directory, ignored);
}

}  // namespace
}  // namespace firstline
