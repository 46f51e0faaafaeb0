/*
 * Runs an update download and installation away from the main loop. downloadAndInstallUpdate
 * checks the URL and a shared busy flag, then copies all an installation needs into an
 * Installation run on a background worker. run downloads into a private folder and checks the
 * checksum. install hands the package to the privileged install program and picks a path by its
 * status. Each end path clears the busy flag so another installation can start. Callbacks posted
 * to the main queue hold a weak pointer to self_ and do nothing once the installer is gone.
 */
#include "gui/update_installer.h"

#include <cctype>

#include "base/paths.h"
#include "gui/update_alerts.h"
#include "gui/update_files.h"
#include "gui/update_install_step.h"

namespace quor {
namespace {

bool is_https_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return url[scheme.size()] != '/';
}

// The words of an error that a user can read: its innermost cause.
std::string description(const Error& error) {
  return error.causes().empty() ? error.message() : error.causes().back();
}

}  // namespace

// One installation, run on a worker from start to end with its own copies.
struct UpdateInstaller::Installation {
  MainQueue& queue;
  HttpClient& http;
  Alerts& alerts;
  std::function<void(std::string_view)> log;
  PrivilegedRunner& privileged;
  std::function<void(const std::vector<std::string>&)> launch;
  UpdateServer server;
  UpdatePlaces places;
  Appcast release;
  // busy is shared with the installer, so the flag stays valid even when the Installation outlives
  // it. installer is weak and expires when the installer is destroyed.
  std::shared_ptr<std::atomic<bool>> busy;
  std::weak_ptr<UpdateInstaller*> installer;
  CancelFlag cancel;

  void run();
  void install(const std::string& folder, const std::string& package);
  // Ends the installation and shows the alert on the main loop.
  void finish(Alert alert);
};

UpdateInstaller::UpdateInstaller(UpdateContext context, UpdateServer server, UpdatePlaces places,
                                 PrivilegedRunner& privileged,
                                 std::function<void(const std::vector<std::string>&)> launch)
    : context_(std::move(context)),
      server_(std::move(server)),
      places_(std::move(places)),
      privileged_(privileged),
      launch_(std::move(launch)),
      busy_(std::make_shared<std::atomic<bool>>(false)),
      self_(std::make_shared<UpdateInstaller*>(this)) {}

UpdateInstaller::~UpdateInstaller() = default;

void UpdateInstaller::downloadAndInstallUpdate(const Appcast& release) {
  if (!is_https_url(release.url)) {
    context_.log("update not installed: the package address is not https");
    return;
  }
  // exchange sets the flag and returns its old value, so only one request at a time gets past this
  // check.
  if (busy_->exchange(true)) {
    context_.log("update not installed: another installation is running");
    return;
  }
  auto installation = std::make_shared<Installation>(Installation{
      context_.mainQueue, context_.http, context_.alerts, context_.log, privileged_, launch_, server_, places_, release,
      busy_, self_, context_.cancel});
  // The shared_ptr captured by the task keeps the Installation alive until run returns, whatever
  // happens to the installer.
  context_.runInBackground([installation] { installation->run(); });
}

void UpdateInstaller::Installation::run() {
  auto folder = make_private_download_folder(places.downloadBase);
  if (!folder) return finish(installer_not_saved_alert(description(folder.error())));
  std::string package = path_join(*folder, update_package_name(kUpdatePlatform));
  auto file = create_package_file(package);
  if (!file) {
    remove_download_folder(*folder);
    return finish(installer_not_saved_alert(description(file.error())));
  }
  HttpRequest request;
  request.url = release.url;
  request.timeout = kPackageTimeout;
  request.follow_redirects = true;
  request.ca_file = server.caFile;
  // The body is capped at the same kMaxPackageBytes the root side enforces, and it is streamed
  // straight into the exclusively created file.
  request.max_body_bytes = kMaxPackageBytes;
  request.body_fd = file->get();
  request.cancel = cancel;
  auto response = http.get(request);
  // The file is closed before it is hashed by path.
  file->reset();
  if (!response) {
    remove_download_folder(*folder);
    return finish(download_failed_alert(description(response.error())));
  }
  if (response->status != 200) {
    remove_download_folder(*folder);
    return finish(installer_not_returned_alert(server.host));
  }
  // This is the user-side check. The root side hashes its own copy again.
  if (!checksum_matches(release.sha256, sha256Hex(package))) {
    remove_download_folder(*folder);
    return finish(checksum_mismatch_alert());
  }
  install(*folder, package);
}

void UpdateInstaller::Installation::install(const std::string& folder, const std::string& package) {
  auto status = privileged.run(package_install_command(places.installProgram, package, release), cancel);
  // On success the flag is cleared before the alert, and button 0 of the installed alert runs the
  // restart command.
  if (status && *status == 0) {
    remove_download_folder(folder);
    busy->store(false);
    auto restart = launch;
    std::weak_ptr<UpdateInstaller*> weak = installer;
    Alerts& shown = alerts;
    queue.post([weak, restart, &shown] {
      if (!weak.lock()) return;
      if (shown.run(update_installed_alert()).button == 0) restart(restart_argv());
    });
    return;
  }
  if (status && *status == kInstallStepRefused) {
    // What root found there is not the signed release (other bytes, or a
    // package that names another version): nothing of it is kept.
    log("update not installed: the package is not the signed release");
    remove_download_folder(folder);
    return finish(checksum_mismatch_alert());
  }
  if (!status && cancel.cancelled()) {
    // The program is quitting: nothing is left behind or opened.
    remove_download_folder(folder);
    busy->store(false);
    return;
  }
  // Failed, refused or dismissed: the package stays for a manual installation.
  if (status) log("update installation failed with status " + std::to_string(*status));
  else log("update installation failed: " + status.error().message());
  // The package is moved into the home's Downloads folder before the private folder is removed,
  // then opened with the default application.
  std::string copy = manual_install_copy_path(places.home, kUpdatePlatform);
  auto left = leave_manual_install_copy(package, copy);
  remove_download_folder(folder);
  busy->store(false);
  if (!left) {
    log("the package could not be left for a manual installation: " + description(left.error()));
    return;
  }
  launch(open_with_default_application_argv(copy));
}

void UpdateInstaller::Installation::finish(Alert alert) {
  busy->store(false);
  // A cancelled run still clears the flag but posts no alert.
  if (cancel.cancelled()) return;
  std::weak_ptr<UpdateInstaller*> weak = installer;
  Alerts& shown = alerts;
  queue.post([weak, alert = std::move(alert), &shown] {
    if (weak.lock()) shown.run(alert);
  });
}

}  // namespace quor
