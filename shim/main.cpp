#include <cstdio>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "shim/run_shim.h"

int main(int argc, char** argv) {
  // A write to a closed pipe is an ordinary error of that write.
  quor::ignore_sigpipe();
  std::vector<std::string> args(argv, argv + argc);
  quor::Result<int> status = quor::run_shim(args);
  if (!status) {
    std::string report = quor::error_report(status.error());
    std::fwrite(report.data(), 1, report.size(), stderr);
    return 1;
  }
  return *status;
}
