/*
 * Verifies a loaded server's manifest signature, finds its program, starts it and assembles the
 * McpBridge that the proxy runs; teardown ends that process. spawn_mcp_bridge verifies first, so
 * nothing is started for a manifest that fails. It then refuses NUL bytes, resolves the program,
 * spawns it with the manifest's arguments and environment, and appends a lifecycle audit row. The
 * VerifiedSigner it stores is what every later reload is compared against.
 */
#include "bridge/launch.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/log.h"
#include "bridge/spawn_audit.h"
#include "registry/verify_classical.h"
#include "registry/verify_hybrid.h"

namespace quor {

// A hybrid signature records its level and both keys. Otherwise the classical path sets only
// classical_key, so level stays Classical and pq_key stays empty.
Result<VerifiedSigner, std::string> verify_loaded_server(const LoadedServer& server) {
  VerifiedSigner signer;
  // Derived from the manifest and kept on either path for the log lines.
  signer.spiffe_id = format_spiffe_id(server.manifest);
  if (const auto* hybrid = std::get_if<HybridSignature>(&server.signature)) {
    // No revocations and the lowest level: the bridge accepts every valid level.
    auto r = verify_hybrid_signature(VerifyPolicy{}, server.manifest_bytes, *hybrid);
    if (!r) return fail(r.error().message());
    signer.hybrid = true;
    signer.level = hybrid->level;
    signer.classical_key = hybrid->classical_key;
    signer.pq_key = hybrid->pq_key;
    return signer;
  }
  const auto& classical = std::get<SkillSignature>(server.signature);
  auto r = verify_skill_signature(server.manifest_bytes, classical);
  if (!r) return fail(r.error().message());
  signer.classical_key = classical.publisher_key;
  return signer;
}

Result<std::string, int> resolve_server_program(const std::string& command,
                                                const std::map<std::string, std::string>& env) {
  // An empty command fails with ENOENT without any search.
  if (command.empty()) return fail(ENOENT);
  // A command holding a slash, relative or absolute, is returned unchanged and not checked here.
  if (command.find('/') != std::string::npos) return command;
  std::string search;
  if (auto it = env.find("PATH"); it != env.end()) {
    search = it->second;
  } else if (const char* own = std::getenv("PATH")) {
    search = own;
  } else {
    search = "/usr/local/bin:/usr/bin:/bin";
  }
  // EACCES is reported only when some candidate was a regular file without execute permission;
  // otherwise the result is ENOENT.
  int last_error = ENOENT;
  size_t start = 0;
  // Using <= lets a trailing colon yield one last empty entry. For example, PATH "/bin:" tries
  // "/bin/cmd" and then "./cmd".
  while (start <= search.size()) {
    size_t colon = search.find(':', start);
    std::string dir = search.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty entry means the current directory, as in a shell PATH.
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + command;
    struct stat st{};
    // Non-regular entries such as directories are passed over without changing last_error.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      // The first executable match wins, so earlier PATH entries take precedence.
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      last_error = EACCES;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return fail(last_error);
}

Result<McpBridge> spawn_mcp_bridge(const std::string& server_dir, const LoadedServer& server,
                                   std::shared_ptr<AuditStore> audit) {
  const McpManifest& m = server.manifest;
  auto signer = verify_loaded_server(server);
  if (!signer) return fail(Error("signature verification failed: " + signer.error()));
  if (signer->hybrid) {
    log_event(LogLevel::Info, kProxyLogTarget, "hybrid (PQC) signature verified",
              {{"mcp", m.id},
               {"spiffe_id", signer->spiffe_id},
               {"sig_type", "hybrid"},
               {"level", security_level_label(signer->level)},
               {"quantum_safe", is_quantum_safe(signer->level)}});
  } else {
    log_event(LogLevel::Info, kProxyLogTarget, "Ed25519 signature verified",
              {{"mcp", m.id}, {"spiffe_id", signer->spiffe_id}, {"sig_type", "classical"}});
  }
  log_event(LogLevel::Info, kProxyLogTarget, "manifest signature verified, spawning MCP server",
            {{"mcp", m.id}, {"spiffe_id", signer->spiffe_id}, {"command", m.command}});

  // Keeps the OS message both in the text and as the error's detail.
  auto spawn_failed = [](const Error& os) {
    return Error("failed to spawn MCP server: " + os.message(), {os.message()});
  };
  // A NUL byte would silently cut a name short: run nothing rather than something else.
  bool has_nul = m.command.find('\0') != std::string::npos;
  for (const auto& a : m.args) has_nul |= a.find('\0') != std::string::npos;
  for (const auto& [k, v] : m.env) has_nul |= k.find('\0') != std::string::npos || v.find('\0') != std::string::npos;
  // Reported as EINVAL before any path search or spawn.
  if (has_nul) return fail(spawn_failed(Error::os(EINVAL)));
  // PATH is looked up in the manifest's env first, the same environment the child is given.
  auto program = resolve_server_program(m.command, m.env);
  if (!program) return fail(spawn_failed(Error::os(program.error())));
  SpawnOptions opts;
  opts.program = *program;
  // argv[0] is the command as written in the manifest, not the resolved path.
  opts.argv.push_back(m.command);
  opts.argv.insert(opts.argv.end(), m.args.begin(), m.args.end());
  std::vector<std::string> env;
  // env holds only the manifest's entries, as KEY=VALUE strings.
  for (const auto& [k, v] : m.env) env.push_back(k + "=" + v);
  opts.env = std::move(env);
  auto child = spawn_process(opts);
  if (!child) return fail(spawn_failed(child.error()));

  (void)append_audit_entry(*audit, AuditEventType::Lifecycle, false, spawn_audit_details(m));

  McpBridge b;
  b.child = std::move(*child);
  b.mcp_id = m.id;
  b.server_dir = server_dir;
  b.manifest = m;
  b.signer = std::move(*signer);
  // Each bridge gets a fresh PolicyStore and CaptureStore; only the audit store is shared with the
  // caller.
  b.policy.reset(new PolicyStore(PolicyStore::create()));
  b.client = detect_client();
  b.capture = std::make_unique<CaptureStore>();
  b.audit = std::move(audit);
  return b;
}

void teardown_mcp_bridge(McpBridge& b) {
  // Signals only while the status is uncollected and the pid is positive, so an already reaped pid
  // is never killed.
  if (!b.child.exited() && b.child.pid() > 0) ::kill(b.child.pid(), SIGKILL);
  log_event(LogLevel::Info, kProxyLogTarget, "MCP server process terminated", {{"mcp", b.mcp_id}});
  // The pipes are released before the status is collected.
  b.child.close_stdin();
  (void)b.child.take_stdout();
  (void)b.child.try_wait();
}

}  // namespace quor
