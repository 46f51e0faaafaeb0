// quor-tray: a status icon whose colour, tooltip and menu follow the gateway's
// protection status. No window; runs until Quit or a signal.
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "base/error.h"
#include "base/log.h"
#include "base/process.h"
#include "desktop/build_settings.h"
#include "desktop/linux/glib_main_queue.h"
#include "desktop/linux/sni_status_icon.h"
#include "desktop/linux/xdg_opener.h"
#include "tray/icon.h"
#include "tray/poller.h"
#include "tray/presentation.h"
#include "tray/tray_menu.h"

namespace {

using namespace quor;

constexpr const char* kTarget = "quor_tray";

// _Exit runs no destructors, so the static queue, channel and icon stay intact while detached
// threads may still use them.
[[noreturn]] void die(const Error& error) {
  log_event(LogLevel::Error, kTarget, error.message());
  std::fputs(error_report(error).c_str(), stderr);
  std::_Exit(1);
}

// Written once on the main thread before the poller starts; read only there.
std::unique_ptr<TrayState> tray_state;

// Passed to TrayState as its icon maker; any failure to build an icon ends the process.
RgbaImage icon_or_die(Rgb color) {
  auto icon = make_icon(color);
  if (!icon) die(icon.error());
  return std::move(*icon);
}

// std::thread throws std::system_error when it cannot start a thread, which is fatal here; a
// detached thread runs until the process ends.
template <class F>
void start_thread(F body, const char* what) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    die(Error(std::string("start the ") + what + " thread: " + e.what()));
  }
}

}  // namespace

int main() {
  const char* no_color = std::getenv("NO_COLOR");
  // Coloured log output unless NO_COLOR is set to a non-empty value.
  init_logging(STDOUT_FILENO, *LogFilter::parse("quor_tray=info"), !(no_color && *no_color));
  log_event(LogLevel::Info, kTarget, "quor tray starting");
  // On Linux only the main thread's id equals the process id.
  if (::gettid() != ::getpid()) die(Error("tray main() must run on the main thread"));
  ignore_sigpipe();

  // Gray, the not-reachable colour, until the first status is applied.
  RgbaImage first_icon = icon_or_die(kGray);
  // Static, so the captureless lambdas run on other threads can reach them and they outlive this
  // frame.
  static GlibMainQueue queue;
  static MenuEventChannel events;
  auto icon = SniStatusIcon::create(
      StatusIconSpec{"quor-tray", "quor", std::move(first_icon), std::string(kStartTooltip), tray_menu()}, events);
  if (!icon) die(std::move(icon).error().context("create tray icon"));
  static std::unique_ptr<SniStatusIcon> status_icon = std::move(*icon);

  tray_state = std::make_unique<TrayState>(*status_icon, [] { return std::chrono::steady_clock::now(); }, icon_or_die);

  // The poller only posts; status and ticks are applied on the main thread, the only one that
  // touches tray_state.
  start_thread(
      [] {
        poll_loop(
            [](StatusUpdate u) {
              queue.post([u = std::move(u)] {
                if (tray_state) apply_status(*tray_state, u);
              });
            },
            [] {
              queue.post([] {
                if (tray_state) animation_tick(*tray_state);
              });
            });
      },
      "poller");
  static XdgOpener opener;
  static const TrayTargets targets{std::string(build_settings::app_dir), std::string(build_settings::product_site)};
  start_thread(
      [] {
        // Quit flushes stdout and ends with _Exit(0), skipping destructors as die does.
        menu_event_loop(events, opener, targets, [] {
          std::fflush(stdout);
          std::_Exit(0);
        });
      },
      "menu event");

  // return 0 is reached only if this GLib main loop is quit.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
