#pragma once
// The real quor-gui (its test build, quor-gui-testing) under the test's
// display and bus, with the fake gateway serving a test dashboard at /app
// that posts "quor" messages on request and reports the events it receives.
// AT-SPI reads and presses what a user sees.
#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/process.h"
#include "base/testing/eventually.h"
#include "base/testing/temp_home.h"
#include "desktop/testing/fake_gateway.h"

namespace quor::testing {

class GuiSession {
 public:
  GuiSession();
  ~GuiSession();  // ends the program if it still runs

  FakeGateway gateway;
  const std::string& home() const { return home_.path(); }
  std::string appDir() const { return app_.path(); }
  std::string gatewayLog() const { return files_ / "quor-gateway.log"; }
  // The page file in the application folder.
  static constexpr const char* kPageFile = "<html><body>page file of this build</body></html>";

  // Puts `quor` (the fake front end) and `xdg-open` first in the program's PATH.
  void provideFrontEnd();
  // The /app test dashboard, plus further answers ("/health": ...) as JSON members.
  void serveDashboard(const std::string& extraAnswers = "");

  // Starts quor-gui-testing; its standard output and error go to a file.
  void launch(std::vector<std::string> extraEnv = {});
  // Another launch while the first runs; returns its exit status.
  int launchAgain();
  bool running();
  // Waits for the program to end; its status, or none when it did not.
  std::optional<int> waitForExit(std::chrono::seconds limit = std::chrono::seconds(20));
  std::optional<pid_t> pid() const;

  // The page's reports (the parsed bodies sent to /__fake/event), in order.
  std::vector<Json> reports() const;
  // Waits for a report with this member; returns it.
  std::optional<Json> waitForReport(const std::string& member, std::chrono::seconds limit = std::chrono::seconds(20));
  // Waits until `count` reports after the first `from` match, and returns
  // those that match (fewer when they did not come).
  std::vector<Json> waitForReports(size_t from, const std::function<bool(const Json&)>& match, size_t count,
                                   std::chrono::seconds limit = std::chrono::seconds(20)) const;
  // Has the page run these steps (see test_dashboard.html) and waits until it
  // says it is done; returns the reports that came meanwhile.
  std::vector<Json> runSteps(const JsonArray& steps, std::chrono::seconds limit = std::chrono::seconds(20));
  // Posts each body to the "quor" handler.
  std::vector<Json> post(const std::vector<std::string>& bodies);

  // The program's "[quor-gui] " lines so far.
  std::vector<std::string> logLines() const;
  bool waitForLogLine(const std::string& line, std::chrono::seconds limit = std::chrono::seconds(20)) const;
  // The program's standard output and error so far.
  std::string output() const;
  // Waits until the program's whole output holds `text` at least `count` times.
  bool waitForOutput(const std::string& text, size_t count = 1,
                     std::chrono::seconds limit = std::chrono::seconds(20)) const;

  // atspi_probe.py: every accessible of the program, and pressing one. With
  // `dialogsOnly` only alerts and dialogs are read (the page does not answer
  // while it waits for a panel).
  std::vector<Json> accessibles(bool dialogsOnly = false) const;
  bool press(const std::string& role, const std::string& name, bool dialogsOnly = false) const;
  bool setText(const std::string& text) const;
  // Waits until an accessible matches.
  std::optional<Json> waitForAccessible(const std::function<bool(const Json&)>& match,
                                        std::chrono::seconds limit = std::chrono::seconds(20),
                                        bool dialogsOnly = false) const;
  static bool hasState(const Json& accessible, const std::string& state);

  // A screenshot of the display into $QUOR_SCREENSHOT_DIR/<name>.png when
  // that variable is set (for review; not kept by the tests).
  void screenshot(const std::string& name) const;

 private:
  int runProbe(std::vector<std::string> args, std::string* out, bool dialogsOnly = false) const;
  void writeAnswers();

  TempHome home_;
  TempDir app_{"quor-app"};
  TempDir bin_{"quor-bin"};
  TempDir files_{"quor-files"};
  std::string extraAnswers_;
  JsonArray script_;
  int scriptId_ = 0;
  bool frontEnd_ = false;
  std::optional<ChildProcess> program_;
};

}  // namespace quor::testing
