// The setup page in WebKitGTK as quor-setup shows it (no origin allowed but
// the page's own): its messages, its answer to "startResult", the error's
// cut, and navigations it may not make.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "base/testing/temp_home.h"
#include "desktop/alerts.h"
#include "desktop/linux/glib_main_queue.h"
#include "desktop/linux/webkit_web_view.h"
#include "desktop/testing/fake_gateway.h"
#include "setup/setup_bridge.h"
#include "setup/setup_page.h"

namespace quor {
namespace {

using namespace std::chrono_literals;

// Returns an empty answer to every alert, so no dialog waits on a person.
struct NoAlerts : Alerts {
  AlertAnswer run(const Alert&) override { return {}; }
};

// Runs the main loop until `done` or ten seconds have passed.
template <class F>
bool spin_until(F done, std::chrono::milliseconds limit = 10s) {
  // `done` is tested before each iteration, so a condition that already holds returns true without
  // running the loop.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    // Sleeps 5 ms only when no event is pending, so the wait does not spin the CPU.
    if (!g_main_context_pending(nullptr)) g_usleep(5000);
  }
  return true;
}

class SetupPage : public ::testing::Test {
 protected:
  // GTK is initialised once for the whole suite, before any fixture builds a widget.
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  // The view goes into an offscreen window that is shown, so the page lays out without appearing
  // on screen. The bridge gets only the main queue, which is all the tests need to send responses.
  void SetUp() override {
    WebViewOptions options;
    options.webgl = false;
    view_ = std::make_unique<WebKitWebViewHost>(options, alerts_);
    window_ = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window_), view_->widget());
    gtk_widget_show_all(window_);
    // Installed before load_html, so the message the page posts while loading is not missed.
    view_->set_message_handler([this](const WebMessage& m) { messages_.push_back(m); });
    SetupBridgeParts parts;
    parts.main_queue = &queue_;
    bridge_ = std::make_unique<SetupBridge>(std::move(parts));
    view_->load_html(generate_setup_html());
    // SetUp stops here unless the page posted at least one message during its load.
    ASSERT_TRUE(spin_until([&] { return !messages_.empty(); })) << "the page posted nothing at load";
  }

  void TearDown() override {
    view_.reset();
    gtk_widget_destroy(window_);
  }

  // The value of a JavaScript expression, as text.
  std::string eval(const std::string& expression) {
    // The async callback fills this stack object, and eval spins the main loop until `done` is
    // set.
    struct Call {
      bool done = false;
      std::string text;
    } call;
    // The result is turned into text with jsc_value_to_string. A failed evaluation becomes "error:
    // " plus its message, so a bad expression shows up in the test's comparison.
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(view_->widget()), expression.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* c = static_cast<Call*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) {
            char* text = jsc_value_to_string(value);
            c->text = text;
            g_free(text);
            g_object_unref(value);
          } else {
            c->text = std::string("error: ") + (error ? error->message : "");
            g_clear_error(&error);
          }
          c->done = true;
        },
        &call);
    EXPECT_TRUE(spin_until([&] { return call.done; }));
    return call.text;
  }

  // The id of the first element that has both the "step" and "active" classes.
  std::string active_step() { return eval("document.querySelector('.step.active').id"); }
  std::string error_text() { return eval("document.getElementById('startError').textContent"); }

  NoAlerts alerts_;
  GlibMainQueue queue_;
  std::unique_ptr<WebKitWebViewHost> view_;
  std::unique_ptr<SetupBridge> bridge_;
  GtkWidget* window_ = nullptr;
  std::vector<WebMessage> messages_;
};

// A "startResult" payload with success false and the given error.
Json failure(std::string error) {
  return Json(JsonObject{{"success", Json(false)}, {"output", Json("")}, {"error", Json(std::move(error))}});
}

