/*
 * Exercises loading of MCP server directories and whole registries against a scratch HOME,
 * checking parsed results, exact error texts and the log events written. Each test gets a fresh
 * TempHome, a registry path under it at .quor/mcp, and a LogCapture writing to events.log in that
 * home, so log checks see only that test's events. Single directories go through load_server_dir.
 * It returns either the parsed manifest, its raw bytes and a classical or hybrid signature, or an
 * error with a kind and a message. load_registry scans a directory, files each loaded server under
 * its manifest id, and logs per-server and summary events.
 */
#include "registry/registry_loader.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "registry/tests/registry_test_support.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using registry_testing::LogCapture;
using registry_testing::read_file;
using testing::TempHome;
using registry_testing::write_file;

const std::string kFixtures = std::string(QUOR_TESTDATA_DIR) + "/registry";

// Builds a manifest that passes validation and lists three tools; extra is appended as further
// TOML lines.
std::string manifest_text(const std::string& id, const std::string& version = "1.0", const std::string& extra = "") {
  return "id = \"" + id + "\"\nname = \"n\"\nversion = \"" + version +
         "\"\npublisher = \"acme\"\ndescription = \"d\"\ncommand = \"cat\"\ntools = [\"a\", \"b\", \"c\"]\n" + extra;
}

class RegistryLoaderTest : public ::testing::Test {
 protected:
  // A server directory under the scratch registry, with a copy of the shared
  // classical signature (the loader verifies nothing, so any valid record does).
  std::string server(const std::string& dir_name, const std::string& manifest) {
    std::string dir = mcp_ + "/" + dir_name;
    write_file(dir + "/manifest.toml", manifest);
    fs::copy_file(kFixtures + "/echo-classical/signature.json", dir + "/signature.json");
    return dir;
  }
  std::string copy_fixture(const std::string& name, const std::string& dir_name) {
    std::string dir = mcp_ + "/" + dir_name;
    // Only the registry root is created here; the recursive copy creates dir itself and fills it
    // with the fixture's files.
    fs::create_directories(mcp_);
    fs::copy(kFixtures + "/" + name, dir, fs::copy_options::recursive);
    return dir;
  }
  // Returns "" after recording a failure when loading unexpectedly succeeds, so the caller's
  // comparison then fails with a readable value.
  std::string error_of(const std::string& dir) {
    auto loaded = load_server_dir(dir);
    EXPECT_FALSE(loaded.ok()) << dir;
    return loaded.ok() ? "" : loaded.error().message();
  }

  // Must stay first: mcp_ and log_ are initialised from home_.path(), and members initialise in
  // declaration order.
  TempHome home_;
  std::string mcp_ = home_.path() + "/.quor/mcp";
  // Declared last, so it is destroyed first and logging is switched off before home_ is destroyed.
  LogCapture log_{home_.path() + "/events.log"};
};

TEST_F(RegistryLoaderTest, LoadsTheSharedFixtures) {
  struct Case {
    const char* fixture;
    bool hybrid;
    SecurityLevel level;
  } cases[] = {
      {"echo-classical", false, SecurityLevel::Classical},
      {"echo-hybrid-classical", true, SecurityLevel::Classical},
      {"echo-hybrid3", true, SecurityLevel::Hybrid3},
      {"echo-hybrid5", true, SecurityLevel::Hybrid5},
  };
  for (const auto& c : cases) {
    // Each fixture is copied under its own name; the fixtures' manifests carry the id
    // "<fixture>-shared".
    std::string dir = copy_fixture(c.fixture, c.fixture);
    auto loaded = load_server_dir(dir);
    ASSERT_TRUE(loaded.ok()) << c.fixture << ": " << loaded.error().message();
    EXPECT_EQ(loaded->manifest.id, std::string(c.fixture) + "-shared");
    // manifest_bytes must equal the file on disk byte for byte.
    EXPECT_EQ(loaded->manifest_bytes, read_file(dir + "/manifest.toml"));
    const auto* hybrid = std::get_if<HybridSignature>(&loaded->signature);
    EXPECT_EQ(hybrid != nullptr, c.hybrid) << c.fixture;
    if (hybrid) {
      EXPECT_EQ(hybrid->level, c.level);
    }
  }
  // Events follow the loop's order: index 0 is echo-hybrid-classical, 1 is echo-hybrid3 and 2 is
  // echo-hybrid5. The classical-level hybrid reports quantum_safe=false.
  auto hybrid_events = log_.with_message("loaded hybrid (PQC) signature");
  ASSERT_EQ(hybrid_events.size(), 3u);
  // The level text is the one security_level_label gives for Hybrid3, as checked in
  // SecurityLevelTest.
  EXPECT_NE(hybrid_events[1].find("quor_mcp_bridge::registry: loaded hybrid (PQC) signature mcp=echo-hybrid3 "
                                  "level=Hybrid Level 3 (Ed25519 + ML-DSA-65) quantum_safe=true"),
            std::string::npos)
      << hybrid_events[1];
  EXPECT_NE(hybrid_events[0].find("quantum_safe=false"), std::string::npos);
  auto classical_events = log_.with_message("loaded classical (Ed25519) signature");
  ASSERT_EQ(classical_events.size(), 1u);
  EXPECT_NE(classical_events[0].find("mcp=echo-classical"), std::string::npos);
}

