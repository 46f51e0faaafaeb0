#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "shim/run_shim.h"

int main(int argc, char** argv) {
  // A write to a closed pipe is an ordinary error of that write.
  quor::ignore_sigpipe();
#ifdef M_MMAP_THRESHOLD
  // Large lines reuse heap memory instead of fresh pages for every line.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
  std::vector<std::string> args(argv, argv + argc);
  quor::Result<int> status = quor::run_shim(args);
  if (!status) {
    std::string report = quor::error_report(status.error());
    std::fwrite(report.data(), 1, report.size(), stderr);
    return 1;
  }
  return *status;
}
