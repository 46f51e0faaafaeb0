#pragma once
// Who belongs to a group, as the account databases say: a folder that its
// group can write is changed by every account in that group.

#include <sys/types.h>

namespace quor {

// True when an account other than `own` and root (who can change any folder
// anyway) belongs to `gid`: as its primary group in the password database or
// as a member named in the group database. Both are read through the
// system's account databases, so only the accounts these list are seen. A
// database that cannot be read, or a member name that names no account,
// counts as another account. Enumerates the password database: call it
// before other threads use it.
bool group_has_other_accounts(gid_t gid, uid_t own);

}  // namespace quor
