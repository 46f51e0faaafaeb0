/*
 * Runs quor-setup as a GTK application. On the first activation it runs the launch steps, giving
 * pkexec as the way to run privileged commands. It then either starts quor-gui and quits after a
 * short pause, or builds the setup window. The window hosts a web view with the setup page, whose
 * messages go to a SetupBridge that is given this program's main queue, Trash, opener, HTTP client
 * and quit hooks.
 */
#include "setup/linux/setup_program.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>

#include "base/process.h"
#include "desktop/build_settings.h"
#include "desktop/detached_process.h"
#include "desktop/linux/curl_http_client.h"
#include "desktop/linux/gio_trash.h"
#include "desktop/linux/glib_main_queue.h"
#include "desktop/linux/gtk_alerts.h"
#include "desktop/linux/gtk_menu_bar.h"
#include "desktop/linux/pkexec_runner.h"
#include "desktop/linux/webkit_web_view.h"
#include "desktop/linux/xdg_opener.h"
#include "setup/setup_bridge.h"
#include "setup/setup_launch.h"
#include "setup/setup_menu.h"
#include "setup/setup_page.h"

namespace quor {

namespace {

// Time left between starting quor-gui and ending setup.
constexpr std::chrono::milliseconds kHandOverPause{300};

// The window's colour (red 0.06, green 0.06, blue 0.08), shown until the page
// paints; the title bar takes it too, so it reads as part of the window.
constexpr const char* kWindowStyle =
    "window.quor-setup, window.quor-setup headerbar { background: rgb(6%, 6%, 8%); background-image: none; "
    "border: none; box-shadow: none; color: #e8e6e3; }"
    "window.quor-setup decoration { border: none; box-shadow: none; }"
    "window.quor-setup.solid-csd { padding: 0; border: none; box-shadow: none; }";

class SetupProgram {
 public:
  explicit SetupProgram(GtkApplication* app) : app_(app), paths_(SetupPaths::for_this_user()) {}

  void activate();

 private:
  void hand_over();
  void build_window();
  void build_menu();
  void perform(MenuAction action);
  void quit() { g_application_quit(G_APPLICATION(app_)); }
  void quit_after(std::chrono::milliseconds pause);

