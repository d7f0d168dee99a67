/*
 * Runs programs as child processes for the tests and provides the files, bytes and comparisons
 * they are checked with. RunProcess forks, ExecChild sets up the streams, directory and
 * environment before exec, Drain collects both outputs, and only then is the exit status fetched.
 * ToolOptions prepares a run of the tool, and RunCommand runs a given command that is expected to
 * succeed. ProgramUnderTest and IsWindowsBuild take their answers from environment variables, and
 * the line ends of expected texts follow from the latter.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <linux/limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace firstline::test {

bool IsWindowsBuild() {
  const char* build = std::getenv("FIRSTLINE_BUILD");
  return build != nullptr && std::string_view(build) == "windows";
}

std::string ProgramUnderTest() {
  // RunProcess changes directory before exec, so a relative path with a slash would be looked up
  // from the directory of the run. The bare default name is searched in PATH.
  const char* path = std::getenv("FIRSTLINE_UNDER_TEST");
  return path != nullptr ? path : "firstline";
}

std::string LineEnd() { return IsWindowsBuild() ? "\r\n" : "\n"; }

std::string WithLineEnds(std::string_view text) {
  std::string converted;
  for (char byte : text) {
    if (byte == '\n') {
      converted += LineEnd();
    } else {
      converted += byte;
    }
  }
  return converted;
}

std::string TextLine(const FixedText& text) { return std::string(text.utf8) + LineEnd(); }

std::string SearchPromptLines() { return TextLine(kSearchPrompt) + TextLine(kSearchPromptDefault); }

ScopedTempDir::ScopedTempDir() {
  std::string pattern = "/tmp/firstline-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  // Give back write permission that a test took away, so that everything can be removed.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    // The iterator enters a directory only on its next step, so the permission is back before its
    // entries are read.
    if (entry.is_directory(ignored)) chmod(entry.path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string ScopedTempDir::Join(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::optional<std::string> ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::vector<std::string> ListDirectory(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> CarriedProperties(const std::string& path) {
  std::map<std::string, std::string> carried;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return carried;
  std::ostringstream mode;
  mode << std::oct << (info.st_mode & 07777);
  carried["mode"] = mode.str();
  std::string names(XATTR_LIST_MAX, '\0');
  ssize_t listed = listxattr(path.c_str(), names.data(), names.size());
  names.resize(listed > 0 ? static_cast<std::size_t>(listed) : 0);
  // The names follow one another, each ended by a NUL: with "user.a\0user.b\0" start goes 0, 7, 14
  // and the loop stops at the size.
  for (std::size_t start = 0; start < names.size(); start = names.find('\0', start) + 1) {
    const char* name = names.c_str() + start;
    std::string value(XATTR_SIZE_MAX, '\0');
    ssize_t size = getxattr(path.c_str(), name, value.data(), value.size());
    value.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    carried[name] = size >= 0 ? value : "(unreadable)";
  }
  return carried;
}

testing::AssertionResult SameBytes(const std::optional<std::string>& actual,
                                   const std::optional<std::string>& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  // Equal values, including two missing files, have returned above, so exactly one is missing
  // here.
  if (!actual || !expected) {
    return testing::AssertionFailure() << (actual ? "a file where none was expected" : "no file");
  }
  std::size_t at = 0;
  while (at < actual->size() && at < expected->size() && (*actual)[at] == (*expected)[at]) ++at;
  // The index never passes the shorter size, so substr cannot throw. For "ab" and "abc" it is 2,
  // and the message shows "" instead of "c".
  return testing::AssertionFailure()
         << "sizes " << actual->size() << " and " << expected->size() << ", first difference at "
         << at << ": " << testing::PrintToString(actual->substr(at, 40)) << " instead of "
         << testing::PrintToString(expected->substr(at, 40));
}

std::string ToCp932(std::string_view utf8) {
  iconv_t converter = iconv_open("CP932", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 converter");
  std::string input(utf8);
  // A CP932 character takes at most two bytes and a UTF-8 one at least one, so doubling is enough.
  // A three-byte kana gets 7 bytes, leaves 5 unused, and the result is cut to 2.
  std::string output(input.size() * 2 + 1, '\0');
  char* in = input.data();
  char* out = output.data();
  std::size_t in_left = input.size();
  std::size_t out_left = output.size();
  std::size_t done = iconv(converter, &in, &in_left, &out, &out_left);
  iconv_close(converter);
  if (done == static_cast<std::size_t>(-1)) throw std::runtime_error("not convertible to CP932");
  output.resize(output.size() - out_left);
  return output;
}

namespace {

// Starts the program in the child, after its standard streams are set up.
[[noreturn]] void ExecChild(const ProcessOptions& options, int input_fd, int output_fd,
                            int error_fd) {
  if (input_fd >= 0) {
    dup2(input_fd, STDIN_FILENO);
  } else {
    close(STDIN_FILENO);
  }
  if (options.close_output) {
    close(STDOUT_FILENO);
  } else {
    dup2(options.output_fd >= 0 ? options.output_fd : output_fd, STDOUT_FILENO);
  }
  dup2(error_fd, STDERR_FILENO);
  if (chdir(options.directory.c_str()) != 0) _exit(126);
  // putenv keeps the pointer instead of a copy, which holds because the options live until exec.
  // The settings are added to the inherited environment.
  for (const std::string& setting : options.environment) putenv(const_cast<char*>(setting.c_str()));
  // An ignored signal stays ignored across exec, so the default is restored for the program.
  signal(SIGPIPE, SIG_DFL);
  // Runs after the directory change, so a hook that gives up privileges cannot make that change
  // fail.
  if (options.in_child) options.in_child();
  std::vector<char*> argv;
  for (const std::string& argument : options.argv)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

// Reads both pipes until the child closes them.
void Drain(int output_fd, int error_fd, ProcessResult* result) {
  pollfd fds[] = {{output_fd, POLLIN, 0}, {error_fd, POLLIN, 0}};
  std::string* sinks[] = {&result->output, &result->error};
  int open_count = 2;
  while (open_count > 0) {
    // Both pipes are watched together, because a child blocked on a full error pipe would never
    // close its output.
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(count));
      } else {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

// Opens /dev/null on standard descriptors the test process lacks, so that the pipes made for a
// child never take them.
void FillStandardDescriptors() {
  int fd;
  // open takes the lowest free descriptor: with 0 and 2 missing it returns 0, 2 and then 3, which
  // ends the loop and is closed.
  while ((fd = open("/dev/null", O_RDWR)) >= 0 && fd <= STDERR_FILENO) {
  }
  if (fd > STDERR_FILENO) close(fd);
}

}  // namespace

ProcessResult RunProcess(const ProcessOptions& options) {
  FillStandardDescriptors();
  int input_fd = options.input_fd >= 0 ? dup(options.input_fd) : -1;
  if (input_fd < 0 && options.input) {
    // A file takes input of a size that would block a pipe with no reader yet. Its name is removed
    // at once, so the file vanishes with its last descriptor. Parent and child share the offset,
    // hence the rewind after writing.
    char name[] = "/tmp/firstline-input-XXXXXX";
    input_fd = mkstemp(name);
    unlink(name);
    if (write(input_fd, options.input->data(), options.input->size()) !=
        static_cast<ssize_t>(options.input->size())) {
      throw std::runtime_error("cannot write the input");
    }
    lseek(input_fd, 0, SEEK_SET);
  }
  int output_pipe[2];
  int error_pipe[2];
  if (pipe2(output_pipe, O_CLOEXEC) != 0 || pipe2(error_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = fork();
  if (pid == 0) ExecChild(options, input_fd, output_pipe[1], error_pipe[1]);
  // Drain would never see the end of a pipe while the parent still held its write end.
  close(output_pipe[1]);
  close(error_pipe[1]);
  if (input_fd >= 0) close(input_fd);
  ProcessResult result;
  // The pipes are not read until this hook returns, so a child that fills one stays blocked during
  // it.
  if (options.while_running) options.while_running(pid);
  Drain(output_pipe[0], error_pipe[0], &result);
  close(output_pipe[0]);
  close(error_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gets 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ProcessOptions ToolOptions(const std::string& directory, const std::string& name) {
  ProcessOptions options;
  options.argv = {ProgramUnderTest(), kPerl, kNewLine, name};
  options.directory = directory;
  options.environment = {"LC_ALL=C.UTF-8"};
  return options;
}

std::string RunCommand(const std::vector<std::string>& argv) {
  ProcessOptions options;
  options.argv = argv;
  options.directory.assign(1, '/');  // Not = "/": GCC 12 warns falsely (-Wrestrict).
  ProcessResult result = RunProcess(options);
  EXPECT_EQ(result.status, 0) << argv[0] << ": " << result.error;
  return result.output;
}

std::string ShownOnTerminal(int controller, const std::string& text) {
  std::string shown;
  // Searching all that was read so far finds a text split over two reads. An empty text never ends
  // the loop, so reading goes on until the terminal closes or stays silent for 10 seconds; that
  // limit applies to each wait, not to the whole call.
  while (text.empty() || shown.find(text) == std::string::npos) {
    pollfd ready = {controller, POLLIN, 0};
    char buffer[4096];
    if (poll(&ready, 1, 10000) != 1) break;
    ssize_t count = read(controller, buffer, sizeof buffer);
    if (count <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(count));
  }
  return shown;
}

bool WaitForText(int controller, const std::string& text) {
  return ShownOnTerminal(controller, text).find(text) != std::string::npos;
}

}  // namespace firstline::test
