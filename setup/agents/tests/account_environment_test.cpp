/*
 * Checks the environment account_environment builds for a command run as an account. Fixed login
 * entries come from the passwd entry, and the caller's locale is passed on only when it is a plain
 * name. The session folder and bus are named only when they belong to the account. Expected lists
 * are compared whole, so both the entries and their order are pinned.
 */
#include "setup/agents/account_environment.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "base/testing/temp_home.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Env = std::vector<std::string>;

// Expected in every environment built here, the account without a passwd entry included.
const std::string kPath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The entries a command of an account with a passwd entry always gets.
Env login_of(uid_t uid, const std::string& lang) {
  const passwd* entry = ::getpwuid(uid);
  if (entry == nullptr) return {};
  // An empty login shell in the passwd entry is expected to become /bin/sh.
  std::string shell = *entry->pw_shell != '\0' ? entry->pw_shell : "/bin/sh";
  return {std::string("HOME=") + entry->pw_dir, std::string("USER=") + entry->pw_name,
          std::string("LOGNAME=") + entry->pw_name, "SHELL=" + shell, kPath, "LANG=" + lang};
}

void bind_socket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminating NUL, so the path must be strictly shorter; a failing
  // ASSERT here returns only from this helper, not from the test.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size());
  // Closing the descriptor afterwards leaves the socket file in place, which is all the cases
  // below look for.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

TEST(AccountEnvironment, IsTheAccountsOwnWithTheCallersLocaleOnlyWhenPlain) {
  const uid_t me = ::geteuid();
  ASSERT_NE(::getpwuid(me), nullptr);
  TempDir runtime{"quor-runtime"};
  const struct {
    const char* caller;
    std::string lang;
  } cases[] = {
      {"de_DE.UTF-8", "de_DE.UTF-8"}, {"C", "C"}, {"sr_RS@latin", "sr_RS@latin"}, {"POSIX", "POSIX"},
      {nullptr, "C.UTF-8"},           {"", "C.UTF-8"},
      // A path to locale files, or more than a name.
      {"/tmp/locale", "C.UTF-8"},     {"../../tmp/x", "C.UTF-8"}, {".UTF-8", "C.UTF-8"},
      {"en_US.UTF-8 X=1", "C.UTF-8"}, {"en_US\nPATH=/tmp", "C.UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caller == nullptr ? "unset" : c.caller);
    EXPECT_EQ(account_environment(me, c.caller, runtime.path()), login_of(me, c.lang));
  }
  // A 65-byte locale name is refused as too long even though every byte of it is a letter.
  EXPECT_EQ(account_environment(me, std::string(65, 'a').c_str(), runtime.path()), login_of(me, "C.UTF-8"));
}

TEST(AccountEnvironment, AnAccountWithoutAPasswdEntryGetsNoNames) {
  // Starts from a high uid and steps up until getpwuid finds nothing, so this uid has no entry at
  // all.
  uid_t unknown = 4242999;
  while (::getpwuid(unknown) != nullptr) ++unknown;
  TempDir runtime{"quor-runtime"};
  // Without an entry, HOME is "/" and SHELL is /bin/sh, no USER or LOGNAME appears, and the
  // caller's plain locale still passes.
  EXPECT_EQ(account_environment(unknown, "C", runtime.path()),
            (Env{"HOME=/", "SHELL=/bin/sh", kPath, "LANG=C"}));
}

// The session's folder and bus are named only when they are the account's:
// another account's socket there would hear what the command says.
TEST(AccountEnvironment, NamesTheRuntimeFolderAndBusOnlyWhenTheAccountsOwn) {
  const uid_t me = ::geteuid();
  const struct {
    const char* name;
    std::function<void(const std::string& folder)> make;
    uid_t uid;  // whose environment is built
    bool folder, bus;
  } cases[] = {
      {"no session", [](const std::string&) {}, me, false, false},
      {"a folder and a bus",
       [](const std::string& folder) {
         fs::create_directory(folder);
         bind_socket(folder + "/bus");
       },
       me, true, true},
      {"a folder without a bus", [](const std::string& folder) { fs::create_directory(folder); }, me, true, false},
      {"a file for a bus",
       [](const std::string& folder) {
         fs::create_directory(folder);
         std::ofstream(folder + "/bus") << "";
       },
       me, true, false},
      {"a link to a bus",
       [](const std::string& folder) {
         fs::create_directory(folder);
         bind_socket(folder + "/real-bus");
         fs::create_symlink(folder + "/real-bus", folder + "/bus");
       },
       me, true, false},
      {"a link for the folder",
       [](const std::string& folder) {
         fs::create_directory(folder + "-real");
         bind_socket(folder + "-real/bus");
         // Here the uid's folder is itself a link to a real folder holding a bus, so neither the
         // folder nor the bus may be named.
         fs::create_directory_symlink(folder + "-real", folder);
       },
       me, false, false},
      {"another account's folder and bus",
       [](const std::string& folder) {
         fs::create_directory(folder);
         bind_socket(folder + "/bus");
       },
       me + 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir runtime{"quor-runtime"};
    // The session folder is looked for under the runtime root, under a name that is the uid in
    // decimal.
    const std::string folder = runtime / std::to_string(c.uid);
    c.make(folder);
    Env env = account_environment(c.uid, "C", runtime.path());
    auto has = [&](const std::string& entry) { return std::find(env.begin(), env.end(), entry) != env.end(); };
    EXPECT_EQ(has("XDG_RUNTIME_DIR=" + folder), c.folder);
    EXPECT_EQ(has("DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder + "/bus"), c.bus);
    // Counting every XDG_ and DBUS_ entry makes sure nothing else about the session leaks in
    // beyond the two entries checked.
    size_t runtime_entries = 0;
    for (const std::string& e : env)
      if (e.starts_with("XDG_") || e.starts_with("DBUS_")) ++runtime_entries;
    EXPECT_EQ(runtime_entries, size_t{c.folder} + size_t{c.bus});
  }
}

}  // namespace
}  // namespace quor
