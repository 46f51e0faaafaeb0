/*
 * Generates the text of launchd property lists, a systemd user unit and an XDG autostart entry,
 * along with their file paths and the launchctl and systemctl command lines that act on them.
 * Every caller-supplied path goes through one of four escapers. Each escaper first rejects invalid
 * UTF-8, then either encodes what the target format cannot take raw or fails. Fixed values such as
 * labels, the port and log names are pasted in unescaped.
 */
#include "gui/launch_agent_files.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace quor {

namespace {

constexpr std::string_view kGatewayLog = "/tmp/quor-gateway.log";
// %t is left single because systemd is meant to expand it to the user's runtime folder.
constexpr std::string_view kUnitLog = "%t/quor-gateway.log";
constexpr std::string_view kPort = "18400";

constexpr std::string_view kPlistHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n";
constexpr std::string_view kPlistTail =
    "</dict>\n"
    "</plist>\n";

// C0 controls plus DEL; bytes of 0x80 or more pass, as parts of UTF-8 sequences.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

Status checkText(std::string_view text, std::string_view what) {
  if (!is_valid_utf8(text)) return fail(Error(std::string(what) + " is not valid UTF-8"));
  return {};
}

// Invalid UTF-8 is reported before any control character.
Status refuseControls(std::string_view text, std::string_view what) {
  if (auto s = checkText(text, what); !s) return s;
  for (char c : text) {
    if (isControl(static_cast<unsigned char>(c))) {
      return fail(Error(std::string(what) + " holds a control character"));
    }
  }
  return {};
}

// systemd reads a single % as the start of a specifier.
std::string withPercentsDoubled(std::string_view text) {
  // Example: 50%off becomes 50%%off.
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// escaped must already be escaped for a property list; nothing is escaped here.
std::string plistString(std::string_view indent, std::string_view escaped) {
  return std::string(indent) + "<string>" + std::string(escaped) + "</string>\n";
}

}  // namespace

// Unlike refuseControls, this lets tab and line feed through and keeps a carriage return as a
// reference; DEL and bytes of 0x80 or more are copied. Example: a&b followed by a carriage return
// becomes a&amp;b&#13;. Quotes are left alone, since the results here only go into element text.
Result<std::string> plistText(std::string_view text) {
  if (auto s = checkText(text, "text for a property list"); !s) return fail(s.error());
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#13;"; break;
      case '\t':
      case '\n': out += c; break;
      default:
        // XML 1.0 has no way at all to carry the other C0 controls.
        if (static_cast<unsigned char>(c) < 0x20) return fail(Error("text for a property list holds a control character"));
        out += c;
    }
  }
  return out;
}

Result<std::string> systemdExecutable(std::string_view path) {
  if (auto s = refuseControls(path, "the program of a unit"); !s) return fail(s.error());
  // A quote or backslash is refused rather than escaped.
  if (path.find_first_of("\"'\\") != std::string_view::npos) {
    return fail(Error("the program of a unit cannot hold a quote or a backslash"));
  }
  // Example: /opt/a%b/quor becomes "/opt/a%%b/quor", quotes included.
  return "\"" + withPercentsDoubled(path) + "\"";
}

Result<std::string> systemdPathValue(std::string_view path) {
  if (auto s = refuseControls(path, "a path in a unit"); !s) return fail(s.error());
  // An empty path is refused along with these cases.
  if (path.empty() || path.front() == ' ' || path.back() == ' ' || path.find('\\') != std::string_view::npos) {
    return fail(Error("a path in a unit cannot start or end with a space or hold a backslash"));
  }
  return withPercentsDoubled(path);
}

Result<std::string> desktopExecArgument(std::string_view text) {
  if (auto s = refuseControls(text, "an argument of a desktop entry"); !s) return fail(s.error());
  // "%%" would be the escape, but GLib looks for the program under the
  // unexpanded name and then refuses the whole entry.
  if (text.find('%') != std::string_view::npos) return fail(Error("an argument of a desktop entry cannot hold a %"));
  // Trace for a"b: the first pass gives "a\"b" with its surrounding quotes, and the second pass
  // doubles the backslash to "a\\"b".
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // The key file's string escapes are undone before the quoting is read.
  std::string out;
  for (char c : quoted) {
    out += c;
    if (c == '\\') out += '\\';
  }
  return out;
}

// --- macOS ---

std::string launchAgentFile(std::string_view home, std::string_view label) {
  return path_append(home, "Library/LaunchAgents/" + std::string(label) + ".plist");
}

// Only the quor path is escaped; the label, port and log path are fixed strings pasted in raw.
Result<std::string> gatewayAgentPlist(std::string_view quorPath) {
  auto quor = plistText(quorPath);
  if (!quor) return fail(quor.error().context("the gateway's path"));
  std::string out(kPlistHead);
  out += "    <key>Label</key>\n";
  out += plistString("    ", kGatewayAgentLabel);
  out += "    <key>ProgramArguments</key>\n";
  out += "    <array>\n";
  out += plistString("        ", *quor);
  out += plistString("        ", "start");
  out += plistString("        ", "--port");
  out += plistString("        ", kPort);
  out += "    </array>\n";
  out += "    <key>RunAtLoad</key>\n";
  out += "    <true/>\n";
  // With RunAtLoad and KeepAlive both true, launchd starts the program at load and starts it again
  // after it exits.
  out += "    <key>KeepAlive</key>\n";
  out += "    <true/>\n";
  out += "    <key>StandardOutPath</key>\n";
  out += plistString("    ", kGatewayLog);
  out += "    <key>StandardErrorPath</key>\n";
  out += plistString("    ", kGatewayLog);
  out += "    <key>EnvironmentVariables</key>\n";
  out += "    <dict>\n";
  out += "        <key>" + std::string(kLogEnvVar) + "</key>\n";
  out += plistString("        ", "info");
  out += "    </dict>\n";
  out += kPlistTail;
  return out;
}

