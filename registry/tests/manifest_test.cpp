/*
 * Tests parse_manifest on TOML text. It covers the defaults when only required keys appear, every
 * optional key, skipped unknown keys, and the alternative TOML spellings of env, visibility and
 * capabilities. It also checks the exact or partial wording of each failure. Most cases append to
 * kRequired, a minimal valid manifest, so reported line numbers start at 7. A last test checks
 * that format_spiffe_id joins trust domain, publisher and id without normalising them.
 */
#include "registry/manifest.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

using Kind = McpCapability::Kind;

const std::string kRequired =
    "id = \"srv\"\nname = \"Server\"\nversion = \"1.0\"\npublisher = \"acme\"\n"
    "description = \"d\"\ncommand = \"run\"\n";

McpManifest parse_ok(const std::string& text) {
  auto manifest = parse_manifest(text);
  // Records a failure but still returns a default manifest, so the caller's checks run and fail on
  // their own.
  EXPECT_TRUE(manifest.ok()) << text << "\n-> " << (manifest.ok() ? "" : manifest.error());
  return manifest.ok() ? *manifest : McpManifest{};
}

// With every optional key left out, each optional field shows its default: empty lists and maps,
// Private visibility and the default trust domain.
TEST(ManifestTest, OnlyRequiredKeysTakeTheDefaults) {
  McpManifest m = parse_ok(kRequired);
  EXPECT_EQ(m.id, "srv");
  EXPECT_EQ(m.name, "Server");
  EXPECT_EQ(m.version, "1.0");
  EXPECT_EQ(m.publisher, "acme");
  EXPECT_EQ(m.description, "d");
  EXPECT_EQ(m.command, "run");
  EXPECT_TRUE(m.args.empty());
  EXPECT_TRUE(m.env.empty());
  EXPECT_TRUE(m.capabilities.empty());
  EXPECT_TRUE(m.tools.empty());
  EXPECT_TRUE(m.resources.empty());
  EXPECT_EQ(m.visibility, Visibility::Private);
  // The default trust domain is whatever default_trust_domain returns; the test requires only that
  // it is non-empty.
  EXPECT_EQ(m.trust_domain, default_trust_domain());
  EXPECT_FALSE(default_trust_domain().empty());
}

TEST(ManifestTest, EveryKeyIsRead) {
  McpManifest m = parse_ok(
      "# a comment\n"
      "id = \"files\"\nname = \"  Files \"\nversion = \"2.1.0\"\npublisher = \"Acme Inc\"\n"
      "description = \"\"\ncommand = \"/usr/bin/node\"\n"
      "args = [\"server.js\", \"--root\", \"/srv\"]\n"
      "visibility = \"public\"\n"
      "tools = [\"read_file\", \"list\"]\n"
      "resources = [\"file:///srv\"]\n"
      "trust_domain = \"example.org\"\n"
      "capabilities = [\"network_local\", { fs_read = { paths = [\"/srv\"] } }]\n"
      "[env]\nNODE_ENV = \"production\"\nEMPTY = \"\"\n");
  EXPECT_EQ(m.name, "  Files ");  // kept as written
  // An empty description is accepted; description only has to be present.
  EXPECT_EQ(m.description, "");
  EXPECT_EQ(m.args, (std::vector<std::string>{"server.js", "--root", "/srv"}));
  EXPECT_EQ(m.env, (std::map<std::string, std::string>{{"NODE_ENV", "production"}, {"EMPTY", ""}}));
  EXPECT_EQ(m.visibility, Visibility::Public);
  EXPECT_EQ(m.tools, (std::vector<std::string>{"read_file", "list"}));
  EXPECT_EQ(m.resources, (std::vector<std::string>{"file:///srv"}));
  EXPECT_EQ(m.trust_domain, "example.org");
  // Plain names and single-key tables mix in one list, and their order is kept.
  EXPECT_EQ(m.capabilities,
            (std::vector<McpCapability>{{Kind::NetworkLocal, {}}, {Kind::FsRead, {"/srv"}}}));
}

TEST(ManifestTest, UnknownKeysAreSkippedWhateverTheyHold) {
  // Unknown keys may hold numbers, mixed arrays, nested inline tables and whole table trees; none
  // of them are read.
  McpManifest m = parse_ok("extra = 5\nlisted = [1, \"x\"]\n" + kRequired +
                           "inline = { a = { b = 1 } }\n[metadata]\nowner = 1\n[metadata.deep]\nx = true\n");
  EXPECT_EQ(m.id, "srv");
  // Names are matched exactly: a differently cased key is just another unknown key.
  EXPECT_EQ(parse_ok(kRequired + "Tools = [\"x\"]\n").tools.size(), 0u);
  // The id line is replaced by an empty one. The parser accepts it; an empty id is rejected only
  // later, by load_server_dir's required-field check.
  EXPECT_EQ(parse_ok("id = \"\"\n" + kRequired.substr(kRequired.find('\n') + 1)).id, "");
}

