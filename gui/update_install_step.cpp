/*
 * Implements the root-side install program. install_step_main turns PKEXEC_UID and five arguments
 * into a request, and run_install_step checks that request in a fixed order before dpkg runs. The
 * signature and version checks need no file, so they come first. The package is then opened with
 * the caller's rights, copied and hashed into a fresh private work folder, and its hash and
 * control fields are compared with the signed release. Only that copy reaches dpkg. Each refusal
 * or failure prints a reason and returns one of the header's exit statuses, and WorkFolder's
 * destructor removes the copy on every return.
 */
#include "gui/update_install_step.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <optional>
#include <vector>

#include "base/file_read.h"
#include "base/file_write.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "gui/update_commands.h"
#include "gui/update_files.h"
#include "gui/version_compare.h"

namespace quor {
namespace {

void say(const std::string& text) { std::fprintf(stderr, "quor-update-install: %s\n", text.c_str()); }

// refuse reports a verdict on the input (exit 65). failed reports a problem of the system, adds
// the errno text and exits 74. Callers return either value directly.
int refuse(const std::string& text) {
  say(text);
  return kInstallStepRefused;
}

int failed(const std::string& text, int err) {
  say(text + ": " + std::strerror(err));
  return kInstallStepFailed;
}

// Exactly 64 hex digits of either case. A malformed hash is caught at the start as a usage error,
// before any file is touched.
bool is_sha256_text(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Ours alone: a folder of our uid that nobody else can write into, or a sticky
// one (/var/tmp), where nobody else can move what we make in it.
bool is_safe_base(const struct stat& st) {
  // Group and other write bits must be clear, or the sticky bit set. Examples: a root-owned 1777
  // /var/tmp passes, and a root-owned 0777 folder without the sticky bit fails.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

// The private folder for the copy, removed with what it holds when done.
class WorkFolder {
 public:
  ~WorkFolder() {
    if (!path_.empty()) remove_download_folder(path_);
  }
  // The base is checked through an opened descriptor, so the checks apply to what was actually
  // opened. After mkdtemp the new folder is reopened and must belong to the euid with no group or
  // other bits. Its descriptor is later used with openat, so the copy lands in that very folder
  // even if the path is swapped. path_ is set before the reopen, so the destructor removes the
  // folder even when a later check fails.
  int make(const std::string& base) {
    UniqueFd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!base_fd.valid() || ::fstat(base_fd.get(), &st) != 0) return failed("cannot open " + base, errno);
    if (!is_safe_base(st)) return failed(base + " is open to other accounts", EPERM);
    std::string tmpl = path_join(base, "quor-update-XXXXXX");
    if (::mkdtemp(tmpl.data()) == nullptr) return failed("cannot make a folder in " + base, errno);
    path_ = tmpl;
    fd_.reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd_.valid() || ::fstat(fd_.get(), &st) != 0) return failed("cannot open " + path_, errno);
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return failed(path_ + " is not private", EPERM);
    return 0;
  }
  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

 private:
  std::string path_;
  UniqueFd fd_;
};

std::string too_long(const InstallStepPlaces& places) {
  return "the package is longer than a release can be (" + std::to_string(places.maxPackageBytes) + " bytes)";
}

// Copies `in` to the new file `out`, hashing the bytes as they are written.
// The size was checked before; a file that grows since fails at the cap.
int copy_hashed(int in, int out, const InstallStepPlaces& places, std::string& digest) {
  Sha256 hash;
  std::string buffer(1 << 16, '\0');
  std::size_t total = 0;
  for (;;) {
    // room keeps the total from passing the cap by more than one byte. With a 256 MiB cap and
    // total already at the cap, room is 1, and that one extra byte proves the file grew and gets
    // it refused.
    std::size_t room = std::min(buffer.size(), places.maxPackageBytes + 1 - total);
    ssize_t n = ::read(in, buffer.data(), room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("cannot read the package", errno);
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    if (total > places.maxPackageBytes) return refuse(too_long(places));
    std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
    // The write's own error is reported with EIO.
    if (auto written = write_all_fd(out, piece); !written) return failed("cannot copy the package", EIO);
    hash.update(piece);
  }
  // The copy is flushed to disk before its digest is handed back and the copy is judged and
  // installed.
  if (::fsync(out) != 0) return failed("cannot copy the package", errno);
  digest = hash.finish_hex();
  return 0;
}

// Opens the package without following a link, as `caller` when given; on
// failure the descriptor is invalid and `error` says why.
UniqueFd open_package(const std::string& package, std::optional<uid_t> caller, int& error) {
  // O_NONBLOCK keeps the open of a FIFO or device from hanging before fstat can reject it.
  // O_NOFOLLOW makes a final link fail with ELOOP, which the caller reports as a link.
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (!caller) {
    UniqueFd fd(::open(package.c_str(), kFlags));
    error = fd.valid() ? 0 : errno;
    return fd;
  }
  const passwd* account = ::getpwuid(*caller);
  // With no account entry for the caller, nothing is opened and ENOENT is reported.
  if (account == nullptr) {
    error = ENOENT;
    return UniqueFd();
  }
  uid_t own_uid = ::geteuid();
  gid_t own_gid = ::getegid();
  // The supplementary groups are saved so they can be restored. Groups are dropped first, then the
  // gid, then the uid, because changing the gid and the groups needs root's euid.
  std::vector<gid_t> own_groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
  if (::getgroups(static_cast<int>(own_groups.size()), own_groups.data()) < 0 || ::setgroups(0, nullptr) != 0 ||
      ::setegid(account->pw_gid) != 0 || ::seteuid(*caller) != 0) {
    // On any failure the partial switch is undone as far as it can be, and an invalid descriptor
    // is returned.
    error = errno;
    ::seteuid(own_uid);
    ::setegid(own_gid);
    ::setgroups(own_groups.size(), own_groups.data());
    return UniqueFd();
  }
  UniqueFd fd(::open(package.c_str(), kFlags));
  error = fd.valid() ? 0 : errno;
  // The uid comes back first, since root's euid is what permits restoring the gid and groups.
  if (::seteuid(own_uid) != 0 || ::setegid(own_gid) != 0 || ::setgroups(own_groups.size(), own_groups.data()) != 0) {
    // Never go on with less than root's rights and a half-restored identity.
    say("cannot take back our own rights");
    // _Exit ends the process at once, with no destructors or exit handlers run.
    std::_Exit(kInstallStepFailed);
  }
  return fd;
}

struct PackageControl {
  std::string package;
  std::string version;
};

// The package's own name and version, read from its control file by
// dpkg-deb: without a shell, with nothing of the caller's environment, its
// answer capped. None when it cannot tell.
constexpr std::size_t kMaxControlAnswer = 4096;

std::optional<PackageControl> read_package_control(const InstallStepPlaces& places, const std::string& package,
                                                   const std::string& scratch) {
  // dpkg-deb's error output goes to /dev/null, and only its standard output is read.
  UniqueFd quiet(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  SpawnOptions options;
  options.argv = {places.dpkgDeb, "--field", package, "Package", "Version"};
  options.program = places.dpkgDeb;
  // A fixed environment, with TMPDIR inside the private work folder.
  options.env = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", "TMPDIR=" + scratch};
  options.pipe_stdin = false;
  options.stderr_fd = quiet.get();
  auto child = spawn_process(options);
  if (!child) return std::nullopt;
  // At most kMaxControlAnswer bytes are read. When reading fails, the child is killed so the wait
  // below returns.
  auto read = read_all_fd(child->stdout_fd(), kMaxControlAnswer);
  if (!read) ::kill(child->pid(), SIGKILL);
  if (child->wait() != 0 || !read) return std::nullopt;
  const std::string& answer = *read;
  PackageControl control;
  std::size_t start = 0;
  // Each line must be a "Package: " or "Version: " field, and any other line makes the answer
  // unreadable. A trailing newline ends the loop, because start then equals the size. A missing
  // field stays empty, so the caller's comparison rejects it.
  while (start < answer.size()) {
    std::size_t stop = answer.find('\n', start);
    if (stop == std::string::npos) stop = answer.size();
    std::string_view line = std::string_view(answer).substr(start, stop - start);
    if (line.starts_with("Package: ")) control.package = line.substr(9);
    else if (line.starts_with("Version: ")) control.version = line.substr(9);
    else return std::nullopt;
    start = stop + 1;
  }
  return control;
}

}  // namespace

int run_install_step(const InstallStepPlaces& places, const InstallRequest& request) {
  const Appcast& release = request.release;
  // The package path must be absolute. A bad PKEXEC_UID or a wrong argument count arrives here as
  // an empty request and fails this check with a usage message.
  if (request.package.empty() || request.package.front() != '/' || !is_sha256_text(release.sha256)) {
    say("usage: quor-update-install <absolute package path> <version> <url> <sha-256> <signature>");
    return kInstallStepUsage;
  }
  // Before the package is even opened: only the release key decides what root
  // installs, never the caller's word for a hash.
  if (!appcast_signature_valid(release, places.appcastKey))
    return refuse("the release is not signed with the release key");
  // A result of zero or less means equal or older: with ownVersion "1.4", a release "1.4" is not
  // newer.
  if (compareVersions(release.version, places.ownVersion) <= 0) {
    say("the release " + printable_text(release.version) + " is not newer than this installation's " +
        places.ownVersion);
    return kInstallStepNotNewer;
  }
  int open_error = 0;
  UniqueFd in = open_package(request.package, places.caller, open_error);
  if (!in.valid() && open_error == ELOOP) return refuse(request.package + " is a link");
  if (!in.valid()) return failed("cannot open " + request.package, open_error);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return failed("cannot read " + request.package, errno);
  if (!S_ISREG(st.st_mode)) return refuse(request.package + " is not a regular file");
  // The size from fstat refuses most oversized files early, and copy_hashed enforces the cap again
  // on the bytes actually read.
  if (static_cast<std::uintmax_t>(st.st_size) > places.maxPackageBytes) return refuse(too_long(places));

  WorkFolder folder;
  if (int status = folder.make(places.workBase); status != 0) return status;
  std::string name = update_package_name(kUpdatePlatform);
  // openat on the checked folder's descriptor, with O_EXCL, creates the copy as a new 0600 file
  // inside that exact folder.
  UniqueFd copy(::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!copy.valid()) return failed("cannot create the copy in " + folder.path(), errno);
  std::string digest;
  if (int status = copy_hashed(in.get(), copy.get(), places, digest); status != 0) return status;
  // The copy is closed before dpkg-deb and dpkg open it by path.
  copy.reset();
  // The digest comes from the bytes written into the copy, not from the caller's file, so later
  // changes to the caller's file cannot reach what is installed.
  if (!checksum_matches(release.sha256, digest))
    return refuse(request.package + " is not the signed release " + release.version + " (SHA-256 " + digest + ")");
  // The signed version is what was judged newer; the package must say the
  // same of itself, or dpkg would install whatever it really is.
  const std::string copy_path = path_join(folder.path(), name);
  auto control = read_package_control(places, copy_path, folder.path());
  if (!control) return refuse("the package's name and version cannot be read");
  if (control->package != kPackageName || control->version != release.version)
    return refuse("the package is " + printable_text(control->package) + " " + printable_text(control->version) +
                  ", not the signed release " + kPackageName + " " + printable_text(release.version));

  SpawnOptions options;
  // --refuse-downgrade makes dpkg itself decline a version older than the installed one.
  options.argv = {places.dpkg, "--refuse-downgrade", "--install", copy_path};
  options.program = places.dpkg;
  options.pipe_stdin = false;
  options.pipe_stdout = false;
  auto dpkg = spawn_process(options);
  if (!dpkg) {
    say(dpkg.error().message());
    return kInstallStepFailed;
  }
  // dpkg's status becomes this program's exit status, and 0 means installed.
  int status = dpkg->wait();
  if (status != 0) say(places.dpkg + " ended with status " + std::to_string(status));
  return status;
}

int install_step_main(int argc, char** argv, InstallStepPlaces places) {
  if (const char* caller = std::getenv("PKEXEC_UID")) {
    uid_t uid = 0;
    std::string_view text(caller);
    // PKEXEC_UID must be entirely digits that fit uid_t, and not (uid_t)-1. Otherwise an empty
    // request runs, which prints the usage and returns 64, so the package is never opened with a
    // bad caller value.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
    if (ec != std::errc() || end != text.data() + text.size() || uid == static_cast<uid_t>(-1))
      return run_install_step(places, {});
    places.caller = uid;
  }
  // Exactly five arguments after the program name.
  if (argc != 6) return run_install_step(places, {});
  InstallRequest request;
  request.package = argv[1];
  request.release.version = argv[2];
  request.release.url = argv[3];
  request.release.sha256 = argv[4];
  request.release.signature = argv[5];
  return run_install_step(places, request);
}

}  // namespace quor
