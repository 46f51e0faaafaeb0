/*
 * Drives SetupBridge through fakes: a view that keeps every evaluated script, a queue that holds
 * posted tasks until the test runs them, recording trash and opener, and an HTTP client that plays
 * the gateway's status endpoint. make() builds the bridge over a temporary tree that holds a
 * leftover package in Downloads. post() parses a body and hands it to handle_message. Cleanup,
 * launching and quitting are visible right after post(), but the start answer only appears once
 * run_one has run a posted task.
 */
#include "setup/setup_bridge.h"

#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "base/testing/temp_home.h"

namespace quor {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Responses reach the page only as JavaScript passed to evaluate_javascript, so scripts is what
// the tests compare.
struct RecordingView : WebView {
  std::vector<std::string> scripts;
  void set_message_handler(MessageHandler) override {}
  void load_uri(const std::string&, std::chrono::seconds) override {}
  void load_html(const std::string&) override {}
  void reload() override {}
  void evaluate_javascript(const std::string& script) override { scripts.push_back(script); }
  std::string uri() const override { return "about:blank"; }
  void set_input_enabled(bool) override {}
};

// Posted tasks wait until the test runs them, as a main loop would.
struct ManualQueue : MainQueue {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> tasks;
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(task));
    posted.notify_all();
  }
  TimerId add_timer(std::chrono::milliseconds, std::function<bool()>) override { return 0; }
  void cancel_timer(TimerId) override {}
  // Runs the next task once one is posted.
  bool run_one() {
    std::unique_lock lock(mutex);
    // Waits at most ten seconds, so a missing answer makes ASSERT_TRUE fail instead of hanging the
    // test; the wait also lets the task be posted from another thread.
    if (!posted.wait_for(lock, 10s, [&] { return !tasks.empty(); })) return false;
    auto task = std::move(tasks.front());
    tasks.pop_front();
    // The lock is released before the task runs, so a task that posts again does not block on the
    // same mutex.
    lock.unlock();
    task();
    return true;
  }
};

struct RecordingTrash : Trash {
  std::vector<std::string> moved;
  Status move_to_trash(const std::string& path) override {
    moved.push_back(path);
    return {};
  }
};

struct RecordingOpener : Opener {
  std::vector<std::string> opened;
  Status open_url(std::string_view) override { return {}; }
  Status open_application(std::string_view app_dir) override {
    opened.emplace_back(app_dir);
    return {};
  }
};

// Down (connection refused) for the first `down` probes, then 200.
struct ScriptedGateway : HttpClient {
  // The number of probes that fail before the gateway answers 200; a negative value makes every
  // probe fail.
  std::atomic<int> down{0};
  std::atomic<int> probes{0};
  std::mutex mutex;
  std::vector<HttpRequest> requests;
  Result<HttpResponse> get(const HttpRequest& request) override {
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
    }
    // probes++ compares the old count, so with down = 3 probes 0, 1 and 2 are refused and probe 3
    // gets 200.
    if (down < 0 || probes++ < down) return fail(Error("Connection refused"));
    HttpResponse response;
    response.status = 200;
    return response;
  }
};

class SetupBridgeTest : public ::testing::Test {
 protected:
  TempDir root_;
  RecordingView view_;
  ManualQueue queue_;
  RecordingTrash trash_;
  RecordingOpener opener_;
  ScriptedGateway gateway_;
  std::mutex mutex_;
  std::vector<std::vector<std::string>> started_;
  int sleeps_ = 0;
  int quits_ = 0;
  std::vector<std::chrono::milliseconds> delayed_quits_;
  SetupPaths paths_;

