/*
 * Tests writing encrypted capture files. Each capture is encrypted with XChaCha20-Poly1305 under a
 * 32-byte key kept in keys/capture.key. It is stored as capture/<name>.bin, laid out as a 24-byte
 * nonce followed by the ciphertext and a 16-byte tag. A helper decrypts the files independently
 * with libsodium to pin down that format. The tests also cover file modes, name validation, key
 * creation and replacement, errors carrying the OS error number, symbolic links, the size limit
 * and concurrent first use by several processes. The fixture fixes the umask so the expected modes
 * do not depend on the environment.
 */
#include "types/capture_writer.h"

#include <sodium.h>
#include <sys/stat.h>

#include <optional>

#include <gtest/gtest.h>

#include "types/tests/scratch_home.h"

namespace quor {
namespace {

using audit_testing::read_bytes;
using testing::TempHome;
using audit_testing::write_bytes;

// A 64-character hexadecimal name that passes validation.
const std::string kHash = "3f1c9a0b7e5d2c4f6a8b0c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f60718293a4b5";

// Opens a capture file the way an outside reader would: nonce, then
// ciphertext and tag, no associated data.
std::optional<std::string> decrypt(const std::string& file, const std::string& key) {
  // sodium_init must succeed before any libsodium call. A key whose length differs from the
  // cipher's key size cannot decrypt anything, so it is refused up front.
  if (sodium_init() < 0 || key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) return std::nullopt;
  std::string bytes = read_bytes(file);
  // 40 bytes is the 24-byte nonce plus the 16-byte tag. This is the smallest possible file, and
  // exactly what an empty capture produces.
  if (bytes.size() < 40) return std::nullopt;
  std::string plain(bytes.size() - 40, '\0');
  unsigned long long plain_len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  // The ciphertext and its trailing tag start right after the nonce. A null associated-data
  // pointer with length 0 means nothing extra is authenticated. Any altered byte makes the call
  // return non-zero.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &plain_len, nullptr,
                                                 in + 24, bytes.size() - 24, nullptr, 0, in,
                                                 reinterpret_cast<const unsigned char*>(key.data())) != 0)
    return std::nullopt;
  plain.resize(plain_len);
  return plain;
}

unsigned file_mode(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // lstat reports the entry itself, so a link shows its own mode rather than its target's. 07777
  // keeps the permission and special bits.
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // The names are sorted so comparisons do not depend on directory iteration order.
  std::sort(names.begin(), names.end());
  return names;
}

class CaptureWriterTest : public ::testing::Test {
 protected:
  // Fixing the umask at 022 makes the expected 0644 on capture files independent of the caller's
  // umask. The saved value is put back in TearDown.
  void SetUp() override { saved_umask_ = ::umask(022); }
  void TearDown() override { ::umask(saved_umask_); }

  std::string key_path() const { return home_.quor() + "/keys/capture.key"; }
  std::string capture(const std::string& name) const { return home_.quor() + "/capture/" + name + ".bin"; }

  TempHome home_;
  mode_t saved_umask_ = 0;
};

TEST_F(CaptureWriterTest, CapturesDecryptToTheOriginalBytes) {
  std::string binary;
  // Because 7 and 256 share no factor, i * 7 cut to a char runs through every byte value, starting
  // with a zero byte, so the data contains NULs.
  for (int i = 0; i < 100000; ++i) binary += static_cast<char>(i * 7);
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"arguments", R"({"path":"/etc/passwd","recursive":true})"},
      {"binary with NUL bytes", binary},
  };
  EXPECT_EQ(capture_key_path(), key_path());
  EXPECT_EQ(capture_dir(), home_.quor() + "/capture");
  for (const auto& [what, data] : cases) {
    std::string name = std::string("Case") + std::to_string(data.size());
    ASSERT_TRUE(write_capture(name, data).ok()) << what;
    // Every file is the data plus 40 bytes of nonce and tag, so the empty case is exactly 40
    // bytes.
    EXPECT_EQ(std::filesystem::file_size(capture(name)), data.size() + 40) << what;
    EXPECT_EQ(decrypt(capture(name), read_bytes(key_path())), data) << what;
    EXPECT_EQ(file_mode(capture(name)), 0644u) << what;
  }
  EXPECT_EQ(read_bytes(key_path()).size(), 32u);
  EXPECT_EQ(file_mode(key_path()), 0600u);
  // The lock file beside the key stays, but no temporary file from writing the key may remain.
  EXPECT_EQ(names_in(home_.quor() + "/keys"), (std::vector<std::string>{"capture.key", "capture.key.lock"}))
      << "no temporary file left behind";
}

