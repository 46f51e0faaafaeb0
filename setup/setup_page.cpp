/*
 * Assembles quor-setup's first-run page as one HTML string: the inline style, three copies of the
 * SVG logo and a script that talks to the native side through the "quor" message handler. The page
 * opens on the "starting" step and posts a start action once it has loaded. The native side
 * answers by dispatching a startResult event whose detail carries success and error. Success swaps
 * in the "protected" step, whose button posts launchGui; failure hides the spinner and shows the
 * error text in place.
 */
#include "setup/setup_page.h"

#include <string_view>

namespace quor {

namespace {

// The logo: a rounded dark square with a thin gradient border and the word
// "quor" whose "o" is a circled check mark in the same gradient. Each copy
// names its own gradient, so a copy in a hidden panel never loses its paint.
std::string logo_svg(std::string_view id, std::string_view css_class) {
  // Every stroke in the logo points at this gradient, which is built from the same id that names
  // it below. For example, id "top" gives gradient qg-top and paint url(#qg-top).
  const std::string paint = "url(#qg-" + std::string(id) + ")";
  std::string svg = "<svg class=\"" + std::string(css_class) +
                    "\" viewBox=\"0 0 100 100\" xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" aria-label=\"quor\">";
  svg += "<defs><linearGradient id=\"qg-" + std::string(id) + "\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\">";
  svg += R"svg(<stop offset="0" stop-color="#3B82F6"/><stop offset="0.55" stop-color="#22D3EE"/>)svg";
  svg += R"svg(<stop offset="1" stop-color="#2DD4BF"/></linearGradient></defs>)svg";
  svg += R"svg(<rect x="0.5" y="0.5" width="99" height="99" rx="22" ry="22" fill="#0f0f1a" stroke=")svg" + paint +
         R"svg(" stroke-width="1" stroke-opacity="0.3"/>)svg";
  svg += R"svg(<text x="11" y="60" font-family="Helvetica, Arial, sans-serif" font-size="30" font-weight="bold" )svg"
         R"svg(fill="#eceae6">q</text>)svg";
  svg += R"svg(<circle cx="43.5" cy="50" r="8.5" fill="none" stroke=")svg" + paint + R"svg(" stroke-width="3.2"/>)svg";
  svg += R"svg(<path d="M39.6 50.3l2.7 2.8 5.2-5.6" fill="none" stroke=")svg" + paint +
         R"svg(" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>)svg";
  svg += R"svg(<text x="54.5" y="60" font-family="Helvetica, Arial, sans-serif" font-size="30" font-weight="bold" )svg"
         R"svg(fill="#eceae6">ur</text>)svg";
  svg += "</svg>";
  return svg;
}

