#pragma once
// quor-gui's update checker: fetches the signed appcast at start, every 24
// hours while automatic updates are on, and when the dashboard asks; accepts
// it only when its signature verifies against the built-in key, reports it to
// the page ("releaseInfo") and offers or starts the installation of a newer
// release.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "desktop/alerts.h"
#include "desktop/cancel_flag.h"
#include "desktop/http_client.h"
#include "desktop/main_queue.h"
#include "gui/appcast.h"

namespace quor {

// The update server as the program was built for it.
struct UpdateServer {
  std::string host;       // "host" or "host:port"
  std::string publicKey;  // Base64 of the 32-byte Ed25519 key that signs the appcast
  std::string caFile;     // empty: the system's certificate store
};

// The program's services that the checker and the installer use.
struct UpdateContext {
  MainQueue& mainQueue;
  HttpClient& http;
  Alerts& alerts;
  // Runs blocking work (network, hashing, the installer) on a worker.
  std::function<void(std::function<void()>)> runInBackground;
  // Writes one diagnostic line (the program adds its prefix). Any thread.
  std::function<void(std::string_view)> log;
  // Once cancelled, requests and the administrator's prompt end at once and
  // nothing more is shown or started.
  CancelFlag cancel;
};

// What the checker reaches of the application. Main loop only.
class UpdateCheckerDelegate {
 public:
  virtual ~UpdateCheckerDelegate() = default;
  virtual bool autoUpdateEnabled() = 0;
  virtual std::string autoUpdateMode() = 0;
  virtual void sendEvent(std::string_view event, const Json& detail) = 0;
  // Called only with the release of a verified appcast: its address,
  // checksum, and what the root side checks the signature with.
  virtual void downloadAndInstallUpdate(const Appcast& release) = 0;
};

inline constexpr std::chrono::hours kUpdateCheckPeriod{24};
inline constexpr std::chrono::seconds kAppcastTimeout{20};

// Main loop only. The delegate outlives the checker; a check still running
// when the checker goes ends without effect.
class UpdateChecker {
 public:
  UpdateChecker(UpdateContext context, UpdateServer server, std::string currentVersion,
                UpdateCheckerDelegate& delegate);
  ~UpdateChecker();
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;

  // The first check, then a check every 24 hours (each skipped while
  // automatic updates are off).
  void start();
  // One check. Without `userInitiated` it is skipped while automatic updates
  // are off; without `prompt` it only reports the release to the page.
  void checkNow(bool userInitiated, bool prompt = true);
  // The dashboard's "update": a user check that installs a newer verified
  // release at once, and says so when there is none.
  void installVerifiedUpdate();

  const std::string& appcastURL() const { return appcastURL_; }
  // The running version; "0.0.0" when the build has none.
  const std::string& currentVersion() const { return currentVersion_; }

 private:
  struct Outcome;
  // Reading and verifying run on the worker; only the outcome goes to the main loop.
  static Outcome evaluate(const Result<HttpResponse>& response, std::string_view publicKey,
                          std::string_view currentVersion);
  void fetch(bool userInitiated, bool prompt, bool installAtOnce);
  void handleAppcastResponse(const Outcome& outcome, bool userInitiated, bool prompt, bool installAtOnce);
  void offerUpdate(const Appcast& release);

  UpdateContext context_;
  UpdateServer server_;
  std::string appcastURL_;
  std::string currentVersion_;
  UpdateCheckerDelegate& delegate_;
  std::optional<MainQueue::TimerId> timer_;
  // Work on workers and the main queue holds this weakly.
  std::shared_ptr<UpdateChecker*> self_;
};

}  // namespace quor