  GtkApplication* app_;
  SetupPaths paths_;
  bool activated_ = false;
  GlibMainQueue queue_;
  GtkAlerts alerts_;
  GioTrash trash_;
  XdgOpener opener_;
  CurlHttpClient http_;
  PkexecRunner runner_;
  GtkWindow* window_ = nullptr;
  std::unique_ptr<WebKitWebViewHost> view_;
  std::unique_ptr<SetupBridge> bridge_;
};

void SetupProgram::activate() {
  // activate may be emitted more than once; later emissions only raise the existing window, and
  // during a hand-over there is none, so they do nothing.
  if (activated_) {
    if (window_) gtk_window_present(window_);
    return;
  }
  activated_ = true;
  // The pkexec runner's result is discarded, since install_binary_if_needed takes a callback that
  // returns nothing.
  bool complete = prepare_setup(
      paths_, [this](const std::vector<std::string>& command) { (void)runner_.run(command, CancelFlag{}); });
  if (complete) {
    hand_over();
  } else {
    build_window();
  }
}

void SetupProgram::hand_over() {
  struct stat st{};
  // quor-gui is started only when its path exists at all; if it cannot be started, setup still
  // ends.
  if (::stat(paths_.gui_program().c_str(), &st) == 0) (void)start_unwaited({paths_.gui_program()});
  // No window holds the application open meanwhile.
  g_application_hold(G_APPLICATION(app_));
  quit_after(kHandOverPause);
}

void SetupProgram::quit_after(std::chrono::milliseconds pause) {
  // The quit runs from the main queue's timer, so the current handler returns before the
  // application stops.
  queue_.add_timer(pause, [this] {
    quit();
    return false;
  });
}

void SetupProgram::build_menu() {
  set_gtk_menu_bar(app_, setup_main_menu(), [this](MenuAction action) { perform(action); });
}

void SetupProgram::perform(MenuAction action) {
  // Actions that perform_common_action handles stop here; only Quit and CloseWindow are handled
  // locally, and the rest are ignored.
  if (perform_common_action(view_.get(), window_, action)) return;
  switch (action) {
    case MenuAction::Quit: quit(); break;
    case MenuAction::CloseWindow:
      // Before the window exists window_ is null, so CloseWindow does nothing.
      if (window_) gtk_window_close(window_);
      break;
    default: break;
  }
}

void SetupProgram::build_window() {
  build_menu();
  GtkWidget* window = gtk_application_window_new(app_);
  window_ = GTK_WINDOW(window);
  gtk_window_set_title(window_, "quor");
  gtk_window_set_resizable(window_, FALSE);
  alerts_.set_parent(window_);

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kWindowStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen keeps its own reference to the provider, so ours is dropped at once; the style
  // applies to any window with the quor-setup class.
  g_object_unref(css);
  gtk_style_context_add_class(gtk_widget_get_style_context(window), "quor-setup");

  // A title bar in the window's colour with the close and minimise buttons.
  GtkWidget* title_bar = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(title_bar), "quor");
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(title_bar), TRUE);
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(title_bar), ":minimize,close");
  gtk_window_set_titlebar(window_, title_bar);

  // Without a monitor, the window is centred on a 1200 by 800 area at the origin; with one, it is
  // centred on that monitor's geometry in display coordinates, hence the added x and y.
  int area_width = 1200, area_height = 800, area_x = 0, area_y = 0;
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // No monitor may be marked primary, so the first one is used instead.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) {
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    area_x = area.x;
    area_y = area.y;
    area_width = area.width;
    area_height = area.height;
  }
  WindowOrigin origin = setup_window_origin(area_width, area_height);
  gtk_window_move(window_, area_x + origin.x, area_y + origin.y);

  WebViewOptions options;
  options.message_handler = "quor";
  options.allowed_origin = "";  // nowhere but the page itself
  options.developer_tools = build_settings::web_devtools;
  options.webgl = false;
  view_ = std::make_unique<WebKitWebViewHost>(options, alerts_);
  gtk_widget_set_size_request(view_->widget(), kSetupWindowWidth, kSetupWindowHeight);
  gtk_container_add(GTK_CONTAINER(window), view_->widget());

  SetupBridgeParts parts;
  parts.paths = paths_;
  parts.support_email = std::string(build_settings::support_email);
  parts.main_queue = &queue_;
  parts.trash = &trash_;
  parts.opener = &opener_;
  parts.http = &http_;
  parts.start_program = [](std::vector<std::string> argv) { return start_unwaited(std::move(argv)); };
  parts.quit = [this] { quit(); };
  parts.quit_after = [this](std::chrono::milliseconds pause) { quit_after(pause); };
  parts.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  bridge_ = std::make_unique<SetupBridge>(std::move(parts));
  // The handler is set after bridge_ exists and before the page loads, so every message from the
  // page finds a bridge.
  view_->set_message_handler([this](const WebMessage& message) { bridge_->handle_message(*view_, message); });
  view_->load_html(generate_setup_html());

  gtk_widget_show_all(window);
  gtk_window_present(window_);
}

}  // namespace

int run_setup_program(int argc, char** argv) {
  ignore_sigpipe();
  g_set_prgname("quor-setup");
  g_set_application_name("quor");
  // NON_UNIQUE lets each launch run its own instance instead of forwarding activation to a running
  // one.
  GtkApplication* app = gtk_application_new("com.quor.setup", G_APPLICATION_NON_UNIQUE);
  // Made once and never destroyed: a gateway start may still run on a worker
  // when the program ends, and it holds on to these parts.
  auto* program = new SetupProgram(app);
  g_signal_connect(app, "activate", G_CALLBACK(+[](GtkApplication*, gpointer p) {
                     static_cast<SetupProgram*>(p)->activate();
                   }),
                   program);
  // The arguments are not otherwise used.
  int status = g_application_run(G_APPLICATION(app), argc > 0 ? 1 : 0, argv);
  // _Exit neither flushes stdio buffers nor runs destructors, so output is flushed here first.
  std::fflush(nullptr);
  // Workers may still be probing the gateway; nothing of ours needs tearing down.
  std::_Exit(status);
}

}  // namespace quor
