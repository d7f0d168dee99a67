// The fault walk: each system call and each memory allocation that a run makes fails in turn,
// one per run, in the fault-walk build of firstline (see fault_walk/fault_injection.cc). Every
// run must end in an outcome that the failing call allows, with the file either as it was or
// wholly rewritten, no new file left behind, and only the output the outcome has.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "safe_replace.h"
#include "test_support.h"

namespace firstline::test {
namespace {

// How a run ended.
enum class Outcome {
  kNormal,
  kNotFound,
  kReadFailed,
  kWriteFailed,
  kChangedMeanwhile,
  kAppendKept,
  kPartWritten,
  kInUse,
  kLeftBehind,  // Rewritten, with a note naming a file of the run's own that stays.
  kReport
};

const std::map<Outcome, std::string> kMessages = {
    {Outcome::kNormal, ""},
    {Outcome::kNotFound, TextLine(kNotFoundMessage)},
    {Outcome::kReadFailed, TextLine(kReadFailedMessage)},
    {Outcome::kWriteFailed, TextLine(kWriteFailedMessage)},
    {Outcome::kChangedMeanwhile, TextLine(kChangedMeanwhileMessage)},
    {Outcome::kAppendKept, TextLine(kAppendKeptMessage)},
    {Outcome::kPartWritten, TextLine(kLeftPartWrittenMessage)},
    {Outcome::kInUse, TextLine(kInUseMessage)},
    {Outcome::kLeftBehind, ""},
    {Outcome::kReport, ""},
};

void PrintTo(Outcome outcome, std::ostream* out) {
  const char* const kNames[] = {
      "normal",      "not found",    "read failed", "write failed", "changed meanwhile",
      "append kept", "part written", "in use",      "left behind",  "report"};
  *out << kNames[static_cast<int>(outcome)];
}

// A run to walk, and how it ends when nothing fails.
struct Scenario {
  const char* name;
  std::vector<std::string> arguments;
  std::string input;
  std::string before;
  std::string prompts;       // What the run writes before its outcome, in UTF-8.
  std::string after;         // The file after a run without failure.
  bool hard_linked = false;  // The file has a second name, so it is rewritten in place.
  // Outcomes that differ from those of kAllowedOutcomes in this run.
  std::map<std::string, std::set<Outcome>> own_outcomes;
  // The file carries an extended attribute, and its directory has a default ACL that a new file
  // there inherits: the new file takes the one and loses the other.
  bool carries_attributes = false;
  // Further files of the run, made with the content `before`, named after script.pl.
  std::vector<std::string> more_files = {};
  // Run by a user who may write the file (and its directory) but does not own it: the new file
  // cannot be given the owner, so the content is copied in place, and no lease can be taken.
  bool not_owner = false;
  // The whole blocks of zeros in the file are holes.
  bool holes = false;
  // The further files have second names too (other-NAME), so they are rewritten in place.
  bool more_linked = false;
};

// The rest of a script too long to be held in memory: its new content is written to a new file.
const std::string kLongRest = [] {
  std::string rest = "\n";
  while (rest.size() <= SafeReplace::kMostHeld) rest += "print 1;\n";
  return rest;
}();

// The rest of a script of more than SafeReplace::kLargeContent, whose lines end as the tool ends
// them.
const std::string kLargeRest = [] {
  std::string rest = "\n";
  while (rest.size() <= SafeReplace::kLargeContent) rest += "print 1;\n";
  return rest;
}();

// Where the large script is copied in place: the reading ahead of its rest, after its first
// block, to tell that the rest stays as it is, and the return to where the reading stood, are
// still its reading.
const std::map<std::string, std::set<Outcome>> kLargeInPlaceOutcomes = [] {
  constexpr std::size_t kBlock = std::size_t{64} << 10;
  const std::size_t blocks = (kPerl.size() + kLargeRest.size() + kBlock - 1) / kBlock;
  std::map<std::string, std::set<Outcome>> outcomes = {{"lseek target#1", {Outcome::kReadFailed}}};
  for (std::size_t read = 2; read <= blocks; ++read) {
    outcomes["read target#" + std::to_string(read)] = {Outcome::kReadFailed};
  }
  return outcomes;
}();

// A script of 256 KiB with a line of data at 128 KiB and a line end at its end, zeros between.
std::string SparseScript(const std::string& first_line) {
  std::string script = first_line + "\nprint 1;\n";
  script.resize(std::size_t{128} << 10, '\0');
  script += "print 2;\n";
  script.resize((std::size_t{256} << 10) - 1, '\0');
  return script + "\n";
}

// The script rewritten, which keeps its bytes where they were, but for the first line's.
std::string SparseRewritten() {
  return "#!/usr/bin/perl" + SparseScript(kPerl).substr(kPerl.size());
}

// What a run over a sparse script may lead to where it differs: it is read in four blocks, which
// are all its first reading; a later one reads it for the copy of its old content, as it is
// where its blocks can be neither shared nor copied inside the system.
const std::map<std::string, std::set<Outcome>> kSparseOutcomes = {
    {"read target#2", {Outcome::kReadFailed}},
    {"read target#3", {Outcome::kReadFailed}},
    {"read target#4", {Outcome::kReadFailed}},
};

// Where it is copied in place, as for HardLinkedRewrite: how long is the new content to copy in?
// Closing and removing scratch files once it is in place cannot undo it.
const std::map<std::string, std::set<Outcome>> kSparseInPlaceOutcomes = {
    {"read target#2", {Outcome::kReadFailed}}, {"read target#3", {Outcome::kReadFailed}},
    {"read target#4", {Outcome::kReadFailed}}, {"fstat scratch#1", {Outcome::kWriteFailed}},
    {"close scratch", {Outcome::kNormal}},
};

const Scenario kScenarios[] = {
    {"MatchingRewrite", {kPerl, "#!/usr/bin/perl", "script.pl"}, "", kScript, "", kRewritten},
    {"NoMatch",
     {kPerl, "#!/usr/bin/perl", "script.pl"},
     "",
     "#!/bin/sh\nexit\n",
     "",
     "#!/bin/sh\nexit\n",
     false,
     // The file read is closed as soon as its first line differs: a failure fails the reading.
     {{"close target#2", {Outcome::kReadFailed}}}},
    {"Prompted",
     {},
     "\n#!/usr/bin/perl\nscript.pl\n",
     kScript,
     SearchPromptLines() + TextLine(kReplacementPrompt) + TextLine(kTargetPrompt),
     kRewritten},
    // Small: both contents are held in memory, and no new file is made. The file read is not
    // opened again for the copy of its old content, so that the fourth look at it is the one
    // after the writing, in every build.
    {"HardLinkedRewrite",
     {kPerl, "#!/usr/bin/perl", "script.pl"},
     "",
     kScript,
     "",
     kRewritten,
     true,
     {{"fstat target#4", {Outcome::kWriteFailed}}}},
    {"LongHardLinkedRewrite",
     {kPerl, "#!/usr/bin/perl", "script.pl"},
     "",
     kPerl + kLongRest,
     "",
     WithLineEnds(kNewLine + kLongRest),
     true,
     {
         // After the file's first reading, it is read again for the copy of its old content.
         {"read target#3", {Outcome::kWriteFailed}},
         {"read target#4", {Outcome::kWriteFailed}},
         // How long is the new content to copy in?
         {"fstat scratch#1", {Outcome::kWriteFailed}},
         // Closing files only read from, or closing and removing scratch files once the new
         // content is in place, cannot undo it (a scratch file may then stay behind).
         {"close scratch", {Outcome::kNormal}},
     }},
    // Large, its rest as it is: copied in place from the copy of its old content, with no new
    // file made.
    {"LargeHardLinkedRewrite",
     {kPerl, "#!/usr/bin/perl", "script.pl"},
     "",
     kPerl + kLargeRest,
     "",
     WithLineEnds(kNewLine + kLargeRest),
     true,
     kLargeInPlaceOutcomes},
    {.name = "SparseRewrite",
     .arguments = {kPerl, "#!/usr/bin/perl", "script.pl"},
     .before = SparseScript(kPerl),
     .after = SparseRewritten(),
     .own_outcomes = kSparseOutcomes,
     .holes = true},
    {.name = "SparseHardLinkedRewrite",
     .arguments = {kPerl, "#!/usr/bin/perl", "script.pl"},
     .before = SparseScript(kPerl),
     .after = SparseRewritten(),
     .hard_linked = true,
     .own_outcomes = kSparseInPlaceOutcomes,
     .holes = true},
    {.name = "AttributesRewrite",
     .arguments = {kPerl, "#!/usr/bin/perl", "script.pl"},
     .before = kScript,
     .after = kRewritten,
     .carries_attributes = true},
};

// What each failing call may lead to, by the call, what it works on, and, where the same call
// means different things, which time it is made ("#2"). A call missing here fails the walk, so
// that a new call gets its outcome thought through.
const std::map<std::string, std::set<Outcome>> kAllowedOutcomes = {
    // Starting: a standard stream that cannot be checked counts as missing; the prompted run then
    // cannot ask, the others do not need it.
    {"fcntl stdin", {Outcome::kNormal, Outcome::kReport}},
    {"fcntl stdout", {Outcome::kNormal, Outcome::kReport}},
    {"fcntl stderr", {Outcome::kNormal}},
    {"fcntl null", {Outcome::kNormal, Outcome::kReport}},
    // Without the current directory the name is still found as it is given.
    {"getcwd directory", {Outcome::kNormal}},
    // The console: reading answers and writing prompts are outside the file work.
    {"read stdin", {Outcome::kReport}},
    {"write stdout", {Outcome::kReport}},
    {"fstat stdout", {Outcome::kReport}},
    // Without the system's random numbers, a new file's name is made from the clock; without the
    // limit of open files, the batch takes the most it holds; the request to start writing a
    // large new content to the disk, in its new file or in the target it is copied into, is a hint,
    // whose failure leaves the flush to do it all.
    {"getrandom random", {Outcome::kNormal}},
    {"getrlimit limit", {Outcome::kNormal}},
    {"sync_file_range scratch", {Outcome::kNormal}},
    {"sync_file_range target", {Outcome::kNormal}},
    // Without the locale, texts are written in Shift_JIS.
    {"setlocale locale", {Outcome::kNormal}},
    // Finding the file: its folder is held, as a path only where it may not be read (which
    // leaves it unflushed); the file is looked at as a path first, then opened again through
    // /proc (the path only is closed, which cannot fail anything), and read.
    {"openat2 directory", {Outcome::kNormal}},
    {"openat target#1", {Outcome::kReadFailed}},
    {"fstat target#1", {Outcome::kReadFailed}},
    {"open target#1", {Outcome::kReadFailed}},
    {"close target#1", {Outcome::kNormal}},
    {"read target#1", {Outcome::kReadFailed}},
    // Once its first line matches, the file read holds writers off until the new content is in
    // place (without the hold the rewrite goes on), and is then closed, which cannot undo it.
    {"fcntl target#1", {Outcome::kNormal}},
    {"close target#2", {Outcome::kNormal}},
    // Is the name still the file's just before the exchange? May it be written?
    {"fstatat target", {Outcome::kWriteFailed}},
    {"faccessat target", {Outcome::kWriteFailed}},
    // A file system that cannot be asked whether it can only be read is taken to be writable.
    {"fstatvfs directory", {Outcome::kNormal}},
    // No new file beside the target: it is made in the folder for temporary files, held for it,
    // and copied into place.
    {"openat scratch#1", {Outcome::kNormal}},
    // A folder whose flags cannot be asked for is taken to lose names as any other.
    {"ioctl directory", {Outcome::kNormal}},
    // No room on the disk for the new content, or for the copy of the old one: the rewrite fails
    // before either is written.
    {"fallocate scratch", {Outcome::kWriteFailed}},
    {"fallocate kept", {Outcome::kWriteFailed}},
    // A hole of the new content that cannot be punched where the old content had data: the old
    // content is put back.
    {"fallocate target", {Outcome::kWriteFailed}},
    // Blocks that cannot be shared with the copy of the old content, or copied inside the system,
    // are copied by reading and writing them.
    {"ioctl kept", {Outcome::kNormal}},
    {"copy_file_range kept", {Outcome::kNormal}},
    {"copy_file_range target", {Outcome::kNormal}},
    // Writing and putting the new content in place.
    {"write scratch", {Outcome::kWriteFailed}},
    {"fsync scratch", {Outcome::kWriteFailed}},
    // A mode refused (EPERM, as a file system without modes answers) leaves the new file with the
    // one it shows, which differs from the target's: the content is copied in place.
    {"fchmod scratch", {Outcome::kNormal}},
    {"close scratch", {Outcome::kWriteFailed}},
    // The file read, closed under the new file's name once the new content has the target's.
    {"close scratch#2", {Outcome::kNormal}},
    // Giving the new file the extended attributes of the target, opened again for them, and then
    // its mode, which is checked: a new file that does not take them all, or whose mode cannot
    // be checked, leaves the rewrite to be done in place.
    {"fstat scratch", {Outcome::kNormal}},
    {"flistxattr target", {Outcome::kNormal}},
    {"flistxattr scratch", {Outcome::kNormal}},
    {"fgetxattr target", {Outcome::kNormal}},
    {"fgetxattr scratch", {Outcome::kNormal}},  // Does it have the value already?
    {"fsetxattr scratch", {Outcome::kNormal}},
    {"fremovexattr scratch", {Outcome::kNormal}},
    // The exchange of the names, and the check of what came out of the name, which the file
    // that was read then gets back.
    {"renameat2 target", {Outcome::kWriteFailed}},
    {"fstatat scratch", {Outcome::kWriteFailed}},
    // Does the file read, now under the new file's name, still hold writers off? One that cannot
    // tell counts as another program waiting to write it, which gets the name back.
    {"fcntl scratch", {Outcome::kInUse}},
    // The same look at the hold on the file read before it is let go for a copy in place.
    {"fcntl target#2", {Outcome::kInUse}},
    // Removing the old content once the new content has its name: it may then stay behind, and
    // the user is told.
    {"unlinkat scratch", {Outcome::kLeftBehind}},
    // Closing the target opened for a copy in place once the new content is in it.
    {"close target", {Outcome::kNormal}},
    // Copying into place: the copy of the old content is made from the file read, then the target
    // is opened again for update, checked to be the file that was read, made to block again, and
    // the new content copied over it, the old content put back when that fails.
    {"openat scratch", {Outcome::kWriteFailed}},
    {"open scratch", {Outcome::kWriteFailed}},
    {"openat target", {Outcome::kWriteFailed}},
    {"open target#2", {Outcome::kWriteFailed}},
    {"fcntl target#3", {Outcome::kWriteFailed}},
    // Other programs are held off while the content is copied in place, where the system
    // allows: without the hold the copy goes on, a hold that cannot be asked about counts as
    // kept until the system could have broken it, and letting them in again cannot fail it.
    {"fcntl target", {Outcome::kNormal}},
    // Is it as it was read, once they are held off, once its old content is copied, and before
    // and after each step of the writing?
    {"fstat target", {Outcome::kWriteFailed}},
    {"read target", {Outcome::kWriteFailed}},  // Its old content, for the copy, from the file read.
    {"read scratch", {Outcome::kWriteFailed}},
    {"write target", {Outcome::kWriteFailed}},
    {"lseek scratch", {Outcome::kWriteFailed}},
    {"lseek target", {Outcome::kWriteFailed}},
    {"ftruncate target", {Outcome::kWriteFailed}},
    {"fsync target", {Outcome::kWriteFailed}},
    {"ftruncate scratch", {Outcome::kWriteFailed}},
    // The copy of the old content for a rewrite in place: made beside the file, or in /tmp when
    // that fails; once the new content is in place, closing and removing it cannot undo that
    // (it may then stay behind).
    {"openat kept", {Outcome::kNormal}},
    {"read kept", {Outcome::kWriteFailed}},
    {"write kept", {Outcome::kWriteFailed}},
    {"lseek kept", {Outcome::kWriteFailed}},
    {"ftruncate kept", {Outcome::kWriteFailed}},
    {"fsync kept", {Outcome::kWriteFailed}},
    {"close kept", {Outcome::kNormal}},
    {"unlinkat kept", {Outcome::kLeftBehind}},
    // Flushing the directory after the rename, after the copy of the old content was made, or
    // after the removal of that copy and of the new file: the content is safe whatever it says.
    {"fsync directory", {Outcome::kNormal}},
    {"close directory", {Outcome::kNormal}},
    // The report: the program's name from the link, or else from the arguments.
    {"readlink proc", {Outcome::kReport}},
    // Memory: while the inputs are gathered the report, inside the file work its message.
    {"new memory", {Outcome::kReport, Outcome::kReadFailed, Outcome::kWriteFailed}},
};

// Where the build has no calls only Linux offers, the calls that mean other things there: the file
// is looked at by its name, then opened by it; its folder is opened a component at a time; the
// random numbers come from getentropy.
const std::map<std::string, std::set<Outcome>> kPortableOutcomes = {
    // The current folder, opened as ".", is reached by its path where that fails.
    {"openat directory#1", {Outcome::kNormal}},
    {"getentropy random", {Outcome::kNormal}},
    // The file looked at, opened, and checked to be the one looked at: a file that cannot be
    // checked counts as changed. Closed once read.
    {"fstatat target#1", {Outcome::kReadFailed}},
    {"fstat target#1", {Outcome::kChangedMeanwhile}},
    {"close target#1", {Outcome::kReadFailed}},
    // The new content and the target, opened again by their names to copy the one into the
    // other, checked likewise; how long is the new content? Closing them once the new content is
    // in place cannot undo it.
    {"fstat scratch#2", {Outcome::kChangedMeanwhile}},
    {"fstat target#2", {Outcome::kChangedMeanwhile}},
    {"fstat scratch#3", {Outcome::kWriteFailed}},
    // The file read, opened again (above) for the copy of its old content, is looked at once that
    // is made and let go of; then the target is opened for update, checked likewise.
    {"fstat target#4", {Outcome::kChangedMeanwhile}},
    // No hold on the file read: the first look at its flags is the copy in place's own.
    {"fcntl target#1", {Outcome::kWriteFailed}},
    {"close target#2", {Outcome::kNormal}},
    {"close scratch#2", {Outcome::kNormal}},
};

// The outcomes of the calls that mean other things in this build than in kAllowedOutcomes.
const std::map<std::string, std::set<Outcome>>& BuildOutcomes() {
  static const std::map<std::string, std::set<Outcome>> kNone;
  return kLinuxCalls ? kNone : kPortableOutcomes;
}

// The call that opens the file found by its name, to read it: through /proc with the calls only
// Linux offers, by its name again without them.
const std::string kTargetOpened = kLinuxCalls ? "open target#1" : "openat target#1";

// The user and group id of nobody.
constexpr uid_t kNobody = 65534;

std::string FaultWalkProgram() {
  const char* path = std::getenv("FIRSTLINE_FAULT_WALK");
  return path != nullptr ? path : "firstline_fault_walk";
}

// One call of the log, named as kAllowedOutcomes names it.
struct Call {
  std::string name;        // "read target"
  std::string occurrence;  // "read target#2"
};

struct WalkRun {
  ProcessResult result;
  std::optional<std::string> after;
  std::optional<std::string> victim;  // victim.pl, read.pl and other.pl, where a test made them.
  std::optional<std::string> read;
  std::optional<std::string> other;
  std::map<std::string, std::string> carried_before;  // The target's, by CarriedProperties.
  std::map<std::string, std::string> carried_after;
  std::vector<std::string> leftovers;  // Files other than the target in its directory.
  std::optional<std::string> kept;     // The content of the first of them.
  std::vector<Call> calls;
  std::vector<std::optional<std::string>> more_after;  // The scenario's further files.
};

// The calls the log `log` holds, in their order.
std::vector<Call> ReadCalls(const std::string& log) {
  std::vector<Call> calls;
  std::map<std::string, int> seen;
  std::ifstream lines(log);
  long number;
  std::string call;
  std::string object;
  while (lines >> number >> call >> object) {
    std::string name = call + " " + object;
    calls.push_back({name, name + "#" + std::to_string(++seen[name])});
  }
  return calls;
}

// Makes each whole block of zeros of the file at `path` a hole.
void DigHoles(const std::string& path) {
  constexpr std::size_t kBlock = 4096;
  std::optional<std::string> content = ReadFileBytes(path);
  ASSERT_TRUE(content.has_value());
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  for (std::size_t at = 0; at + kBlock <= content->size(); at += kBlock) {
    if (content->find_first_not_of('\0', at) >= at + kBlock) {
      EXPECT_EQ(
          fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), kBlock),
          0);
    }
  }
  close(fd);
}