  SetupBridge make() {
    paths_.app_dir = root_ / "app";
    paths_.home = root_ / "home";
    paths_.installed_front_end = root_ / "bin/quor";
    // The tree is rebuilt under the temporary root for each test, and mkdir results are ignored.
    for (const char* d : {"app", "app/bin", "home", "home/Downloads", "bin"}) ::mkdir((root_ / d).c_str(), 0755);
    // This leftover package is the file that the launchGui, openQuorApp and quit actions are
    // expected to hand to the trash.
    std::ofstream(paths_.downloads_dir() + "/quor-latest.deb") << "package";
    SetupBridgeParts parts;
    parts.paths = paths_;
    parts.support_email = "help@example.test";
    parts.main_queue = &queue_;
    parts.trash = &trash_;
    parts.opener = &opener_;
    parts.http = &gateway_;
    parts.start_program = [this](std::vector<std::string> argv) {
      std::lock_guard lock(mutex_);
      started_.push_back(std::move(argv));
      return Status();
    };
    parts.quit = [this] { ++quits_; };
    parts.quit_after = [this](std::chrono::milliseconds d) { delayed_quits_.push_back(d); };
    // Every pause must be 500 ms, so sleeps_ counts the failed probes that were waited on.
    parts.sleep = [this](std::chrono::milliseconds d) {
      EXPECT_EQ(d, 500ms);
      ++sleeps_;
    };
    return SetupBridge(std::move(parts));
  }

  // A null body leaves m.body at its default, which tests a message with no body at all.
  void post(SetupBridge& bridge, const char* body) {
    WebMessage m;
    if (body) m.body = *parse_json(body);
    bridge.handle_message(view_, m);
  }

  void executable(const std::string& path) {
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), 0755);
  }
};

// With the installed front end present and the gateway up, a single probe with a 2000 ms timeout
// settles it: success, nothing started, no pause, nothing trashed.
TEST_F(SetupBridgeTest, StartWithTheGatewayUpAnswersSuccessWithoutStartingAnything) {
  SetupBridge bridge = make();
  executable(paths_.installed_front_end);
  post(bridge, R"({"action":"start"})");
  ASSERT_TRUE(queue_.run_one());
  EXPECT_EQ(view_.scripts, (std::vector<std::string>{"window.dispatchEvent(new CustomEvent('startResult', {detail: "
                                                     R"x({"success":true,"output":"","error":""}})))x"}));
  EXPECT_TRUE(started_.empty());
  EXPECT_EQ(sleeps_, 0);
  ASSERT_EQ(gateway_.requests.size(), 1u);
  EXPECT_EQ(gateway_.requests[0].url, "http://127.0.0.1:18400/api/consumer/status");
  EXPECT_EQ(gateway_.requests[0].timeout, 2000ms);
  EXPECT_TRUE(trash_.moved.empty());
}

TEST_F(SetupBridgeTest, StartLaunchesTheFrontEndAndAnswersOnceItIsUp) {
  SetupBridge bridge = make();
  executable(paths_.bundled_program());
  // Three refusals followed by 200 mean three 500 ms pauses, and the bundled program is started
  // with start --port 18400.
  gateway_.down = 3;  // the first probe and the next two fail
  post(bridge, R"({"action":"start"})");
  ASSERT_TRUE(queue_.run_one());
  EXPECT_EQ(started_, (std::vector<std::vector<std::string>>{{paths_.bundled_program(), "start", "--port", "18400"}}));
  EXPECT_EQ(sleeps_, 3);
  ASSERT_EQ(view_.scripts.size(), 1u);
  EXPECT_NE(view_.scripts[0].find(R"({"success":true,"output":"","error":""})"), std::string::npos);
}

// No front end is made executable here, so nothing can be started, and the gateway never answers.
TEST_F(SetupBridgeTest, StartThatNeverComesUpAnswersTheFailureText) {
  SetupBridge bridge = make();
  gateway_.down = -1;
  post(bridge, R"({"action":"start"})");
  ASSERT_TRUE(queue_.run_one());
  EXPECT_TRUE(started_.empty());
  // Twenty-four pauses of 500 ms each give up after 12 s of waiting; the failure text ends with
  // the support address taken from the parts.
  EXPECT_EQ(sleeps_, 24);
  EXPECT_EQ(view_.scripts,
            (std::vector<std::string>{
                "window.dispatchEvent(new CustomEvent('startResult', {detail: "
                R"x({"success":false,"output":"","error":"The quor protection service could not start. Please )x"
                R"x(restart your Mac and open quor again - if this keeps happening, contact help@example.test."}})))x"}));
}

