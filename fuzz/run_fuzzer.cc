// Fuzzes the whole run in this process: an arbitrary target file and three arbitrary answers on
// standard input, with no arguments, so that every input is prompted for. After each run the
// target must be unchanged, or rewritten exactly as the reference model of lines says, and
// nothing else may be left in its directory. AddressSanitizer catches leaks and bad accesses.
//
// Input, cut with FuzzedDataProvider: the search answer and the replacement answer (each a
// string ended by a backslash and another byte, "\\" standing for a backslash), a flag taken
// from the end that says whether the file name answer is "script.pl" or also such a string, and
// the rest as the target's content. Standard input holds the three answers, each followed by
// LF; an answer holding a line end or Ctrl-Z splits or ends standard input where the run would.
//
// The run changes the working directory for a while; give libFuzzer absolute paths for its
// corpus and artifacts (fuzz/run.sh does).
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "failure_report.h"
#include "fixed_texts.h"
#include "fuzz_support.h"
#include "line_end.h"
#include "platform.h"
#include "run.h"
#include "standard_streams.h"

namespace firstline::fuzz {
namespace {

constexpr std::string_view kTargetName = "script.pl";

// The answers as the run reads them from standard input.
struct Answers {
  std::string search;
  std::string replacement;
  std::string target;
};

// The directory the runs work in, made once, and the directory to come back to.
struct Scratch {
  std::filesystem::path directory;
  int directory_fd = -1;
  int home_fd = -1;
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

void RemoveScratch() {
  std::error_code ignored;
  std::filesystem::remove_all(TheScratch().directory, ignored);
}

// Makes the scratch directory, in memory where /dev/shm allows: the run flushes the file to
// the disk, which would slow a disk-backed directory down.
void MakeScratch() {
  std::string pattern = "/dev/shm/firstline-run-fuzzer.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    pattern = "/tmp/firstline-run-fuzzer.XXXXXX";
    Require(mkdtemp(pattern.data()) != nullptr, "no scratch directory");
  }
  Scratch& scratch = TheScratch();
  scratch.directory = pattern;
  scratch.directory_fd = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  scratch.home_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Require(scratch.directory_fd >= 0 && scratch.home_fd >= 0, "cannot hold the directories");
  std::atexit(RemoveScratch);
}

// Gives the process standard streams for the runs: standard input from `input`, standard
// output thrown away.
void RedirectStandardStreams(const MemoryFile& input) {
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  Require(null_fd >= 0 && dup2(null_fd, STDOUT_FILENO) == STDOUT_FILENO, "no /dev/null output");
  close(null_fd);
  // fd 0 shares the memory file's offset, which Replace moves back to the start every time.
  Require(dup2(input.Descriptor(), STDIN_FILENO) == STDIN_FILENO, "no standard input");
}

MemoryFile& StandardInputFile() {
  static MemoryFile file("run_fuzzer_input");
  return file;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  Require(file != nullptr, "the target is gone");
  std::string contents;
  char block[4096];
  std::size_t count;
  while ((count = std::fread(block, 1, sizeof block, file)) > 0) contents.append(block, count);
  std::fclose(file);
  return contents;
}

void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  Require(file != nullptr, "cannot create the target");
  Require(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(), "cannot write it");
  Require(std::fclose(file) == 0, "cannot close the target");
}

// The answers the run takes from `input`: its first three lines, empty past its end.
Answers AnswersOf(std::string_view input) {
  std::vector<std::string> lines = ReferenceLines(input);
  lines.resize(3);
  return {lines[0], lines[1], lines[2]};
}

// The target's content after a run with `answers`, by the reference model of lines.
std::string ExpectedContent(const std::string& content, const Answers& answers) {
  if (answers.target != kTargetName) return content;  // Not found: nothing is touched.
  std::vector<std::string> lines = ReferenceLines(content);
  std::string_view search = answers.search.empty() ? kDefaultSearchLine : answers.search;
  if (lines.empty() || lines[0] != search) return content;
  lines[0] = answers.replacement;
  return JoinWithLineEnds(lines, LineEndBytes(platform::TextLineEnd()));
}

// Runs the whole tool in the scratch directory, as the entry point would, and closes the
// standard streams so that the next run opens standard input afresh.
void RunInScratch() {
  const Scratch& scratch = TheScratch();
  Require(fchdir(scratch.directory_fd) == 0, "cannot enter the scratch directory");
  try {
    Run();
  } catch (const Failure& failure) {
    // Standard input and output work here, so no failure may leave the run.
    std::string kind(failure.KindName());
    std::fprintf(stderr, "%s: %s\n", kind.c_str(), failure.Message().c_str());
    Require(false, "a failure left the run");
  }
  try {
    CloseStandardStreams();
  } catch (const Failure&) {
    Require(false, "standard output could not be written out");
  }
  Require(fchdir(scratch.home_fd) == 0, "cannot leave the scratch directory");
}

bool OnlyTargetLeft() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(TheScratch().directory)) {
    names.push_back(entry.path().filename());
  }
  return names == std::vector<std::string>{std::string(kTargetName)};
}

void CheckRun(const std::string& standard_input, const Answers& answers,
              const std::string& content) {
  std::filesystem::path target = TheScratch().directory / kTargetName;
  WriteWholeFile(target, content);
  StandardInputFile().Replace(standard_input);
  RunInScratch();
  Require(ReadWholeFile(target) == ExpectedContent(content, answers),
          "the target is not as the model of lines says");
  Require(OnlyTargetLeft(), "a file was left beside the target");
}

// A file name without a slash names a file of the scratch directory only; with one, it could
// name any file of the machine, which the run might then rewrite.
bool StaysInScratch(const Answers& answers) {
  return answers.target.find('/') == std::string::npos;
}

int FuzzRun(FuzzedDataProvider* provider) {
  bool fuzzed_name = provider->ConsumeBool();
  std::string standard_input = provider->ConsumeRandomLengthString() + "\n";
  standard_input += provider->ConsumeRandomLengthString() + "\n";
  standard_input += fuzzed_name ? provider->ConsumeRandomLengthString() : std::string(kTargetName);
  standard_input += "\n";
  Answers answers = AnswersOf(standard_input);
  if (!StaysInScratch(answers)) return -1;  // Not kept in the corpus.
  CheckRun(standard_input, answers, provider->ConsumeRemainingBytesAsString());
  return 0;
}

}  // namespace
}  // namespace firstline::fuzz

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  static char program[] = "firstline";
  static char* arguments[] = {program, nullptr};
  firstline::fuzz::MakeScratch();
  firstline::fuzz::RedirectStandardStreams(firstline::fuzz::StandardInputFile());
  firstline::platform::PreparePlatform(1, arguments);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  return firstline::fuzz::FuzzRun(&provider);
}
