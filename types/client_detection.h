#pragma once
// Finds the agent this process serves by walking up its parent processes with
// `ps`, passing over quor's own wrappers. Never fails: missing answers give an
// empty client name or the process at hand.

#include <cstdint>
#include <string>
#include <string_view>

namespace quor {

struct ClientIdentity {
  // client_slug(client) + "-" + pid, e.g. "claude-desktop-4242".
  std::string session_id;
  // One of the known agents' display names, else the executable's base name.
  std::string client;
  // The process the identity was taken from.
  uint32_t pid = 0;

  friend bool operator==(const ClientIdentity&, const ClientIdentity&) = default;
};

// Starts at the parent of the current process.
ClientIdentity detect_client();
// Starts at the parent of `own_pid` (the current process in production).
ClientIdentity detect_client(uint32_t own_pid);

// The display name for a process's comm text (executable path) and command line.
std::string classify_client(std::string_view comm, std::string_view command);

// True when an executable base name starts with "quor-shim" or "quor-mcp-bridge".
bool is_wrapper_name(std::string_view base_name);

// Lower-cased; every character but ASCII letters and digits becomes one "-";
// leading and trailing "-" removed.
std::string client_slug(std::string_view name);

}  // namespace quor
