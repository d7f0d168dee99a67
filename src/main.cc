// The entry point: the run, wrapped by the failure report.
#include "failure_report.h"
#include "platform.h"
#include "run.h"

int main(int argc, char** argv) {
  firstline::platform::PreparePlatform(argc, argv);
  return firstline::RunWithFailureReport(firstline::Run);
}
