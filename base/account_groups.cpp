#include "base/account_groups.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <vector>

namespace quor {

namespace {

// Larger than any entry of an ordinary database; grown when one is not.
constexpr size_t kEntryBuffer = 16 * 1024;
constexpr size_t kMaxEntryBuffer = 16 * 1024 * 1024;

bool trusted(uid_t uid, uid_t own) { return uid == own || uid == 0; }

// The account a member name stands for must be ours or root's.
bool member_is_other(const char* name, uid_t own) {
  std::vector<char> buffer(kEntryBuffer);
  passwd entry{};
  passwd* found = nullptr;
  int rc;
  while ((rc = ::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < kMaxEntryBuffer)
    buffer.resize(buffer.size() * 2);
  return rc != 0 || found == nullptr || !trusted(found->pw_uid, own);
}

bool listed_member_is_other(gid_t gid, uid_t own) {
  std::vector<char> buffer(kEntryBuffer);
  group entry{};
  group* found = nullptr;
  int rc;
  while ((rc = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < kMaxEntryBuffer)
    buffer.resize(buffer.size() * 2);
  if (rc != 0) return true;
  if (found == nullptr) return false;  // a group no database names lists no members
  for (char** member = entry.gr_mem; *member != nullptr; ++member)
    if (member_is_other(*member, own)) return true;
  return false;
}

bool primary_member_is_other(gid_t gid, uid_t own) {
  std::vector<char> buffer(kEntryBuffer);
  bool other = false;
  ::setpwent();
  while (!other) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < kMaxEntryBuffer) {
      buffer.resize(buffer.size() * 2);  // the same entry comes again
      continue;
    }
    if (rc == ENOENT) break;
    if (rc != 0 || found == nullptr) {
      other = true;
      break;
    }
    other = found->pw_gid == gid && !trusted(found->pw_uid, own);
  }
  ::endpwent();
  return other;
}

}  // namespace

bool group_has_other_accounts(gid_t gid, uid_t own) {
  return listed_member_is_other(gid, own) || primary_member_is_other(gid, own);
}

}  // namespace quor