TEST_F(CaptureWriterTest, InvalidNamesTouchNothing) {
  // Each rejected name is empty or contains something other than ASCII letters and digits. These
  // include path separators, a dot-dot escape, an embedded NUL and a trailing newline.
  const std::string names[] = {"", "abc-def", "a.b", "../escape", "a/b", "a b", "caf\xC3\xA9", std::string("a\0b", 3),
                               "x\n"};
  for (const auto& name : names) {
    Status s = write_capture(name, "secret");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "invalid capture key");
  }
  // Validation runs before any key or directory is created.
  EXPECT_FALSE(std::filesystem::exists(home_.quor())) << "no key, no directory";
  EXPECT_FALSE(std::filesystem::exists(home_.path() + "/escape.bin"));

  std::filesystem::create_directories(home_.quor() + "/keys");
  write_bytes(key_path(), std::string(31, 'k'));
  EXPECT_FALSE(write_capture("bad-name", "secret").ok());
  // The 31-byte key is the wrong length, yet an invalid name fails before the key is inspected or
  // replaced.
  EXPECT_EQ(read_bytes(key_path()), std::string(31, 'k')) << "a damaged key is only replaced by a real capture";
}

TEST_F(CaptureWriterTest, NamesKeepTheirCaseAndRepeatsReplace) {
  ASSERT_TRUE(write_capture("AbC123", "first").ok());
  ASSERT_TRUE(write_capture("AbC123", "second").ok());
  // Names are case-sensitive, so "abc123" is a separate file from "AbC123". The second write to
  // "AbC123" overwrites the first.
  ASSERT_TRUE(write_capture("abc123", "second").ok());
  std::string key = read_bytes(key_path());
  EXPECT_EQ(decrypt(capture("AbC123"), key), "second");
  EXPECT_EQ(decrypt(capture("abc123"), key), "second");
  // The same plaintext under the same key gives different file bytes, because each write draws a
  // new nonce.
  EXPECT_NE(read_bytes(capture("AbC123")), read_bytes(capture("abc123"))) << "fresh nonce per file";
  EXPECT_EQ(names_in(home_.quor() + "/capture"), (std::vector<std::string>{"AbC123.bin", "abc123.bin"}));
}

TEST_F(CaptureWriterTest, AnyChangedByteFailsDecryption) {
  ASSERT_TRUE(write_capture(kHash, "the tool call's arguments").ok());
  std::string key = read_bytes(key_path());
  std::string original = read_bytes(capture(kHash));
  // For this 25-byte plaintext the file is 65 bytes. Offsets 0 and 23 are the first and last nonce
  // bytes, 24 is the first ciphertext byte, size-17 (48) is the last ciphertext byte and size-1 is
  // the last tag byte. Flipping one bit in any of them must make authentication fail.
  for (size_t offset : {size_t{0}, size_t{23}, size_t{24}, original.size() - 17, original.size() - 1}) {
    std::string changed = original;
    changed[offset] = static_cast<char>(changed[offset] ^ 0x01);
    write_bytes(capture(kHash), changed);
    EXPECT_EQ(decrypt(capture(kHash), key), std::nullopt) << "byte " << offset;
  }
  // Restoring the original shows that the failures came from the flipped bits, not from the key.
  write_bytes(capture(kHash), original);
  EXPECT_EQ(decrypt(capture(kHash), key), "the tool call's arguments");
}

TEST_F(CaptureWriterTest, KeyOfTheWrongLengthIsReplacedOnce) {
  // Lengths 0, 31 and 33 are all wrong, and the stale key is made readable by others. The first
  // capture must replace it with a fresh 32-byte key at mode 0600, and the second must reuse that
  // new key.
  for (size_t length : {size_t{0}, size_t{31}, size_t{33}}) {
    std::filesystem::create_directories(home_.quor() + "/keys");
    write_bytes(key_path(), std::string(length, 'k'));
    ::chmod(key_path().c_str(), 0644);
    ASSERT_TRUE(write_capture("one", "a").ok()) << length;
    std::string key = read_bytes(key_path());
    ASSERT_EQ(key.size(), 32u) << length;
    EXPECT_EQ(file_mode(key_path()), 0600u) << length;
    ASSERT_TRUE(write_capture("two", "b").ok());
    EXPECT_EQ(read_bytes(key_path()), key) << "later captures keep the new key";
    EXPECT_EQ(decrypt(capture("one"), key), "a");
    EXPECT_EQ(decrypt(capture("two"), key), "b");
  }
}

