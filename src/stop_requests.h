// Requests to stop the process (Ctrl+C, a termination, a hang-up, a closing console) while files
// are replaced. A run defers them from before it looks for its first file until the messages of
// the files it reached are out (one StopDeferral, the run's), so that none ends the process while
// a new file exists, or before the user learns how each file reached ended; a request noted
// meanwhile makes the replacements that have not put their content in place fail, no further
// file is reached, and the run then ends as the request asked. Code that replaces files without
// a run defers them itself the same way.
#ifndef FIRSTLINE_STOP_REQUESTS_H_
#define FIRSTLINE_STOP_REQUESTS_H_

namespace firstline {

/// Defers requests to stop for as long as it lives; the last one to go gives them their default
/// action again. A request noted meanwhile stays noted.
class StopDeferral {
 public:
  /// Starts deferring requests to stop, unless another deferral already does.
  StopDeferral();
  /// Ends the deferral; once none is left, requests to stop end the process again.
  ~StopDeferral();
  StopDeferral(const StopDeferral&) = delete;
  StopDeferral& operator=(const StopDeferral&) = delete;
};

/// True when a request to stop was noted while one was deferred: what is under way is to fail,
/// and nothing new is to start.
bool StopRequested();

}  // namespace firstline

#endif  // FIRSTLINE_STOP_REQUESTS_H_