TEST(ManifestTest, EnvAsInlineTableOrDottedKeys) {
  // Both forms fill the same map: an inline table with two keys, and a dotted key that creates env
  // implicitly.
  EXPECT_EQ(parse_ok(kRequired + "env = { A = \"1\", B = \"2\" }\n").env.size(), 2u);
  EXPECT_EQ(parse_ok(kRequired + "env.A = \"1\"\n").env.at("A"), "1");
}

TEST(ManifestTest, VisibilityForms) {
  struct Case {
    std::string toml;
    Visibility expected;
  } cases[] = {
      {"visibility = \"private\"\n", Visibility::Private},
      {"visibility = \"public\"\n", Visibility::Public},
      {"visibility = { public = {} }\n", Visibility::Public},
      {"[visibility.private]\n", Visibility::Private},
  };
  // The cases cover plain strings, a single-key inline table holding an empty table, and a table
  // header naming the variant.
  for (const auto& c : cases) EXPECT_EQ(parse_ok(kRequired + c.toml).visibility, c.expected) << c.toml;
  // as_str gives the lowercase spelling used in the file.
  EXPECT_EQ(as_str(Visibility::Public), "public");
  EXPECT_EQ(as_str(Visibility::Private), "private");
}

TEST(ManifestTest, CapabilityForms) {
  struct Case {
    std::string toml;
    std::vector<McpCapability> expected;
  } cases[] = {
      {"capabilities = []\n", {}},
      {"capabilities = [\"network_local\", \"process_spawn\"]\n",
       {{Kind::NetworkLocal, {}}, {Kind::ProcessSpawn, {}}}},
      {"capabilities = [\"fs_read_runtime\", \"fs_read_runtime\"]\n",
       {{Kind::FsReadRuntime, {}}, {Kind::FsReadRuntime, {}}}},
      {"capabilities = [{ network_local = {} }]\n", {{Kind::NetworkLocal, {}}}},
      {"capabilities = [{ process_spawn = [] }]\n", {{Kind::ProcessSpawn, {}}}},
      {"capabilities = [{ network_external = { domains = [\"a.com\", \"b.org\"] } }]\n",
       {{Kind::NetworkExternal, {"a.com", "b.org"}}}},
      {"capabilities = [{ fs_write = { paths = [] } }]\n", {{Kind::FsWrite, {}}}},
      // By position: the first element is the list, further ones carry nothing.
      {"capabilities = [{ fs_read = [[\"/a\", \"/b\"], \"ignored\", 7] }]\n", {{Kind::FsRead, {"/a", "/b"}}}},
      {"[[capabilities]]\nenv_var = { keys = [] }\n", {{Kind::EnvVar, {}}}},
      {"[[capabilities]]\n[capabilities.env_var]\nkeys = [\"HOME\", \"PATH\"]\n"
       "[[capabilities]]\nfs_write.paths = [\"/tmp\"]\n"
       "[[capabilities]]\nnetwork_local = {}\n",
       {{Kind::EnvVar, {"HOME", "PATH"}}, {Kind::FsWrite, {"/tmp"}}, {Kind::NetworkLocal, {}}}},
  };
  // The cases show that repeats are kept and that unit variants may be written as a string or as a
  // key with {} or []. List-carrying variants take either a table with their one key or a
  // positional array.
  for (const auto& c : cases) EXPECT_EQ(parse_ok(kRequired + c.toml).capabilities, c.expected) << c.toml;
}

// Completes the unknown-variant message after the offending name: the leading backtick closes that
// name, and all seven capability names follow in the reader's order.
constexpr const char* kSevenNames =
    "`, expected one of `network_local`, `network_external`, `fs_read_runtime`, `fs_read`, `fs_write`, "
    "`process_spawn`, `env_var`";

struct ErrorCase {
  std::string toml;  // appended to the required keys unless `whole` is set
  std::string expected;
  bool exact;  // false: the reader's own wording, checked by a fragment
  bool whole = false;
};

