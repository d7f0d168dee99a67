// The work on one file: its first line read through the text engine and compared with the
// search line, and on a match its new content written and put in place through SafeReplace.
// Nothing here speaks to the user; the caller tells how the work ended.
#ifndef FIRSTLINE_REWRITE_FILE_H_
#define FIRSTLINE_REWRITE_FILE_H_

#include <string>
#include <string_view>

#include "platform.h"

namespace firstline {

/// How the work on one file ended.
enum class RewriteOutcome {
  kUnchanged,
  kLineReplaced,
  kReadFailed,
  kWriteFailed,
  kChangedMeanwhile,
};

/// How the work on one file ended, and where its old content is when it survives only under
/// another name.
struct RewriteResult {
  /// How it ended.
  RewriteOutcome outcome = RewriteOutcome::kUnchanged;
  /// The path of the only whole copy of the old content, or "".
  std::string kept_copy;
};

/// Rewrites the file found at `path` as `identity` when its first line equals `search_line`,
/// with `replacement_line` in its place and every line ending with the system's line end. The
/// file is read once, and changes only when the whole new content has been written; exhausted
/// memory fails the reading, or the writing once that has begun.
RewriteResult RewriteFile(const std::string& path, const platform::FileIdentity& identity,
                          std::string_view search_line, std::string_view replacement_line);

}  // namespace firstline

#endif  // FIRSTLINE_REWRITE_FILE_H_