// Runs `scenario` with the calls numbered in `fail_at` failing ("12" or "12,15"; "": none), and
// reads the log of calls.
// With `pause_at`, the run stops before that call and `while_paused` runs before it goes on;
// `after_continued` runs once it goes on. A `send_signal` is sent to it while it is stopped.
WalkRun RunScenario(const Scenario& scenario, const std::string& fail_at, long pause_at = 0,
                    const std::function<void(const std::string&)>& while_paused = nullptr,
                    const std::function<void()>& after_continued = nullptr, int send_signal = 0) {
  ScopedTempDir directory;
  std::string target = directory.Join("script.pl");
  WriteFileBytes(target, scenario.before);
  if (scenario.holes) DigHoles(target);
  if (scenario.hard_linked) link(target.c_str(), directory.Join("other.pl").c_str());
  for (const std::string& name : scenario.more_files) {
    WriteFileBytes(directory.Join(name), scenario.before);
    if (scenario.more_linked) {
      link(directory.Join(name).c_str(), directory.Join("other-" + name).c_str());
    }
  }
  if (scenario.carries_attributes) {
    RunCommand({"setfattr", "-n", "user.origin", "-v", "keepme", target});
    RunCommand({"setfacl", "-d", "-m", "u:nobody:rwx", directory.path()});
  }
  ProcessOptions options;
  if (scenario.not_owner) {
    chmod(directory.path().c_str(), 0777);
    chmod(target.c_str(), 0666);
    options.in_child = [] {
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(125);
    };
  }
  options.argv = {FaultWalkProgram()};
  options.argv.insert(options.argv.end(), scenario.arguments.begin(), scenario.arguments.end());
  options.directory = directory.path();
  options.input = scenario.input;
  std::string log = directory.Join("calls.log");
  options.environment = {"LC_ALL=C.UTF-8", "FIRSTLINE_FAIL_AT=" + fail_at,
                         "FIRSTLINE_FAULT_LOG=" + log, "FIRSTLINE_FAULT_TARGET=" + target,
                         "FIRSTLINE_PAUSE_AT=" + std::to_string(pause_at)};
  if (while_paused) {
    options.while_running = [&](int pid) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
      ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended before the pause";
      while_paused(directory.path());
      if (send_signal != 0) kill(pid, send_signal);
      kill(pid, SIGCONT);
      if (after_continued) after_continued();
    };
  }
  WalkRun run;
  run.carried_before = CarriedProperties(target);
  run.result = RunProcess(options);
  run.after = ReadFileBytes(target);
  run.carried_after = CarriedProperties(target);
  run.victim = ReadFileBytes(directory.Join("victim.pl"));
  run.read = ReadFileBytes(directory.Join("read.pl"));
  run.other = ReadFileBytes(directory.Join("other.pl"));
  run.calls = ReadCalls(log);
  for (const std::string& name : scenario.more_files) {
    run.more_after.push_back(ReadFileBytes(directory.Join(name)));
  }
  const std::vector<std::string>& more = scenario.more_files;
  auto further = [&](const std::string& name) {
    bool second_name = scenario.more_linked && name.rfind("other-", 0) == 0;
    return std::find(more.begin(), more.end(), second_name ? name.substr(6) : name) != more.end();
  };
  for (const std::string& name : ListDirectory(directory.path())) {
    if (name != "script.pl" && name != "other.pl" && name != "victim.pl" && name != "read.pl" &&
        name != "calls.log" && !further(name)) {
      run.leftovers.push_back(name);
    }
  }
  if (!run.leftovers.empty()) run.kept = ReadFileBytes(directory.Join(run.leftovers[0]));
  return run;
}

