#pragma once
// Hands a web address to the user's browser, or opens the application from its
// folder. Neither waits for what it starts; finished children are reaped.
#include <string_view>

#include "base/error.h"

namespace quor {

// http and https addresses with a host, and no white space or control
// characters; nothing else is ever handed to the browser.
bool is_openable_url(std::string_view url);

class Opener {
public:
  virtual ~Opener() = default;
  // Refuses every other address (is_openable_url). Any thread.
  virtual Status open_url(std::string_view url) = 0;
  // Opens the application installed in `app_dir` (on Linux its
  // bin/quor-setup, which hands over to quor-gui). Any thread.
  virtual Status open_application(std::string_view app_dir) = 0;
};

}  // namespace quor
