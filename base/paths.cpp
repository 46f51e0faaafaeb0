/*
 * Builds path strings and finds and creates the per-user directory. home_dir prefers HOME, then
 * the password database, then /tmp; quor_dir places .quor under it and checks ownership when that
 * is the shared /tmp; create_quor_directories makes that directory private before creating
 * anything inside it.
 */
#include "base/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/utf8.h"

namespace quor {

std::string path_append(std::string_view left, std::string_view right) {
  std::string out(left);
  if (!out.empty() && out.back() != '/') out += '/';
  out += right;
  return out;
}

std::string path_join(std::string_view left, std::string_view right) {
  // path_join("a", "/b") gives "/b", while path_append gives "a//b".
  if (!right.empty() && right.front() == '/') return std::string(right);
  return path_append(left, right);
}

bool is_single_path_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string home_from_environment() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !is_valid_utf8(home)) return "";
  return home;
}

std::string home_dir() {
  if (std::string home = home_from_environment(); !home.empty()) return home;
  // sysconf may report no limit (-1); a 16384-byte buffer is used then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0' && is_valid_utf8(found->pw_dir))
    return found->pw_dir;
  return "/tmp";
}

bool path_exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> quor_dir() {
  std::string home = home_dir();
  std::string dir = path_append(home, ".quor");
  if (home != "/tmp") return dir;
  // A shared /tmp: only a directory that we made and nobody else can change.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st{};
  // lstat, not stat, so a symbolic link at that name fails the directory check instead of being
  // followed.
  if (lstat(dir.c_str(), &st) != 0) return std::nullopt;
  // Rejects a non-directory, another user's directory, or one writable by group or others.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0) return std::nullopt;
  return dir;
}

std::string parent_path(std::string_view path) {
  // "a/b" gives "a", "/a" gives "/", "a" gives "".
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

int create_directories(const std::string& path, unsigned mode) {
  if (path.empty()) return 0;
  struct stat st{};
  // A file of that name that is no directory gives EEXIST.
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : EEXIST;
  std::string parent = parent_path(path);
  // Parents are created first by recursion; "/" is its own parent, which ends it.
  if (!parent.empty() && parent != path) {
    if (int rc = create_directories(parent, mode); rc != 0) return rc;
  }
  if (mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    // Another process may create it between stat and mkdir; that counts as success.
    if (err == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return err;
  }
  return 0;
}

int create_quor_directories(const std::string& quor, const std::string& path, unsigned mode) {
  // Inside only on a component boundary: with quor "/h/.quor", "/h/.quor/s" is inside and
  // "/h/.quorx" is not.
  bool inside = !quor.empty() && path.compare(0, quor.size(), quor) == 0 &&
                (path.size() == quor.size() || path[quor.size()] == '/' || quor.back() == '/');
  if (inside) {
    if (int rc = create_directories(quor, 0700); rc != 0) return rc;
  }
  return create_directories(path, mode);
}

}  // namespace quor
