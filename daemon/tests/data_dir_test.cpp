/*
 * Checks prepare_data_dir, which makes the data folder with audit and policy subfolders at mode
 * 0700, closes existing folders of the account to others and follows configured links. It refuses
 * a folder, link or folder on the way that another account owns or could change. A refusal returns
 * an error whose message names the folder and its owner or mode, and leaves the named folder
 * empty; other failures carry an OS code and a cause chain. Cases that give files away need the
 * superuser and are skipped otherwise.
 */
#include "daemon/data_dir.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "base/testing/throwaway_accounts.h"
#include "daemon/tests/test_support.h"

namespace quor {
namespace {

using testing::LogCapture;
using testing::mode_of;
using testing::ScopedUmask;
using testing::TempDir;

// Under umask 0, every folder made, the intermediate "state" included, still ends at 0700.
TEST(DataDir, MadePrivateWhateverTheUmask) {
  TempDir dir;
  ScopedUmask open_umask(0);
  const std::string data = dir / "state/quor";
  ASSERT_TRUE(prepare_data_dir(data).ok());
  for (const std::string& made : {dir / "state", data, data + "/audit", data + "/policy"}) {
    EXPECT_EQ(mode_of(made), 0700u) << made;
  }
}

// chmod after mkdir sets 0755 exactly. prepare_data_dir must narrow each folder to 0700 and log it
// at INFO, which the capture's filter lets through.
TEST(DataDir, ExistingFoldersOfTheAccountAreClosedToOthers) {
  TempDir dir;
  LogCapture log("quor_daemon=info");
  const std::string data = dir / "quor";
  for (const std::string& d : {data, data + "/audit", data + "/policy"}) {
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(d.c_str(), 0755), 0);
  }
  ASSERT_TRUE(prepare_data_dir(data).ok());
  for (const std::string& d : {data, data + "/audit", data + "/policy"}) EXPECT_EQ(mode_of(d), 0700u) << d;
  auto events = log.events();
  EXPECT_NE(std::find(events.begin(), events.end(), "INFO quor_daemon: data folder made private path=" + data),
            events.end());
}

// abs points to dir/link, which points to real. The ".." is taken after abs is resolved:
// dir/real/.. is dir, and link/quor then leads to real/quor. Taken by name alone, hop/abs/.. would
// give hop, where no link exists.
TEST(DataDir, AConfiguredLinkIsFollowedToAFolderOfTheAccount) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("real", (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "hop").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((dir / "link").c_str(), (dir / "hop/abs").c_str()), 0);
  ASSERT_TRUE(prepare_data_dir(dir / "hop/abs/../link/quor").ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "real/quor/audit"));
}