TEST_F(RegistryLoaderTest, HybridFileWinsWithoutFallback) {
  std::string dir = copy_fixture("echo-hybrid3", "both");
  // With both signature files present, the hybrid one is read.
  fs::copy_file(kFixtures + "/echo-classical/signature.json", dir + "/signature.json");
  auto loaded = load_server_dir(dir);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_TRUE(std::holds_alternative<HybridSignature>(loaded->signature));

  // A truncated hybrid file fails the load even though a good signature.json sits beside it; the
  // message is prefixed "hybrid: " and the kind is SignatureParse.
  write_file(dir + "/hybrid_signature.json", "{\"level\": \"hybrid3\"");
  EXPECT_EQ(error_of(dir).rfind("failed to parse signature: hybrid: ", 0), 0u) << error_of(dir);
  auto failed = load_server_dir(dir);
  EXPECT_EQ(failed.error().kind(), RegistryError::Kind::SignatureParse);

  // Present but unreadable counts as present.
  fs::remove(dir + "/hybrid_signature.json");
  fs::create_directory(dir + "/hybrid_signature.json");
  // A directory in the hybrid file's place is a read error, reported under the same "failed to
  // read manifest: " prefix as the other file-read failures below.
  EXPECT_EQ(error_of(dir).rfind("failed to read manifest: ", 0), 0u) << error_of(dir);
}

