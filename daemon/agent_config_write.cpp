/*
 * Rewrites one agent configuration file so that its servers start through the shim, following no
 * symbolic link. Each attempt reads the file through a descriptor on its folder, builds the new
 * text, stages it under a fixed temporary name beside the file and, when asked, keeps the original
 * bytes. It then checks that the file has not changed and renames the staged file over it. A
 * change seen before the rename discards the staged text and its fresh backup and starts over, up
 * to max_attempts times.
 */
#include "daemon/agent_config_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "agents/agent_config_backup.h"
#include "agents/agent_config_rewrite.h"
#include "agents/config_folder.h"
#include "base/file_read.h"
#include "base/file_write.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/posix_compat.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace quor {

namespace {

// What tells us that nobody wrote the file between our read and our rename.
struct FileState {
  // Device and inode identify the file, while size and time stamps catch writes. Mode and owner
  // are carried along so that the staged file gets the same ones.
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

FileState state_of(const struct stat& st) {
  FileState s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = stat_mtime(st);
  s.ctime = stat_ctime(st);
  s.mode = st.st_mode;
  s.uid = st.st_uid;
  s.gid = st.st_gid;
  return s;
}

// Mode, uid and gid take no part in the comparison. Only identity, size and the two time stamps
// do, each to the nanosecond.
bool same_file(const FileState& a, const FileState& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
         a.mtime.tv_nsec == b.mtime.tv_nsec && a.ctime.tv_sec == b.ctime.tv_sec &&
         a.ctime.tv_nsec == b.ctime.tv_nsec;
}

// Opens the folder holding the file without stepping through a link.
Result<ConfigFolder> open_parent(const std::string& root, const std::string& relative) {
  // An empty root means the current directory. The open_config_folder call is given the top
  // folder's descriptor and walks the relative path from there.
  UniqueFd top(::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top.valid()) return fail(Error::os(errno));
  return open_config_folder(top.get(), relative);
}

struct Original {
  bool is_link = false;
  FileState state;
  std::string bytes;
};

Result<std::string> read_regular(int dir, const std::string& leaf, FileState* state, bool* is_link) {
  // Non-blocking so that a FIFO planted at the path cannot hang the daemon.
  UniqueFd fd(::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ELOOP) {
      *is_link = true;
      return std::string();
    }
    return fail(Error::os(errno));
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(Error::os(errno));
  if (S_ISDIR(st.st_mode)) return fail(Error::os(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(Error("not a regular file"));
  *state = state_of(st);
  return read_all_fd(fd.get());
}

// Checks the leaf with lstat before opening it, so a link is noticed without being opened.
// read_regular catches a link swapped in between the two steps.
Result<Original> read_original(int dir, const std::string& leaf) {
  Original out;
  struct stat st{};
  if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(Error::os(errno));
  if (S_ISLNK(st.st_mode)) {
    out.is_link = true;
    return out;
  }
  auto bytes = read_regular(dir, leaf, &out.state, &out.is_link);
  if (!bytes) return fail(std::move(bytes).error());
  out.bytes = std::move(*bytes);
  return out;
}

// The new text, or none when every server already runs under the shim.
Result<std::optional<std::string>> protected_text(const std::string& bytes, const AgentRewriteOptions& options) {
  // Invalid UTF-8 is refused before parsing, and repeated members are dropped before the servers
  // are wrapped.
  if (!is_valid_utf8(bytes)) return fail(Error("stream did not contain valid UTF-8"));
  auto document = parse_json(bytes);
  if (!document) return fail(Error(document.error().to_string()));
  drop_repeated_members(*document);
  ShimTarget target{options.shim_path, options.socket_path, options.api_endpoint};
  // When wrap_mcp_servers reports no change, the empty optional makes the caller return
  // AlreadyProtected without writing anything.
  if (!wrap_mcp_servers(*document, target)) return std::optional<std::string>();
  return std::optional<std::string>(format_agent_config(*document));
}

// The cheap metadata check comes first. The bytes are then compared as well, because two quick
// writes can leave equal time stamps.
bool unchanged_since_read(int dir, const std::string& leaf, const Original& original) {
  struct stat st{};
  if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!same_file(state_of(st), original.state)) return false;
  // Time stamps can be coarser than two quick writes; the bytes settle it.
  FileState again;
  bool is_link = false;
  auto bytes = read_regular(dir, leaf, &again, &is_link);
  return bytes && !is_link && *bytes == original.bytes;
}

}  // namespace

Result<RewriteOutcome> rewrite_agent_config(const std::string& root, const std::string& relative_path,
                                            const AgentRewriteOptions& options) {
  auto parent = open_parent(root, relative_path);
  if (!parent) return fail(std::move(parent).error());
  // A link among the folders stops the rewrite before the file is read.
  if (!parent->link.empty()) return RewriteOutcome{RewriteOutcome::SymbolicLink, parent->link};
  const int dir = parent->fd.get();
  const std::string& leaf = parent->leaf;
  const std::string full_path = path_append(root, relative_path);

  for (int attempt = 1; attempt <= options.max_attempts; ++attempt) {
    auto original = read_original(dir, leaf);
    if (!original) return fail(std::move(original).error());
    if (original->is_link) return RewriteOutcome{RewriteOutcome::SymbolicLink, relative_path};
    auto text = protected_text(original->bytes, options);
    if (!text) return fail(std::move(text).error());
    if (!text->has_value()) return RewriteOutcome{RewriteOutcome::AlreadyProtected, {}};

    // The staged file gets the original's owner, group and mode, so the rename changes only the
    // content.
    if (Status staged = write_staged_file(dir, kAgentRewriteTempName, original->state.uid, original->state.gid,
                                          original->state.mode, **text);
        !staged)
      return fail(std::move(staged).error());
    bool backed_up_now = false;
    // backed_up_now is true only when this call stored the original. A retry therefore forgets
    // only a backup it made itself and leaves an earlier one in place.
    if (options.data_folder >= 0) {
      auto kept = keep_agent_config_original(options.data_folder, full_path, original->bytes);
      if (!kept) {
        ::unlinkat(dir, kAgentRewriteTempName, 0);
        return fail(std::move(kept).error());
      }
      backed_up_now = *kept;
    }
    if (options.before_replace) options.before_replace(attempt);

    if (!unchanged_since_read(dir, leaf, *original)) {
      // The agent saved meanwhile: start over from its new text.
      ::unlinkat(dir, kAgentRewriteTempName, 0);
      if (backed_up_now) forget_agent_config_original(options.data_folder, full_path);
      continue;
    }
    // renameat within one folder replaces the file in one step, so the agent sees either the old
    // text or the new one.
    if (::renameat(dir, kAgentRewriteTempName, dir, leaf.c_str()) != 0) {
      int err = errno;
      ::unlinkat(dir, kAgentRewriteTempName, 0);
      return fail(Error::os(err));
    }
    // The rename is done; a folder that cannot be synced does not undo it.
    (void)::fsync(dir);
    return RewriteOutcome{RewriteOutcome::Rewritten, {}};
  }
  // Reached when every attempt saw the file change, for example three edits in a row with
  // max_attempts at 3.
  return fail(Error("the file kept changing while it was being rewritten"));
}

}  // namespace quor