Outcome OutcomeOf(const WalkRun& run) {
  if (run.result.status == 1) return Outcome::kReport;
  for (Outcome outcome :
       {Outcome::kNotFound, Outcome::kReadFailed, Outcome::kWriteFailed, Outcome::kChangedMeanwhile,
        Outcome::kAppendKept, Outcome::kPartWritten, Outcome::kInUse}) {
    const std::string& message = kMessages.at(outcome);
    const std::string& output = run.result.output;
    if (output.size() >= message.size() &&
        output.compare(output.size() - message.size(), message.size(), message) == 0) {
      return outcome;
    }
  }
  return run.result.error.empty() ? Outcome::kNormal : Outcome::kLeftBehind;
}

std::set<Outcome> AllowedFor(const Scenario& scenario, const Call& call) {
  for (const auto* outcomes : {&scenario.own_outcomes, &BuildOutcomes(), &kAllowedOutcomes}) {
    for (const std::string& key : {call.occurrence, call.name}) {
      auto found = outcomes->find(key);
      if (found != outcomes->end()) return found->second;
    }
  }
  return {};
}

// Checks one run whose call `failed` failed.
void CheckRun(const Scenario& scenario, const Call& failed, const WalkRun& run) {
  Outcome outcome = OutcomeOf(run);
  std::set<Outcome> allowed = AllowedFor(scenario, failed);
  EXPECT_TRUE(allowed.count(outcome) != 0)
      << "outcome " << testing::PrintToString(outcome) << " is not one of "
      << testing::PrintToString(allowed) << "\nstdout: " << run.result.output
      << "\nstderr: " << run.result.error;
  if (outcome == Outcome::kReport) {
    EXPECT_EQ(run.result.status, 1);
    // The report names the kind, unless it is standard error itself that failed.
    EXPECT_NE(run.result.error.find("がモジュール firstline_fault_walk の"), std::string::npos)
        << run.result.error;
  } else {
    // A file not found, not read or not written fails the run.
    EXPECT_EQ(run.result.status, outcome == Outcome::kNormal ? 0 : 2);
    if (outcome == Outcome::kLeftBehind) {
      // The note names the file that stays.
      ASSERT_EQ(run.leftovers.size(), 1u);
      EXPECT_EQ(run.result.error.rfind(kLeftBehindNote.utf8, 0), 0u) << run.result.error;
      EXPECT_NE(run.result.error.find(run.leftovers[0]), std::string::npos) << run.result.error;
    } else {
      EXPECT_EQ(run.result.error, "");
    }
    std::string expected = scenario.prompts + kMessages.at(outcome);
    if (failed.name == "setlocale locale") expected = ToCp932(expected);
    EXPECT_EQ(run.result.output, expected);
  }
  // Standard output's last write-out comes after the file work: its report follows a rewrite.
  bool after_file_work = failed.occurrence == "write stdout#2";
  bool rewritten = outcome == Outcome::kNormal || outcome == Outcome::kLeftBehind;
  EXPECT_EQ(run.after, rewritten || after_file_work ? scenario.after : scenario.before);
  if (outcome != Outcome::kLeftBehind) {
    EXPECT_EQ(run.leftovers, std::vector<std::string>{});
  }
  // Rewritten or not, the file keeps its permissions and extended attributes.
  EXPECT_EQ(run.carried_after, run.carried_before);
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class FaultWalkTest : public testing::TestWithParam<Scenario> {};

TEST_P(FaultWalkTest, EveryFailingCallEndsInAnAllowedOutcome) {
  const Scenario& scenario = GetParam();
  WalkRun clean = RunScenario(scenario, "");
  ASSERT_EQ(clean.result.status, 0) << clean.result.error;
  ASSERT_EQ(clean.after, scenario.after);
  ASSERT_FALSE(clean.calls.empty()) << "the fault-walk build logged no call";
  for (std::size_t i = 0; i < clean.calls.size(); ++i) {
    const Call& failed = clean.calls[i];
    SCOPED_TRACE("call " + std::to_string(i + 1) + ": " + failed.occurrence);
    ASSERT_FALSE(AllowedFor(scenario, failed).empty()) << "no outcome is set for this call";
    WalkRun run = RunScenario(scenario, std::to_string(i + 1));
    ASSERT_GT(run.calls.size(), i);
    ASSERT_EQ(run.calls[i].occurrence, failed.occurrence) << "the run took another path";
    CheckRun(scenario, failed, run);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultWalkTest, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.name);
                         });

// The scenario of kScenarios named `name`, which is there.
const Scenario& ScenarioNamed(const std::string& name) {
  return *std::find_if(std::begin(kScenarios), std::end(kScenarios),
                       [&](const Scenario& walked) { return walked.name == name; });
}

// The number of the first call named `occurrence` in `calls`, from 1.
long NumberOf(const std::vector<Call>& calls, const std::string& occurrence) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].occurrence == occurrence) return static_cast<long>(i + 1);
  }
  ADD_FAILURE() << "no call " << occurrence;
  return 0;
}

