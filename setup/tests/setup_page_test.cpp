/*
 * Pins the text of the generated setup page: its styles, its three inline logos, its two panels,
 * and the script that posts to the native side and shows start errors. The checks compare exact
 * substrings, so even reformatting the whitespace of the HTML breaks them.
 */
#include "setup/setup_page.h"

#include <regex>

#include <gtest/gtest.h>

namespace quor {
namespace {

// Counts overlapping matches, because the search resumes one character after each hit; for
// example, "aa" occurs 3 times in "aaaa".
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Several fragments include "\n  ", so these rules must keep their line breaks and two-space
// indent.
TEST(SetupPage, StylesAsDescribed) {
  const std::string html = generate_setup_html();
  for (const char* part : {
           "font-family: -apple-system, BlinkMacSystemFont, 'Helvetica Neue', sans-serif;",
           "background: #0f0f14;", "color: #e8e6e3;", "height: 100vh;", "overflow: hidden;", "user-select: none;",
           ".container { display: flex; flex-direction: column; align-items: center; padding: 40px; }",
           ".logo { width: 80px; height: 80px; margin-bottom: 16px; }",
           ".brand { font-size: 28px; font-weight: 700; letter-spacing: 2px; color: #ffffff; margin-bottom: 4px; }",
           ".tagline { font-size: 13px; color: #6b7280; letter-spacing: 1px; margin-bottom: 40px; }",
           ".steps { width: 100%; max-width: 440px; text-align: center; }",
           ".step { display: none; }",
           ".step-logo { width: 100px; height: 100px;",
           ".pulse { animation: pulse 1.5s ease-in-out infinite; }",
           "@keyframes pulse { 0% { opacity: 1; } 50% { opacity: 0.5; } 100% { opacity: 1; } }",
           ".glow { filter: drop-shadow(0 0 20px rgba(45, 212, 191, 0.4)); }",
           ".step-title { font-size: 20px; font-weight: 600; color: #ffffff;",
           ".step-title.protected { color: #10B981; }",
           ".step-text { font-size: 14px; color: #9ca3af; line-height: 1.5;",
           "width: 18px;\n  height: 18px;\n  border: 2px solid rgba(255, 255, 255, 0.3);\n  border-top-color: #ffffff;"
           "\n  border-radius: 50%;\n  animation: spin 0.8s linear infinite;",
           ".error-msg { color: #EF4444; font-size: 13px; margin-top: 12px; min-height: 20px; }",
           "background: #10B981;\n  color: #ffffff;\n  font-weight: 700;\n  font-size: 16px;\n  padding: 14px 40px;",
           "border-radius: 10px;", ".btn:active { transform: scale(0.97); }",
           "position: fixed;\n  bottom: 16px;", "font-size: 11px;\n  color: #374151;\n  letter-spacing: 0.5px;",
           ".version { font-family: 'SF Mono', Menlo, Monaco, monospace; color: #4b5563; }",
       })
    EXPECT_NE(html.find(part), std::string::npos) << part;
}

TEST(SetupPage, LogoBrandStepsAndFooter) {
  const std::string html = generate_setup_html();
  // Three logos, each with its own gradient: #3B82F6, #22D3EE at 55 %, #2DD4BF.
  EXPECT_EQ(count(html, "<svg class=\"logo\""), 1u);
  EXPECT_EQ(count(html, "<svg class=\"step-logo pulse\""), 1u);
  EXPECT_EQ(count(html, "<svg class=\"step-logo glow\""), 1u);
  for (const char* id : {"qg-top", "qg-starting", "qg-protected"})
    EXPECT_EQ(count(html, std::string("id=\"") + id + "\""), 1u) << id;
  // One gradient stop per logo gives 3, while six #eceae6 fills mean two shapes per logo.
  EXPECT_EQ(count(html, R"(<stop offset="0.55" stop-color="#22D3EE"/>)"), 3u);
  EXPECT_EQ(count(html, R"(rx="22" ry="22" fill="#0f0f1a")"), 3u);
  EXPECT_EQ(count(html, R"(stroke-width="1" stroke-opacity="0.3")"), 3u);
  EXPECT_EQ(count(html, R"(fill="#eceae6")"), 6u);

  // The non-greedy [\s\S]*? stops at the first </svg>, so the title, text, spinner and error box
  // must follow the logo in this order.
  std::regex starting(
      R"re(<div class="step active" id="step-starting">\s*<svg class="step-logo pulse"[\s\S]*?</svg>\s*)re"
      R"re(<h2 class="step-title">Starting Gateway</h2>\s*<p class="step-text">Initializing the security perimeter\.\.\.</p>\s*)re"
      R"re(<div class="spinner" id="spinner"></div>\s*<div class="error-msg" id="startError"></div>\s*</div>)re");
  EXPECT_TRUE(std::regex_search(html, starting));
  std::regex protected_step(
      R"re(<div class="step" id="step-protected">\s*<svg class="step-logo glow"[\s\S]*?</svg>\s*)re"
      R"re(<h2 class="step-title protected">You're Protected</h2>\s*)re"
      R"re(<p class="step-text">quor is active and protecting your machine\.</p>\s*)re"
      R"re(<button class="btn" id="getStarted">Get Started</button>\s*</div>)re");
  EXPECT_TRUE(std::regex_search(html, protected_step));
  // Two panels, exactly one of them shown.
  EXPECT_EQ(count(html, R"(<div class="step")"), 1u);
  EXPECT_EQ(count(html, R"(<div class="step active")"), 1u);
  EXPECT_NE(html.find(R"(<div class="brand">quor</div>)"), std::string::npos);
  EXPECT_NE(html.find(R"(<div class="tagline">SECURITY GATEWAY</div>)"), std::string::npos);
  EXPECT_NE(html.find(R"(<div class="footer">quor <span class="version">v1.0.0</span></div>)"), std::string::npos);
}

TEST(SetupPage, ScriptPostsStartAndLaunchGuiOnlyAndCutsLongErrors) {
  const std::string html = generate_setup_html();
  // Exactly two posts, start on load and launchGui on click, so the page never sends openQuorApp
  // or quit.
  EXPECT_EQ(count(html, "postMessage("), 2u);
  EXPECT_NE(html.find("window.addEventListener('load', function () {\n"
                      "  window.webkit.messageHandlers.quor.postMessage({action: 'start'});"),
            std::string::npos);
  EXPECT_NE(html.find("addEventListener('click', function () {\n"
                      "  window.webkit.messageHandlers.quor.postMessage({action: 'launchGui'});"),
            std::string::npos);
  EXPECT_NE(html.find("window.addEventListener('startResult'"), std::string::npos);
  // An empty or missing detail.error falls back to kSetupDefaultStartError.
  EXPECT_NE(html.find(std::string("detail.error || '") + kSetupDefaultStartError + "'"), std::string::npos);
  // A message longer than 220 characters is cut to 220 and followed by '...'.
  EXPECT_NE(html.find("if (chars.length > 220) message = chars.slice(0, 220).join('') + '...';"), std::string::npos);
  // The message is shown as text, never parsed as markup.
  EXPECT_NE(html.find("getElementById('startError').textContent = message;"), std::string::npos);
  EXPECT_EQ(html.find("innerHTML"), std::string::npos);
}

TEST(SetupPage, NothingIsLoadedFromOutside) {
  const std::string html = generate_setup_html();
  // Without src, href or @import, the page fetches nothing beyond its own text.
  EXPECT_EQ(html.find("src="), std::string::npos);
  EXPECT_EQ(html.find("href="), std::string::npos);
  EXPECT_EQ(html.find("@import"), std::string::npos);
  // url() only ever names a gradient of the page.
  for (size_t at = html.find("url("); at != std::string::npos; at = html.find("url(", at + 1))
    EXPECT_EQ(html.substr(at, 8), "url(#qg-");
}

}  // namespace
}  // namespace quor
