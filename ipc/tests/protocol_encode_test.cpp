/*
 * Pins the exact bytes produced by encode_ipc_message and encode_ipc_reply, and checks that
 * encoded messages decode back to equal values. Output is compact JSON with the tag first and
 * members in declared order. Cases pin number formatting, non-finite values, string escaping and
 * bytes that are not UTF-8.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ipc/protocol.h"

namespace quor {
namespace {

// Builds one Audit that varies only in latency_ms, so each case differs from kAuditPrefix only by
// the latency member.
IpcMessage::Audit audit_with_latency(std::optional<double> latency) {
  return {"srv", "tools/call", "read_file", "audit", "allowed", "2026-01-05T10:00:00.120+00:00", latency};
}

// Encoded text of that Audit up to, but not including, the latency member and the closing brace.
constexpr const char* kAuditPrefix =
    R"({"type":"audit","server_id":"srv","method":"tools/call","tool_name":"read_file","gate":"audit","verdict":"allowed","timestamp":"2026-01-05T10:00:00.120+00:00")";

TEST(EncodeMessage, ExactBytes) {
  struct Case {
    IpcMessage message;
    std::string text;
  };
  // An absent tool_name is written as null, while an absent latency_ms is left out, and NaN or
  // either infinity also becomes null. Whole latencies keep a trailing .0, and 9999999999999998.0
  // stays in plain digits. 1.5e-7 and 1e16 use an exponent, while 1e-5 prints as 0.00001. A byte
  // that is not UTF-8, 0xff here, becomes the UTF-8 replacement character EF BF BD.
  const Case cases[] = {
      {IpcMessage::Register{"srv", 42, ""}, R"({"type":"register","server_id":"srv","pid":42,"session":""})"},
      {IpcMessage::Register{"s", 4294967295u, "x"}, R"({"type":"register","server_id":"s","pid":4294967295,"session":"x"})"},
      {IpcMessage::Audit{"srv", "tools/list", std::nullopt, "audit", "allowed", "2026-01-05T10:00:00+00:00", std::nullopt},
       R"({"type":"audit","server_id":"srv","method":"tools/list","tool_name":null,"gate":"audit","verdict":"allowed","timestamp":"2026-01-05T10:00:00+00:00"})"},
      {audit_with_latency(12.5), std::string(kAuditPrefix) + R"(,"latency_ms":12.5})"},
      {audit_with_latency(12.0), std::string(kAuditPrefix) + R"(,"latency_ms":12.0})"},
      {audit_with_latency(0.0), std::string(kAuditPrefix) + R"(,"latency_ms":0.0})"},
      {audit_with_latency(-0.25), std::string(kAuditPrefix) + R"(,"latency_ms":-0.25})"},
      {audit_with_latency(0.1), std::string(kAuditPrefix) + R"(,"latency_ms":0.1})"},
      {audit_with_latency(1e-5), std::string(kAuditPrefix) + R"(,"latency_ms":0.00001})"},
      {audit_with_latency(1.5e-7), std::string(kAuditPrefix) + R"(,"latency_ms":1.5e-7})"},
      {audit_with_latency(1e16), std::string(kAuditPrefix) + R"(,"latency_ms":1e16})"},
      {audit_with_latency(9999999999999998.0), std::string(kAuditPrefix) + R"(,"latency_ms":9999999999999998.0})"},
      {audit_with_latency(std::nan("")), std::string(kAuditPrefix) + R"(,"latency_ms":null})"},
      {audit_with_latency(std::numeric_limits<double>::infinity()), std::string(kAuditPrefix) + R"(,"latency_ms":null})"},
      {audit_with_latency(-std::numeric_limits<double>::infinity()), std::string(kAuditPrefix) + R"(,"latency_ms":null})"},
      {IpcMessage::PolicyRequest{"a"}, R"({"type":"policy_request","server_id":"a"})"},
      {IpcMessage::StatusRequest{}, R"({"type":"status"})"},
      // Only the escapes JSON needs; "/", DEL and non-ASCII pass unchanged.
      {IpcMessage::Register{"q\"b\\s/\x7f\xc3\xa9", 1, "\b\f\n\r\t\x01\x1f"},
       "{\"type\":\"register\",\"server_id\":\"q\\\"b\\\\s/\x7f\xc3\xa9\",\"pid\":1,"
       "\"session\":\"\\b\\f\\n\\r\\t\\u0001\\u001f\"}"},
      // Bytes that are not UTF-8 would make the daemon drop the connection.
      {IpcMessage::Register{"a\xff" "b", 1, ""}, "{\"type\":\"register\",\"server_id\":\"a\xef\xbf\xbd" "b\",\"pid\":1,\"session\":\"\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_ipc_message(c.message), c.text);
}

// Decoding must undo encoding exactly, including a newline inside a string, a non-ASCII tool name
// and a double with no short decimal form.
TEST(EncodeMessage, ReadsBackToTheSameValue) {
  const IpcMessage messages[] = {
      IpcMessage::Register{"srv", 7, "line\nfeed"},
      IpcMessage::Audit{"srv", "tools/call", "t\u00e9", "manifest", "blocked", "2026-01-05T10:00:00.123456+00:00", 0.30000000000000004},
      IpcMessage::Audit{"srv", "ping", std::nullopt, "audit", "allowed", "t", std::nullopt},
      IpcMessage::PolicyRequest{""},
      IpcMessage::StatusRequest{},
  };
  for (const auto& m : messages) {
    std::string line = encode_ipc_message(m);
    // Each encoded message must stay on one line, so a newline inside a string has to come out
    // escaped.
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    auto back = decode_ipc_message(line);
    ASSERT_TRUE(back.ok()) << line << ": " << back.error().message();
    EXPECT_EQ(*back, m) << line;
  }
}

TEST(EncodeReply, ExactBytes) {
  // One ServerInfo with last_activity set and one without; the unset one encodes as null rather
  // than being left out.
  ServerInfo fresh{"srv", true, 4321, 3, 1, "2026-01-05T10:00:00+00:00"};
  ServerInfo timeless{"other", false, 0, 0, 0, std::nullopt};
  struct Case {
    IpcReply reply;
    std::string text;
  };
  // A double quote inside error text is escaped. An empty Status still writes every member, and
  // total_calls keeps the full 64-bit maximum digit for digit.
  const Case cases[] = {
      {IpcReply::Ok{"registered srv"}, R"({"type":"ok","message":"registered srv"})"},
      {IpcReply::Error{"invalid message: missing field `pid`"},
       R"({"type":"error","message":"invalid message: missing field `pid`"})"},
      {IpcReply::Error{"unknown variant `a\"b`"}, R"({"type":"error","message":"unknown variant `a\"b`"})"},
      {IpcReply::Policy{"srv", {PolicyRule{"*", true, {}, "full"}}, std::string(64, '0')},
       R"({"type":"policy","server_id":"srv","rules":[{"tool_name":"*","allowed":true,"env_whitelist":[],"capability_scope":"full"}],"manifest_hash":")" +
           std::string(64, '0') + "\"}"},
      {IpcReply::Policy{"s", {PolicyRule{"a", false, {"HOME", "PATH"}, "none"}, PolicyRule{"b", true, {"X"}, ""}}, "h"},
       R"({"type":"policy","server_id":"s","rules":[{"tool_name":"a","allowed":false,"env_whitelist":["HOME","PATH"],"capability_scope":"none"},{"tool_name":"b","allowed":true,"env_whitelist":["X"],"capability_scope":""}],"manifest_hash":"h"})"},
      {IpcReply::Status{}, R"({"type":"status","active_servers":[],"total_calls":0,"blocked_calls":0,"cloud_connected":false})"},
      {IpcReply::Status{{fresh, timeless}, 18446744073709551615u, 2, true},
       R"({"type":"status","active_servers":[{"server_id":"srv","active":true,"pid":4321,"calls_today":3,"blocked_today":1,"last_activity":"2026-01-05T10:00:00+00:00"},{"server_id":"other","active":false,"pid":0,"calls_today":0,"blocked_today":0,"last_activity":null}],"total_calls":18446744073709551615,"blocked_calls":2,"cloud_connected":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_ipc_reply(c.reply), c.text);
}

}  // namespace
}  // namespace quor
