// An open file of the platform layer owned by one object, so that shared code closes no handle by
// hand and leaks none on any path, an exception included.
#ifndef FIRSTLINE_SCOPED_FILE_H_
#define FIRSTLINE_SCOPED_FILE_H_

#include "platform.h"

namespace firstline {

/// Owns a platform::FileHandle and closes it when dropped, ignoring a failure to close there.
class ScopedFile {
 public:
  ScopedFile() = default;
  /// Takes ownership of `handle`.
  explicit ScopedFile(platform::FileHandle handle) : handle_(handle) {}
  /// Closes the handle it owns, if any.
  ~ScopedFile() { Reset(); }
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;
  /// Takes over the handle `other` owns.
  ScopedFile(ScopedFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = platform::kNoHandle;
  }
  /// Closes the handle it owns, if any, and takes over the one `other` owns.
  ScopedFile& operator=(ScopedFile&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = other.handle_;
      other.handle_ = platform::kNoHandle;
    }
    return *this;
  }

  /// The handle owned, or platform::kNoHandle.
  platform::FileHandle get() const { return handle_; }

  /// True when it owns an open handle.
  bool is_open() const { return handle_ != platform::kNoHandle; }

  /// Closes the handle it owns, if any, and gives the place where an opening call stores the
  /// new one, which it then owns.
  platform::FileHandle* Receive();

  /// Closes the handle it owns, if any, ignoring a failure to close.
  void Reset();

  /// Closes the handle it owns and tells how the closing went; kSuccess when it owns none.
  int Close();

 private:
  platform::FileHandle handle_ = platform::kNoHandle;
};

}  // namespace firstline

#endif  // FIRSTLINE_SCOPED_FILE_H_
