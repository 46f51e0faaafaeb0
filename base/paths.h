#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quor {

// Joins with one "/" between the parts unless the left part is empty or already
// ends in "/". A right part that begins with "/" replaces the left part.
std::string path_join(std::string_view left, std::string_view right);

// Like path_join, but an absolute right part is appended, never substituted.
std::string path_append(std::string_view left, std::string_view right);

// True for a name usable as exactly one path component: not empty, ".", "..",
// and without "/" or NUL.
bool is_single_path_component(std::string_view name);

// HOME when it is set, valid UTF-8 and not empty; otherwise "". An empty HOME
// would make every path below it relative to the working directory.
std::string home_from_environment();

// The user's home directory: home_from_environment() when it gives one; else
// the account's directory from the password database; else "/tmp".
std::string home_dir();

// "<home>/.quor". When the home directory fell back to "/tmp", the directory is
// used only if it is ours, no symbolic link and writable by nobody else (it is
// created with mode 0700 when missing); otherwise there is none.
std::optional<std::string> quor_dir();

// Whether anything stands at `path` (its file status can be read, links followed).
bool path_exists(const std::string& path);

// Parent directory text of a path ("" when it has none).
std::string parent_path(std::string_view path);

// Creates a directory and its missing parents with the given mode (before the
// umask). Existing directories are fine. Returns 0 or an errno value.
int create_directories(const std::string& path, unsigned mode = 0777);

// Like create_directories(), except that `quor`, the per-user directory, is
// made with mode 0700 when it is missing and `path` is it or lies in it: its
// files name sessions, clients and tools, and are no other user's business.
int create_quor_directories(const std::string& quor, const std::string& path, unsigned mode = 0777);

}  // namespace quor
