/*
 * Keeps a one-time copy of an agent configuration file's original bytes in an "agent-backups"
 * folder, reached through an open descriptor of the data folder, and reads those copies back
 * later. Each copy has a ".path" note beside it that holds the configuration path.
 * keep_agent_config_original writes the note first and the copy second, both through create_once,
 * which never replaces an existing entry. read_kept_originals lists the folder and returns only
 * pairs whose note and copy both open through open_regular_file_at and read within the size caps.
 * The forget functions unlink both halves of a pair.
 */
#include "agents/agent_config_backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/file_read.h"
#include "base/file_write.h"
#include "base/paths.h"
#include "base/sha256.h"
#include "base/unique_fd.h"

namespace quor {

namespace {

constexpr const char* kBackupFolder = "agent-backups";

// Reached from the open data folder, so that no folder swapped on its path
// since it was checked can take the copies elsewhere.
Result<UniqueFd> open_backup_dir(int data_folder) {
  // EEXIST is accepted so that an existing folder is reused; its permission bits are tightened
  // afterwards rather than at creation.
  if (::mkdirat(data_folder, kBackupFolder, 0700) != 0 && errno != EEXIST) return fail(Error::os(errno));
  // O_NOFOLLOW makes the open fail if the name is a symbolic link, and O_DIRECTORY makes it fail
  // if the name is anything other than a folder.
  UniqueFd fd(::openat(data_folder, kBackupFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fail(Error::os(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(Error::os(errno));
  // Any group or other bit triggers the chmod. For example, mode 0755 has 0055 set and becomes
  // 0700, while a folder already at 0700 gets no call.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return fail(Error::os(errno));
  return fd;
}

// Creates `name` in `dir` with `bytes`, synced, without ever replacing an
// existing entry: the bytes go to a private temporary name first and are
// linked into place, so a crash never leaves a half-written copy behind.
Result<bool> create_once(int dir, const std::string& name, std::string_view bytes) {
  // The temporary name starts with a dot, so read_kept_originals skips it. For example,
  // "abc-mcp.json" is staged as ".abc-mcp.json.tmp".
  std::string tmp = "." + name + ".tmp";
  // A leftover from an interrupted earlier call is removed first; otherwise the O_EXCL open below
  // would fail with EEXIST.
  if (::unlinkat(dir, tmp.c_str(), 0) != 0 && errno != ENOENT) return fail(Error::os(errno));
  UniqueFd fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(Error::os(errno));
  Status written = write_all_fd(fd.get(), bytes);
  // The data is synced before it is linked into place, so the final name never points at bytes
  // that are not on disk yet.
  if (written && ::fsync(fd.get()) != 0) written = fail(Error::os(errno));
  // The close result is checked because a write error can surface only at close.
  if (written) written = fd.close();
  bool created = false;
  if (written) {
    // linkat fails with EEXIST instead of replacing the target. An existing name therefore yields
    // false with no error, and the first copy wins.
    if (::linkat(dir, tmp.c_str(), dir, name.c_str(), 0) == 0)
      created = true;
    else if (errno != EEXIST)
      written = fail(Error::os(errno));
  }
  ::unlinkat(dir, tmp.c_str(), 0);
  // The temporary name has already been unlinked on every path by this point, whether the call
  // failed or succeeded.
  if (!written) return fail(std::move(written).error());
  return created;
}

}  // namespace

// Joins string paths, unlike the descriptor-based functions in this file.
std::string agent_backup_dir(std::string_view data_dir) { return path_append(data_dir, kBackupFolder); }

std::string agent_backup_name(std::string_view config_path) {
  // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole string is used. For
  // example, "/home/a/.cursor/mcp.json" gives "mcp.json".
  std::string base(config_path.substr(config_path.rfind('/') + 1));
  for (char& c : base) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '-' || c == '_';
    // Each other byte, including each byte of a multibyte character, becomes one underscore. For
    // example, "my config.json" becomes "my_config.json".
    if (!plain) c = '_';
  }
  // The result is 16 hex characters of the full path's hash, then the base name. Two "mcp.json"
  // files in different folders therefore get different prefixes.
  return sha256_hex(config_path).substr(0, 16) + "-" + base;
}

Result<bool> keep_agent_config_original(int data_folder, std::string_view config_path, std::string_view bytes) {
  auto dir = open_backup_dir(data_folder);
  if (!dir) return fail(std::move(dir).error());
  std::string name = agent_backup_name(config_path);
  struct stat st{};
  // Any existing entry counts as a kept copy, even a symbolic link, because AT_SYMLINK_NOFOLLOW
  // stats the link itself. In that case nothing is written and the call returns false.
  if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
  if (errno != ENOENT) return fail(Error::os(errno));

  // The note first: a copy must never exist without saying where it belongs.
  std::string note(config_path);
  note += '\n';
  std::string note_name = name + ".path";
  // A note left without its copy is removed here, because create_once would otherwise keep the
  // stale note.
  if (::unlinkat(dir->get(), note_name.c_str(), 0) != 0 && errno != ENOENT) return fail(Error::os(errno));
  if (auto r = create_once(dir->get(), note_name, note); !r) return fail(std::move(r).error());
  // If the copy's name appeared in the meantime, create_once returns false and the existing copy
  // stays.
  auto created = create_once(dir->get(), name, bytes);
  if (!created) return created;
  // Syncing the folder makes the new links durable. EINVAL is tolerated where a folder cannot be
  // synced.
  if (::fsync(dir->get()) != 0 && errno != EINVAL) return fail(Error::os(errno));
  return *created;
}

void forget_agent_config_original(int data_folder, std::string_view config_path) {
  // Unlike keep, this never creates the folder; a missing folder means there is nothing to forget.
  UniqueFd dir(::openat(data_folder, kBackupFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.valid()) forget_kept_original(dir.get(), agent_backup_name(config_path));
}

std::vector<KeptOriginal> read_kept_originals(int dir, std::vector<std::string>* refused) {
  std::vector<KeptOriginal> kept;
  // Returns nullopt for an entry that cannot be opened or read. Only the over-cap case (EFBIG) is
  // reported in `refused`.
  auto read_entry = [&](const std::string& name, size_t cap) -> std::optional<std::string> {
    auto fd = open_regular_file_at(dir, name);
    if (!fd) return std::nullopt;
    auto bytes = read_all_fd(fd->get(), cap);
    if (!bytes) {
      if (refused != nullptr && bytes.error().os_code() == EFBIG)
        refused->push_back(name + ": it is larger than " + std::to_string(cap) + " bytes");
      return std::nullopt;
    }
    return std::move(*bytes);
  };
  std::vector<std::string> names;
  // The listing gets a descriptor of its own: closedir closes it.
  int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (entries == nullptr && listing >= 0) ::close(listing);
  // A folder that cannot be listed gives an empty result, not an error.
  if (entries == nullptr) return kept;
  while (dirent* e = ::readdir(entries)) {
    std::string name = e->d_name;
    // Temporary names begin with a dot; notes end in ".path".
    if (name.empty() || name[0] == '.' || (name.size() > 5 && name.ends_with(".path"))) continue;
    names.push_back(name);
  }
  ::closedir(entries);
  // Names are collected first so that the directory stream is closed before any file is opened.
  for (const std::string& name : names) {
    auto note = read_entry(name + ".path", kMaxKeptNoteBytes);
    // A missing or empty note drops the pair, because the copy could not be put back anywhere.
    if (!note || note->empty()) continue;
    auto bytes = read_entry(name, kMaxAgentConfigBytes);
    if (!bytes) continue;
    std::string config_path = *note;
    // Notes written by keep_agent_config_original end in one newline, which is removed here. For
    // example, "/home/a/.cursor/mcp.json\n" becomes the path without the newline.
    if (config_path.back() == '\n') config_path.pop_back();
    kept.push_back({std::move(config_path), std::move(*bytes), name});
  }
  return kept;
}

// Errors are ignored, so either half may already be missing.
void forget_kept_original(int dir, const std::string& name) {
  ::unlinkat(dir, name.c_str(), 0);
  ::unlinkat(dir, (name + ".path").c_str(), 0);
}

}  // namespace quor