TEST_F(RegistryLoaderTest, ErrorTexts) {
  // Each case with a broken manifest also has "{}" as its signature, which would not parse. These
  // cases therefore show manifest parsing and validation are reported first. When several fields
  // are empty, id is named before command and publisher before command.
  struct Case {
    std::string dir_name;
    std::string manifest;    // not written when empty
    std::string signature;   // signature.json; not written when empty
    std::string expected;    // exact text, or a prefix when it ends in ": "
  } cases[] = {
      {"alpha", "", "", "manifest.toml not found in alpha"},
      {"nosig", manifest_text("x"), "", "signature.json not found in nosig"},
      {"bad-toml", "id = = 1\n", "{}", "failed to parse manifest: "},
      {"no-id", "name = \"n\"\n", "{}", "failed to parse manifest: missing field `id`"},
      {"empty-id", manifest_text(""), "{}", "manifest validation failed: missing required field: id"},
      {"empty-version", manifest_text("x", ""), "{}", "manifest validation failed: missing required field: version"},
      {"empty-id-command",
       "id = \"\"\nname = \"n\"\nversion = \"1\"\npublisher = \"p\"\ndescription = \"d\"\ncommand = \"\"\n", "{}",
       "manifest validation failed: missing required field: id"},
      {"empty-publisher",
       "id = \"x\"\nname = \"n\"\nversion = \"1\"\npublisher = \"\"\ndescription = \"d\"\ncommand = \"\"\n", "{}",
       "manifest validation failed: missing required field: publisher"},
      {"empty-command",
       "id = \"x\"\nname = \"n\"\nversion = \"1\"\npublisher = \"p\"\ndescription = \"d\"\ncommand = \"\"\n", "{}",
       "manifest validation failed: missing required field: command"},
      {"bad-sig", manifest_text("x"), "[]",
       "failed to parse signature: classical: invalid length 0, expected struct SkillSignature with 5 elements"},
      {"latin1-sig", manifest_text("x"), "{\"publisher\": \"caf\xE9\"}",
       "failed to read manifest: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    std::string dir = mcp_ + "/" + c.dir_name;
    fs::create_directories(dir);
    if (!c.manifest.empty()) write_file(dir + "/manifest.toml", c.manifest);
    if (!c.signature.empty()) write_file(dir + "/signature.json", c.signature);
    std::string error = error_of(dir);
    // An expected text ending in ": " is compared as a prefix, since the parser's detail after it
    // is not pinned; rfind(x, 0) == 0 tests for a prefix.
    if (c.expected.ends_with(": "))
      EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
    else
      EXPECT_EQ(error, c.expected);
  }
  // The name in the message comes from the path, so a trailing "/." or "/" still reads as alpha.
  EXPECT_EQ(error_of(mcp_ + "/alpha/."), "manifest.toml not found in alpha");
  EXPECT_EQ(error_of(mcp_ + "/alpha/"), "manifest.toml not found in alpha");
  // A manifest.toml that is a directory is a read failure, not "not found".
  fs::create_directory(mcp_ + "/dir-manifest");
  fs::create_directory(mcp_ + "/dir-manifest/manifest.toml");
  EXPECT_EQ(error_of(mcp_ + "/dir-manifest").rfind("failed to read manifest: ", 0), 0u);
}

// A device linked in place of a file must not be read without end.
TEST_F(RegistryLoaderTest, EndlessFilesAreRefused) {
  std::string dir = mcp_ + "/zero-manifest";
  fs::create_directories(dir);
  // The read stops at a size limit instead of following /dev/zero forever, and the message carries
  // the OS error text.
  fs::create_symlink("/dev/zero", dir + "/manifest.toml");
  EXPECT_EQ(error_of(dir), "failed to read manifest: File too large (os error 27)");

  // server() writes a valid signature.json, but the hybrid file is preferred once present, so its
  // endless read fails the load in the same way.
  dir = server("zero-signature", manifest_text("z"));
  fs::create_symlink("/dev/zero", dir + "/hybrid_signature.json");
  EXPECT_EQ(error_of(dir), "failed to read manifest: File too large (os error 27)");
}

TEST_F(RegistryLoaderTest, BlankButNotEmptyValuesLoad) {
  // Only empty strings count as missing: an empty name and description, and a version of one
  // space, all load.
  std::string dir =
      server("blank", "id = \"x\"\nname = \"\"\nversion = \" \"\npublisher = \"p\"\ndescription = \"\"\ncommand = \"c\"\n");
  auto loaded = load_server_dir(dir);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(loaded->manifest.version, " ");
}

TEST_F(RegistryLoaderTest, ManifestBytesAreKeptAsStored) {
  // A byte that is no UTF-8 inside a comment, a byte-order mark and CRLF line ends.
  std::string raw = "\xEF\xBB\xBF# caf\xE9 \xFF\r\n" + manifest_text("raw");
  std::string dir = server("raw", raw);
  auto loaded = load_server_dir(dir);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  // The parsed fields come from decoded text, but manifest_bytes keeps every stored byte.
  EXPECT_EQ(loaded->manifest_bytes, raw);
  EXPECT_EQ(loaded->manifest.id, "raw");
  // The invalid bytes read as U+FFFD: inside a string they arrive replaced.
  dir = server("lossy", manifest_text("raw", "1.0", "resources = [\"a\xFF" "b\"]\n"));
  loaded = load_server_dir(dir);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  // The \xFF inside the string arrives as EF BF BD, the UTF-8 form of U+FFFD.
  EXPECT_EQ(loaded->manifest.resources, std::vector<std::string>{"a\xEF\xBF\xBD" "b"});
}

TEST_F(RegistryLoaderTest, DirectoryName) {
  struct Case {
    std::string path, name;
  } cases[] = {
      {"/a/b/alpha", "alpha"}, {"alpha", "alpha"}, {"alpha/", "alpha"}, {"alpha/.", "alpha"},
      {"a/./b", "b"},          {"/", ""},          {".", ""},           {"a/..", ""},
      {"..", ""},              {"", ""},           {"x/caf\xE9", "caf\xEF\xBF\xBD"},
  };
  // The last named component is the result, and a trailing "." or slash falls back to the
  // component before it. "a/..", "..", ".", "/" and "" give an empty name, and bytes that are no
  // UTF-8 become U+FFFD.
  for (const auto& c : cases) EXPECT_EQ(server_dir_name(c.path), c.name) << c.path;
}

TEST_F(RegistryLoaderTest, ScanSkipsWhatIsNoServer) {
  // The registry gets two servers, one in a dot-named directory, plus an empty directory, a plain
  // file and a dangling symlink.
  server("one", manifest_text("one"));
  server(".hidden", manifest_text("two", "2.0", "visibility = \"public\"\n"));
  fs::create_directories(mcp_ + "/empty");
  write_file(mcp_ + "/README", "not a server");
  ASSERT_EQ(::symlink((mcp_ + "/gone").c_str(), (mcp_ + "/dangling").c_str()), 0);

  // The dot-named directory loads like any other, under id two. The plain file and the dangling
  // link are not logged as failed loads; only the empty directory is.
  McpRegistry registry = load_registry(mcp_);
  EXPECT_EQ(registry.size(), 2u);
  ASSERT_TRUE(registry.count("one"));
  ASSERT_TRUE(registry.count("two"));
  EXPECT_EQ(registry.at("two").manifest.version, "2.0");

  auto loaded = log_.with_message("MCP server loaded");
  ASSERT_EQ(loaded.size(), 2u);
  bool saw_two = false;
  for (const auto& line : loaded)
    if (line.find("mcp=two version=2.0 tools=3 visibility=public") != std::string::npos) saw_two = true;
  EXPECT_TRUE(saw_two) << loaded[0] << "\n" << loaded[1];
  auto skipped = log_.with_message("skipping MCP server (failed to load)");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_NE(skipped[0].find("WARN"), std::string::npos);
  EXPECT_NE(skipped[0].find("path=" + mcp_ + "/empty error=manifest.toml not found in empty"), std::string::npos)
      << skipped[0];
  auto done = log_.with_message("MCP registry loaded");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_NE(done[0].find("count=2"), std::string::npos);
}

TEST_F(RegistryLoaderTest, ServersAreFiledUnderTheirManifestId) {
  server("alpha", manifest_text("beta"));
  McpRegistry registry = load_registry(mcp_);
  // The directory name plays no part in the key.
  EXPECT_EQ(registry.count("alpha"), 0u);
  EXPECT_EQ(registry.count("beta"), 1u);
}

TEST_F(RegistryLoaderTest, SameIdTwiceKeepsTheOneListedLast) {
  server("first", manifest_text("same", "1.0"));
  server("second", manifest_text("same", "2.0"));
  // readdir order is not defined, so the test reads the listing itself to learn which server
  // load_registry meets last. Entries starting with '.' ("." and "..") are ignored.
  std::string last_listed;
  DIR* listing = ::opendir(mcp_.c_str());
  ASSERT_NE(listing, nullptr);
  while (const dirent* entry = ::readdir(listing))
    if (entry->d_name[0] != '.') last_listed = entry->d_name;
  ::closedir(listing);

  McpRegistry registry = load_registry(mcp_);
  ASSERT_EQ(registry.size(), 1u);
  // The server met later replaces the earlier one under the shared id.
  EXPECT_EQ(registry.at("same").manifest.version, last_listed == "first" ? "1.0" : "2.0");
  // Both are logged as loaded even though one is replaced; the count in the summary is that of the
  // resulting map.
  EXPECT_EQ(log_.with_message("MCP server loaded").size(), 2u);
  auto done = log_.with_message("MCP registry loaded");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_NE(done[0].find("count=1"), std::string::npos);
}

TEST_F(RegistryLoaderTest, EmptyAndMissingRegistry) {
  fs::create_directories(mcp_);
  EXPECT_TRUE(load_registry(mcp_).empty());
  auto done = log_.with_message("MCP registry loaded");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_NE(done[0].find("count=0"), std::string::npos);

  // A missing directory yields an empty registry and logs only the skip line, two lines in all
  // with the summary from the call above.
  EXPECT_TRUE(load_registry(mcp_ + "/absent").empty());
  auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("MCP directory not found, skipping dir=" + mcp_ + "/absent"), std::string::npos)
      << lines[1];
}

TEST_F(RegistryLoaderTest, RegistryThatIsNoDirectory) {
  write_file(home_.path() + "/file", "x");
  // A path that is a file logs the read failure with the OS error text and writes no summary
  // event.
  EXPECT_TRUE(load_registry(home_.path() + "/file").empty());
  auto lines = log_.with_message("failed to read MCP directory");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("error=Not a directory (os error 20)"), std::string::npos) << lines[0];
  EXPECT_TRUE(log_.with_message("MCP registry loaded").empty());
}

}  // namespace
}  // namespace quor
