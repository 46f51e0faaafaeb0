/*
 * Works out where the bridge keeps its files, from the home-based quor directory or the
 * command-line overrides, and manages the per-server PID file. write_pid_file needs the paths from
 * resolve_bridge_paths and creates the base and run directories itself; remove_pid_file deletes
 * the file only while it still holds the given process id.
 */
#include "bridge/bridge_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/paths.h"
#include "base/utf8.h"

namespace quor {

Result<BridgePaths> resolve_bridge_paths(const Args& args) {
  auto base = quor_dir();
  if (!base)
    return fail(Error("no safe home directory: set HOME, or make /tmp/.quor a directory that only this user owns"));
  BridgePaths p;
  p.base_dir = *base;
  // Overrides are used exactly as given; nothing is resolved or checked here.
  p.registry_dir = args.mcp_dir ? *args.mcp_dir : path_join(p.base_dir, "mcp");
  p.audit_db = args.audit_db ? *args.audit_db : path_join(p.base_dir, "audit.db");
  p.run_dir = path_join(p.base_dir, "run");
  p.pid_file = path_append(p.run_dir, args.mcp_id + ".pid");
  return p;
}

std::string not_found_message(const std::string& mcp_id, const std::string& registry_dir) {
  // The directory may come from --mcp-dir and need not be UTF-8, so it is converted lossily for
  // the message.
  return "MCP server '" + mcp_id + "' not found in " + utf8_lossy(registry_dir) +
         ". Run `quor mcp list` to see installed servers.";
}

Status write_pid_file(const BridgePaths& paths, long pid) {
  if (int rc = create_quor_directories(paths.base_dir, paths.run_dir); rc != 0)
    return fail(Error::os(rc).context("failed to write PID file"));
  // O_TRUNC matters: overwriting "12345" with "678" would otherwise leave "67845". O_NOFOLLOW
  // refuses a symbolic link at the file itself, and 0666 is still narrowed by the umask.
  int fd = ::open(paths.pid_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(Error::os(errno).context("failed to write PID file"));
  std::string text = std::to_string(pid);
  const char* p = text.data();
  size_t left = text.size();
  // Loops over short writes and retries on EINTR until every digit is written.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns zero is reported as EIO instead of looping forever.
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(Error::os(err).context("failed to write PID file"));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fail(Error::os(errno).context("failed to write PID file"));
  return {};
}

void remove_pid_file(const std::string& path, long pid) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // A decimal long has at most 20 characters, so 32 bytes hold any valid file; longer contents are
  // cut short and never match.
  char buf[32];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  // Only an exact match deletes: a file holding "1234" is left alone for pid 123, and any failure
  // is silently ignored.
  if (n > 0 && std::string(buf, static_cast<size_t>(n)) == std::to_string(pid)) ::unlink(path.c_str());
}

}  // namespace quor
