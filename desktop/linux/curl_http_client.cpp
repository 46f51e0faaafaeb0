/*
 * Performs one HTTP or HTTPS GET per call on its own libcurl easy handle. get configures the
 * handle and points every callback at one Sink on its stack: on_body keeps or writes the body,
 * check_cancel polls the cancel token, and check_peer checks that the local server belongs to the
 * same account. check_peer is set only for loopback URLs. A callback that stops the transfer
 * records why in the Sink, so get can report a specific error instead of libcurl's generic code.
 */
#include "desktop/linux/curl_http_client.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "desktop/loopback_owner.h"

namespace quor {

namespace {

// State for one transfer's callbacks; it lives on get's stack for the whole curl_easy_perform.
struct Sink {
  const HttpRequest* request = nullptr;
  std::string body;
  std::uint64_t bytes = 0;
  bool too_long = false;
  int write_errno = 0;
  bool foreign_peer = false;
};

// Any return other than size*count stops libcurl. With discard_body, bytes are only counted and
// max_body_bytes is ignored. Otherwise a chunk that would pass the limit is refused whole: with
// max 1000 and 900 kept, a 200-byte chunk gives 1100 > 1000 and sets too_long.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->request->discard_body) {
    sink->bytes += n;
    return n;
  }
  if (sink->bytes + n > sink->request->max_body_bytes) {
    sink->too_long = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  if (sink->request->body_fd >= 0) {
    size_t done = 0;
    // write may store only part of the chunk, so this loops until all is written; EINTR retries,
    // and any other error stops the transfer with errno saved.
    while (done < n) {
      ssize_t w = ::write(sink->request->body_fd, data + done, n - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        sink->write_errno = errno;
        return 0;
      }
      done += static_cast<size_t>(w);
    }
  } else {
    sink->body.append(data, n);
  }
  sink->bytes += n;
  return n;
}

// libcurl calls this often while the exchange runs, idle or not.
int check_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Sink*>(user)->request->cancel.cancelled() ? 1 : 0;
}

// Runs once the connection stands and before the request goes out.
int check_peer(void* user, char* peer_ip, char* local_ip, int peer_port, int local_port) {
  auto* sink = static_cast<Sink*>(user);
  // An address that fails to parse counts as foreign, which stops the transfer before the request
  // is sent.
  auto peer = parse_socket_address(peer_ip);
  auto ours = parse_socket_address(local_ip);
  if (peer && ours &&
      peer_is_own_account({*ours, static_cast<std::uint16_t>(local_port)},
                          {*peer, static_cast<std::uint16_t>(peer_port)}))
    return CURL_PREREQFUNC_OK;
  sink->foreign_peer = true;
  return CURL_PREREQFUNC_ABORT;
}

// Whether the address names this machine's loopback (then no proxy is used).
bool names_loopback(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
  std::string name(host);
  curl_free(host);
  // "[::1]" becomes "::1" before parsing.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (curl_strequal(name.c_str(), "localhost")) return true;
  auto address = parse_socket_address(name);
  return address && is_loopback_address(*address);
}

bool is_https(const std::string& url) { return url.size() >= 8 && curl_strnequal(url.c_str(), "https://", 8); }

}  // namespace

CurlHttpClient::CurlHttpClient() {
  static std::once_flag once;
  // curl_global_init must not run concurrently, so all instances share one once_flag.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<HttpResponse> CurlHttpClient::get(const HttpRequest& request) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail(Error("could not start an HTTP request"));
  CURL* h = curl.get();
  Sink sink;
  sink.request = &request;
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A request that starts on HTTPS may only be redirected to HTTPS.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, is_https(request.url) ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // workers must not get SIGALRM
  curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  // Progress must be on for libcurl to call check_cancel.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, check_cancel);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);
  if (!request.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
    // Only the given CA file is used, not the default directory.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  if (names_loopback(request.url)) {
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, check_peer);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &sink);
  }
  // The header list must outlive curl_easy_perform; each append returns the new head, which is
  // owned again.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  if (request.bypass_cache) {
    headers.reset(curl_slist_append(headers.release(), "Cache-Control: no-cache"));
    headers.reset(curl_slist_append(headers.release(), "Pragma: no-cache"));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  }

  // An already cancelled request is never started.
  CURLcode rc = request.cancel.cancelled() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(h);
  if (rc == CURLE_ABORTED_BY_CALLBACK) return fail(Error("the request for " + request.url + " was cancelled"));
  // Checked before rc because the callbacks that set these flags end the transfer with generic
  // libcurl codes.
  if (sink.foreign_peer) return fail(Error("the answer at " + request.url + " comes from another account"));
  if (sink.too_long) return fail(Error("the answer of " + request.url + " is longer than allowed"));
  if (sink.write_errno != 0) return fail(Error::os(sink.write_errno, "could not store the answer of " + request.url));
  if (rc != CURLE_OK) {
    // The buffer starts zeroed, so an empty one falls back to libcurl's text for rc.
    std::string cause = error_text[0] ? error_text : curl_easy_strerror(rc);
    return fail(Error("the request for " + request.url + " failed", {cause}));
  }
  HttpResponse response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(sink.body);
  // body stays empty when the data went to body_fd or was discarded; body_bytes still counts it.
  response.body_bytes = sink.bytes;
  return response;
}

}  // namespace quor
