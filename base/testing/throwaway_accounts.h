#pragma once
// Groups and accounts of the machine's account databases, made for one test
// with groupadd and useradd and removed with the object: tests of who may
// change a folder need accounts that the system really knows. Root only.

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/run_program.h"

namespace quor::testing {

class ThrowAwayAccounts {
 public:
  ThrowAwayAccounts() = default;
  ThrowAwayAccounts(const ThrowAwayAccounts&) = delete;
  ThrowAwayAccounts& operator=(const ThrowAwayAccounts&) = delete;
  ~ThrowAwayAccounts() {
    // Accounts first: a group that is still an account's primary one stays.
    for (auto it = accounts_.rbegin(); it != accounts_.rend(); ++it) {
      run({"/usr/sbin/userdel", *it});
      if (::getgrnam(it->c_str()) != nullptr) run({"/usr/sbin/groupdel", *it});  // where userdel kept it
    }
    for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) run({"/usr/sbin/groupdel", *it});
  }

  // A group without members; its id, 0 after a failure (reported).
  gid_t add_group() {
    std::string name = next_name();
    if (!run({"/usr/sbin/groupadd", name})) return 0;
    groups_.push_back(name);
    const group* g = ::getgrnam(name.c_str());
    return g != nullptr ? g->gr_gid : 0;
  }

  struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;  // its private group
  };

  // An account with a private group of its own and no home, also a member
  // of `groups`; uid 0 after a failure (reported).
  Account add_account(const std::vector<gid_t>& groups = {}) {
    std::string name = next_name();
    std::vector<std::string> argv{"/usr/sbin/useradd", "--no-create-home", "--user-group", "--shell",
                                  "/usr/sbin/nologin"};
    if (!groups.empty()) {
      std::string list;
      for (gid_t gid : groups) list += (list.empty() ? "" : ",") + std::to_string(gid);
      argv.insert(argv.end(), {"--groups", list});
    }
    argv.push_back(name);
    if (!run(argv)) return {};
    accounts_.push_back(name);
    const passwd* account = ::getpwnam(name.c_str());
    if (account == nullptr) return {};
    return {name, account->pw_uid, account->pw_gid};
  }

  static std::string group_name(gid_t gid) {
    const group* g = ::getgrgid(gid);
    return g != nullptr ? g->gr_name : "";
  }

 private:
  std::string next_name() {
    return "quortest" + std::to_string(::getpid()) + "x" + std::to_string(++made_);
  }

  // The tools refuse while another process holds the databases' lock.
  static bool run(const std::vector<std::string>& argv) {
    int status = -1;
    for (int attempt = 0; attempt < 50; ++attempt) {
      status = run_program_status(argv);
      // 1 and 10: a database could not be updated, as while another holds its lock.
      if (status != 1 && status != 10) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (status != 0) ADD_FAILURE() << argv[0] << " " << argv.back() << " ended with " << status;
    return status == 0;
  }

  std::vector<std::string> accounts_;
  std::vector<std::string> groups_;
  int made_ = 0;
};

}  // namespace quor::testing
