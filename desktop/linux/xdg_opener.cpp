/*
 * Checks web addresses with is_openable_url before handing them to xdg-open, and starts the
 * application's setup program; both go through start_unwaited.
 */
#include "desktop/linux/xdg_opener.h"

#include "desktop/detached_process.h"

namespace quor {

Status XdgOpener::open_url(std::string_view url) {
  if (!is_openable_url(url)) return fail(Error("only http and https addresses are opened"));
  return start({"xdg-open", std::string(url)});
}

Status XdgOpener::open_application(std::string_view app_dir) {
  return start({std::string(app_dir) + "/bin/quor-setup"});
}

Status XdgOpener::start(std::vector<std::string> argv) { return start_unwaited(std::move(argv)); }

}  // namespace quor