// What another account can do to the data folder. Each is refused with
// nothing written there.
TEST(DataDir, RefusesAFolderThatAnotherAccountOwnsOrCanSwap) {
  const bool root = ::geteuid() == 0;
  const uid_t other = testing::unused_uid();
  const std::string owner = "uid " + std::to_string(other);
  // A folder with exactly `mode` (no umask), given to `uid` unless it is ours.
  auto folder = [](const std::string& path, mode_t mode, uid_t uid = ::geteuid()) {
    ::mkdir(path.c_str(), mode);
    ::chmod(path.c_str(), mode);
    if (uid != ::geteuid()) ::chown(path.c_str(), uid, uid);
  };
  // Each case builds the folders, returns the path to configure and names a folder that must stay
  // empty afterwards.
  const struct Case {
    const char* name;
    bool needs_root;
    // Sets the world up under `dir`; returns the configured data folder.
    std::function<std::string(const std::string& dir)> make;
    std::string error;  // <dir> stands for the folder
    std::string untouched;  // a folder that must stay empty
  } cases[] = {
      {"the data folder is another account's, open to all", true,
       [&](const std::string& d) {
         folder(d + "/quor", 0777, other);
         return d + "/quor";
       },
       "the data folder <dir>/quor belongs to another account, " + owner +
           "; the daemon writes only into a folder of its own",
       "quor"},
      {"a configured link to another account's folder", true,
       [&](const std::string& d) {
         folder(d + "/theirs", 0777, other);
         ::symlink("theirs", (d + "/quor").c_str());
         return d + "/quor";
       },
       "the data folder <dir>/quor (<dir>/theirs) belongs to another account, " + owner +
           "; the daemon writes only into a folder of its own",
       "theirs"},
      {"its audit folder is another account's", true,
       [&](const std::string& d) {
         folder(d + "/quor", 0700);
         folder(d + "/quor/audit", 0777, other);
         return d + "/quor";
       },
       "the data folder <dir>/quor/audit belongs to another account, " + owner +
           "; the daemon writes only into a folder of its own",
       "quor/audit"},
      {"it lies in another account's folder", true,
       [&](const std::string& d) {
         folder(d + "/home", 0755, other);
         return d + "/home/quor";
       },
       "the data folder <dir>/home/quor lies in <dir>/home, which belongs to another account, " + owner, "home"},
      {"it lies in a folder that others can write", false,
       [&](const std::string& d) {
         folder(d + "/shared", 0777);
         return d + "/shared/quor";
       },
       "the data folder <dir>/shared/quor lies in <dir>/shared, which other accounts can change (mode 0777)",
       "shared"},
      {"another account's link in a sticky folder", true,
       [&](const std::string& d) {
         folder(d + "/sticky", 01777);
         folder(d + "/mine", 0700);
         ::symlink((d + "/mine").c_str(), (d + "/sticky/quor").c_str());
         ::lchown((d + "/sticky/quor").c_str(), other, other);
         return d + "/sticky/quor";
       },
       "the data folder <dir>/sticky/quor is reached through the link <dir>/sticky/quor, which belongs to another "
       "account, " + owner,
       "mine"},
      {"another account's folder named with terminal controls", true,
       [&](const std::string& d) {
         folder(d + "/e\x1b]0;x\x07\xc2\x9b", 0777, other);
         return d + "/e\x1b]0;x\x07\xc2\x9b";
       },
       "the data folder <dir>/e?]0;x?? belongs to another account, " + owner +
           "; the daemon writes only into a folder of its own",
       "e\x1b]0;x\x07\xc2\x9b"},
      {"a path that leaves another account's folder by ..", true,
       [&](const std::string& d) {
         folder(d + "/theirs", 0755, other);
         return d + "/theirs/../quor";
       },
       "the data folder <dir>/theirs/../quor lies in <dir>/theirs, which belongs to another account, " + owner,
       "theirs"},
      {"a path that leaves a folder others can write by ..", false,
       [&](const std::string& d) {
         folder(d + "/shared", 0777);
         return d + "/shared/./../quor";
       },
       "the data folder <dir>/shared/./../quor lies in <dir>/shared, which other accounts can change (mode 0777)",
       "shared"},
      {"a link in place of its audit folder", false,
       [&](const std::string& d) {
         folder(d + "/quor", 0700);
         folder(d + "/elsewhere", 0700);
         ::symlink((d + "/elsewhere").c_str(), (d + "/quor/audit").c_str());
         return d + "/quor";
       },
       "the data folder <dir>/quor/audit is a link; the daemon writes only into a folder of its own", "elsewhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;  // giving a folder away takes the superuser
    TempDir dir;
    const std::string data = c.make(dir.path());
    auto made = prepare_data_dir(data);
    ASSERT_FALSE(made.ok());
    std::string error = c.error;
    // Every "<dir>" is replaced with the temporary folder.
    for (size_t at; (at = error.find("<dir>")) != std::string::npos;) error.replace(at, 5, dir.path());
    EXPECT_EQ(made.error().message(), error);
    EXPECT_TRUE(std::filesystem::is_empty(dir / c.untouched));
  }
}

// Lets `uid` write the folder through an access list; false where the file
// system keeps none.
bool add_writer_to_access_list(const std::string& path, uid_t uid) {
  // Each entry is two 16-bit fields and a 32-bit id, eight bytes with no padding, appended as they
  // lie in memory.
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  // Entries other than the named account carry no id.
  constexpr uint32_t kNoId = UINT32_MAX;
  // Owner, named account, group, mask, others: the order the kernel wants.
  const Entry entries[] = {{0x01, 7, kNoId}, {0x02, 7, uid}, {0x04, 7, kNoId}, {0x10, 7, kNoId}, {0x20, 5, kNoId}};
  // A 4-byte header leads the value; only its first byte is set.
  std::string value(4, '\0');
  value[0] = 2;  // version
  for (const Entry& e : entries) value.append(reinterpret_cast<const char*>(&e), sizeof e);
  // On failure, errno is left as setxattr set it, which the caller reports.
  return ::setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

// A folder on the way that its group can write is as safe as the accounts
// in that group: a private group of the account's own (umask 002) changes
// nothing, any other member could swap the data folder.
TEST(DataDir, AFolderItsGroupCanWriteIsJudgedByTheAccountsInTheGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "groups and accounts are made by the superuser";
  testing::ThrowAwayAccounts accounts;
  // `alone` has no members, `shared` has `member`, and `owner` brings a group of its own.
  const gid_t alone = accounts.add_group();
  const gid_t shared = accounts.add_group();
  const auto member = accounts.add_account({shared});
  const auto owner = accounts.add_account();
  ASSERT_TRUE(alone != 0 && shared != 0 && member.uid != 0 && owner.uid != 0);
  // The refusal expected when the group of .local holds another account.
  auto held_by_others = [](gid_t gid) {
    return "the data folder <dir>/.local/state/quor lies in <dir>/.local, which other accounts can change (mode "
           "0775, and its group " + testing::ThrowAwayAccounts::group_name(gid) + " (gid " + std::to_string(gid) +
           ") holds other accounts)";
  };
  // A sticky folder passes whatever its group. An access list naming another account is refused
  // even with a group of no one else.
  const struct Case {
    const char* name;
    gid_t group;
    mode_t mode;
    bool access_list;  // naming another account
    std::string error;  // none: the data folder is made
  } cases[] = {
      {"a group of no other account", alone, 0775, false, ""},
      {"a group with another account as a member", shared, 0775, false, held_by_others(shared)},
      {"another account's own group", owner.gid, 0775, false, held_by_others(owner.gid)},
      {"a group of no other account, and an access list", alone, 0775, true,
       "the data folder <dir>/.local/state/quor lies in <dir>/.local, which other accounts can change (mode 0775 "
       "and an access list)"},
      {"sticky, whoever is in its group", shared, 01775, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string local = dir / ".local";
    ASSERT_EQ(::mkdir(local.c_str(), 0700), 0);
    // The folder keeps the test's own account as owner and takes the case's group; the exact mode
    // is set next.
    ASSERT_EQ(::chown(local.c_str(), ::geteuid(), c.group), 0);
    ASSERT_EQ(::chmod(local.c_str(), c.mode), 0);
    // Where the file system keeps no access list, the case is reported as failed and skipped.
    if (c.access_list && !add_writer_to_access_list(local, member.uid)) {
      ADD_FAILURE() << "no access list here: " << std::strerror(errno);
      continue;
    }
    auto made = prepare_data_dir(local + "/state/quor");
    if (c.error.empty()) {
      EXPECT_TRUE(made.ok()) << made.error().message();
      EXPECT_TRUE(std::filesystem::is_directory(local + "/state/quor/audit"));
      continue;
    }
    ASSERT_FALSE(made.ok());
    std::string error = c.error;
    for (size_t at; (at = error.find("<dir>")) != std::string::npos;) error.replace(at, 5, dir.path());
    EXPECT_EQ(made.error().message(), error);
    // On refusal, nothing is made under .local.
    EXPECT_TRUE(std::filesystem::is_empty(local));
  }
}

// A regular file at the data path fails with EEXIST and a single cause naming the path.
TEST(DataDir, FileInPlaceOfTheFolderIsAnError) {
  TempDir dir;
  testing::write_file(dir / "quor", "not a folder");
  auto made = prepare_data_dir(dir / "quor");
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().os_code(), EEXIST);
  EXPECT_EQ(made.error().causes(), std::vector<std::string>{"creating the data directory " + (dir / "quor")});
}

}  // namespace
}  // namespace quor
