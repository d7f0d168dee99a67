/*
 * Counts deferrals so that only the first and last reach the platform.
 */
#include "stop_requests.h"

#include "platform.h"

namespace firstline {
namespace {

// The deferrals alive.
int g_deferrals = 0;

}  // namespace

StopDeferral::StopDeferral() {
  if (g_deferrals++ == 0) platform::CatchStopRequests();
}

StopDeferral::~StopDeferral() {
  // Going from 2 to 1 releases nothing.
  if (--g_deferrals == 0) platform::ReleaseStopRequests();
}

bool StopRequested() { return platform::StopRequested(); }

}  // namespace firstline
