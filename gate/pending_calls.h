#pragma once
// Forwarded tool calls waiting for their response, keyed by the id's compact
// JSON text. Bounded: calls whose answer never comes cannot pile up for ever;
// the oldest are let go first, and their late answers pass unaudited.

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quor {

struct PendingCall {
  std::string method;
  std::optional<std::string> tool;
  // The capture payload as compact JSON, kept only when capture was on for
  // the caller when the call was forwarded.
  std::optional<std::string> captured_arguments;
  double start_ms = 0;  // monotonic, when the request went to the server
};

inline constexpr size_t kMaxPendingCalls = 4096;
inline constexpr size_t kMaxPendingBytes = 64 * 1024 * 1024;

// The WARN of a call let go to stay within the bound; fields: the server and
// `id`, the call's id key.
inline constexpr std::string_view kPendingCallForgotten =
    "pending call forgotten: too many calls await their answer";

class PendingCalls {
 public:
  explicit PendingCalls(size_t max_calls = kMaxPendingCalls, size_t max_bytes = kMaxPendingBytes)
      : max_calls_(max_calls), max_bytes_(max_bytes) {}

  // Remembers a call, replacing one with the same key, and returns the record
  // so that its start can be set when the write is done. The keys of calls
  // let go to stay within the bound are added to `forgotten`.
  PendingCall& remember(std::string key, PendingCall call, std::vector<std::string>* forgotten = nullptr);
  // Removes and returns the call with this key.
  std::optional<PendingCall> take(std::string_view key);

  bool empty() const { return by_key_.empty(); }
  size_t size() const { return by_key_.size(); }
  size_t bytes() const { return bytes_; }

 private:
  struct Slot {
    PendingCall call;
    std::list<std::string>::iterator order;
  };
  static size_t cost(const std::string& key, const PendingCall& call);
  // Lets go of a call, and hands it back.
  PendingCall erase(std::unordered_map<std::string, Slot>::iterator it);

  size_t max_calls_;
  size_t max_bytes_;
  size_t bytes_ = 0;
  std::list<std::string> order_;  // oldest first
  std::unordered_map<std::string, Slot> by_key_;
};

}  // namespace quor
