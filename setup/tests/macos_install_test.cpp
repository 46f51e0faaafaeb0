/*
 * Tests the AppleScript that installs the front end with administrator privileges. The shell
 * command inside removes a temporary file beside the destination, copies the source to it, makes
 * it 0755 and moves it over the destination. Each path is first quoted for the shell, and the
 * whole command is then escaped for the AppleScript string literal.
 */
#include "setup/macos_install.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

TEST(InstallFrontEndAppleScript, PathsQuotedForTheShellThenTheLiteral) {
  struct Case {
    const char* source;
    const char* destination;
    const char* script;
  } cases[] = {
      {"/Applications/quor.app/Contents/Resources/quor", "/usr/local/bin/quor",
       R"(do shell script "rm -f '/usr/local/bin/.quor.install-tmp' && cp '/Applications/quor.app/Contents/Resources/quor' )"
       R"('/usr/local/bin/.quor.install-tmp' && chmod 755 '/usr/local/bin/.quor.install-tmp' && mv -f )"
       R"('/usr/local/bin/.quor.install-tmp' '/usr/local/bin/quor'" with administrator privileges)"},
      // A single quote closes, escapes and reopens the shell quote; the
      // backslash it brings and a double quote are escaped for the literal.
      {"/Users/o'brien/My \"apps\"/quor.app/Contents/Resources/quor", "/usr/local/bin/quor",
       R"(do shell script "rm -f '/usr/local/bin/.quor.install-tmp' && cp '/Users/o'\\''brien/My \"apps\"/quor.app/)"
       R"(Contents/Resources/quor' '/usr/local/bin/.quor.install-tmp' && chmod 755 '/usr/local/bin/.quor.install-tmp' )"
       R"(&& mv -f '/usr/local/bin/.quor.install-tmp' '/usr/local/bin/quor'" with administrator privileges)"},
      {"/a\\b/quor", "/opt/it's/bin/quor",
       R"(do shell script "rm -f '/opt/it'\\''s/bin/.quor.install-tmp' && cp '/a\\b/quor' '/opt/it'\\''s/bin/.quor.install-tmp' )"
       R"(&& chmod 755 '/opt/it'\\''s/bin/.quor.install-tmp' && mv -f '/opt/it'\\''s/bin/.quor.install-tmp' )"
       R"('/opt/it'\\''s/bin/quor'" with administrator privileges)"},
  };
  // In the third row the source's backslash, already literal inside shell single quotes, is
  // doubled only for the AppleScript literal. The quote in the destination's folder reaches the
  // temporary file's path too, since that file sits in the same folder.
  for (const Case& c : cases) EXPECT_EQ(install_front_end_applescript(c.source, c.destination), c.script);
}

}  // namespace
}  // namespace quor
