/*
 * Places bytes flush against an inaccessible page, so that a read even one byte past their end
 * faults at once.
 */
#include "guarded_place.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace firstline::test {
namespace {

// Ends the process with `what` on standard error unless `condition` holds.
void Expect(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "guarded place: %s\n", what);
  std::abort();
}

}  // namespace

GuardedPlace::GuardedPlace() : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
  void* memory =
      mmap(nullptr, kCapacity + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  Expect(memory != MAP_FAILED, "mmap failed");
  base_ = static_cast<char*>(memory);
  // mprotect needs a page-aligned address, so kCapacity must be a multiple of the page size.
  Expect(mprotect(base_ + kCapacity, page_, PROT_NONE) == 0, "mprotect failed");
}

GuardedPlace::~GuardedPlace() { munmap(base_, kCapacity + page_); }

std::string_view GuardedPlace::Place(std::string_view bytes) {
  Expect(bytes.size() <= kCapacity, "a block larger than the place");
  // Three bytes start at offset kCapacity - 3; a later non-empty block overwrites them, so earlier
  // views go stale.
  char* copy = base_ + kCapacity - bytes.size();
  // An empty view may hold a null pointer, which memcpy must not get.
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  return {copy, bytes.size()};
}

}  // namespace firstline::test