TEST(ManifestTest, Failures) {
  // The first case lacks command as well as id, yet only id is reported, so the first missing key
  // ends the read.
  const ErrorCase cases[] = {
      // Missing keys, reported in declaration order.
      {"name = \"n\"\nversion = \"1\"\npublisher = \"p\"\ndescription = \"d\"\n", "missing field `id`", true, true},
      {"id = \"i\"\nname = \"n\"\nversion = \"1\"\npublisher = \"p\"\ncommand = \"c\"\n",
       "missing field `description`", true, true},
      {"", "missing field `id`", true, true},
      // A type error is found while walking, before any missing key is reported.
      {"version = 1\n", "invalid type: integer `1`, expected a string", false, true},
      {"id = \"again\"\n", "", false},
      {"[id]\n", "", false},
      {"env = { A = 1 }\n", "expected a string", false},
      {"env = \"A=1\"\n", "expected a map", false},
      {"args = \"run\"\n", "expected a sequence", false},
      {"[[tools]]\nname = \"x\"\n", "invalid type: map, expected a string", false},
      {"resources = [1]\n", "expected a string", false},
      {"trust_domain = false\n", "expected a string", false},
      {"visibility = \"Public\"\n", "unknown variant `Public`, expected `private` or `public`", true},
      {"visibility = { secret = {} }\n", "unknown variant `secret`, expected `private` or `public`", true},
      {"visibility = 1\n", "expected string or map", false},
      {"visibility = { public = { x = 1 } }\n", "", false},
      {"visibility = { public = {}, private = {} }\n", "exactly 1 element", false},
      {"capabilities = { network_local = {} }\n", "expected a sequence", false},
      {"capabilities = \"network_local\"\n", "expected a sequence", false},
      {"capabilities = [\"network_external\"]\n",
       "invalid type: unit variant, expected struct variant McpCapability::NetworkExternal", false},
      {"capabilities = [\"fs_read\"]\n", "expected struct variant McpCapability::FsRead", false},
      {"capabilities = [\"bogus\"]\n", std::string("unknown variant `bogus") + kSevenNames, true},
      {"capabilities = [\"Network_local\"]\n", std::string("unknown variant `Network_local") + kSevenNames, true},
      {"capabilities = [{ bogus = {} }]\n", std::string("unknown variant `bogus") + kSevenNames, true},
      {"capabilities = [42]\n", "expected string or map", false},
      {"capabilities = [[\"network_local\"]]\n", "expected string or map", false},
      {"capabilities = [{ network_local = { a = 1 } }]\n", "", false},
      {"capabilities = [{ network_local = [1] }]\n", "", false},
      {"capabilities = [{ network_local = true }]\n", "", false},
      {"capabilities = [{ network_local = {}, process_spawn = {} }]\n", "exactly 1 element", false},
      {"capabilities = [{}]\n", "exactly 1 element", false},
      {"[[capabilities]]\n", "exactly 1 element", false},
      {"capabilities = [{ fs_read = [] }]\n",
       "invalid length 0, expected struct variant McpCapability::FsRead with 1 element", true},
      {"capabilities = [{ env_var = [] }]\n",
       "invalid length 0, expected struct variant McpCapability::EnvVar with 1 element", true},
      {"capabilities = [{ fs_read = {} }]\n", "missing field `paths`", true},
      {"capabilities = [{ network_external = {} }]\n", "missing field `domains`", true},
      {"[[capabilities]]\n[capabilities.env_var]\n", "missing field `keys`", true},
      {"[[capabilities]]\nfs_read = { paths = [], mode = \"r\" }\n",
       "unexpected keys in table: mode, available keys: paths", false},
      {"capabilities = [{ fs_write = \"/tmp\" }]\n", "expected struct variant McpCapability::FsWrite", false},
      {"capabilities = [{ env_var = 3 }]\n", "expected struct variant McpCapability::EnvVar", false},
      {"capabilities = [{ network_external = true }]\n", "expected struct variant McpCapability::NetworkExternal",
       false},
      {"capabilities = [{ fs_read = { paths = [1] } }]\n", "expected a string", false},
      {"capabilities = [{ fs_read = [\"/a\"] }]\n", "expected a sequence", false},
      {"this is not toml\n", "", false},
      // Text the TOML library would meet undefined behaviour on never reaches it.
      {"\xEF\xBB\xAC", "unexpected character at line 1 column 1", true, true},
      {"version = 4\"\xC3\xA9\"\n", "unexpected character at line 7 column 12", true},
  };
  // ASSERT stops the test at the first case that unexpectedly parses, since there would be no
  // error text to compare.
  for (const auto& c : cases) {
    // Unless whole is set, the case text follows kRequired. A key already in kRequired, such as
    // id, then appears twice and must fail.
    std::string text = c.whole ? c.toml : kRequired + c.toml;
    auto result = parse_manifest(text);
    ASSERT_FALSE(result.ok()) << text;
    // Exact cases compare the full message; the others only need the fragment to appear somewhere
    // in it.
    if (c.exact) {
      EXPECT_EQ(result.error(), c.expected) << text;
    } else {
      // An empty fragment is found at position 0 of any message, so those cases only require that
      // parsing fails with a non-empty message.
      EXPECT_NE(result.error().find(c.expected), std::string::npos) << text << "\n-> " << result.error();
      EXPECT_FALSE(result.error().empty());
    }
  }
}

TEST(ManifestTest, ReaderMessagesCarryThePosition) {
  auto result = parse_manifest(kRequired + "args = [\"a\", 2]\n");
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("at line 7 column"), std::string::npos) << result.error();
}

TEST(ManifestTest, SpiffeIdIsPlainConcatenation) {
  McpManifest m;
  m.trust_domain = "t";
  m.publisher = "p";
  m.id = "s";
  // No escaping, lowercasing or checking is done: each part is placed between the fixed separators
  // as written.
  EXPECT_EQ(format_spiffe_id(m), "spiffe://t/mcp/p/s");
  m.trust_domain = "";
  // An empty trust domain leaves three slashes in a row.
  EXPECT_EQ(format_spiffe_id(m), "spiffe:///mcp/p/s");
  m.trust_domain = "Ex.ORG";
  m.publisher = "a/b c";
  EXPECT_EQ(format_spiffe_id(m), "spiffe://Ex.ORG/mcp/a/b c/s");
}

}  // namespace
}  // namespace quor