// Cleanup and the start happen at once, while the end is requested through quit_after with 300 ms
// and never through quit.
TEST_F(SetupBridgeTest, LaunchGuiCleansUpStartsTheGuiAndEndsAfterAPause) {
  SetupBridge bridge = make();
  executable(paths_.gui_program());
  post(bridge, R"({"action":"launchGui"})");
  EXPECT_EQ(trash_.moved, (std::vector<std::string>{paths_.downloads_dir() + "/quor-latest.deb"}));
  EXPECT_EQ(started_, (std::vector<std::vector<std::string>>{{paths_.gui_program()}}));
  EXPECT_EQ(delayed_quits_, (std::vector<std::chrono::milliseconds>{300ms}));
  EXPECT_EQ(quits_, 0);
  // Without the program the pause and the end come all the same.
  ::unlink(paths_.gui_program().c_str());
  post(bridge, R"({"action":"launchGui"})");
  EXPECT_EQ(started_.size(), 1u);
  EXPECT_EQ(delayed_quits_.size(), 2u);
}

// The trash fake does not delete anything, so the package is still there for the second cleanup,
// which makes two moves in total.
TEST_F(SetupBridgeTest, QuitAndOpenQuorAppCleanUpFirst) {
  SetupBridge bridge = make();
  post(bridge, R"({"action":"openQuorApp"})");
  EXPECT_EQ(opener_.opened, (std::vector<std::string>{paths_.app_dir}));
  EXPECT_EQ(trash_.moved.size(), 1u);
  EXPECT_EQ(quits_, 0);
  post(bridge, R"({"action":"quit"})");
  EXPECT_EQ(trash_.moved.size(), 2u);
  EXPECT_EQ(quits_, 1);
  EXPECT_TRUE(delayed_quits_.empty());
}

TEST_F(SetupBridgeTest, AnythingElseIsIgnored) {
  SetupBridge bridge = make();
  executable(paths_.gui_program());
  // Covers a missing body, a bare JSON string, an empty object, a wrongly cased name, an unknown
  // action and a non-string action.
  for (const char* body : {static_cast<const char*>(nullptr), "\"start\"", "{}", R"({"action":"LaunchGui"})",
                           R"({"action":"uninstall"})", R"({"action":1})"})
    post(bridge, body);
  EXPECT_TRUE(trash_.moved.empty());
  EXPECT_TRUE(started_.empty());
  EXPECT_EQ(quits_ + static_cast<int>(delayed_quits_.size()), 0);
  EXPECT_TRUE(gateway_.requests.empty());
}

TEST_F(SetupBridgeTest, ResponsesNeedAViewAndJsonText) {
  SetupBridge bridge = make();
  // The response is dropped for lack of a view.
  bridge.send_response(nullptr, "startResult", Json(JsonObject{{"success", Json(true)}}));
  // A string containing byte 0xFF is not valid UTF-8, and this response is expected to be dropped
  // rather than sent.
  bridge.send_response(&view_, "startResult", Json(JsonObject{{"bad", Json(std::string("\xff"))}}));
  // Only this response may produce a script.
  bridge.send_response(&view_, "startResult", Json(JsonObject{{"n", Json(1)}}));
  ASSERT_TRUE(queue_.run_one());
  EXPECT_EQ(view_.scripts,
            (std::vector<std::string>{"window.dispatchEvent(new CustomEvent('startResult', {detail: {\"n\":1}}))"}));
  std::lock_guard lock(queue_.mutex);
  // An empty queue after one run_one shows that the two dropped responses posted nothing at all.
  EXPECT_TRUE(queue_.tasks.empty());
}

}  // namespace
}  // namespace quor
