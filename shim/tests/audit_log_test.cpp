/*
 * Checks AuditLog through record_audit_event with a clock that hands out set times. Each entry's
 * hash is the SHA-256 hex of the previous hash followed by the server id, method, tool name, gate,
 * verdict and timestamp, starting from 64 zeros. The returned IpcMessage carries the same fields
 * plus any latency, but no hash. The log keeps only the last kAuditLogWindow entries, while
 * recorded() and last_hash() go on counting and chaining.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sha256.h"
#include "ipc/report_chain.h"
#include "shim/audit_log.h"

namespace quor {
namespace {

// Hands out the given times in turn.
class ScriptedClock final : public Clock {
 public:
  explicit ScriptedClock(std::vector<UtcTime> times) : times_(std::move(times)) {}
  // Cycles through the times: with three of them the fourth call gets the first again. next_ is
  // mutable because now() is const.
  UtcTime now() const override { return times_.at(next_++ % times_.size()); }

 private:
  std::vector<UtcTime> times_;
  mutable size_t next_ = 0;
};

constexpr int64_t kJan5 = 1767607200;  // 2026-01-05T10:00:00Z

TEST(AuditLog, ChainOfThreeFromZeros) {
  // Nanosecond parts 0, 120'000'000 and 123'456'000 give timestamps with no fraction, with .120
  // and with .123456: the fraction is written in groups of three digits, and trailing zero groups
  // are dropped.
  ScriptedClock clock({{kJan5, 0}, {kJan5, 120'000'000}, {kJan5 + 1, 123'456'000}});
  AuditLog log("files", clock);
  EXPECT_EQ(log.last_hash(), std::string(64, '0'));

  IpcMessage first = record_audit_event(log, "tools/list", std::nullopt, "audit", "allowed", std::nullopt);
  IpcMessage second = record_audit_event(log, "tools/call", "rm", "manifest", "blocked", std::nullopt);
  IpcMessage third = record_audit_event(log, "tools/call", "read", "audit", "allowed", 12.5);

  // Recomputed by hand from the plain concatenation.
  std::string h1 = sha256_hex(std::string(64, '0') + "files" + "tools/list" + "audit" + "allowed" +
                              "2026-01-05T10:00:00+00:00");
  // Each link starts from the previous hex digest; an absent tool adds nothing to the
  // concatenation, so the first link has no tool part.
  std::string h2 = sha256_hex(h1 + "files" + "tools/call" + "rm" + "manifest" + "blocked" +
                              "2026-01-05T10:00:00.120+00:00");
  std::string h3 = sha256_hex(h2 + "files" + "tools/call" + "read" + "audit" + "allowed" +
                              "2026-01-05T10:00:01.123456+00:00");

  ASSERT_EQ(log.entries().size(), 3u);
  EXPECT_EQ(log.entries()[0], (AuditLogEntry{"tools/list", std::nullopt, "audit", "allowed",
                                             "2026-01-05T10:00:00+00:00", h1}));
  EXPECT_EQ(log.entries()[1], (AuditLogEntry{"tools/call", "rm", "manifest", "blocked",
                                             "2026-01-05T10:00:00.120+00:00", h2}));
  EXPECT_EQ(log.entries()[2].hash, h3);
  EXPECT_EQ(log.last_hash(), h3);
  EXPECT_EQ(log.recorded(), 3u);

  EXPECT_EQ(first, IpcMessage(IpcMessage::Audit{"files", "tools/list", std::nullopt, "audit", "allowed",
                                                "2026-01-05T10:00:00+00:00", std::nullopt}));
  EXPECT_EQ(second, IpcMessage(IpcMessage::Audit{"files", "tools/call", "rm", "manifest", "blocked",
                                                 "2026-01-05T10:00:00.120+00:00", std::nullopt}));
  // The latency reaches only the message.
  EXPECT_EQ(third, IpcMessage(IpcMessage::Audit{"files", "tools/call", "read", "audit", "allowed",
                                                "2026-01-05T10:00:01.123456+00:00", 12.5}));
}

TEST(AuditLog, AbsentAndEmptyToolNameHashAlike) {
  ScriptedClock clock({{kJan5, 500'000'000}});
  AuditLog absent("s", clock);
  AuditLog empty("s", clock);
  auto a = record_audit_event(absent, "tools/call", std::nullopt, "audit", "allowed", std::nullopt);
  auto b = record_audit_event(empty, "tools/call", "", "audit", "allowed", std::nullopt);
  // Concatenation cannot tell nullopt from "", so both logs reach the same hash.
  EXPECT_EQ(absent.last_hash(), empty.last_hash());
  EXPECT_EQ(a.get_if<IpcMessage::Audit>()->timestamp, "2026-01-05T10:00:00.500+00:00");
  // The message still tells them apart.
  EXPECT_EQ(a.get_if<IpcMessage::Audit>()->tool_name, std::nullopt);
  EXPECT_EQ(b.get_if<IpcMessage::Audit>()->tool_name, std::optional<std::string>(""));
}

// A long session keeps a bounded window while the chain runs on unbroken.
TEST(AuditLog, LongSessionKeepsAWindow) {
  ScriptedClock clock({{kJan5, 0}, {kJan5, 1}, {kJan5, 1'000}});
  AuditLog log("s", clock);
  std::string expected = std::string(64, '0');
  // Three full windows plus five, so the oldest entries are evicted many times over before the
  // checks.
  const size_t total = kAuditLogWindow * 3 + 5;
  for (size_t i = 0; i < total; ++i) {
    auto m = record_audit_event(log, "m" + std::to_string(i), std::nullopt, "audit", "allowed", std::nullopt);
    const auto& audit = *m.get_if<IpcMessage::Audit>();
    // The expected chain is rebuilt with report_chain_hash from each message's own timestamp, so
    // eviction must leave the running hash untouched.
    expected = report_chain_hash(expected, "s", audit.method, std::nullopt, "audit", "allowed", audit.timestamp);
  }
  EXPECT_EQ(log.recorded(), total);
  ASSERT_EQ(log.entries().size(), kAuditLogWindow);
  // With total = 3W + 5 and W = kAuditLogWindow, the oldest kept entry is m(2W + 5) and the newest
  // is m(3W + 4).
  EXPECT_EQ(log.entries().front().method, "m" + std::to_string(total - kAuditLogWindow));
  EXPECT_EQ(log.entries().back().method, "m" + std::to_string(total - 1));
  EXPECT_EQ(log.entries().back().hash, log.last_hash());
  EXPECT_EQ(log.last_hash(), expected);
}

}  // namespace
}  // namespace quor
