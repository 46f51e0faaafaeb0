/*
 * Runs each appcast check in two halves. fetch builds the request on the main loop, and a worker
 * fetches and evaluates the response into an Outcome. The Outcome is then posted back for
 * handleAppcastResponse. Callbacks hold self_ only weakly, so a destroyed checker gets no calls.
 * Every verified release is reported to the page before anything is shown or started.
 */
#include "gui/update_checker.h"

#include "gui/update_alerts.h"
#include "gui/version_compare.h"

namespace quor {

struct UpdateChecker::Outcome {
  // Nothing covers a failed request, an empty body and an unreadable appcast alike; none of them
  // is logged.
  enum class Kind { Nothing, InvalidSignature, Verified };
  Kind kind = Kind::Nothing;
  Appcast appcast;
  // Only its sign is used: above zero means a newer release is available.
  int comparison = 0;  // the appcast's version against the running one
};

UpdateChecker::UpdateChecker(UpdateContext context, UpdateServer server, std::string currentVersion,
                             UpdateCheckerDelegate& delegate)
    : context_(std::move(context)),
      server_(std::move(server)),
      appcastURL_(appcast_url(server_.host)),
      currentVersion_(currentVersion.empty() ? "0.0.0" : std::move(currentVersion)),
      delegate_(delegate),
      self_(std::make_shared<UpdateChecker*>(this)) {}

UpdateChecker::~UpdateChecker() {
  if (timer_) context_.mainQueue.cancel_timer(*timer_);
}

void UpdateChecker::start() {
  checkNow(false, true);
  std::weak_ptr<UpdateChecker*> weak = self_;
  // Scheduled whatever the setting says; each tick asks it afresh.
  timer_ = context_.mainQueue.add_timer(kUpdateCheckPeriod, [weak] {
    auto self = weak.lock();
    if (!self) return false;
    (*self)->checkNow(false, true);
    return true;
  });
}

void UpdateChecker::checkNow(bool userInitiated, bool prompt) {
  // Automatic checks stop here, before any request, while automatic updates are off.
  if (!userInitiated && !delegate_.autoUpdateEnabled()) return;
  fetch(userInitiated, prompt, false);
}

// Because installAtOnce is set, a newer release goes straight to the download without the offer
// alert.
void UpdateChecker::installVerifiedUpdate() { fetch(true, true, true); }

void UpdateChecker::fetch(bool userInitiated, bool prompt, bool installAtOnce) {
  HttpRequest request;
  request.url = appcastURL_;
  request.timeout = kAppcastTimeout;
  request.bypass_cache = true;
  request.follow_redirects = true;
  request.ca_file = server_.caFile;
  request.max_body_bytes = kMaxAppcastBytes;
  request.cancel = context_.cancel;
  std::weak_ptr<UpdateChecker*> weak = self_;
  MainQueue& queue = context_.mainQueue;
  HttpClient& http = context_.http;
  // The request, key and version are copied, so the worker never touches the checker. The queue
  // and the HTTP client are captured by reference and must outlive any check in flight.
  context_.runInBackground([weak, request, key = server_.publicKey, version = currentVersion_, &queue, &http,
                            userInitiated, prompt, installAtOnce] {
    Outcome outcome = evaluate(http.get(request), key, version);
    queue.post([weak, outcome = std::move(outcome), userInitiated, prompt, installAtOnce] {
      if (auto self = weak.lock()) (*self)->handleAppcastResponse(outcome, userInitiated, prompt, installAtOnce);
    });
  });
}

void UpdateChecker::handleAppcastResponse(const Outcome& outcome, bool userInitiated, bool prompt,
                                          bool installAtOnce) {
  if (outcome.kind == Outcome::Kind::Nothing) return;
  if (outcome.kind == Outcome::Kind::InvalidSignature) {
    context_.log("appcast signature INVALID - ignoring update");
    return;
  }
  const Appcast& appcast = outcome.appcast;
  JsonArray notes(appcast.notes.begin(), appcast.notes.end());
  delegate_.sendEvent("releaseInfo", Json(JsonObject{
                                         {"version", Json(appcast.version)},
                                         {"notes", Json(std::move(notes))},
                                         {"updateAvailable", Json(outcome.comparison > 0)},
                                         {"currentVersion", Json(currentVersion_)},
                                     }));
  // Without a prompt, nothing is shown or started; the page has already been told.
  if (!prompt) return;
  if (outcome.comparison <= 0) {
    // An automatic check stays silent when no newer release exists.
    if (userInitiated) context_.alerts.run(up_to_date_alert(appcast.version));
    return;
  }
  if (installAtOnce) {
    delegate_.downloadAndInstallUpdate(appcast);
    return;
  }
  offerUpdate(appcast);
}

void UpdateChecker::offerUpdate(const Appcast& release) {
  // In "silent" mode the update downloads without asking; any other mode shows the offer.
  if (delegate_.autoUpdateMode() == "silent") {
    delegate_.downloadAndInstallUpdate(release);
    return;
  }
  std::weak_ptr<UpdateChecker*> weak = self_;
  AlertAnswer answer = context_.alerts.run(update_available_alert(release.version, release.notes));
  // The alert's own loop may have outlived the checker.
  if (answer.button == 0 && weak.lock()) delegate_.downloadAndInstallUpdate(release);
}

UpdateChecker::Outcome UpdateChecker::evaluate(const Result<HttpResponse>& response, std::string_view publicKey,
                                std::string_view currentVersion) {
  Outcome outcome;
  // Only the body counts, whatever the status.
  if (!response || response->body.empty()) return outcome;
  auto appcast = read_appcast(response->body);
  if (!appcast) return outcome;
  // A failed signature is kept apart from Nothing so that it can be logged, and the appcast is
  // dropped.
  if (!appcast_signature_valid(*appcast, publicKey)) {
    outcome.kind = Outcome::Kind::InvalidSignature;
    return outcome;
  }
  outcome.kind = Outcome::Kind::Verified;
  // The versions are compared before the appcast is moved into the outcome.
  outcome.comparison = compareVersions(appcast->version, currentVersion);
  outcome.appcast = std::move(*appcast);
  return outcome;
}

}  // namespace quor
