#include "desktop/uninstall.h"

#include <gtest/gtest.h>

#include "desktop/applescript.h"

namespace quor {
namespace {

TEST(UninstallTexts, ScriptPathArgumentsAndTheMissingScriptText) {
  EXPECT_EQ(uninstall_script_path("/opt/quor"), "/opt/quor/share/uninstall.sh");
  EXPECT_EQ(uninstall_command("/opt/qu'or/share/uninstall.sh"),
            (std::vector<std::string>{"/bin/bash", "/opt/qu'or/share/uninstall.sh", "--reboot"}));
  EXPECT_EQ(uninstaller_missing_informative("help@example.test"),
            "The uninstall script is missing from the app. Please contact help@example.test.");
}

TEST(UninstallAppleScript, ThePathQuotedForTheShellThenTheLiteral) {
  struct Case {
    const char* path;
    const char* script;
  } cases[] = {
      {"/Applications/quor.app/Contents/Resources/uninstall.sh",
       R"(do shell script "/bin/bash '/Applications/quor.app/Contents/Resources/uninstall.sh' --reboot" with administrator privileges)"},
      {"/Users/o'brien/Apps/\"q\"\\x.app/Contents/Resources/uninstall.sh",
       R"(do shell script "/bin/bash '/Users/o'\\''brien/Apps/\"q\"\\x.app/Contents/Resources/uninstall.sh' --reboot" with administrator privileges)"},
  };
  for (const Case& c : cases) EXPECT_EQ(uninstall_applescript(c.path), c.script);
  EXPECT_EQ(osascript_argv("x"), (std::vector<std::string>{"/usr/bin/osascript", "-e", "x"}));
}

}  // namespace
}  // namespace quor
