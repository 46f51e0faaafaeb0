/*
 * Tests LibsecretStore against a real keyring daemon on a private session bus. A missing item
 * loads as an empty optional, arbitrary bytes round-trip, and storing again replaces the single
 * item. Removing twice succeeds, and a locked or stopped keyring gives an error rather than "no
 * item". SetUpTestSuite builds the KeyringWorld once and never tears it down, so every test shares
 * one daemon. SetUp gives each test its own service name, and item_count asks secret-tool,
 * independent of the store under test, how many items match.
 */
#include "desktop/linux/libsecret_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/testing/run_program.h"
#include "base/testing/temp_home.h"
#include "desktop/linux/tests/keyring_session.h"

namespace quor {
namespace {

// One private bus and keyring for the whole program: GDBus keeps one session
// connection per process.
struct KeyringWorld {
  // Members are built in declaration order, so the directory exists before the bus and daemon that
  // live in it, and it is destroyed after them.
  testing::TempDir dir{"quor-keyring"};
  testing::PrivateSessionBus bus{dir};
  testing::KeyringDaemon keyring{dir.path(), "test keyring password"};
};

class LibsecretStoreTest : public ::testing::Test {
 protected:
  // The null check keeps a second suite in the same process from building a second bus and daemon;
  // GDBus would stay on the first session connection anyway.
  static void SetUpTestSuite() {
    if (!world) {
      world = std::make_unique<KeyringWorld>();
      ASSERT_TRUE(world->keyring.start());
    }
  }
  // For example, the remove test uses the service
  // "local.quor.test.RemoveDeletesTheItemAndNoItemIsNoFailure", so items left by one test never
  // match another test's queries.
  void SetUp() override {
    // Unique names per test, so tests in one process never see each other's items.
    service = std::string("local.quor.test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // How many items the keyring holds for our names, counted by secret-tool.
  int item_count() {
    // --all lists every matching item, not just the first, so a duplicate left by store() would
    // show up in the count.
    auto search =
        testing::run_program({"secret-tool", "search", "--all", "--unlock", "service", service, "account", "primary"});
    // -1 cannot equal any real count, so a failed search makes EXPECT_EQ(item_count(), 1) fail
    // instead of passing silently.
    if (!search.ok()) return -1;
    const std::string& out = search->out;
    int count = 0;
    // secret-tool prints one "label = " line per item; restarting the search at at + 1 moves past
    // the match just counted, so two items give 2.
    for (size_t at = out.find("label = "); at != std::string::npos; at = out.find("label = ", at + 1)) ++count;
    return count;
  }

  static std::unique_ptr<KeyringWorld> world;  // lives until the program ends
  std::string service;
  LibsecretStore store;
};
std::unique_ptr<KeyringWorld> LibsecretStoreTest::world;

TEST_F(LibsecretStoreTest, NoItemThenBinaryValuesRoundTripAndReplaceTheOldItem) {
  auto none = store.load(service, "primary");
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_FALSE(none->has_value());

  // Zero bytes at the start and middle and bytes above 0x7f would be cut or altered by any path
  // that treated the value as a C string or as text.
  const SecretBytes first = {0x00, 0xff, 0x10, 0x00, 0x7f, 0x80, 0x01};
  ASSERT_TRUE(store.store(service, "primary", first).ok());
  auto loaded = store.load(service, "primary");
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ(**loaded, first);

  // The second value differs in length (20 against 7), so an overwrite that kept part of the old
  // value would not compare equal.
  const SecretBytes second(20, 0xA5);
  ASSERT_TRUE(store.store(service, "primary", second).ok());
  loaded = store.load(service, "primary");
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ(**loaded, second);
  // Two stores under the same service and account must leave one item, not two.
  EXPECT_EQ(item_count(), 1);

  // The account attribute takes part in the match, so the same service under another account finds
  // nothing.
  auto other_account = store.load(service, "secondary");
  ASSERT_TRUE(other_account.ok());
  EXPECT_FALSE(other_account->has_value());
}

TEST_F(LibsecretStoreTest, RemoveDeletesTheItemAndNoItemIsNoFailure) {
  ASSERT_TRUE(store.store(service, "primary", SecretBytes(20, 1)).ok());
  EXPECT_TRUE(store.remove(service, "primary").ok());
  auto none = store.load(service, "primary");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // Removing when nothing is stored still reports success.
  EXPECT_TRUE(store.remove(service, "primary").ok());
}

TEST_F(LibsecretStoreTest, ALockedKeyringIsAFailureNotNoItem) {
  const SecretBytes secret(20, 7);
  ASSERT_TRUE(store.store(service, "primary", secret).ok());
  ASSERT_TRUE(world->keyring.lock_login());

  auto locked = store.load(service, "primary");
  ASSERT_FALSE(locked.ok());
  // The two messages differ: load finds the item in a locked collection, while store is refused by
  // the locked default keyring.
  EXPECT_EQ(locked.error().message(), "The keyring that holds the secret is locked");
  Status replaced = store.store(service, "primary", SecretBytes(20, 8));
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().message(), "The default keyring is locked");

  ASSERT_TRUE(world->keyring.unlock_login());
  auto loaded = store.load(service, "primary");
  ASSERT_TRUE(loaded.ok() && loaded->has_value()) << (loaded.ok() ? "" : loaded.error().message());
  EXPECT_EQ(**loaded, secret);  // the failed store left the old value
}

TEST_F(LibsecretStoreTest, NoSecretServiceIsAFailureAndAReturningOneIsUsedAgain) {
  ASSERT_TRUE(store.store(service, "primary", SecretBytes(20, 3)).ok());
  // With the daemon gone, load must fail rather than report an empty result, and store must fail
  // too.
  world->keyring.stop();
  auto gone = store.load(service, "primary");
  EXPECT_FALSE(gone.ok());
  EXPECT_FALSE(store.store(service, "primary", SecretBytes(20, 4)).ok());

  // The same store object must reach the restarted daemon, and the value survives the restart
  // because the daemon keeps it under the shared directory.
  ASSERT_TRUE(world->keyring.start());
  auto back = store.load(service, "primary");
  ASSERT_TRUE(back.ok()) << back.error().message();
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ(**back, SecretBytes(20, 3));
}

}  // namespace
}  // namespace quor
