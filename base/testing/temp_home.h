#pragma once
// Test fixtures that keep tests away from the real home: a fresh temporary
// directory, one environment variable set for a while, and the two together
// as a temporary HOME.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

namespace quor::testing {

// A fresh directory under the system's temporary folder; removed with all it
// holds afterwards.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "quor-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << tmpl;
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Sets or unsets one environment variable and afterwards puts back what was
// there, or unsets it again when nothing was.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) ::setenv(name, value->c_str(), 1); else ::unsetenv(name);
  }
  // nullptr unsets.
  ScopedEnv(const char* name, const char* value)
      : ScopedEnv(name, value ? std::optional<std::string>(value) : std::nullopt) {}
  ~ScopedEnv() {
    if (saved_) ::setenv(name_, saved_->c_str(), 1); else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// A fresh temporary directory set as HOME for the object's life.
class TempHome {
 public:
  explicit TempHome(std::string_view prefix = "quor-home") : dir_(prefix), home_("HOME", dir_.path()) {}

  const std::string& path() const { return dir_.path(); }
  // Where quor keeps its files under this home; not made here.
  std::string quor() const { return dir_.path() + "/.quor"; }

 private:
  TempDir dir_;
  ScopedEnv home_;  // restored before the directory goes
};

}  // namespace quor::testing