// A run over three matching files.
const Scenario kThreeFiles = {
    .name = "ThreeFiles",
    .arguments = {kPerl, "#!/usr/bin/perl", "script.pl", "second.pl", "third.pl"},
    .before = kScript,
    .after = kRewritten,
    .more_files = {"second.pl", "third.pl"}};

// How many calls named `name` the calls `calls` hold.
long CountOf(const std::vector<Call>& calls, const std::string& name) {
  return std::count_if(calls.begin(), calls.end(),
                       [&](const Call& call) { return call.name == name; });
}

// Each call of a run over the three files of `scenario` fails in turn: every file is left old or
// wholly new, each file left old is named by a message (unless the run ended in the report), no
// file rewritten is, and the status says whether any failed.
void ExpectEachFailureOfThreeFilesNamed(const Scenario& scenario, const WalkRun& clean) {
  for (std::size_t i = 0; i < clean.calls.size(); ++i) {
    const Call& failed = clean.calls[i];
    SCOPED_TRACE("call " + std::to_string(i + 1) + ": " + failed.occurrence);
    WalkRun run = RunScenario(scenario, std::to_string(i + 1));
    std::vector<std::pair<std::string, std::optional<std::string>>> files = {
        {"script.pl", run.after},
        {"second.pl", run.more_after[0]},
        {"third.pl", run.more_after[1]}};
    bool any_named = false;
    for (const auto& [name, content] : files) {
      bool rewritten = content == scenario.after;
      EXPECT_TRUE(rewritten || content == scenario.before) << name << " is neither old nor new";
      bool named =
          run.result.output.find(name + std::string(kFileNameSeparator.utf8)) != std::string::npos;
      any_named = any_named || named;
      if (run.result.status != 1) {
        EXPECT_EQ(named, !rewritten) << name << "\nstdout: " << run.result.output;
      }
    }
    // A file of the run's own that stays is named on standard error.
    bool left_behind = !run.leftovers.empty();
    if (run.result.status != 1) {
      EXPECT_EQ(run.result.status, any_named || left_behind ? 2 : 0);
      EXPECT_EQ(run.result.error.empty(), !left_behind) << run.result.error;
    }
    if (failed.name != "unlinkat scratch" && failed.name != "unlinkat kept") {
      EXPECT_EQ(run.leftovers, std::vector<std::string>{});
    }
  }
}

// How the new contents of a group copied in place are held.
enum class NewContents { kInFiles, kInMemory };

// The flushes of a run over three files copied in place together, `new_flushes` of their new
// contents among them: the copies of the old contents are all flushed, each on its own, before
// the first file is written, the files all written before the first is flushed, the new contents
// removed before it too (or, held in memory, never made), and the copies removed only then; the
// directory is flushed once the copies are made, and once they are removed.
void ExpectInPlaceGroupFlushes(const WalkRun& clean, long new_flushes, NewContents held) {
  EXPECT_EQ(CountOf(clean.calls, "syncfs kept"), 0);
  EXPECT_EQ(CountOf(clean.calls, "fsync scratch"), new_flushes);
  EXPECT_EQ(CountOf(clean.calls, "fsync kept"), 3);
  EXPECT_EQ(CountOf(clean.calls, "fsync target") + CountOf(clean.calls, "fsync other"), 3);
  EXPECT_EQ(CountOf(clean.calls, "fsync directory"), 2);
  EXPECT_LT(NumberOf(clean.calls, "fsync kept#3"), NumberOf(clean.calls, "write target#1"));
  EXPECT_LT(NumberOf(clean.calls, "fsync other#2"), NumberOf(clean.calls, "unlinkat kept#1"));
  if (held == NewContents::kInMemory) {
    EXPECT_EQ(CountOf(clean.calls, "openat scratch"), 0);
  } else {
    EXPECT_LT(NumberOf(clean.calls, "unlinkat scratch#3"), NumberOf(clean.calls, "fsync target#1"));
  }
}

TEST(ThreeFilesFaultWalkTest, EveryFileOldOrNewAndEachFailureNamed) {
  const Scenario& scenario = kThreeFiles;
  WalkRun clean = RunScenario(scenario, "");
  ASSERT_EQ(clean.result.status, 0) << clean.result.output;
  ASSERT_EQ(clean.more_after, (std::vector<std::optional<std::string>>(2, scenario.after)));
  // So few files are flushed each on its own, which waits for no other program's data on their
  // file system.
  EXPECT_EQ(CountOf(clean.calls, "syncfs scratch"), 0);
  if (kLinuxCalls) {
    // Every new content is flushed before the first takes its name, and the directory once.
    EXPECT_EQ(CountOf(clean.calls, "fsync directory"), 1);
    EXPECT_EQ(CountOf(clean.calls, "fsync scratch"), 3);
    EXPECT_LT(NumberOf(clean.calls, "fsync scratch#3"),
              NumberOf(clean.calls, "renameat2 target#1"));
  } else {
    // Without the exchange of names, which the system refuses once the new contents are on the
    // disk, each content is copied in place.
    ExpectInPlaceGroupFlushes(clean, 3, NewContents::kInFiles);
  }
  ExpectEachFailureOfThreeFilesNamed(scenario, clean);
}

// A run over three matching files that each have a second name.
const Scenario kThreeLinkedFiles = {
    .name = "ThreeLinkedFiles",
    .arguments = {kPerl, "#!/usr/bin/perl", "script.pl", "second.pl", "third.pl"},
    .before = kScript,
    .after = kRewritten,
    .hard_linked = true,
    .more_files = {"second.pl", "third.pl"},
    .more_linked = true};

// Three small files with other names are copied in place together, their new contents held in
// memory, since the targets are flushed once they are copied into; each call fails in turn as
// above.
TEST(ThreeFilesFaultWalkTest, LinkedFilesCopiedInPlaceTogether) {
  const Scenario& scenario = kThreeLinkedFiles;
  WalkRun clean = RunScenario(scenario, "");
  ASSERT_EQ(clean.result.status, 0) << clean.result.output;
  ASSERT_EQ(clean.more_after, (std::vector<std::optional<std::string>>(2, scenario.after)));
  ExpectInPlaceGroupFlushes(clean, 0, NewContents::kInMemory);
  ExpectEachFailureOfThreeFilesNamed(scenario, clean);
}

// A run over six matching files: more than are flushed each on its own.
const Scenario kSixFiles = {
    .name = "SixFiles",
    .arguments = {kPerl, "#!/usr/bin/perl", "script.pl", "second.pl", "third.pl", "fourth.pl",
                  "fifth.pl", "sixth.pl"},
    .before = kScript,
    .after = kRewritten,
    .more_files = {"second.pl", "third.pl", "fourth.pl", "fifth.pl", "sixth.pl"}};

// Six new contents reach the disk with one flush of their file system before the first takes its
// name, and one of their directory after. Where that shared flush fails, each new content is
// flushed on its own, which tells which one did not reach the disk: that file alone is left old,
// and named.
TEST(SixFilesFaultWalkTest, FailedSharedFlushNamesTheFileNotOnDisk) {
  if (!kLinuxCalls) GTEST_SKIP() << kNoLinuxCalls << ": no flush is shared";
  const Scenario& scenario = kSixFiles;
  const std::vector<std::optional<std::string>> all_new(5, scenario.after);
  WalkRun clean = RunScenario(scenario, "");
  ASSERT_EQ(clean.more_after, all_new);
  auto count = [&](const std::string& name) {
    return std::count_if(clean.calls.begin(), clean.calls.end(),
                         [&](const Call& call) { return call.name == name; });
  };
  EXPECT_EQ(count("syncfs scratch"), 1);
  EXPECT_EQ(count("fsync scratch"), 0);
  EXPECT_EQ(count("fsync directory"), 1);
  std::string shared = std::to_string(NumberOf(clean.calls, "syncfs scratch#1"));
  EXPECT_LT(NumberOf(clean.calls, "syncfs scratch#1"), NumberOf(clean.calls, "renameat2 target#1"));
  WalkRun alone = RunScenario(scenario, shared);
  EXPECT_EQ(alone.result.status, 0) << alone.result.output;
  EXPECT_EQ(alone.more_after, all_new);
  std::string second = std::to_string(NumberOf(alone.calls, "fsync scratch#2"));
  WalkRun run = RunScenario(scenario, shared + "," + second);
  EXPECT_EQ(run.result.output, "second.pl" + std::string(kFileNameSeparator.utf8) +
                                   kMessages.at(Outcome::kWriteFailed));
  EXPECT_EQ(run.result.status, 2);
  EXPECT_EQ(run.after, scenario.after);
  std::vector<std::optional<std::string>> second_old = all_new;
  second_old[0] = scenario.before;
  EXPECT_EQ(run.more_after, second_old);
  EXPECT_EQ(run.leftovers, std::vector<std::string>{});
}

// Where the kind of the file system cannot be told (as on one whose flush does not reach its
// storage), the six new contents are not flushed with their file system but each on its own,
// and all are rewritten.
TEST(SixFilesFaultWalkTest, FileSystemOfUnknownKindIsNotFlushedWhole) {
  if (!kLinuxCalls) GTEST_SKIP() << kNoLinuxCalls << ": no flush is shared";
  const Scenario& scenario = kSixFiles;
  WalkRun clean = RunScenario(scenario, "");
  WalkRun run = RunScenario(scenario, std::to_string(NumberOf(clean.calls, "fstatfs scratch#1")));
  auto count = [&](const std::string& name) {
    return std::count_if(run.calls.begin(), run.calls.end(),
                         [&](const Call& call) { return call.name == name; });
  };
  EXPECT_EQ(run.result.status, 0) << run.result.output;
  EXPECT_EQ(run.after, scenario.after);
  EXPECT_EQ(run.more_after, (std::vector<std::optional<std::string>>(5, scenario.after)));
  EXPECT_EQ(count("syncfs scratch"), 0);
  EXPECT_EQ(count("fsync scratch"), 6);
  EXPECT_EQ(run.leftovers, std::vector<std::string>{});
}