TEST_F(SetupPage, PostsStartOnLoadAndLaunchGuiFromItsButton) {
  ASSERT_EQ(messages_.size(), 1u);
  // The page was loaded from a string with no base URI, so it reports about:blank.
  EXPECT_EQ(to_json(*messages_[0].body), R"({"action":"start"})");
  EXPECT_EQ(messages_[0].page_uri, "about:blank");
  EXPECT_EQ(active_step(), "step-starting");
  EXPECT_EQ(eval("getComputedStyle(document.getElementById('step-protected')).display"), "none");
  // Ends with 1 so the evaluation yields a plain number, whatever the statement before it returns.
  eval("document.getElementById('getStarted').click(); 1");
  ASSERT_TRUE(spin_until([&] { return messages_.size() == 2; }));
  EXPECT_EQ(to_json(*messages_[1].body), R"({"action":"launchGui"})");
}

TEST_F(SetupPage, SuccessShowsTheProtectedStep) {
  bridge_->send_response(view_.get(), "startResult",
                         Json(JsonObject{{"success", Json(true)}, {"output", Json("")}, {"error", Json("")}}));
  ASSERT_TRUE(spin_until([&] { return active_step() == "step-protected"; }));
  // Exactly one step is active.
  EXPECT_EQ(eval("document.querySelectorAll('.step.active').length"), "1");
  EXPECT_EQ(eval("getComputedStyle(document.getElementById('step-starting')).display"), "none");
}

TEST_F(SetupPage, FailureShowsTheMessageCutAfter220Characters) {
  struct Case {
    std::string error;
    std::string shown;
  } cases[] = {
      {"", kSetupDefaultStartError},
      {"short <b>not markup</b>", "short <b>not markup</b>"},
      {std::string(220, 'x'), std::string(220, 'x')},
      {std::string(221, 'x'), std::string(220, 'x') + "..."},
      {std::string(300, 'y'), std::string(220, 'y') + "..."},
      // Characters, not UTF-16 halves: the emoji stays whole.
      {std::string(219, 'a') + "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", std::string(219, 'a') + "\xF0\x9F\x98\x80..."},
  };
  for (const Case& c : cases) {
    bridge_->send_response(view_.get(), "startResult", failure(c.error));
    // The response reaches the page asynchronously, so the test waits until the shown text
    // matches. All cases run in one page, each response replacing the last text.
    ASSERT_TRUE(spin_until([&] { return error_text() == c.shown; })) << c.error << " shows " << error_text();
    // A failure leaves the page on the starting step and only hides the spinner.
    EXPECT_EQ(active_step(), "step-starting");
    EXPECT_EQ(eval("document.getElementById('spinner').style.display"), "none");
  }
}

// The fake gateway listens on 18400 only to catch any request the frame or the navigation might
// make.
TEST_F(SetupPage, NoNavigationLeavesThePageAndNoForeignFrameLoads) {
  testing::TempHome home;
  testing::FakeGateway gateway;
  ASSERT_TRUE(gateway.start(18400));
  eval("var f = document.createElement('iframe'); f.src = 'http://127.0.0.1:18400/app'; "
       "document.body.appendChild(f); 1");
  eval("window.location.href = 'http://127.0.0.1:18400/'; 1");
  // Give a load every chance to start, then look.
  auto until = std::chrono::steady_clock::now() + 1500ms;
  // Nothing is awaited but time; the 3 s limit is above the 1.5 s wait, so spin_until returns on
  // its condition and not at the limit.
  spin_until([&] { return std::chrono::steady_clock::now() > until; }, 3s);
  // Neither the iframe nor the location change loaded anything: the view is still on about:blank,
  // the gateway saw no request and no new message was posted.
  EXPECT_EQ(view_->uri(), "about:blank");
  EXPECT_TRUE(gateway.requests().empty());
  EXPECT_EQ(messages_.size(), 1u);
  EXPECT_EQ(active_step(), "step-starting");
}

}  // namespace
}  // namespace quor
