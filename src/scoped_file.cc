/*
 * Routes every close through Close.
 */
#include "scoped_file.h"

#include <utility>

#include "error_codes.h"

namespace firstline {

platform::FileHandle* ScopedFile::Receive() {
  Reset();
  return &handle_;
}

void ScopedFile::Reset() { (void)Close(); }

int ScopedFile::Close() {
  if (!is_open()) return kSuccess;
  // Empties handle_ before the call, so a failed close is not repeated by the destructor.
  return platform::CloseFile(std::exchange(handle_, platform::kNoHandle));
}

}  // namespace firstline
