#pragma once
// A temporary HOME with its quor folder, and small file helpers for the
// policy and client-detection tests.

#include <sys/stat.h>
#include <fcntl.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/temp_home.h"

namespace quor::testing {

// The temporary HOME with ~/.quor already made, where the policy files go.
class PolicyHome : public TempHome {
 public:
  PolicyHome() : TempHome("quor-types-test") { std::filesystem::create_directories(quor()); }
};

inline void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

// Sets a file's modification time exactly, to the nanosecond.
inline void set_mtime(const std::string& path, int64_t seconds, int64_t nanos) {
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = static_cast<long>(nanos);
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}  // namespace quor::testing
