/*
 * Scans the top level of one folder for regular files whose names begin with "quor" and end with
 * the installer suffix, ignoring ASCII case, and moves each to the Trash. The matches are
 * collected first and moved only after the directory stream is closed, so the listing is never
 * read while entries are being moved out of it.
 */
#include "setup/downloads_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "base/paths.h"

namespace quor {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded; `lower` must already be lower case, so ".deb" matches "QUOR-OLD.DEB"
// while ".DEB" would match nothing.
bool equal_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (ascii_lower(text[i]) != lower[i]) return false;
  return true;
}

}  // namespace

bool is_downloaded_installer(std::string_view name, std::string_view suffix) {
  constexpr std::string_view kPrefix = "quor";
  if (name.size() < kPrefix.size() || name.size() < suffix.size()) return false;
  return equal_lower(name.substr(0, kPrefix.size()), kPrefix) &&
         equal_lower(name.substr(name.size() - suffix.size()), suffix);
}

void cleanup_downloaded_installers(const std::string& downloads_dir, Trash& trash, std::string_view suffix) {
  DIR* dir = ::opendir(downloads_dir.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> matches;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!is_downloaded_installer(name, suffix)) continue;
    struct stat st{};
    // With AT_SYMLINK_NOFOLLOW a link is judged as itself and skipped. An entry that cannot be
    // stat'ed is skipped too.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      matches.emplace_back(name);
  }
  ::closedir(dir);
  // A failed move is ignored and leaves the file where it was.
  for (const std::string& name : matches) (void)trash.move_to_trash(path_append(downloads_dir, name));
}

}  // namespace quor