// Only a step carrying the active class is displayed, and showStep in the script moves that class,
// so one step shows at a time. Text selection is off for the whole page.
constexpr std::string_view kStyle = R"(<style>
* { box-sizing: border-box; }
html, body { margin: 0; padding: 0; height: 100%; }
body {
  font-family: -apple-system, BlinkMacSystemFont, 'Helvetica Neue', sans-serif;
  background: #0f0f14;
  color: #e8e6e3;
  height: 100vh;
  overflow: hidden;
  -webkit-user-select: none;
  user-select: none;
  display: flex;
  align-items: center;
  justify-content: center;
}
.container { display: flex; flex-direction: column; align-items: center; padding: 40px; }
.logo { width: 80px; height: 80px; margin-bottom: 16px; }
.brand { font-size: 28px; font-weight: 700; letter-spacing: 2px; color: #ffffff; margin-bottom: 4px; }
.tagline { font-size: 13px; color: #6b7280; letter-spacing: 1px; margin-bottom: 40px; }
.steps { width: 100%; max-width: 440px; text-align: center; }
.step { display: none; }
.step.active { display: flex; flex-direction: column; align-items: center; }
.step-logo { width: 100px; height: 100px; margin-bottom: 20px; }
.pulse { animation: pulse 1.5s ease-in-out infinite; }
.glow { filter: drop-shadow(0 0 20px rgba(45, 212, 191, 0.4)); }
.step-title { font-size: 20px; font-weight: 600; color: #ffffff; margin: 0 0 8px 0; }
.step-title.protected { color: #10B981; }
.step-text { font-size: 14px; color: #9ca3af; line-height: 1.5; margin: 0 0 20px 0; }
.spinner {
  width: 18px;
  height: 18px;
  border: 2px solid rgba(255, 255, 255, 0.3);
  border-top-color: #ffffff;
  border-radius: 50%;
  animation: spin 0.8s linear infinite;
}
.error-msg { color: #EF4444; font-size: 13px; margin-top: 12px; min-height: 20px; }
.btn {
  background: #10B981;
  color: #ffffff;
  font-weight: 700;
  font-size: 16px;
  padding: 14px 40px;
  border: none;
  border-radius: 10px;
  cursor: pointer;
  font-family: inherit;
}
.btn:active { transform: scale(0.97); }
.footer {
  position: fixed;
  bottom: 16px;
  left: 0;
  right: 0;
  text-align: center;
  font-size: 11px;
  color: #374151;
  letter-spacing: 0.5px;
}
.version { font-family: 'SF Mono', Menlo, Monaco, monospace; color: #4b5563; }
@keyframes pulse { 0% { opacity: 1; } 50% { opacity: 0.5; } 100% { opacity: 1; } }
@keyframes spin { from { transform: rotate(0deg); } to { transform: rotate(360deg); } }
</style>)";

// The fallback message and the 220-character cut are written here as literals with the same text
// and number as kSetupDefaultStartError and kSetupErrorCut. A detail whose success is not exactly
// true counts as a failure. Array.from splits by code point, so a 230-character error becomes its
// first 220 code points plus "...", 223 in all, without splitting a surrogate pair. textContent
// shows the error as plain text, not markup.
constexpr std::string_view kScript = R"(<script>
function showStep(id) {
  document.querySelectorAll('.step').forEach(function (s) { s.classList.remove('active'); });
  document.getElementById(id).classList.add('active');
}
window.addEventListener('load', function () {
  window.webkit.messageHandlers.quor.postMessage({action: 'start'});
});
window.addEventListener('startResult', function (event) {
  var detail = event.detail || {};
  if (detail.success === true) {
    showStep('step-protected');
    return;
  }
  var message = detail.error || 'The quor protection service could not start. Please restart your Mac and open quor again.';
  var chars = Array.from(message);
  if (chars.length > 220) message = chars.slice(0, 220).join('') + '...';
  document.getElementById('spinner').style.display = 'none';
  document.getElementById('startError').textContent = message;
});
document.getElementById('getStarted').addEventListener('click', function () {
  window.webkit.messageHandlers.quor.postMessage({action: 'launchGui'});
});
</script>)";

}  // namespace

// Pieces are appended in document order, so the order of these lines is the order of the page.
std::string generate_setup_html() {
  std::string html;
  html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>quor</title>\n";
  html += kStyle;
  html += "\n</head>\n<body>\n<div class=\"container\">\n";
  // Each of the three logo calls passes its own id (top, starting, protected), so each copy gets
  // its own gradient.
  html += logo_svg("top", "logo");
  html += "\n<div class=\"brand\">quor</div>\n<div class=\"tagline\">SECURITY GATEWAY</div>\n";
  html += "<div class=\"steps\">\n";
  // The starting step is marked active in the markup itself, so it shows before the script has
  // run.
  html += "<div class=\"step active\" id=\"step-starting\">\n";
  html += logo_svg("starting", "step-logo pulse");
  html += "\n<h2 class=\"step-title\">Starting Gateway</h2>\n";
  html += "<p class=\"step-text\">Initializing the security perimeter...</p>\n";
  html += "<div class=\"spinner\" id=\"spinner\"></div>\n";
  html += "<div class=\"error-msg\" id=\"startError\"></div>\n";
  html += "</div>\n";
  // Hidden until a successful startResult. Its button is the only place the page asks for
  // launchGui.
  html += "<div class=\"step\" id=\"step-protected\">\n";
  html += logo_svg("protected", "step-logo glow");
  html += "\n<h2 class=\"step-title protected\">You're Protected</h2>\n";
  html += "<p class=\"step-text\">quor is active and protecting your machine.</p>\n";
  html += "<button class=\"btn\" id=\"getStarted\">Get Started</button>\n";
  html += "</div>\n</div>\n</div>\n";
  html += "<div class=\"footer\">quor <span class=\"version\">v1.0.0</span></div>\n";
  // The script goes after the body's elements because it attaches the click handler to getStarted
  // as soon as it runs, which needs that button to exist already.
  html += kScript;
  html += "\n</body>\n</html>\n";
  return html;
}

}  // namespace quor
