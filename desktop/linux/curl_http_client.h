#pragma once
// HttpClient on libcurl: one easy handle per request, http and https only,
// no proxy for the loopback address.
#include "desktop/http_client.h"

namespace quor {

class CurlHttpClient final : public HttpClient {
 public:
  // Initialises libcurl once per process (before any worker uses it).
  CurlHttpClient();

  Result<HttpResponse> get(const HttpRequest& request) override;
};

}  // namespace quor