TEST_F(CaptureWriterTest, KeyOrDirectoryProblemsFailWithTheOsErrorAndWriteNothing) {
  const struct {
    const char* what;
    std::function<void()> arrange;
    const char* error_ends;
  } cases[] = {
      {"key directory is a file", [&] { write_bytes(home_.quor() + "/keys", "x"); }, "(os error 20)"},
      {"key path is a directory", [&] { std::filesystem::create_directories(key_path()); }, "(os error 21)"},
      {"capture directory is a file",
       [&] {
         std::filesystem::create_directories(home_.quor() + "/keys");
         write_bytes(key_path(), std::string(32, 'k'));
         write_bytes(home_.quor() + "/capture", "x");
       },
       "(os error 17)"},
  };
  // Each case starts from an empty home so earlier arrangements do not carry over.
  for (const auto& c : cases) {
    std::filesystem::remove_all(home_.quor());
    std::filesystem::create_directories(home_.quor());
    c.arrange();
    Status s = write_capture(kHash, "secret");
    ASSERT_FALSE(s.ok()) << c.what;
    const std::string& text = s.error().message();
    // Only the last 13 characters are compared, which is the length of a "(os error NN)" suffix.
    // 20, 21 and 17 are the usual errno values for "not a directory", "is a directory" and
    // "already exists".
    EXPECT_TRUE(text.size() > 13 && text.compare(text.size() - 13, 13, c.error_ends) == 0) << c.what << ": " << text;
    EXPECT_FALSE(std::filesystem::exists(capture(kHash))) << c.what;
  }
  // The file standing where the capture directory belongs is neither removed nor replaced.
  EXPECT_TRUE(std::filesystem::is_regular_file(home_.quor() + "/capture")) << "left as it was";
}

TEST_F(CaptureWriterTest, NeverWritesThroughASymbolicLink) {
  std::string outside = home_.path() + "/outside";
  write_bytes(outside, "keep me");
  std::filesystem::create_directories(home_.quor() + "/capture");
  // The capture path is made in advance as a link to a file outside the capture directory.
  std::filesystem::create_symlink(outside, capture(kHash));
  ASSERT_TRUE(write_capture(kHash, "secret").ok());
  EXPECT_EQ(read_bytes(outside), "keep me");
  // The link is replaced by a regular file holding the capture, while its former target keeps its
  // bytes.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(capture(kHash))));
  EXPECT_EQ(decrypt(capture(kHash), read_bytes(key_path())), "secret");
}

TEST_F(CaptureWriterTest, DataTooLargeToEncryptFailsBeforeAnythingIsTouched) {
  // Only the length is looked at before the refusal; the bytes are never read.
  static const char byte = 0;
  // The view claims kCaptureDataLimit bytes over a single byte, so the writer must refuse on the
  // length alone.
  Status s = write_capture(kHash, std::string_view(&byte, kCaptureDataLimit));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "encrypt failed");
  // No home directory, key or capture directory exists after the refusal.
  EXPECT_FALSE(std::filesystem::exists(home_.quor()));
}

TEST_F(CaptureWriterTest, ConcurrentFirstUseAgreesOnOneKey) {
  constexpr int kProcesses = 8;
  // Eight processes start together with no key on disk, and every one must succeed. All captures
  // must decrypt with the single key left behind, so no process replaced a key that another had
  // already used.
  int ok = audit_testing::run_processes_together(kProcesses, [](int i) {
    return write_capture("capture" + std::to_string(i), "payload " + std::to_string(i)).ok();
  });
  ASSERT_EQ(ok, kProcesses);
  std::string key = read_bytes(key_path());
  ASSERT_EQ(key.size(), 32u);
  for (int i = 0; i < kProcesses; ++i)
    EXPECT_EQ(decrypt(capture("capture" + std::to_string(i)), key), "payload " + std::to_string(i)) << i;
  EXPECT_EQ(names_in(home_.quor() + "/keys"), (std::vector<std::string>{"capture.key", "capture.key.lock"}));
}

}  // namespace
}  // namespace quor
