/*
 * Remembers calls by key in a map, keeps a list of keys in insertion order, and tracks a running
 * byte estimate. When either the count limit or the byte limit would be passed, the oldest calls
 * are evicted first. Each map slot holds its key's position in the list, and bytes_ stays the sum
 * of cost() over the stored calls.
 */
#include "gate/pending_calls.h"

namespace quor {

size_t PendingCalls::cost(const std::string& key, const PendingCall& call) {
  // The key counts twice, once in the map and once in the list. Example: key "7", method
  // "tools/call", tool "read" gives 2+10+64+4 = 80.
  size_t n = 2 * key.size() + call.method.size() + 64;
  if (call.tool) n += call.tool->size();
  if (call.captured_arguments) n += call.captured_arguments->size();
  return n;
}

PendingCall PendingCalls::erase(std::unordered_map<std::string, Slot>::iterator it) {
  bytes_ -= cost(it->first, it->second.call);
  order_.erase(it->second.order);
  PendingCall call = std::move(it->second.call);
  by_key_.erase(it);
  return call;
}

PendingCall& PendingCalls::remember(std::string key, PendingCall call, std::vector<std::string>* forgotten) {
  // Dropping an existing entry first keeps bytes_ right and moves the key to the back.
  if (auto it = by_key_.find(key); it != by_key_.end()) erase(it);
  size_t need = cost(key, call);
  // If the list empties, the call is still stored, even when its own cost exceeds max_bytes_.
  while (!order_.empty() && (by_key_.size() >= max_calls_ || bytes_ + need > max_bytes_)) {
    if (forgotten != nullptr) forgotten->push_back(order_.front());
    erase(by_key_.find(order_.front()));
  }
  order_.push_back(key);
  bytes_ += need;
  auto [it, inserted] = by_key_.emplace(std::move(key), Slot{std::move(call), std::prev(order_.end())});
  (void)inserted;
  return it->second.call;
}

std::optional<PendingCall> PendingCalls::take(std::string_view key) {
  auto it = by_key_.find(std::string(key));
  if (it == by_key_.end()) return std::nullopt;
  return erase(it);
}

}  // namespace quor