// A request to stop (SIGINT, as Ctrl+C sends) comes before each call of a run over three
// files: the run ends by that signal once the file being rewritten is safe, the files before it
// are rewritten, that file is old or wholly new, and the files after it are untouched.
TEST(ThreeFilesStopTest, RunEndsAfterTheCurrentFileIsSafe) {
  // Whether their names are exchanged or their contents copied in place together.
  for (const Scenario* scenario : {&kThreeFiles, &kThreeLinkedFiles}) {
    SCOPED_TRACE(scenario->name);
    WalkRun clean = RunScenario(*scenario, "");
    for (long call = 1; call <= static_cast<long>(clean.calls.size()); ++call) {
      SCOPED_TRACE("stopped before call " + std::to_string(call) + ": " +
                   clean.calls[call - 1].occurrence);
      WalkRun run = RunScenario(
          *scenario, "", call, [](const std::string&) {}, nullptr, SIGINT);
      EXPECT_EQ(run.result.status, 128 + SIGINT) << run.result.output;
      // Rewritten files come first, untouched ones after them.
      bool reached = true;
      for (const auto& content : {run.after, run.more_after[0], run.more_after[1]}) {
        EXPECT_TRUE(content == scenario->after || content == scenario->before);
        if (!reached) {
          EXPECT_EQ(content, scenario->before) << "a file after the stop was rewritten";
        }
        reached = reached && content == scenario->after;
      }
      EXPECT_EQ(run.leftovers, std::vector<std::string>{});
    }
  }
}

// A request to stop while the old content of a large file is copied inside the system ends the
// copy before its next run of data: the file stays as it was, with nothing left beside it.
TEST(StopTest, CopyOfTheOldContentEndsAtTheNextRunOfData) {
  if (!kLinuxCalls) GTEST_SKIP() << kNoLinuxCalls << ": nothing is copied inside the system";
  const Scenario& scenario = ScenarioNamed("SparseHardLinkedRewrite");
  WalkRun clean = RunScenario(scenario, "");
  long first_copy = NumberOf(clean.calls, "copy_file_range kept#1");
  ASSERT_GT(NumberOf(clean.calls, "copy_file_range kept#2"), first_copy);
  WalkRun run = RunScenario(
      scenario, "", first_copy, [](const std::string&) {}, nullptr, SIGTERM);
  EXPECT_EQ(run.result.status, 128 + SIGTERM) << run.result.output;
  EXPECT_TRUE(SameBytes(run.after, scenario.before));
  EXPECT_EQ(run.leftovers, std::vector<std::string>{});
  auto copies = std::count_if(run.calls.begin(), run.calls.end(),
                              [](const Call& call) { return call.name == "copy_file_range kept"; });
  EXPECT_EQ(copies, 1);
}

// A request to stop while the rest of a large file is read ahead, to tell whether it stays as it
// is, ends the reading at the next block: the file is not reached, and stays as it was.
TEST(StopTest, ReadingAheadEndsAtTheNextBlock) {
  const Scenario& scenario = ScenarioNamed("LargeHardLinkedRewrite");
  WalkRun clean = RunScenario(scenario, "");
  ASSERT_GT(NumberOf(clean.calls, "read target#5"), 0);
  WalkRun run = RunScenario(
      scenario, "", NumberOf(clean.calls, "read target#3"), [](const std::string&) {}, nullptr,
      SIGTERM);
  EXPECT_EQ(run.result.status, 128 + SIGTERM) << run.result.output;
  EXPECT_EQ(run.result.output, "");
  EXPECT_TRUE(SameBytes(run.after, scenario.before));
  EXPECT_EQ(run.leftovers, std::vector<std::string>{});
  EXPECT_EQ(CountOf(run.calls, "read target"), 3);
}

// A stop while files that do not match are read, with no replacement under way, ends the run by
// the signal once the files already reached are told of: the message on a file not found before
// them comes out.
TEST(StopTest, FilesReachedAreToldOfBeforeTheRunEnds) {
  Scenario scenario = kScenarios[1];  // The file does not match.
  scenario.name = "NotFoundThenTwoOthers";
  scenario.arguments = {kPerl, kNewLine, "missing.pl", "script.pl", "second.pl"};
  scenario.more_files = {"second.pl"};
  const std::string told =
      "missing.pl" + std::string(kFileNameSeparator.utf8) + kMessages.at(Outcome::kNotFound);
  WalkRun clean = RunScenario(scenario, "");
  ASSERT_EQ(clean.result.output, told);
  for (long call = NumberOf(clean.calls, kTargetOpened);
       call <= static_cast<long>(clean.calls.size()); ++call) {
    SCOPED_TRACE("stopped before call " + std::to_string(call) + ": " +
                 clean.calls[call - 1].occurrence);
    WalkRun run = RunScenario(
        scenario, "", call, [](const std::string&) {}, nullptr, SIGINT);
    EXPECT_EQ(run.result.status, 128 + SIGINT);
    EXPECT_EQ(run.result.output, told);
  }
}

// Gives the target's name to a link to another file whose first line matches too, after giving
// the file that had the name a second one, read.pl, to look at it afterwards.
void GiveNameToVictim(const std::string& directory) {
  std::string victim = directory + "/victim.pl";
  WriteFileBytes(victim, kScript + "victim\n");
  ASSERT_EQ(link((directory + "/script.pl").c_str(), (directory + "/read.pl").c_str()), 0);
  ASSERT_EQ(unlink((directory + "/script.pl").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (directory + "/script.pl").c_str()), 0);
}

// Something another program does to the target while a run is paused before one of its calls,
// and a check of how the run ended.
struct Meddling {
  std::function<void(const std::string& directory)> meddle;
  std::function<void(const Scenario& scenario, const WalkRun& run)> check;
  // Called once the run goes on again, to wait for what `meddle` left waiting.
  std::function<void()> after_continued = nullptr;
};

// Pauses a run of `scenario` before each of its calls once the file has been opened by its name,
// and meddles with it there.
void MeddleAtEveryPause(const Scenario& scenario, const Meddling& meddling) {
  WalkRun clean = RunScenario(scenario, "");
  for (long call = NumberOf(clean.calls, kTargetOpened) + 1;
       call <= static_cast<long>(clean.calls.size()); ++call) {
    SCOPED_TRACE(std::string(scenario.name) + ", before call " + std::to_string(call) + ": " +
                 clean.calls[call - 1].occurrence);
    WalkRun run = RunScenario(scenario, "", call, meddling.meddle, meddling.after_continued);
    EXPECT_EQ(run.result.status, run.result.output.empty() ? 0 : 2);
    EXPECT_EQ(run.leftovers, std::vector<std::string>{});
    meddling.check(scenario, run);
  }
}

// The name changes hands before each call of a run, once the file has been opened by its name:
// the other file is never written, the file that was read is unchanged or wholly rewritten, and
// no new file is left behind. A failure says so with a message: the name given away, or the
// file changed, since giving it another name changes it too.
TEST(NameChangeTest, AnotherFileUnderTheNameIsNeverRewritten) {
  Meddling give_name_away = {
      GiveNameToVictim, [](const Scenario& scenario, const WalkRun& run) {
        EXPECT_EQ(run.victim, kScript + "victim\n") << "the other file was written";
        bool rewritten = run.result.output.empty();
        if (!rewritten) {
          EXPECT_TRUE(run.result.output == kMessages.at(Outcome::kWriteFailed) ||
                      run.result.output == kMessages.at(Outcome::kReadFailed) ||
                      run.result.output == kMessages.at(Outcome::kChangedMeanwhile))
              << run.result.output;
        }
        EXPECT_EQ(run.read, rewritten ? scenario.after : scenario.before);
        if (scenario.hard_linked) {
          EXPECT_EQ(run.other, run.read) << "another file under the second name";
        }
      }};
  for (const Scenario& scenario : {kScenarios[0], kScenarios[3]}) {
    MeddleAtEveryPause(scenario, give_name_away);
  }
}

// The name of the first of two files changes hands before each call of a run over both: the
// other file under the name is never written, the file that was read is unchanged and named by
// a message, or wholly rewritten, and the second file is rewritten all the same.
TEST(NameChangeTest, AnotherFileUnderTheNameIsNeverRewrittenInARunOverTwo) {
  Scenario scenario = kScenarios[0];
  scenario.name = "TwoFiles";
  scenario.arguments.push_back("second.pl");
  scenario.more_files = {"second.pl"};
  MeddleAtEveryPause(
      scenario, {GiveNameToVictim, [](const Scenario& walked, const WalkRun& run) {
                   EXPECT_EQ(run.victim, kScript + "victim\n") << "the other file was written";
                   bool named = run.result.output.rfind(
                                    "script.pl" + std::string(kFileNameSeparator.utf8), 0) == 0;
                   EXPECT_EQ(run.read, named ? walked.before : walked.after) << run.result.output;
                   EXPECT_EQ(run.more_after[0], walked.after);
                 }});
}

// Another program writing to the target: it opens the file by its name and writes `bytes` at its
// end, or over its start. Where the run holds other programs off (a lease), the write waits in a
// thread until the run lets them in again.
class OtherWriter {
 public:
  OtherWriter(std::string bytes, bool append) : bytes_(std::move(bytes)), append_(append) {}
  ~OtherWriter() { Wait(); }
  OtherWriter(const OtherWriter&) = delete;
  OtherWriter& operator=(const OtherWriter&) = delete;

