// The uninstaller's removal of the two-factor secret, against a keyring of
// the test's own on a private session bus.
#include <gtest/gtest.h>

#include <string>

#include "base/testing/run_program.h"
#include "base/testing/temp_home.h"
#include "base/time.h"
#include "desktop/linux/libsecret_store.h"
#include "desktop/linux/tests/keyring_session.h"
#include "gui/totp_store.h"

namespace quor {
namespace {

TEST(ForgetTwoFactor, RemovesTheSecretAndSaysWhenTheKeyringCannotBeReached) {
  testing::TempDir dir{"quor-keyring"};
  testing::PrivateSessionBus bus{dir};
  testing::KeyringDaemon keyring{dir.path(), "test keyring password"};
  ASSERT_TRUE(keyring.start());
  LibsecretStore store;
  TOTPStore totp(store, SystemClock::instance());
  ASSERT_TRUE(totp.enroll());
  ASSERT_TRUE(totp.hasSecret());

  auto run = testing::run_program({QUOR_FORGET_TWO_FACTOR_PROGRAM});
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->status, 0);
  auto left = totp.loadSecret();
  ASSERT_TRUE(left.ok());
  EXPECT_FALSE(left->has_value());
  // Nothing to remove is no failure.
  EXPECT_EQ(testing::run_program_status({QUOR_FORGET_TWO_FACTOR_PROGRAM}), 0);

  keyring.stop();
  EXPECT_EQ(testing::run_program_status({QUOR_FORGET_TWO_FACTOR_PROGRAM}), 1);
}

}  // namespace
}  // namespace quor
