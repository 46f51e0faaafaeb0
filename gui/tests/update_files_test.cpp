/*
 * Tests the file helpers an update download relies on: a case-insensitive checksum comparison, a
 * private 0700 download folder, a package file created 0600 exactly once without following links,
 * and the manual-install copy placed in Downloads.
 */
#include "gui/update_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "base/testing/temp_home.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The expected text is compared case-insensitively against the digest. An empty expected value, a
// missing digest, a dropped character or any extra whitespace fails.
TEST(ChecksumMatches, IgnoresCaseOfTheExpectedTextOnly) {
  const std::string digest = sha256_hex("package");
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    std::string expected;
    std::optional<std::string> digest;
    bool matches;
  } cases[] = {
      {digest, digest, true},
      {upper, digest, true},
      {"", digest, false},
      {"", std::string(), false},
      {digest, std::nullopt, false},
      {digest.substr(1), digest, false},
      {digest + " ", digest, false},
      {" " + digest.substr(1), digest, false},
  };
  for (const auto& c : cases) EXPECT_EQ(checksum_matches(c.expected, c.digest), c.matches) << c.expected;
}

// The folder is made even under nested paths that do not exist yet, with mode 0700 and a
// quor-update- name prefix. The package file is 0600, refused if it already exists, and refused
// through a symlink without creating the link's target.
TEST(UpdateFiles, PrivateFolderAndPackageFileAreOursAlone) {
  TempDir dir;
  auto folder = make_private_download_folder(dir / "cache/deeper");
  ASSERT_TRUE(folder) << folder.error().message();
  struct stat st{};
  ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(fs::path(*folder).filename().string().rfind("quor-update-", 0), 0u);

  std::string package = *folder + "/quor-latest.deb";
  {
    auto fd = create_package_file(package);
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd->get(), "abc", 3), 3);
  }
  ASSERT_EQ(::lstat(package.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(sha256Hex(package), sha256_hex("abc"));
  // Never a second time, never through a link.
  EXPECT_FALSE(create_package_file(package));
  fs::create_symlink(dir / "elsewhere", *folder + "/link.deb");
  EXPECT_FALSE(create_package_file(*folder + "/link.deb"));
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  // sha256Hex gives nullopt for a symlink as well as for a missing file.
  EXPECT_EQ(sha256Hex(*folder + "/link.deb"), std::nullopt);
  EXPECT_EQ(sha256Hex(*folder + "/missing.deb"), std::nullopt);

  remove_download_folder(*folder);
  EXPECT_FALSE(fs::exists(*folder));
}

// Runs once within one file system and once across two when /dev/shm is separate and writable;
// otherwise the same base is used twice. On the first pass Downloads does not exist yet and must
// be created; on the second an old copy is replaced.
TEST(UpdateFiles, ManualInstallCopyReplacesTheOldOneAcrossFileSystemsToo) {
  TempDir home;
  TempDir here;
  // /dev/shm is another file system than the temporary folder on most hosts.
  const std::string other = "/dev/shm";
  struct stat a{}, b{};
  bool two_file_systems = ::stat(here.path().c_str(), &a) == 0 && ::stat(other.c_str(), &b) == 0 &&
                          a.st_dev != b.st_dev && ::access(other.c_str(), W_OK) == 0;
  for (const std::string& base : {here.path(), two_file_systems ? other : here.path()}) {
    SCOPED_TRACE(base);
    auto folder = make_private_download_folder(base);
    ASSERT_TRUE(folder);
    std::string package = *folder + "/quor-latest.deb";
    std::ofstream(package) << "new package " << base;
    std::string destination = home / "Downloads/quor-latest.deb";
    if (fs::exists(home / "Downloads")) std::ofstream(destination) << "old package";
    auto left = leave_manual_install_copy(package, destination);
    ASSERT_TRUE(left) << left.error().message();
    EXPECT_EQ(read_all(destination), "new package " + base);
    remove_download_folder(*folder);
    // Nothing else lands beside it.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(home / "Downloads")) entries += e.is_regular_file();
    // Exactly one regular file remains, so no temporary file is left beside the copy.
    EXPECT_EQ(entries, 1u);
  }
}

TEST(UpdateFiles, ACopyThatCannotBeLeftIsAnError) {
  TempDir home;
  TempDir cache;
  auto folder = make_private_download_folder(cache.path());
  ASSERT_TRUE(folder);
  std::string package = *folder + "/quor-latest.deb";
  std::ofstream(package) << "package";
  // A directory at the destination cannot be replaced, so leaving the copy must fail.
  fs::create_directories(home / "Downloads/quor-latest.deb");  // a folder in the way
  EXPECT_FALSE(leave_manual_install_copy(package, home / "Downloads/quor-latest.deb"));
  remove_download_folder(*folder);
}

}  // namespace
}  // namespace quor
