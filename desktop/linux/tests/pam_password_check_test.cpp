#include "desktop/linux/pam_password_check.h"

#include <glob.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/testing/temp_home.h"

// libpam 1.5 leaks a little of a handle whose service it cannot set up (the
// "missing" cases below); that is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpam.so\n"; }

namespace quor {
namespace {

using Outcome = OwnerAuthResult::Outcome;

// pam_matrix (from pam_wrapper) checks passwords against a file of
// "user:password:service" lines, so no real account is touched.
std::string pam_matrix_module() {
  glob_t found{};
  std::string path;
  if (::glob("/usr/lib/*/pam_wrapper/pam_matrix.so", 0, nullptr, &found) == 0 ||
      ::glob("/usr/lib*/pam_wrapper/pam_matrix.so", 0, nullptr, &found) == 0)
    path = found.gl_pathv[0];
  ::globfree(&found);
  return path;
}

class PamPasswordCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module = pam_matrix_module();
    ASSERT_FALSE(module.empty()) << "pam_matrix.so of libpam-wrapper not found";
    write(dir / "passdb", "owner:right horse:quor-test\n");
    write(dir / "quor-test", "auth required " + module + " passdb=" + (dir / "passdb") + "\n");
    write(dir / "permit", "auth required pam_permit.so\n");
    write(dir / "deny", "auth required pam_deny.so\n");
  }
  static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  PamSettings settings(const char* service) { return {service, dir.path()}; }

  testing::TempDir dir{"quor-pam"};
  std::string module;
};

TEST_F(PamPasswordCheckTest, OutcomesOfTheStack) {
  const struct {
    const char* service;
    const char* user;
    const char* password;
    Outcome outcome;
    const char* reason;  // a part of it
  } cases[] = {
      {"quor-test", "owner", "right horse", Outcome::Success, ""},
      {"quor-test", "owner", "wrong horse", Outcome::Failed, ""},
      {"quor-test", "owner", "right horse ", Outcome::Failed, ""},
      {"quor-test", "owner", "", Outcome::Failed, ""},  // never handed to PAM
      {"quor-test", "", "right horse", Outcome::Unavailable, "no user name"},
      {"deny", "owner", "right horse", Outcome::Failed, ""},
      // Accepted without asking: an account without a password proves nothing.
      {"permit", "owner", "anything", Outcome::Unavailable, "no login password"},
      {"missing", "owner", "right horse", Outcome::Unavailable, "PAM service \"missing\""},
  };
  for (const auto& c : cases) {
    OwnerAuthResult result = check_password_with_pam(settings(c.service), c.user, c.password);
    EXPECT_EQ(result.outcome, c.outcome) << c.service << " " << c.password;
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
  }
}

TEST_F(PamPasswordCheckTest, ServiceAvailability) {
  EXPECT_EQ(pam_service_available(settings("quor-test"), "owner").outcome, Outcome::Success);
  OwnerAuthResult missing = pam_service_available(settings("missing"), "owner");
  EXPECT_EQ(missing.outcome, Outcome::Unavailable);
  EXPECT_EQ(missing.reason.rfind("Password checks are not set up for quor (PAM service \"missing\": ", 0), 0u)
      << missing.reason;
  EXPECT_EQ(pam_service_available(settings("quor-test"), "").outcome, Outcome::Unavailable);
}

TEST(CurrentUserName, NamesThisProcessAccount) { EXPECT_FALSE(current_user_name().empty()); }

}  // namespace
}  // namespace quor
