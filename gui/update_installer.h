#pragma once
// Installation of a verified release: the package is downloaded into a
// private folder and checked against the appcast's SHA-256; with
// administrator rights the release's signature is checked again, the package
// copied where only root can write, checked there and that copy installed;
// then a restart is offered. After a failed
// installation the package is left in the Downloads folder and opened with
// the default application.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/privileged_runner.h"
#include "gui/update_checker.h"
#include "gui/update_commands.h"

namespace quor {

struct UpdatePlaces {
  std::string home;          // its Downloads folder gets the copy left after a failure
  std::string downloadBase;  // the private download folder is made in here
  std::string installProgram;  // the root side: package_install_command()
};

inline constexpr std::chrono::minutes kPackageTimeout{60};

// Main loop only.
class UpdateInstaller {
 public:
  // `launch` starts a program from an argument vector without waiting for it;
  // any thread.
  UpdateInstaller(UpdateContext context, UpdateServer server, UpdatePlaces places, PrivilegedRunner& privileged,
                  std::function<void(const std::vector<std::string>&)> launch);
  ~UpdateInstaller();
  UpdateInstaller(const UpdateInstaller&) = delete;
  UpdateInstaller& operator=(const UpdateInstaller&) = delete;

  // Starts the download of the release's package and returns at once. Only
  // an https address is fetched, and nothing while another installation runs.
  // The release goes to the root side as it was signed.
  void downloadAndInstallUpdate(const Appcast& release);
  bool installing() const { return busy_->load(); }

 private:
  struct Installation;

  UpdateContext context_;
  UpdateServer server_;
  UpdatePlaces places_;
  PrivilegedRunner& privileged_;
  std::function<void(const std::vector<std::string>&)> launch_;
  std::shared_ptr<std::atomic<bool>> busy_;
  std::shared_ptr<UpdateInstaller*> self_;
};

}  // namespace quor
