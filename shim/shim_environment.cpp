/*
 * read_shim_environment fills a ShimEnvironment through env_or, so each of the three variables
 * falls back on its own default; the session's default is the empty string.
 */
#include "shim/shim_environment.h"

#include <cstdlib>

#include "base/utf8.h"

namespace quor {

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return fallback;
  return value;
}

ShimEnvironment read_shim_environment() {
  ShimEnvironment env;
  env.server_id = env_or("QUOR_SERVER_ID", kDefaultServerId);
  env.socket_path = env_or("QUOR_SOCKET", kDefaultDaemonSocket);
  env.session = env_or("QUOR_SESSION", "");
  return env;
}

}  // namespace quor
