/*
 * Handles the user-side files of an update: a private 0700 folder under a base, an exclusively
 * created 0600 package file inside it, that file's SHA-256, and moving the package out for a
 * manual installation. Callers make the folder, then the file in it, hash the file after the
 * download, and remove the folder on every exit path. remove_download_folder ignores failures so
 * it can run anywhere.
 */
#include "gui/update_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/file_write.h"
#include "base/paths.h"
#include "base/sha256.h"

namespace quor {

Result<std::string> make_private_download_folder(const std::string& base) {
  // mkdtemp replaces the six X's inside tmpl's own buffer, so on success tmpl holds the new
  // folder's name.
  if (int err = create_directories(base, 0700); err != 0) return fail(Error::os(err, "could not create " + base));
  std::string tmpl = path_join(base, "quor-update-XXXXXX");
  if (::mkdtemp(tmpl.data()) == nullptr) return fail(Error::os(errno, "could not create a folder in " + base));
  return tmpl;
}

Result<UniqueFd> create_package_file(const std::string& path) {
  // O_EXCL with O_NOFOLLOW makes creation fail when any file or link already sits at the path,
  // instead of writing through it.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(Error::os(errno, "could not create " + path));
  return fd;
}

void remove_download_folder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

std::optional<std::string> sha256Hex(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return std::nullopt;
  Sha256 hash;
  std::string buffer(1 << 16, '\0');
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    // A read interrupted by a signal is retried. Any other read error gives no digest, which
    // checksum_matches treats as a mismatch.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    hash.update(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  return hash.finish_hex();
}

bool checksum_matches(std::string_view expected, const std::optional<std::string>& digest) {
  if (expected.empty() || !digest || expected.size() != digest->size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    char c = expected[i];
    // Only the expected text is lower-cased, since the digest is compared as lower-case hex:
    // "AB12..." matches "ab12...". Lengths were compared first, so indexing the digest stays in
    // range.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != (*digest)[i]) return false;
  }
  return true;
}

namespace {

// A copy of `from` in a new temporary file (mode 0600) of `folder`; its path.
Result<std::string> copy_beside(const std::string& from, const std::string& folder) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in.valid()) return fail(Error::os(errno, "could not read " + from));
  std::string tmp = path_join(folder, ".quor-latest-XXXXXX");
  UniqueFd out(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!out.valid()) return fail(Error::os(errno, "could not create a file in " + folder));
  std::string buffer(1 << 16, '\0');
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // End of file returns the temporary path. A read error or a failed write unlinks the partial
    // copy before failing.
    if (n == 0) return tmp;
    Status copied = n < 0 ? fail(Error::os(errno))
                          : write_all_fd(out.get(), std::string_view(buffer.data(), static_cast<size_t>(n)));
    if (!copied) {
      ::unlink(tmp.c_str());
      return fail(std::move(copied).error().context("could not copy " + from));
    }
  }
}

}  // namespace

Status leave_manual_install_copy(const std::string& package, const std::string& destination) {
  std::string folder = parent_path(destination);
  if (int err = create_directories(folder); err != 0) return fail(Error::os(err, "could not create " + folder));
  // On one file system a single rename moves the file and replaces any existing destination. EXDEV
  // means two file systems: the package is copied beside the destination first, so the last step
  // is still a rename.
  if (::rename(package.c_str(), destination.c_str()) == 0) return {};
  if (errno != EXDEV) return fail(Error::os(errno, "could not move the package to " + destination));
  auto copy = copy_beside(package, folder);
  if (!copy) return fail(copy.error());
  if (::rename(copy->c_str(), destination.c_str()) != 0) {
    int err = errno;
    ::unlink(copy->c_str());
    return fail(Error::os(err, "could not move the package to " + destination));
  }
  return {};
}

}  // namespace quor
