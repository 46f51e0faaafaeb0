#pragma once
// A real, small Debian package for the update tests, made by dpkg-deb: the
// root side reads the name and version from the package itself.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/file_read.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_home.h"

namespace quor::testing {

// The bytes of a package `name` at `version` holding no files.
inline std::string debian_package(const std::string& name, const std::string& version) {
  TempDir dir{"quor-test-deb"};
  std::filesystem::create_directories(dir / "root/DEBIAN");
  std::ofstream(dir / "root/DEBIAN/control") << "Package: " << name << "\nVersion: " << version
                                             << "\nArchitecture: all\nMaintainer: quor tests <tests@quor.invalid>\n"
                                                "Description: a package for the update tests\n";
  const std::string deb = dir / "package.deb";
  auto run = run_program({"dpkg-deb", "--root-owner-group", "-Zgzip", "--build", dir / "root", deb});
  EXPECT_TRUE(run && run->status == 0) << "dpkg-deb --build failed";
  auto bytes = read_file(deb);
  return bytes ? *bytes : "";
}

}  // namespace quor::testing
