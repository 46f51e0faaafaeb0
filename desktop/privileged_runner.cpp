/*
 * Puts "pkexec" in front of the command and leaves its items unchanged.
 */
#include "desktop/privileged_runner.h"

namespace quor {

std::vector<std::string> pkexec_argv(const std::vector<std::string>& command) {
  std::vector<std::string> argv{"pkexec"};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

}  // namespace quor
