#pragma once
// A throw-away home directory for the agent configuration tests: HOME points
// into it for the test's life, and files are made and read relative to it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "base/testing/temp_home.h"
#include "base/unique_fd.h"

namespace quor::testing {

class AgentHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_dir_.emplace("quor-agent");
    root_ = root_dir_->path();
    home_ = root_ + "/home";
    std::filesystem::create_directories(home_);
    home_env_.emplace("HOME", home_);
  }

  void TearDown() override {
    data_folder_.reset();
    home_env_.reset();
    root_dir_.reset();
  }

  // Path under the home directory.
  std::string at(const std::string& relative) const { return home_ + "/" + relative; }
  // Path beside the home directory, outside the agents' reach.
  std::string outside(const std::string& relative) const { return root_ + "/" + relative; }

  // The daemon's data folder beside the home, open as start-up leaves it.
  int data_folder() {
    if (!data_folder_.valid()) {
      std::filesystem::create_directories(outside("data"));
      data_folder_.reset(::open(outside("data").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return data_folder_.get();
  }

  static void write_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static struct stat lstat_of(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
  }

  static bool exists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
  }

  std::optional<TempDir> root_dir_;
  UniqueFd data_folder_;
  std::optional<ScopedEnv> home_env_;
  std::string root_;
  std::string home_;
};

}  // namespace quor::testing
