#pragma once
// Stand-ins for the program around the update checker and the installer: an
// HTTP client with scripted answers, alerts that record and answer, and a
// privileged runner that records. (The main queue on virtual time is in
// lock_fakes.h.)
#include <unistd.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "desktop/alerts.h"
#include "desktop/http_client.h"
#include "desktop/privileged_runner.h"

namespace quor::testing {

// Answers every request with the next scripted result (a failure once the
// script is used up); a body for a request with a descriptor is written there.
class ScriptedHttpClient final : public HttpClient {
 public:
  void answer(long status, std::string body) { script_.push_back(HttpResponse{status, std::move(body), 0}); }
  void fail_with(Error error) { script_.push_back(fail(std::move(error))); }

  Result<HttpResponse> get(const HttpRequest& request) override {
    requests.push_back(request);
    if (script_.empty()) return fail(Error("no answer scripted"));
    Result<HttpResponse> result = std::move(script_.front());
    script_.pop_front();
    if (result && request.body_fd >= 0) {
      std::string body = std::move(result->body);
      result->body.clear();
      result->body_bytes = body.size();
      if (::write(request.body_fd, body.data(), body.size()) != static_cast<ssize_t>(body.size()))
        return fail(Error("short write"));
    }
    return result;
  }

  std::vector<HttpRequest> requests;

 private:
  std::deque<Result<HttpResponse>> script_;
};

class RecordingAlerts final : public Alerts {
 public:
  // The button pressed for each alert in turn; -1 (closed) once used up.
  std::deque<int> answers;
  std::vector<Alert> shown;

  AlertAnswer run(const Alert& alert) override {
    shown.push_back(alert);
    AlertAnswer answer;
    if (!answers.empty()) {
      answer.button = answers.front();
      answers.pop_front();
    }
    return answer;
  }
};

// A run cancelled before it ends fails, as pkexec's prompt ended does.
class RecordingPrivilegedRunner final : public PrivilegedRunner {
 public:
  int status = 0;
  std::vector<std::vector<std::string>> commands;
  // Called with each command before it "runs", to look at what it would see.
  std::function<void(const std::vector<std::string>&)> inspect;

  Result<int> run(const std::vector<std::string>& command, const CancelFlag& cancel) override {
    commands.push_back(command);
    if (inspect) inspect(command);
    if (cancel.cancelled()) return fail(Error("the administrator's prompt was cancelled"));
    return status;
  }
};

}  // namespace quor::testing