  void Write(const std::string& directory) {
    std::string path = directory + "/script.pl";
    int fd = Open(path, O_NONBLOCK);
    if (fd < 0 && errno == EWOULDBLOCK) {
      // The open that waits reaches the file the name held now, as a program's one call that
      // waits would, whatever the name holds once it is let in.
      held_ = open(path.c_str(), O_PATH | O_CLOEXEC);
      std::string same_file = "/proc/self/fd/" + std::to_string(held_);
      waiting_ = std::thread([this, same_file] { Finish(Open(same_file, 0)); });
      return;
    }
    Finish(fd);
  }

  void Wait() {
    if (waiting_.joinable()) waiting_.join();
    if (held_ >= 0) close(held_);
    held_ = -1;
  }

 private:
  int Open(const std::string& path, int flags) const {
    return open(path.c_str(), O_WRONLY | O_CLOEXEC | (append_ ? O_APPEND : 0) | flags);
  }
  void Finish(int fd) {
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(pwrite(fd, bytes_.data(), bytes_.size(), 0), static_cast<ssize_t>(bytes_.size()));
    close(fd);
  }

  std::string bytes_;
  bool append_;
  std::thread waiting_;
  int held_ = -1;  // The file the waiting open reaches, as a path only.
};

// Another program writes to the target before each call of a run, once the file has been opened:
// a line at its end, or the same number of bytes over it. What it wrote is never lost: the run
// rewrites what it read, the other program's bytes then written into the new content, or it
// refuses with the message for a file changed meanwhile and leaves the file as that program left
// it. A write that came before the file was opened is read and rewritten.
TEST(OtherWriterTest, WriteByAnotherProgramIsNeverLost) {
  // Without them the owner's rewrite goes in place with no hold: InPlaceWithoutLease runs it.
  if (!kLinuxCalls) GTEST_SKIP() << kNoLinuxCalls << ": no exchange and no lease";
  const std::string appended = "print 2;\n";
  const std::string overwritten = kPerl + "\nprint 2;\n";  // The script's own size.
  ASSERT_EQ(overwritten.size(), kScript.size());
  // The overwrite read and rewritten.
  const std::string rewritten = WithLineEnds("#!/usr/bin/perl\nprint 2;\n");
  // How the other program writes, and what the file may hold after the run, as it refused or not.
  struct OtherWrite {
    std::string bytes;
    bool append;
    std::function<std::vector<std::string>(const Scenario& walked, bool refused)> allowed;
  };
  const OtherWrite writes[] = {
      {appended, true,
       [&](const Scenario& walked, bool refused) {
         return std::vector<std::string>{(refused ? walked.before : walked.after) + appended};
       }},
      // Written over the new content, or read and rewritten.
      {overwritten, false,
       [&](const Scenario&, bool refused) {
         return refused ? std::vector<std::string>{overwritten}
                        : std::vector<std::string>{overwritten, rewritten};
       }},
  };
  for (const Scenario& scenario : {kScenarios[0], kScenarios[3]}) {
    for (const OtherWrite& write : writes) {
      SCOPED_TRACE(write.append ? "appended" : "overwritten");
      OtherWriter writer(write.bytes, write.append);
      MeddleAtEveryPause(
          scenario,
          {[&](const std::string& directory) { writer.Write(directory); },
           [&](const Scenario& walked, const WalkRun& run) {
             // A writer that opened the file while it held writers off is told as one that has it
             // open: it writes to the file read, under its name.
             bool refused = run.result.output == kMessages.at(Outcome::kChangedMeanwhile) ||
                            run.result.output == kMessages.at(Outcome::kInUse);
             EXPECT_TRUE(refused || run.result.output.empty()) << run.result.output;
             std::vector<std::string> allowed = write.allowed(walked, refused);
             EXPECT_NE(std::find(allowed.begin(), allowed.end(), run.after), allowed.end())
                 << testing::PrintToString(run.after);
             if (walked.hard_linked) {
               EXPECT_EQ(run.other, run.after);
             }
           },
           [&] { writer.Wait(); }});
    }
  }
}

// The content copied in place by a user who does not own the file, so that other programs cannot
// be held off: shorter than the old one (its tail is cut), and longer (its tail is appended).
std::vector<Scenario> InPlaceWithoutLease() {
  Scenario shorter = kScenarios[0];
  shorter.name = "ShorterInPlaceWithoutLease";
  shorter.not_owner = true;
  Scenario longer = shorter;
  longer.name = "LongerInPlaceWithoutLease";
  longer.arguments[1] = "#!/usr/local/bin/perl -w -T";
  longer.after = WithLineEnds("#!/usr/local/bin/perl -w -T\nprint 1;\n");
  if (kLinuxCalls) return {shorter, longer};
  // Without the calls only Linux offers, the owner's rewrite goes in place with no hold too.
  Scenario owners = kScenarios[0];
  owners.name = "OwnersInPlaceWithoutLease";
  return {shorter, longer, owners};
}

// Another program appends to the target before each call of a rewrite in place that cannot hold
// it off: a line, and lines longer than the blocks the run copies in. The file ends coherent at
// every pause, and the run says how: the new content then exactly what was appended, where the
// run read it (no message) or kept it after what it wrote (the message for an append kept), or
// the old content then exactly what was appended, as that program made it (the message for a file
// changed meanwhile). No copy of the old content is left or named: none is needed. The one call
// before which an append cannot be told is the cut of a shorter content's tail.
TEST(OtherWriterTest, AppendIsNeverLostInSilenceWithoutALease) {
  std::string long_lines;
  for (int i = 0; long_lines.size() < 100 * 1024; ++i) {
    long_lines += "print " + std::to_string(i) + ";\n";
  }
  for (const std::string& appended : {std::string("print 2;\n"), long_lines}) {
    for (const Scenario& scenario : InPlaceWithoutLease()) {
      SCOPED_TRACE(std::to_string(appended.size()) + " bytes appended");
      WalkRun clean = RunScenario(scenario, "");
      ASSERT_EQ(clean.result.status, 0) << clean.result.error;
      ASSERT_EQ(clean.after, scenario.after);
      const std::map<Outcome, std::string> coherent = {
          {Outcome::kNormal, scenario.after + appended},
          {Outcome::kAppendKept, scenario.after + appended},
          {Outcome::kChangedMeanwhile, scenario.before + appended},
      };
      std::set<Outcome> seen;
      OtherWriter append(appended, true);
      for (long call = NumberOf(clean.calls, kTargetOpened) + 1;
           call <= static_cast<long>(clean.calls.size()); ++call) {
        if (clean.calls[call - 1].name == "ftruncate target") continue;
        SCOPED_TRACE(std::string(scenario.name) + ", before call " + std::to_string(call) + ": " +
                     clean.calls[call - 1].occurrence);
        WalkRun run = RunScenario(scenario, "", call,
                                  [&](const std::string& directory) { append.Write(directory); });
        Outcome outcome = OutcomeOf(run);
        seen.insert(outcome);
        auto expected = coherent.find(outcome);
        ASSERT_NE(expected, coherent.end()) << run.result.output;
        EXPECT_EQ(run.result.status, outcome == Outcome::kNormal ? 0 : 2);
        EXPECT_EQ(run.result.output, kMessages.at(outcome));
        EXPECT_TRUE(SameBytes(run.after, expected->second))
            << testing::PrintToString(outcome) << ": " << run.after.value_or("(none)");
        EXPECT_EQ(run.leftovers, std::vector<std::string>{});
        EXPECT_EQ(run.result.error, "");
      }
      // Each way to end coherent is met: before the first byte written, after it, and, for a
      // longer content, with the line appended before its part at the old content's end.
      EXPECT_EQ(seen, (std::set<Outcome>{Outcome::kNormal, Outcome::kChangedMeanwhile,
                                         Outcome::kAppendKept}));
    }
  }
}

// Checks a rewrite in place that another program's change left part-written: the run says so, the
// file holds `left`, as that program left it, and the copy of the old content is left beside it
// and named.
void ExpectPartWrittenWithKeptCopy(const Scenario& scenario, const WalkRun& run,
                                   const std::string& left) {
  EXPECT_EQ(run.result.status, 2);
  EXPECT_EQ(run.result.output, kMessages.at(Outcome::kPartWritten));
  EXPECT_EQ(run.after, left);
  ASSERT_EQ(run.leftovers.size(), 1u);
  EXPECT_EQ(run.kept, scenario.before);
  EXPECT_NE(run.result.error.find(run.leftovers[0]), std::string::npos) << run.result.error;
}

// Another program appends, just before a longer content's part beyond the old content's end is
// appended, the very bytes of that part: the file then reads the same whichever came first, so
// the run cannot tell which bytes are its own. It says the file is left part-written, leaves it
// as it is and names the copy of the old content.
TEST(OtherWriterTest, AppendThatReadsAsTheRunsOwnBytesLeavesItPartWritten) {
  const Scenario scenario = InPlaceWithoutLease()[1];
  ASSERT_GT(scenario.after.size(), scenario.before.size());
  const std::string own_part = scenario.after.substr(scenario.before.size());
  WalkRun clean = RunScenario(scenario, "");
  OtherWriter append(own_part, true);
  WalkRun run = RunScenario(scenario, "", NumberOf(clean.calls, "write target#1"),
                            [&](const std::string& directory) { append.Write(directory); });
  ExpectPartWrittenWithKeptCopy(scenario, run, scenario.before + own_part + own_part);
}

