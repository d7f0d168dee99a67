// The least any durable rewrite of many files' first lines must do, as a peer for bench/run.py:
// for each file, open it, read it, compare its first line, create a new file beside it and write
// the new content; then one syncfs, a rename of each new file over its name and one fsync of the
// folder of the last file. No checks, no properties, no messages: a failure ends it with status 1.
//
// Usage: durable_floor SEARCH REPLACEMENT FILE...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool ReadWhole(const char* path, std::string* content) {
  int input = open(path, O_RDONLY | O_CLOEXEC);
  if (input < 0) return false;
  char block[65536];
  ssize_t count = 0;
  while ((count = read(input, block, sizeof block)) > 0) content->append(block, count);
  close(input);
  return count == 0;
}

bool WriteNew(const std::string& path, const std::string& content) {
  int output = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (output < 0) return false;
  bool written =
      write(output, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  return close(output) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string search = std::string(argv[1]) + "\n";
  const std::string replacement = std::string(argv[2]) + "\n";
  std::vector<int> rewritten;
  std::string content;
  for (int i = 3; i < argc; ++i) {
    content.clear();
    if (!ReadWhole(argv[i], &content)) return 1;
    if (content.compare(0, search.size(), search) != 0) continue;
    if (!WriteNew(std::string(argv[i]) + ".floor", replacement + content.substr(search.size()))) {
      return 1;
    }
    rewritten.push_back(i);
  }
  if (rewritten.empty()) return 0;
  std::string last = argv[rewritten.back()];
  std::size_t slash = last.rfind('/');
  std::string directory = slash == std::string::npos ? "." : last.substr(0, slash + 1);
  int folder = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || syncfs(folder) != 0) return 1;
  for (int i : rewritten) {
    if (rename((std::string(argv[i]) + ".floor").c_str(), argv[i]) != 0) return 1;
  }
  return fsync(folder) == 0 && close(folder) == 0 ? 0 : 1;
}
