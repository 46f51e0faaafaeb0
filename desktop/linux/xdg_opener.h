#pragma once
// Opener on Linux: web addresses go to `xdg-open` (found through PATH), the
// application is its folder's bin/quor-setup. Children inherit our standard
// streams and are never waited for by the caller; a reaper collects each one
// when it ends.
#include <string>
#include <vector>

#include "desktop/opener.h"

namespace quor {

class XdgOpener final : public Opener {
public:
  Status open_url(std::string_view url) override;
  Status open_application(std::string_view app_dir) override;

private:
  Status start(std::vector<std::string> argv);
};

}  // namespace quor
