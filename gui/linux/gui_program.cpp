/*
 * Wires the GTK program together. It builds the main queue, HTTP client, settings store, alerts
 * and toolkit on the stack, adds the optional lock and update parts and the status bar, and hands
 * everything to one AppDelegate. The application's startup, activate and shutdown signals and
 * SIGTERM, SIGINT and SIGHUP reach that delegate through a Program record. All of these objects
 * live until g_application_run returns. Then the signal sources are removed, the delegate is
 * detached from the toolkit and the application is released.
 */
#include "gui/linux/gui_program.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdlib>

#include "base/paths.h"
#include "base/process.h"
#include "desktop/build_settings.h"
#include "desktop/linux/curl_http_client.h"
#include "desktop/linux/glib_main_queue.h"
#include "desktop/linux/gtk_alerts.h"
#include "desktop/linux/pkexec_runner.h"
#include "desktop/linux/xdg_opener.h"
#include "desktop/settings_store.h"
#include "gui/app_delegate.h"
#include "gui/gui_log.h"
#include "gui/linux/gtk_gui_toolkit.h"
#include "gui/linux/lock_parts.h"
#include "gui/linux/update_parts.h"
#include "gui/uninstaller.h"
#include "gui/web_data_folders.h"
#include "gui/linux/status_bar_parts.h"

namespace quor {

namespace {

// The signal handlers share it by pointer; it lives on runQuorGui's stack for the whole run.
struct Program {
  GtkApplication* app;
  AppDelegate* delegate;
  GtkGuiToolkit* toolkit;
  bool launched = false;
};

void on_startup(GApplication* app, gpointer) {
  // Runs on without a visible window until it is asked to quit.
  g_application_hold(app);
}

void on_activate(GApplication*, gpointer data) {
  auto* program = static_cast<Program*>(data);
  // The first activation launches the application. Each later one is a reopen that reports whether
  // the window is visible.
  if (!program->launched) {
    program->launched = true;
    program->delegate->applicationDidFinishLaunching();
    return;
  }
  program->delegate->applicationShouldHandleReopen(program->toolkit->windowVisible());
}

void on_shutdown(GApplication*, gpointer data) { static_cast<Program*>(data)->delegate->applicationWillTerminate(); }

gboolean on_signal(gpointer data) {
  g_application_quit(G_APPLICATION(static_cast<Program*>(data)->app));
  // The source stays installed, so a repeated signal asks to quit again; the sources are removed
  // after the run.
  return G_SOURCE_CONTINUE;
}

}  // namespace

GuiProgramOptions GuiProgramOptions::shipped() {
  GuiProgramOptions options;
  options.appDir = std::string(build_settings::app_dir);
  options.gatewayPaths = GatewayPaths::forThisProgram();
  options.updateServer = shippedUpdateServer();
  return options;
}

int runQuorGui(const char* argv0, const GuiProgramOptions& options) {
  ignore_sigpipe();
  // Under this id, a second start of the program reaches this instance's activate handler.
  GtkApplication* app = gtk_application_new("com.quor.gui", G_APPLICATION_DEFAULT_FLAGS);

  GlibMainQueue queue;
  CurlHttpClient http;
  JsonFileSettingsStore settings(JsonFileSettingsStore::default_path());
  GtkAlerts alerts;
  GtkGuiToolkit toolkit(app, alerts);
  AppParts parts;
  // The window is fetched lazily because it does not exist until createWindow.
  if (options.withLock) add_lock_parts(parts, queue, [&toolkit] { return toolkit.window(); });
  if (options.updateServer) add_update_parts(parts, *options.updateServer);
  add_status_bar_parts(parts, options.systemctl);
  // Built on demand, with a PkexecRunner for the steps that need privileges.
  parts.uninstaller = [&alerts, &options](AppDelegate&) -> std::unique_ptr<UninstallControl> {
    return std::make_unique<Uninstaller>(alerts, std::make_shared<PkexecRunner>(), options.appDir,
                                         std::string(build_settings::support_email));
  };
  XdgOpener opener;
  // A link that cannot be opened is only logged.
  auto openURL = [&opener](const std::string& url) {
    if (auto opened = opener.open_url(url); !opened) gui_log("Could not open " + url + ": " + opened.error().message());
  };

  std::string home = home_dir();
  AppEnvironment env{queue,
                     http,
                     settings,
                     alerts,
                     toolkit,
                     openURL,
                     options.gatewayPaths,
                     options.appDir,
                     home,
                     build_settings::web_devtools,
                     webDataFolders(home, std::getenv("XDG_DATA_HOME"), std::getenv("XDG_CACHE_HOME"))};
  AppDelegate delegate(std::move(env), std::move(parts));
  toolkit.setDelegate(&delegate);

  Program program{app, &delegate, &toolkit};
  g_signal_connect(app, "startup", G_CALLBACK(on_startup), &program);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &program);
  g_signal_connect(app, "shutdown", G_CALLBACK(on_shutdown), &program);
  // Log-out and kill end the program like "Quit" does, with the clean-up.
  guint signals[] = {g_unix_signal_add(SIGTERM, on_signal, &program), g_unix_signal_add(SIGINT, on_signal, &program),
                     g_unix_signal_add(SIGHUP, on_signal, &program)};

  char* args[] = {const_cast<char*>(argv0), nullptr};
  // With argc 1, GApplication has no options to parse.
  int status = g_application_run(G_APPLICATION(app), 1, args);
  for (guint id : signals) g_source_remove(id);
  // The delegate is detached before the stack objects it uses go away.
  toolkit.setDelegate(nullptr);
  g_object_unref(app);
  return status;
}

}  // namespace quor
