// The daemon's decoder on any line: what it accepts encodes and decodes back
// to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ipc/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto message = quor::decode_ipc_message(line);
  if (!message) return 0;
  std::string encoded = quor::encode_ipc_message(*message);
  auto again = quor::decode_ipc_message(encoded);
  if (!again || !(*again == *message)) {
    std::fprintf(stderr, "encoded %s does not decode back\n", encoded.c_str());
    std::abort();
  }
  return 0;
}
