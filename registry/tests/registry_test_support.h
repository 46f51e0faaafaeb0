#pragma once
// The temporary HOME, file helpers, and a log capture that reads the
// events this component wrote.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testing/temp_home.h"

namespace quor::registry_testing {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

// Routes log events to a file for the life of the capture; logging is off again afterwards.
class LogCapture {
 public:
  explicit LogCapture(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    init_logging(fd_, *LogFilter::parse("info"), false);
  }
  ~LogCapture() {
    init_logging(-1, *LogFilter::parse(""), false);
    if (fd_ >= 0) ::close(fd_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(path_));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Lines that carry this message.
  std::vector<std::string> with_message(const std::string& message) const {
    std::vector<std::string> out;
    for (const auto& line : lines())
      if (line.find(": " + message) != std::string::npos) out.push_back(line);
    return out;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace quor::registry_testing
