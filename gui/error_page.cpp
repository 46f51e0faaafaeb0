/*
 * Builds the page shown when the gateway cannot be reached. It has three parts: a fixed head with
 * the styles and heading, then the caller's message escaped into the first paragraph, then a fixed
 * tail with a hint to start the gateway by hand and a button that reloads the page.
 */
#include "gui/error_page.h"

namespace quor {

namespace {

// Ends inside an open paragraph, so whatever is appended next becomes that paragraph's text until
// kTail closes it.
constexpr std::string_view kHead = R"html(<!DOCTYPE html>
<html><head><style>
body { background: #0c0c14; color: #e0e0e0; font-family: -apple-system, sans-serif; display: flex; align-items: center; justify-content: center; height: 100vh; margin: 0; }
.box { text-align: center; max-width: 500px; }
h1 { color: #D4A030; font-size: 24px; margin-bottom: 16px; }
p { color: #999; font-size: 14px; line-height: 1.6; }
code { background: #1a1a2e; padding: 2px 8px; border-radius: 4px; font-size: 13px; }
.retry { margin-top: 20px; padding: 10px 24px; background: rgba(212,160,48,0.15); border: 1px solid rgba(212,160,48,0.3); color: #D4A030; border-radius: 8px; font-size: 14px; cursor: pointer; font-weight: 600; }
.retry:hover { background: rgba(212,160,48,0.25); }
</style></head>
<body><div class="box">
<h1>Gateway Not Available</h1>
<p>)html";

constexpr std::string_view kTail = R"html(</p>
<p style="margin-top: 12px;">Try running <code>quor start --port 18400</code> manually, then relaunch the app.</p>
<button class="retry" onclick="location.reload()">Retry Connection</button>
</div></body></html>
)html";

// Replaces the five characters HTML reads as markup or attribute delimiters and copies every other
// byte unchanged. Example: a<b becomes a&lt;b.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
}

}  // namespace

std::string errorPageHtml(std::string_view message) {
  std::string page(kHead);
  append_escaped(page, message);
  page.append(kTail);
  return page;
}

}  // namespace quor
