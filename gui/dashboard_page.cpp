#include "gui/dashboard_page.h"

#include <sys/stat.h>

#include "base/file_read.h"
#include "base/paths.h"
#include "desktop/atomic_file.h"
#include "gui/gui_log.h"

namespace quor {

namespace {

constexpr size_t kMaxPageBytes = 64 << 20;

void log_failure(const Error& error) { gui_log("Failed to install HTML: " + errorLine(error)); }

}  // namespace

std::string dashboardPageResource(const std::string& appDir) { return path_join(appDir, "share/www/index.html"); }

std::string dashboardPageTarget(const std::string& home) { return path_join(home, ".quor/www/index.html"); }

void installDashboardPage(const std::string& resource, const std::string& target) {
  std::string dir = parent_path(target);
  // The folders are made (mode 0700) before the resource is looked at, so a failure here is logged
  // even when there is no page.
  if (int rc = create_directories(dir, 0700); rc != 0) {
    log_failure(Error::os(rc, "could not create " + dir));
    return;
  }
  struct stat st{};
  // A resource that stat cannot find ends the copy silently, with no log line.
  if (::stat(resource.c_str(), &st) != 0) return;
  auto page = read_file(resource, {.regular_only = true, .max_bytes = kMaxPageBytes});
  if (!page) {
    log_failure(page.error().context("could not read " + resource));
    return;
  }
  // replace_file writes the page with mode 0644.
  if (auto written = replace_file(target, *page, 0644); !written) {
    log_failure(written.error());
    return;
  }
  gui_log("Installed dashboard HTML to " + target);
}

}  // namespace quor