Result<std::string> appLoginAgentPlist(std::string_view bundlePath) {
  auto bundle = plistText(bundlePath);
  if (!bundle) return fail(bundle.error().context("the application's path"));
  std::string out(kPlistHead);
  out += "    <key>Label</key><string>" + std::string(kAppLoginAgentLabel) + "</string>\n";
  out += "    <key>ProgramArguments</key>\n";
  out += "    <array>\n";
  out += plistString("        ", "/usr/bin/open");
  out += plistString("        ", "-a");
  out += plistString("        ", *bundle);
  out += "    </array>\n";
  out += "    <key>RunAtLoad</key><true/>\n";
  out += kPlistTail;
  return out;
}

std::string macTrayProgram(std::string_view bundlePath) { return path_append(bundlePath, "Contents/MacOS/quor-tray"); }

CommandLine launchctlLoad(std::string_view plistPath, std::string_view launchctl) {
  return {std::string(launchctl), "load", std::string(plistPath)};
}

CommandLine launchctlUnload(std::string_view plistPath, std::string_view launchctl) {
  return {std::string(launchctl), "unload", std::string(plistPath)};
}

// gui/<uid> names the user's login-session domain; for example, uid 501 gives gui/501.
CommandLine launchctlBootstrap(unsigned uid, std::string_view plistPath, std::string_view launchctl) {
  return {std::string(launchctl), "bootstrap", "gui/" + std::to_string(uid), std::string(plistPath)};
}

CommandLine launchctlBootoutLegacyTray(unsigned uid, std::string_view launchctl) {
  return {std::string(launchctl), "bootout", "gui/" + std::to_string(uid) + "/" + std::string(kLegacyTrayAgentLabel)};
}

// --- Linux ---

std::string gatewayUnitFile(std::string_view home) {
  return path_append(home, ".config/systemd/user/" + std::string(kGatewayUnitName));
}

std::string autostartFile(std::string_view home, std::string_view label) {
  return path_append(home, ".config/autostart/" + std::string(label) + ".desktop");
}

// Only the quor path needs escaping; it is quoted with % doubled, and the rest of ExecStart is
// fixed text.
Result<std::string> gatewayUnit(std::string_view quorPath) {
  auto quor = systemdExecutable(quorPath);
  if (!quor) return fail(quor.error().context("the gateway's path"));
  std::string out;
  out += "[Unit]\n";
  out += "Description=quor gateway\n";
  // Restarted whenever it exits, as often as it takes.
  out += "StartLimitIntervalSec=0\n";
  out += "\n";
  out += "[Service]\n";
  out += "ExecStart=" + *quor + " start --port " + std::string(kPort) + "\n";
  out += "Environment=" + std::string(kLogEnvVar) + "=info\n";
  // systemd opens the log by name at every start, following links: only in
  // the user's runtime folder (%t) can nobody else have put a file or a link.
  out += "StandardOutput=append:" + std::string(kUnitLog) + "\n";
  out += "StandardError=append:" + std::string(kUnitLog) + "\n";
  // Restarts one second after any exit; with the start limit turned off above, there is no cap on
  // restarts.
  out += "Restart=always\n";
  out += "RestartSec=1\n";
  out += "\n";
  out += "[Install]\n";
  out += "WantedBy=default.target\n";
  return out;
}

Result<std::string> appAutostartEntry(std::string_view appDir) {
  // The whole path, folder and bin/quor-setup together, becomes one quoted argument, so a folder
  // with a space or quote still names one program; a % anywhere in appDir fails the entry.
  auto setup = desktopExecArgument(path_append(appDir, "bin/quor-setup"));
  if (!setup) return fail(setup.error().context("the application's path"));
  std::string out;
  out += "[Desktop Entry]\n";
  out += "Type=Application\n";
  out += "Name=quor\n";
  out += "Exec=" + *setup + "\n";
  return out;
}

std::string linuxTrayProgram(std::string_view appDir) { return path_append(appDir, "bin/quor-tray"); }

// All three act on the user's own systemd instance; enable --now also starts the unit, and disable
// --now also stops it.
CommandLine systemctlDaemonReload(std::string_view systemctl) {
  return {std::string(systemctl), "--user", "daemon-reload"};
}

CommandLine systemctlEnableNow(std::string_view systemctl) {
  return {std::string(systemctl), "--user", "enable", "--now", std::string(kGatewayUnitName)};
}

CommandLine systemctlDisableNow(std::string_view systemctl) {
  return {std::string(systemctl), "--user", "disable", "--now", std::string(kGatewayUnitName)};
}

}  // namespace quor