// Another program writes over the target, keeping its size, before each call of a rewrite in
// place that cannot hold it off, up to the run's last look at the file before its first byte
// written into it: the run refuses with the message for a file changed meanwhile and leaves that
// program's bytes in the file, or, where it read them, rewrites them. (After that look, a write
// that keeps the size cannot be told without a hold on the file.)
TEST(OtherWriterTest, SameSizeWriteBeforeTheCopyInPlaceIsNeverLost) {
  const std::string overwritten = kPerl + "\nprint 2;\n";
  ASSERT_EQ(overwritten.size(), kScript.size());
  for (const Scenario& scenario : InPlaceWithoutLease()) {
    WalkRun clean = RunScenario(scenario, "");
    ASSERT_EQ(clean.after, scenario.after);
    std::string rewritten = scenario.after;
    rewritten.replace(rewritten.find("print 1;"), 8, "print 2;");
    // Up to the look at the file just before its first byte is written: the first at the target
    // once the copy of its old content is flushed.
    long last_look = NumberOf(clean.calls, "fsync kept#1");
    while (last_look < static_cast<long>(clean.calls.size()) &&
           clean.calls[last_look - 1].name != "fstat target") {
      ++last_look;
    }
    ASSERT_EQ(clean.calls[last_look - 1].name, "fstat target");
    for (long call = NumberOf(clean.calls, kTargetOpened) + 1; call <= last_look; ++call) {
      SCOPED_TRACE(std::string(scenario.name) + ", before call " + std::to_string(call) + ": " +
                   clean.calls[call - 1].occurrence);
      OtherWriter overwrite(overwritten, false);
      WalkRun run = RunScenario(scenario, "", call,
                                [&](const std::string& directory) { overwrite.Write(directory); });
      bool refused = run.result.output == kMessages.at(Outcome::kChangedMeanwhile);
      EXPECT_TRUE(refused || run.result.output.empty()) << run.result.output;
      EXPECT_EQ(run.after, refused ? overwritten : rewritten);
    }
  }
}

// Another program cuts the target, or appends to it, just before the final flush of a rewrite in
// place that cannot hold it off. A cut cannot be made whole: the run says the file is left
// part-written, leaves what that program made of it, and names the copy of the old content it
// leaves beside it. An append follows the new content: the run says it kept it, and leaves no
// copy.
TEST(OtherWriterTest, CutOrAppendBeforeTheLastFlushInPlaceIsTold) {
  const std::string appended = "print 2;\n";
  for (const Scenario& scenario : InPlaceWithoutLease()) {
    WalkRun clean = RunScenario(scenario, "");
    long flush = NumberOf(clean.calls, "fsync target#1");
    SCOPED_TRACE(scenario.name);
    std::string cut;
    WalkRun run = RunScenario(scenario, "", flush, [&](const std::string& directory) {
      ASSERT_EQ(truncate((directory + "/script.pl").c_str(), 5), 0);
      cut = ReadFileBytes(directory + "/script.pl").value_or("");
    });
    ExpectPartWrittenWithKeptCopy(scenario, run, cut);
    run = RunScenario(scenario, "", flush, [&](const std::string& directory) {
      std::ofstream(directory + "/script.pl", std::ios::app) << appended;
    });
    EXPECT_EQ(run.result.status, 2);
    EXPECT_EQ(run.result.output, kMessages.at(Outcome::kAppendKept));
    EXPECT_EQ(run.after, scenario.after + appended);
    EXPECT_EQ(run.leftovers, std::vector<std::string>{});
    EXPECT_EQ(run.result.error, "");
  }
}

// Another program changes the target's mode, or gives it an extended attribute, before each call
// of a run once the file has been opened: the change is never undone. The run refuses with the
// message for a file changed meanwhile and leaves the file as it was, or the change was made to
// the new content, already in place. An attribute given between the last look at the name and
// the exchange of names cannot be told (a mode can: it is looked at again after the exchange).
TEST(OtherWriterTest, PropertyChangedMeanwhileIsNeverUndone) {
  struct Change {
    const char* property;
    const char* value;
    std::function<void(const std::string&)> make;
    bool told_after_the_exchange;
  };
  const Change changes[] = {
      {"mode", "600", [](const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0600), 0); },
       true},
      {"user.meddled", "1",
       [](const std::string& path) {
         ASSERT_EQ(setxattr(path.c_str(), "user.meddled", "1", 1, 0), 0) << std::strerror(errno);
       },
       false},
  };
  for (const Scenario& scenario : {kScenarios[0], kScenarios[3]}) {
    WalkRun clean = RunScenario(scenario, "");
    // The pauses between the last look at the name and the exchange of names (where the names
    // are exchanged): only memory is taken there.
    auto exchanging = std::find_if(clean.calls.begin(), clean.calls.end(), [](const Call& call) {
      return call.name == "renameat2 target";
    });
    long exchange = exchanging == clean.calls.end() ? 0 : exchanging - clean.calls.begin() + 1;
    long last_look = exchange - 1;
    while (last_look > 0 && clean.calls[last_look - 1].name == "new memory") --last_look;
    for (const Change& change : changes) {
      for (long call = NumberOf(clean.calls, kTargetOpened) + 1;
           call <= static_cast<long>(clean.calls.size()); ++call) {
        if (!change.told_after_the_exchange && call > last_look && call <= exchange) continue;
        SCOPED_TRACE(std::string(scenario.name) + ", " + change.property + ", before call " +
                     std::to_string(call) + ": " + clean.calls[call - 1].occurrence);
        WalkRun run = RunScenario(scenario, "", call, [&](const std::string& directory) {
          change.make(directory + "/script.pl");
        });
        bool refused = run.result.output == kMessages.at(Outcome::kChangedMeanwhile);
        EXPECT_TRUE(refused || run.result.output.empty()) << run.result.output;
        EXPECT_EQ(run.after, refused ? scenario.before : scenario.after);
        auto carried = run.carried_after.find(change.property);
        ASSERT_NE(carried, run.carried_after.end()) << change.property << " is gone";
        EXPECT_EQ(carried->second, change.value) << change.property;
      }
    }
  }
}

// The system breaks the lease of a rewrite in place for a program that waited to open the file,
// which then writes over the new content, keeping its size, before the run flushes it: the run
// cannot see the write in the file's size, but it sees its lease broken and says the file is left
// part-written, leaving that program's bytes in the file and naming the copy of the old content.
// So it does where the run's parent blocked the signal of a broken lease, which the run inherits.
TEST(OtherWriterTest, BrokenLeaseCountsAsAChange) {
  if (!kLinuxCalls) GTEST_SKIP() << kNoLinuxCalls << ": no lease";
  const Scenario& scenario = kScenarios[3];  // Hard-linked, run by root: held off by a lease.
  ASSERT_TRUE(scenario.hard_linked);
  LeaseBreakTime break_time(1);
  if (!break_time.set()) GTEST_SKIP() << "lease-break-time cannot be set here";
  const std::string overwritten = WithLineEnds("#!/usr/bin/perl\nprint 2;\n");
  ASSERT_EQ(overwritten.size(), scenario.after.size());
  WalkRun clean = RunScenario(scenario, "");
  for (bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "the lease signal blocked by the parent" : "the lease signal let in");
    sigset_t lease_signal;
    sigemptyset(&lease_signal);
    sigaddset(&lease_signal, SIGIO);
    sigset_t before;
    sigprocmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &lease_signal, &before);
    OtherWriter overwrite(overwritten, false);
    WalkRun run = RunScenario(scenario, "", NumberOf(clean.calls, "fsync target#1"),
                              [&](const std::string& directory) {
                                overwrite.Write(directory);
                                overwrite.Wait();  // In once the lease is broken.
                              });
    sigprocmask(SIG_SETMASK, &before, nullptr);
    ExpectPartWrittenWithKeptCopy(scenario, run, overwritten);
  }
}

// A program opens the file for appending while the run is paused at its last look at the name
// before the exchange, or just before the exchange itself, past the run's look at its hold: its
// open waits until the run lets the file read go, then it appends to that file. The run sees
// the hold broken before the exchange, and exchanges nothing, or after it, and gives the name
// back; either way the file keeps its name, unchanged but for the line, and the run says the
// file is in use.
TEST(OtherWriterTest, WriterThatOpensTheFileMeanwhileWritesUnderItsName) {
  if (!kLinuxCalls) GTEST_SKIP() << kNoLinuxCalls << ": no lease";
  const Scenario& scenario = kScenarios[0];
  const std::string appended = "print 2;\n";
  WalkRun clean = RunScenario(scenario, "");
  struct Pause {
    const char* before;
    long exchanges;  // The name taken and given back, or not taken at all.
  };
  for (const Pause& pause : {Pause{"fstatat target#1", 0}, Pause{"renameat2 target#1", 2}}) {
    SCOPED_TRACE(std::string("paused before ") + pause.before);
    OtherWriter writer(appended, true);
    WalkRun run = RunScenario(
        scenario, "", NumberOf(clean.calls, pause.before),
        [&](const std::string& directory) { writer.Write(directory); }, [&] { writer.Wait(); });
    EXPECT_EQ(run.result.status, 2);
    EXPECT_EQ(run.result.output, kMessages.at(Outcome::kInUse));
    EXPECT_EQ(run.after, scenario.before + appended);
    EXPECT_EQ(run.leftovers, std::vector<std::string>{});
    EXPECT_EQ(std::count_if(run.calls.begin(), run.calls.end(),
                            [](const Call& call) { return call.name == "renameat2 target"; }),
              pause.exchanges);
  }
}

// Another name is given to the target before each call of a run: every name sees the same
// content afterwards, the new one where the run rewrote the file.
TEST(LinkChangeTest, NameMadeMeanwhileSeesTheSameContent) {
  MeddleAtEveryPause(
      kScenarios[0],
      {[](const std::string& directory) {
         ASSERT_EQ(link((directory + "/script.pl").c_str(), (directory + "/other.pl").c_str()), 0);
       },
       [](const Scenario& scenario, const WalkRun& run) {
         bool refused = run.result.output == kMessages.at(Outcome::kChangedMeanwhile);
         EXPECT_TRUE(refused || run.result.output.empty()) << run.result.output;
         EXPECT_EQ(run.after, refused ? scenario.before : scenario.after);
         EXPECT_EQ(run.other, run.after) << "the names were parted";
       }});
}

