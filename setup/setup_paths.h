#pragma once
// Where quor-setup looks for things: the application folder (a build setting),
// the installed front end and the user's data directory.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

inline constexpr std::string_view kInstalledFrontEnd = "/usr/local/bin/quor";

struct SetupPaths {
  std::string app_dir;
  std::string home;
  std::string installed_front_end{kInstalledFrontEnd};

  // The shipped application folder and the user's home directory.
  static SetupPaths for_this_user();

  std::string quor_dir() const;           // <home>/.quor
  std::string downloads_dir() const;      // <home>/Downloads
  std::string gui_program() const;        // <app>/bin/quor-gui
  std::string setup_program() const;      // <app>/bin/quor-setup
  std::string bundled_resource() const;   // <app>/share/quor
  std::string bundled_program() const;    // <app>/bin/quor
  std::string front_end_installer() const;  // <app>/bin/quor-install-front-end
};

// Front ends that run the front end's own commands, in the order tried.
std::vector<std::string> run_quor_candidates(const SetupPaths& paths);
// Front ends that may start the gateway, in the order tried.
std::vector<std::string> gateway_start_candidates(const SetupPaths& paths);

// A regular file (links followed) that we may execute.
bool is_executable_file(const std::string& path);
// The first candidate that is an executable file.
std::optional<std::string> first_executable(const std::vector<std::string>& candidates);

// The front end is installed as an executable file and the data directory
// exists; tested once per launch, before anything is installed.
bool setup_complete(const SetupPaths& paths);

}  // namespace quor
