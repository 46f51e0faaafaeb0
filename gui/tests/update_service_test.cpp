#include "gui/update_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "base/sha256.h"
#include "gui/tests/appcast_signer.h"
#include "gui/tests/gui_test_support.h"

namespace quor {
namespace {

using testing::AppcastSigner;
using testing::SettingsInTempHome;

const std::string kPackage = "!<arch>\ndebian-binary   a test package";
const std::string kUrl = "https://updates.example/releases/quor-2.0.0.deb";

// What the program's objects see once they are gone: any use is a fault.
struct Lifetime {
  std::atomic<bool> gone{false};
  void check() const { EXPECT_FALSE(gone.load()) << "a worker used the program's objects after they went"; }
};

// Waits on a cancelled flag as libcurl and pkexec do; a safety net keeps a
// broken cancel from hanging the test.
bool wait_for_cancel(const CancelFlag& cancel) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!cancel.cancelled()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Counts the calls that reached it; `reached(n)` waits for the n-th.
class Calls {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  bool reached(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Answers the scripted bodies in turn; the request after them hangs until cancelled.
class HangingHttpClient final : public HttpClient {
 public:
  HangingHttpClient(Lifetime& life, std::vector<std::string> bodies) : life_(life), bodies_(std::move(bodies)) {}
  Result<HttpResponse> get(const HttpRequest& request) override {
    life_.check();
    size_t index = next_++;
    calls.add();
    if (index < bodies_.size()) {
      const std::string& body = bodies_[index];
      if (request.body_fd >= 0) {
        if (::write(request.body_fd, body.data(), body.size()) != static_cast<ssize_t>(body.size()))
          return fail(Error("short write"));
        return HttpResponse{200, "", body.size()};
      }
      return HttpResponse{200, body, body.size()};
    }
    if (!wait_for_cancel(request.cancel)) return fail(Error("never cancelled"));
    life_.check();
    return fail(Error("the request was cancelled"));
  }
  Calls calls;

 private:
  Lifetime& life_;
  std::vector<std::string> bodies_;
  std::atomic<size_t> next_{0};
};

// The administrator's prompt, open until cancelled.
class OpenPrompt final : public PrivilegedRunner {
 public:
  explicit OpenPrompt(Lifetime& life) : life_(life) {}
  Result<int> run(const std::vector<std::string>&, const CancelFlag& cancel) override {
    life_.check();
    calls.add();
    if (!wait_for_cancel(cancel)) return fail(Error("never cancelled"));
    life_.check();
    return fail(Error("the administrator's prompt was cancelled"));
  }
  Calls calls;

 private:
  Lifetime& life_;
};

class CheckedQueue final : public MainQueue {
 public:
  explicit CheckedQueue(Lifetime& life) : life_(life) {}
  void post(std::function<void()> task) override {
    life_.check();
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }
  TimerId add_timer(std::chrono::milliseconds, std::function<bool()>) override { return 1; }
  void cancel_timer(TimerId) override {}
  // Runs what was posted, waiting up to 30 s for the first task.
  bool run_posted() {
    for (int i = 0; i < 3000; ++i) {
      std::vector<std::function<void()>> tasks;
      {
        std::lock_guard lock(mutex_);
        tasks.swap(posted_);
      }
      for (auto& task : tasks) task();
      if (!tasks.empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  Lifetime& life_;
  std::mutex mutex_;
  std::vector<std::function<void()>> posted_;
};

class CheckedAlerts final : public Alerts {
 public:
  explicit CheckedAlerts(Lifetime& life) : life_(life) {}
  AlertAnswer run(const Alert&) override {
    life_.check();
    return {};
  }

 private:
  Lifetime& life_;
};

// A quit at each step of an update that runs on a worker: the service's end
// returns once the step is cancelled, and no worker reaches the program's
// objects after it.
TEST(UpdateService, AQuitCancelsTheWorkersAndWaitsForThem) {
  enum class Step { AppcastFetch, PackageDownload, AdministratorPrompt };
  for (Step step : {Step::AppcastFetch, Step::PackageDownload, Step::AdministratorPrompt}) {
    SCOPED_TRACE(static_cast<int>(step));
    AppcastSigner signer;
    std::vector<std::string> answers;
    if (step != Step::AppcastFetch)
      answers.push_back(to_json(signer.document("2.0.0", kUrl, sha256_hex(kPackage), {})));
    if (step == Step::AdministratorPrompt) answers.push_back(kPackage);

    Lifetime life;
    SettingsInTempHome settings;
    SecuritySettings security(settings.store);
    CheckedQueue queue(life);
    HangingHttpClient http(life, answers);
    CheckedAlerts alerts(life);
    OpenPrompt prompt(life);
    std::vector<std::jthread> workers;
    auto service = std::make_unique<UpdateService>(UpdateServiceParts{
        UpdateContext{queue, http, alerts,
                      [&workers](std::function<void()> work) { workers.emplace_back(std::move(work)); },
                      [&life](std::string_view) { life.check(); },
                      {}},
        UpdateServer{"updates.example", signer.public_key_base64(), ""},
        UpdatePlaces{settings.home.path(), settings.home.path() + "/.cache", "/opt/quor/libexec/quor-update-install"},
        "1.0.0",
        security,
        [&life](std::string_view, const Json&) { life.check(); },
        prompt,
        [&life](const std::vector<std::string>&) { life.check(); },
    });

    service->installVerifiedUpdate();
    ASSERT_TRUE(http.calls.reached(1));
    if (step != Step::AppcastFetch) {
      // The verified appcast reaches the main loop, which starts the installation.
      ASSERT_TRUE(queue.run_posted());
      if (step == Step::PackageDownload) ASSERT_TRUE(http.calls.reached(2));
      else ASSERT_TRUE(prompt.calls.reached(1));
    }

    auto quit = std::async(std::launch::async, [&service] { service.reset(); });
    ASSERT_EQ(quit.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    life.gone = true;
    workers.clear();  // joins them: a late use of the objects shows now
  }
}

}  // namespace
}  // namespace quor
