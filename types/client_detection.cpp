/*
 * Names the agent this process serves by walking from the parent of a given pid up through
 * process-table queries, passing over any process whose executable base name marks a quor wrapper.
 * The first other process's comm and command line go to classify_client for a display name, and
 * client_slug of that name plus the chosen pid forms the session id. The walk stops at a parent
 * that is unknown, points to itself or is below 2, and then names the wrapper; after kMaxWalk
 * wrappers it names no one and reports the starting pid. Each level costs one or two `ps` spawns.
 */
#include "types/client_detection.h"

#include <unistd.h>

#include <optional>

#include "types/process_query.h"
#include "types/unicode_lower.h"

namespace quor {

namespace {

// Wrappers may be stacked (bridge under shim); a cycle in reported parents
// cannot run past this either.
constexpr int kMaxWalk = 16;

// Everything after the last '/', or the whole text when there is none: "/usr/bin/node" gives
// "node", and a trailing slash gives "".
std::string_view base_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// None when `ps` gives no answer or prints text that parse_pid rejects.
std::optional<uint32_t> parent_of(uint32_t pid) {
  auto answer = query_process_field(pid, "ppid");
  if (!answer) return std::nullopt;
  return parse_pid(*answer);
}

}  // namespace

// A prefix test on exact bytes, so "quor-shim2" also counts while "Quor-shim" does not.
bool is_wrapper_name(std::string_view name) {
  return name.starts_with("quor-shim") || name.starts_with("quor-mcp-bridge");
}

// The tests run in order and the first match wins; for example comm "/usr/bin/node" with command
// "node /home/u/.claude/cli.js" matches ".claude/" and gives "Claude Code", before the broader
// substrings further down are tried.
std::string classify_client(std::string_view comm, std::string_view command) {
  const std::string lower_comm = unicode_lower(comm);
  // Joining both texts lets one needle match in either the executable path or the command line.
  const std::string search = lower_comm + " " + unicode_lower(command);
  const std::string_view lower_base = base_name(lower_comm);
  auto has = [&](std::string_view needle) { return contains(search, needle); };

  if (has("claude.app") || has("claude helper")) return "Claude Desktop";
  // Three routes to Claude Code: an executable named exactly "claude", a path through a ".claude/"
  // directory, or a node executable with "claude" anywhere in the search text.
  if (lower_base == "claude" || has(".claude/") || (ends_with(lower_comm, "node") && has("claude")))
    return "Claude Code";
  if (has("cursor")) return "Cursor";
  if (has("windsurf")) return "Windsurf";
  if (has("visual studio code") || has("code.app") || has("code helper")) return "VS Code";
  if (has("zed")) return "Zed";
  if (has("goose")) return "Goose";
  // Unknown clients keep the original case of the executable's base name; an empty comm gives "".
  return std::string(base_name(comm));
}

std::string client_slug(std::string_view name) {
  const std::string lower = unicode_lower(name);
  std::string slug;
  slug.reserve(lower.size());
  for (char ch : lower) {
    auto c = static_cast<unsigned char>(ch);
    // Only ASCII letters and digits survive, checked after lower-casing, so "VS Code" becomes
    // "vs-code"; runs are not merged, so "a  b" gives "a--b".
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug += ch;
    } else if ((c & 0xC0) != 0x80) {
      // One "-" per character: continuation bytes add nothing.
      slug += '-';
    }
  }
  size_t first = slug.find_first_not_of('-');
  // An empty or all-dash slug gives "", and the session id then starts with "-".
  if (first == std::string::npos) return "";
  size_t last = slug.find_last_not_of('-');
  return slug.substr(first, last - first + 1);
}

ClientIdentity detect_client(uint32_t own_pid) {
  // The walk starts above the current process; it uses its own pid only when the parent cannot be
  // found.
  const uint32_t start = parent_of(own_pid).value_or(own_pid);
  std::string comm;
  std::string command;
  uint32_t pid = start;
  uint32_t p = start;
  bool found = false;
  for (int i = 0; i < kMaxWalk; ++i) {
    comm = query_process_field(p, "comm").value_or("");
    // A process whose comm is unknown has an empty base name, which is not a wrapper name, so it
    // ends the walk as the client.
    if (!is_wrapper_name(base_name(comm))) {
      command = query_process_field(p, "command").value_or("");
      pid = p;
      found = true;
      break;
    }
    auto q = parent_of(p);
    // Stops on an unknown parent, a parent equal to the process itself, or a pid of 0 or 1, which
    // keeps the walk from climbing to init.
    if (!q || *q == p || *q < 2) {
      // The wrapper itself is all we can name.
      pid = p;
      found = true;
      break;
    }
    p = *q;
  }
  if (!found) {
    // Sixteen wrappers in a row: give up on naming anyone.
    comm.clear();
    command.clear();
    pid = start;
  }
  ClientIdentity identity;
  identity.client = classify_client(comm, command);
  // For example client "Cursor" at pid 4242 gives session id "cursor-4242".
  identity.session_id = client_slug(identity.client) + "-" + std::to_string(pid);
  identity.pid = pid;
  return identity;
}

ClientIdentity detect_client() { return detect_client(static_cast<uint32_t>(::getpid())); }

}  // namespace quor