TEST(FileChangeTest, FileThatChangesWhileItIsReadIsLeftAsTheOtherProgramLeftIt) {
  // Three blocks of lines: the file changes after its first block has been read.
  std::string rest;
  for (int i = 0; rest.size() < 3 * 64 * 1024; ++i) rest += "line " + std::to_string(i) + "\n";
  Scenario scenario = kScenarios[0];
  scenario.before = kPerl + "\n" + rest;
  WalkRun clean = RunScenario(scenario, "");
  long second_read = NumberOf(clean.calls, "read target#2");
  const std::pair<const char*, std::function<void(const std::string&)>> kChanges[] = {
      {"shrinks", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 100), 0); }},
      {"grows", [](const std::string& path) { std::ofstream(path, std::ios::app) << "more\n"; }},
  };
  for (const auto& [how, change] : kChanges) {
    SCOPED_TRACE(how);
    std::optional<std::string> changed;
    WalkRun run = RunScenario(scenario, "", second_read, [&](const std::string& directory) {
      change(directory + "/script.pl");
      changed = ReadFileBytes(directory + "/script.pl");
    });
    // The run read part of the old content and part of the new: it writes neither.
    EXPECT_EQ(run.result.status, 2);
    EXPECT_EQ(run.result.output, kMessages.at(Outcome::kChangedMeanwhile));
    EXPECT_TRUE(SameBytes(run.after, changed));
    EXPECT_EQ(run.leftovers, std::vector<std::string>{});
  }
}

// The number of the first call named `occurrence` after call `after` in `calls`, from 1.
long NumberAfter(const std::vector<Call>& calls, long after, const std::string& name) {
  for (auto i = static_cast<std::size_t>(after); i < calls.size(); ++i) {
    if (calls[i].name == name) return static_cast<long>(i + 1);
  }
  ADD_FAILURE() << "no call " << name << " after " << after;
  return 0;
}

// Runs `scenario` with call `first` failed, and then the first call named `second` after it as
// well, and checks that the run fails its write, leaves the target holding `left` and the only
// whole copy of the old content beside it, under a name that starts with `kept_start`, and names
// that copy.
void ExpectSecondFailureLeavesTheOldContentNamed(const Scenario& scenario, long first,
                                                 const std::string& second, const std::string& left,
                                                 const std::string& kept_start) {
  WalkRun once = RunScenario(scenario, std::to_string(first));
  long then = NumberAfter(once.calls, first, second);
  WalkRun run = RunScenario(scenario, std::to_string(first) + "," + std::to_string(then));
  EXPECT_EQ(run.result.status, 2);
  EXPECT_EQ(run.result.output, kMessages.at(Outcome::kWriteFailed));
  EXPECT_EQ(run.after, left);
  ASSERT_EQ(run.leftovers.size(), 1u);
  const std::string& kept = run.leftovers[0];
  EXPECT_EQ(kept.rfind(kept_start, 0), 0u) << kept;
  std::string note = std::string(kKeptCopyNote.utf8);
  ASSERT_EQ(run.result.error.rfind(note, 0), 0u) << run.result.error;
  std::string path = run.result.error.substr(note.size());
  ASSERT_GE(path.size(), LineEnd().size());
  path.resize(path.size() - LineEnd().size());
  EXPECT_EQ(path.substr(path.rfind('/') + 1), kept);
  EXPECT_EQ(run.kept, scenario.before) << "the copy does not hold the old content";
}

// The new content cannot be written into the file, and then the old content cannot either: the
// copy of the old content is left and named.
TEST(KeptCopyTest, OldContentThatCannotBePutBackIsLeftAndNamed) {
  const Scenario& scenario = kScenarios[3];  // Hard-linked: the rewrite goes in place.
  ASSERT_TRUE(scenario.hard_linked);
  WalkRun clean = RunScenario(scenario, "");
  long copy = NumberOf(clean.calls, "write target#1");
  ExpectSecondFailureLeavesTheOldContentNamed(scenario, copy, "write target", scenario.before,
                                              "script.pl.old-");
}

// The names are exchanged, the file that came out of the target's name cannot be looked at, and
// then it cannot be given the name back: the new content stays under the name, and the old file
// is left under the new file's name and named, never removed.
TEST(KeptCopyTest, FileThatCannotTakeItsNameBackIsLeftAndNamed) {
  const Scenario& scenario = kScenarios[0];  // One name: the names are exchanged.
  ASSERT_FALSE(scenario.hard_linked);
  WalkRun clean = RunScenario(scenario, "");
  bool exchanged = std::any_of(clean.calls.begin(), clean.calls.end(),
                               [](const Call& call) { return call.name == "renameat2 target"; });
  if (!exchanged) GTEST_SKIP() << "the names are not exchanged here";
  long look =
      NumberAfter(clean.calls, NumberOf(clean.calls, "renameat2 target#1"), "fstatat scratch");
  ExpectSecondFailureLeavesTheOldContentNamed(scenario, look, "renameat2 target", scenario.after,
                                              ".script.pl.");
}

// The number of the last call named `name` in `calls`, from 1; 0 when there is none.
long LastNumberOf(const std::vector<Call>& calls, const std::string& name) {
  for (std::size_t i = calls.size(); i > 0; --i) {
    if (calls[i - 1].name == name) return static_cast<long>(i);
  }
  return 0;
}

// A btrfs file system in an image file, mounted over a folder of its own, where files can share
// blocks; not mounted where the system has no btrfs, no loop devices or no mkfs.btrfs.
class SharingFileSystem {
 public:
  SharingFileSystem() {
    std::string image = directory_.Join("image");
    mount_point_ = directory_.Join("mounted");
    int fd = open(image.c_str(), O_WRONLY | O_CREAT, 0600);
    bool made = fd >= 0 && ftruncate(fd, off_t{256} << 20) == 0;
    if (fd >= 0) close(fd);
    made = made && mkdir(mount_point_.c_str(), 0700) == 0 && Succeeds({"mkfs.btrfs", "-q", image});
    mounted_ = made && Succeeds({"mount", "-o", "loop", image, mount_point_});
  }
  ~SharingFileSystem() {
    if (mounted_) umount(mount_point_.c_str());
  }
  SharingFileSystem(const SharingFileSystem&) = delete;
  SharingFileSystem& operator=(const SharingFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& path() const { return mount_point_; }
  // A file outside it, for the log of calls.
  std::string Beside(const std::string& name) const { return directory_.Join(name); }

 private:
  static bool Succeeds(const std::vector<std::string>& argv) {
    ProcessOptions options;
    options.argv = argv;
    options.directory = "/tmp";
    return RunProcess(options).status == 0;
  }

  ScopedTempDir directory_;
  std::string mount_point_;
  bool mounted_ = false;
};

// Where the file system shares blocks, the copy of the old content of a file rewritten in place
// shares the file's instead of reading or copying them, and the new content is whole.
TEST(SharedBlocksTest, CopyOfTheOldContentSharesTheFilesBlocks) {
  if (!kLinuxCalls) GTEST_SKIP() << kNoLinuxCalls << ": no blocks are shared";
  SharingFileSystem disk;
  if (!disk.mounted()) GTEST_SKIP() << "no btrfs can be mounted here";
  std::string target = disk.path() + "/script.pl";
  WriteFileBytes(target, SparseScript(kPerl));
  ASSERT_EQ(link(target.c_str(), (disk.path() + "/other.pl").c_str()), 0);
  ProcessOptions options;
  options.argv = {FaultWalkProgram(), kPerl, "#!/usr/bin/perl", "script.pl"};
  options.directory = disk.path();
  std::string log = disk.Beside("calls.log");
  options.environment = {"LC_ALL=C.UTF-8", "FIRSTLINE_FAULT_LOG=" + log,
                         "FIRSTLINE_FAULT_TARGET=" + target};
  ProcessResult result = RunProcess(options);
  EXPECT_EQ(result.status, 0) << result.error;
  EXPECT_TRUE(SameBytes(ReadFileBytes(target), SparseRewritten()));
  std::set<std::string> made;
  for (const Call& call : ReadCalls(log)) made.insert(call.name);
  EXPECT_EQ(made.count("ioctl kept"), 1u);
  for (const char* copying : {"copy_file_range kept", "write kept", "fallocate kept"}) {
    EXPECT_EQ(made.count(copying), 0u) << copying;
  }
}

// A crash right after a rewrite in place must not bring back the new file or the copy of the old
// content: the directory is flushed after both are removed. A small content is held in memory,
// and a large one whose rest stays as it is is copied from the copy of the old content: no new
// file is made for either.
TEST(CrashTest, RewriteInPlaceFlushesItsDirectoryAfterItsRemovals) {
  const std::pair<const char*, bool> cases[] = {{"HardLinkedRewrite", false},
                                                {"LongHardLinkedRewrite", true},
                                                {"LargeHardLinkedRewrite", false}};
  for (const auto& [name, new_file] : cases) {
    SCOPED_TRACE(name);
    const Scenario& scenario = ScenarioNamed(name);
    ASSERT_TRUE(scenario.hard_linked);  // The rewrite goes in place.
    WalkRun run = RunScenario(scenario, "");
    ASSERT_TRUE(SameBytes(run.after.value_or(""), scenario.after));
    EXPECT_EQ(CountOf(run.calls, "openat scratch") > 0, new_file);
    long removed = std::max(LastNumberOf(run.calls, "unlinkat kept"),
                            LastNumberOf(run.calls, "unlinkat scratch"));
    ASSERT_GT(LastNumberOf(run.calls, "unlinkat kept"), 0);
    if (new_file) ASSERT_GT(LastNumberOf(run.calls, "unlinkat scratch"), 0);
    EXPECT_GT(LastNumberOf(run.calls, "fsync directory"), removed);
  }
}

}  // namespace
}  // namespace firstline::test
