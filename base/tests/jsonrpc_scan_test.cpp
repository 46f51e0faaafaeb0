/*
 * lenient_request_scan flags a line when a top-level object, or one directly in a top-level array,
 * has a "method" member, even where strict reading fails: duplicates, deep nesting, a lone
 * surrogate, NaN, single quotes, trailing text or an escaped key. A "method" inside params or
 * result, a bare string, responses, non-JSON, empty text or "methods" do not count.
 */
#include <gtest/gtest.h>

#include "base/jsonrpc_scan.h"

namespace quor {
namespace {

TEST(LenientRequestScan, FindsRequestsTheStrictReaderRejects) {
  std::string deep = std::string(200, '[') + std::string(200, ']');
  const struct {
    std::string line;
    bool request;
  } cases[] = {
      {R"({"jsonrpc":"2.0","method":"tools/call","method":"x"})", true},
      {R"([{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"rm"}}])", true},
      {R"([1, "a", {"id":2,"result":{}}, {"method":"m"}])", true},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"x":)" + deep + "}}", true},
      {R"({"id":"\ud800","method":"tools/call"})", true},
      {R"({"id":NaN,"method":"tools/call"})", true},
      {R"({"\u006dethod":"tools/call"})", true},
      {R"({'method':'tools/call'})", true},
      {R"({"jsonrpc":"2.0","method":"tools/call"} trailing)", true},
      {R"({"params":{"method":"nested"},"id":1})", false},
      {R"({"jsonrpc":"2.0","id":1,"result":{"method":"inside result"}})", false},
      {R"([{"id":1,"result":{}},{"id":2,"error":{}}])", false},
      {R"("method")", false},
      {"not json at all", false},
      {"", false},
      {R"({"methods":1})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lenient_request_scan(c.line), c.request) << c.line;
}

}  // namespace
}  // namespace quor
