/*
 * Checks the audit wording for an MCP server's spawn. capability_audit_text renders each
 * capability kind with its values, and spawn_audit_details builds the mcp_spawn row from a
 * manifest.
 */
#include <gtest/gtest.h>

#include "bridge/spawn_audit.h"

namespace quor {
namespace {

TEST(SpawnAudit, CapabilityTexts) {
  using K = McpCapability::Kind;
  // Values are joined with commas, and spaces inside a value are kept. An empty list still prints
  // its frame: "net:" and "fs:read()".
  const struct {
    McpCapability cap;
    const char* text;
  } cases[] = {
      {{K::NetworkLocal, {}}, "net:local"},
      {{K::NetworkExternal, {"a.com", "b.org"}}, "net:a.com,b.org"},
      {{K::NetworkExternal, {}}, "net:"},
      {{K::FsReadRuntime, {}}, "fs:read(runtime)"},
      {{K::FsRead, {}}, "fs:read()"},
      {{K::FsRead, {"/x", "/y z"}}, "fs:read(/x,/y z)"},
      {{K::FsWrite, {"/w"}}, "fs:write(/w)"},
      {{K::ProcessSpawn, {}}, "process:spawn"},
      {{K::EnvVar, {"A", "B"}}, "env:A,B"},
  };
  for (const auto& c : cases) EXPECT_EQ(capability_audit_text(c.cap), c.text);
}

TEST(SpawnAudit, DetailsAreWrittenInSortedOrder) {
  McpManifest m;
  m.id = "files";
  m.publisher = "acme";
  m.command = "node";
  m.args = {"server.js"};
  m.trust_domain = "example.test";
  m.visibility = Visibility::Public;
  m.capabilities = {{McpCapability::Kind::NetworkLocal, {}},
                    {McpCapability::Kind::NetworkExternal, {"a.com", "b.com"}}};
  // With sorted keys, the row holds the action, capabilities, command, mcp id, visibility and a
  // SPIFFE id built from trust domain, publisher and id. The args do not appear.
  EXPECT_EQ(to_json(spawn_audit_details(m), {.sort_keys = true}),
            R"({"action":"mcp_spawn","capabilities":["net:local","net:a.com,b.com"],"command":"node",)"
            R"("mcp_id":"files","spiffe_id":"spiffe://example.test/mcp/acme/files","visibility":"public"})");
}

}  // namespace
}  // namespace quor
