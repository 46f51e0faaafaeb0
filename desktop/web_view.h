#pragma once
// A web view that shows one page and talks to it: the page posts values to a
// named script message handler, the program answers by evaluating JavaScript
// in the page. Shared by quor-gui and quor-setup.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"

namespace quor {

// One value that the page posted with
// window.webkit.messageHandlers.<handler>.postMessage(value).
struct WebMessage {
  // The value in its JSON form; none when it has none (undefined, a function).
  std::optional<Json> body;
  // The URI of the page shown when the message arrived; "about:blank" for
  // HTML loaded from a string.
  std::string page_uri;
};

// Where a view keeps its web data: cache, cookies, local storage, IndexedDB,
// HSTS, service workers.
struct WebDataFolders {
  std::string data;
  std::string cache;
};

struct WebViewOptions {
  std::string message_handler = "quor";
  // Every frame may navigate only to this origin ("http://127.0.0.1:18400");
  // empty: nowhere but to what load_html() puts in place. A frame of another
  // origin could post to the handler, so none is ever let in.
  std::string allowed_origin;
  // When set, every HTTP request of the view goes through an OriginProxy:
  // only http://127.0.0.1:<port> is reached, each connection only once it
  // reached a socket of our own account; everything else fails to load.
  std::optional<std::uint16_t> own_account_port;
  // Folders that the program made private (make_private_folder) before the
  // view is made; none: the view keeps nothing on disk.
  std::optional<WebDataFolders> data_folders;
  // Red, green, blue and alpha drawn where the page draws nothing (the
  // window's colour); none: clear. A clear view whose first load failed
  // comes out black, not in the colour behind it.
  std::optional<std::array<double, 4>> background;
  // The developer tools (build_settings::web_devtools in the programs).
  bool developer_tools = false;
  bool webgl = true;
};

// Main loop only, except where said.
class WebView {
 public:
  using MessageHandler = std::function<void(const WebMessage&)>;

  virtual ~WebView() = default;

  // Called on the main loop for every message to the handler of the options.
  virtual void set_message_handler(MessageHandler handler) = 0;
  // A GET of `uri` with the protocol's cache policy.
  virtual void load_uri(const std::string& uri, std::chrono::seconds timeout) = 0;
  // A document from a string, with no base URI.
  virtual void load_html(const std::string& html) = 0;
  // Loads again whatever is shown, or what load_uri() asked for when its
  // load failed with nothing shown yet. A load that fails leaves the page
  // that was shown in place, running.
  virtual void reload() = 0;
  // Runs a script in the page; its result and its errors are not observed.
  virtual void evaluate_javascript(const std::string& script) = 0;
  // The URI of the page shown now; empty before the first load.
  virtual std::string uri() const = 0;
  // With input off the page takes no mouse or keyboard input (the lock).
  virtual void set_input_enabled(bool enabled) = 0;
};

}  // namespace quor
