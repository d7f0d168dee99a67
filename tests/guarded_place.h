// A place for blocks of input whose end touches an inaccessible page, shared by the tests and
// the fuzzers of the text engine.
#ifndef FIRSTLINE_TESTS_GUARDED_PLACE_H_
#define FIRSTLINE_TESTS_GUARDED_PLACE_H_

#include <cstddef>
#include <string_view>

namespace firstline::test {

/// Memory whose end touches an inaccessible page: a block placed at its end faults on any read
/// past its last byte, which AddressSanitizer misses when a word read at an unaligned address
/// reaches only a few bytes beyond. One place serves every block, so a block's bytes are gone
/// once the next is placed, as a reader's buffer would be refilled. A failure to set it up, or a
/// block larger than it, ends the process with a message on standard error.
class GuardedPlace {
 public:
  /// The largest block the place takes.
  static constexpr std::size_t kCapacity = std::size_t{1} << 20;

  /// Maps the memory and its guard page.
  GuardedPlace();
  /// Unmaps them.
  ~GuardedPlace();
  GuardedPlace(const GuardedPlace&) = delete;
  GuardedPlace& operator=(const GuardedPlace&) = delete;

  /// Copies `bytes` to the end of the memory and returns the copy.
  std::string_view Place(std::string_view bytes);

 private:
  std::size_t page_;
  char* base_ = nullptr;
};

}  // namespace firstline::test

#endif  // FIRSTLINE_TESTS_GUARDED_PLACE_H_
