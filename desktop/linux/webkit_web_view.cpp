/*
 * Implements WebKitWebViewHost on WebKitGTK. It builds a context, ephemeral or with data folders
 * and a cookie file, a content manager for script messages, and a view drawn in software,
 * optionally sending all traffic through an OriginProxy. The signal callbacks get `this` as user
 * data and enforce the rules: navigation only to the allowed origin or blank documents, no new
 * windows, no undisplayable responses, and every permission denied. Script dialogs are answered
 * through Alerts, and failed loads are logged without an error page. load_uri arms a timeout that
 * stops a hung load, and load_html keeps the document so reload can show it again. The destructor
 * removes pending sources and disconnects handlers before dropping its references.
 */
#include "desktop/linux/webkit_web_view.h"

#include <string>

#include "base/log.h"
#include "base/paths.h"
#include "desktop/script_panels.h"
#include "desktop/web_origin.h"

namespace quor {

namespace {

WebKitWebContext* new_web_context(const std::optional<WebDataFolders>& folders) {
  // Without folders nothing is written to disk; site data lasts only as long as the context.
  if (!folders) return webkit_web_context_new_ephemeral();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", folders->data.c_str(), "base-cache-directory", folders->cache.c_str(), nullptr);
  // Without a file of their own, cookies would end with the program.
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               path_join(folders->data, "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  // The context holds the data manager from here on, so our own reference is released.
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  return context;
}

}  // namespace

WebKitWebViewHost::WebKitWebViewHost(const WebViewOptions& options, Alerts& alerts)
    : options_(options), alerts_(alerts) {
  content_ = webkit_user_content_manager_new();
  // The detail-qualified signal name means only messages for this handler reach on_message; for
  // example, handler "quor" gives "script-message-received::quor".
  std::string signal = "script-message-received::" + options_.message_handler;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler(content_, options_.message_handler.c_str());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, options_.developer_tools);
  webkit_settings_set_enable_webgl(settings, options_.webgl);
  // Composited drawing leaves regions black after a menu or dialog closes over
  // a page that did not change, on displays without GL or a compositor; our
  // pages are simple enough to draw in software everywhere.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  context_ = new_web_context(options_.data_folders);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_,
                                       "settings", settings, nullptr));
  // ref_sink turns the floating reference into one the host owns and releases in the destructor,
  // so putting the widget into a container does not take ownership away.
  g_object_ref_sink(view_);
  g_object_unref(settings);
  // This must come after view_ exists, because the proxy is set on the view's website data
  // manager.
  if (options_.own_account_port) use_origin_proxy(*options_.own_account_port);

  // The window's colour until the page paints.
  std::array<double, 4> colour = options_.background.value_or(std::array<double, 4>{0, 0, 0, 0});
  GdkRGBA background{colour[0], colour[1], colour[2], colour[3]};
  webkit_web_view_set_background_color(view_, &background);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
}

WebKitWebViewHost::~WebKitWebViewHost() {
  // Timeout and idle callbacks take `this`, so they are removed before the host goes away and none
  // can fire on a freed host.
  cancel_load_timeout();
  if (reload_source_ != 0) g_source_remove(reload_source_);
  // The view may outlive the host while a container still holds it, so the handlers carrying
  // `this` are disconnected first.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  webkit_user_content_manager_unregister_script_message_handler(content_, options_.message_handler.c_str());
  g_object_unref(view_);
  g_object_unref(content_);
  g_object_unref(context_);
}

void WebKitWebViewHost::use_origin_proxy(std::uint16_t port) {
  auto proxy = OriginProxy::start(port);
  // proxy_ stays null, and load_uri then returns without loading anything.
  if (!proxy) {
    log_event(LogLevel::Error, "quor::web_view", "no page will load: " + proxy.error().message());
    return;
  }
  proxy_ = std::move(*proxy);
  // No host is left out: loopback addresses go through the proxy too.
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy_->uri().c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_view_get_website_data_manager(view_),
                                                         WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
}

bool WebKitWebViewHost::navigation_allowed(std::string_view uri, std::string_view allowed_origin) {
  // Blank documents take the origin of the page that made them.
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  // An empty allowed origin allows nothing but the blank documents above.
  return !allowed_origin.empty() && same_web_origin(uri, allowed_origin);
}

void WebKitWebViewHost::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* host = static_cast<WebKitWebViewHost*>(self);
  // Messages that arrive while no handler is set are dropped.
  if (!host->handler_) return;
  // WebKitGTK 4.1 hands over a result that holds the value.
  JSCValue* value = result ? webkit_javascript_result_get_js_value(result) : nullptr;
  WebMessage message;
  message.page_uri = host->uri();
  // An undefined value or JSON that does not parse leaves the body at its default, but page_uri is
  // still set.
  if (value && !jsc_value_is_undefined(value)) {
    if (char* json = jsc_value_to_json(value, 0)) {
      if (auto body = parse_json(json)) message.body = std::move(*body);
      g_free(json);
    }
  }
  // The handler may replace itself; keep this one alive for the call.
  MessageHandler handler = host->handler_;
  handler(message);
}

gboolean WebKitWebViewHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                             WebKitPolicyDecisionType type, gpointer self) {
  auto* host = static_cast<WebKitWebViewHost*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A reload of a page from load_html arrives as a reload of about:blank; it is ignored here
      // and redone by reload() with the stored document.
      if (uri && !host->html_.empty() && std::string_view(uri) == "about:blank" &&
          webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD) {
        webkit_policy_decision_ignore(decision);
        host->reload();
        return TRUE;
      }
      // A request without a URI is ignored, like any URI outside the allowed origin.
      if (uri && navigation_allowed(uri, host->options_.allowed_origin)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      // TRUE tells WebKit the decision has been made.
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // What cannot be shown would become a download.
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // FALSE leaves displayable responses to WebKit's default handling.
      return FALSE;
    }
  }
  return FALSE;
}

gboolean WebKitWebViewHost::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  auto* host = static_cast<WebKitWebViewHost*>(self);
  // Alert is the fallback for any dialog type not listed.
  ScriptPanelKind kind = ScriptPanelKind::Alert;
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: kind = ScriptPanelKind::Alert; break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: kind = ScriptPanelKind::Confirm; break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: kind = ScriptPanelKind::Prompt; break;
  }
  const char* message = webkit_script_dialog_get_message(dialog);
  // Only prompts have default text; other kinds pass an empty one.
  const char* default_text = kind == ScriptPanelKind::Prompt ? webkit_script_dialog_prompt_get_default_text(dialog) : "";
  AlertAnswer answer = host->alerts_.run(script_panel(kind, message ? message : "", default_text ? default_text : ""));
  ScriptPanelResult result = script_panel_result(kind, answer);
  // Before-unload confirmations take the confirmed answer like confirm().
  if (kind == ScriptPanelKind::Confirm) webkit_script_dialog_confirm_set_confirmed(dialog, result.confirmed);
  // Without a text set the page's prompt() gets null.
  if (kind == ScriptPanelKind::Prompt && result.text) webkit_script_dialog_prompt_set_text(dialog, result.text->c_str());
  // TRUE keeps WebKit from showing a dialog of its own.
  return TRUE;
}

gboolean WebKitWebViewHost::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // Every request is denied, whatever it asks for.
  webkit_permission_request_deny(request);
  return TRUE;
}

void WebKitWebViewHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* host = static_cast<WebKitWebViewHost*>(self);
  // committed_ tells reload() whether WebKit has a page it could reload.
  if (event == WEBKIT_LOAD_COMMITTED) host->committed_ = true;
  // A finished load, whether it succeeded or failed, no longer needs the timeout.
  if (event == WEBKIT_LOAD_FINISHED) host->cancel_load_timeout();
}

gboolean WebKitWebViewHost::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  // WebKit's own error page would replace the page shown, and with it the
  // page's timers and polls that find the gateway again once it is back.
  log_event(LogLevel::Debug, "quor::web_view", "load failed; the page shown stays",
            {{"uri", uri ? uri : ""}, {"error", error ? error->message : ""}});
  // TRUE stops WebKit from loading its error page.
  return TRUE;
}

void WebKitWebViewHost::cancel_load_timeout() {
  if (load_timeout_ != 0) g_source_remove(load_timeout_);
  // Zeroing the id keeps a later call from removing a source that is already gone.
  load_timeout_ = 0;
}

void WebKitWebViewHost::load_uri(const std::string& uri, std::chrono::seconds timeout) {
  cancel_load_timeout();
  // Clearing html_ makes reload() and on_decide_policy stop treating the page as one from
  // load_html.
  html_.clear();
  requested_uri_ = uri;
  requested_timeout_ = timeout;
  committed_ = false;
  // Without a working proxy the request is only remembered; a later reload() calls load_uri again,
  // which returns here again.
  if (options_.own_account_port && !proxy_) return;
  webkit_web_view_load_uri(view_, uri.c_str());
  // For example, with a 30 s timeout a load that has not finished by then is stopped. The callback
  // zeroes load_timeout_ because its source is removed on return, and cancel_load_timeout must not
  // remove it again.
  load_timeout_ = g_timeout_add_seconds(
      static_cast<guint>(timeout.count()),
      [](gpointer self) -> gboolean {
        auto* host = static_cast<WebKitWebViewHost*>(self);
        host->load_timeout_ = 0;
        webkit_web_view_stop_loading(host->view_);
        return G_SOURCE_REMOVE;
      },
      this);
}

void WebKitWebViewHost::load_html(const std::string& html) {
  cancel_load_timeout();
  // The copy is kept so reload() can load the same document again.
  html_ = html;
  webkit_web_view_load_html(view_, html_.c_str(), nullptr);
}

void WebKitWebViewHost::reload() {
  if (!html_.empty()) {
    // A reload already pending covers this request too, so repeated reloads load the document
    // once.
    if (reload_source_ != 0) return;
    // Not from inside the policy decision that asked for it.
    reload_source_ = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
          auto* host = static_cast<WebKitWebViewHost*>(self);
          host->reload_source_ = 0;
          webkit_web_view_load_html(host->view_, host->html_.c_str(), nullptr);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    return;
  }
  // A load that never committed left nothing for WebKit to reload, so the remembered request is
  // started again with its own timeout.
  if (!committed_ && !requested_uri_.empty()) {
    load_uri(requested_uri_, requested_timeout_);
    return;
  }
  webkit_web_view_reload(view_);
}

void WebKitWebViewHost::evaluate_javascript(const std::string& script) {
  // The length is passed with the script; no callback is given, so the script's result is
  // discarded.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

std::string WebKitWebViewHost::uri() const {
  const char* uri = webkit_web_view_get_uri(view_);
  // Before any load the view has no URI, and an empty string is returned.
  return uri ? uri : "";
}

// An insensitive widget receives no keyboard or pointer input.
void WebKitWebViewHost::set_input_enabled(bool enabled) { gtk_widget_set_sensitive(GTK_WIDGET(view_), enabled); }

}  // namespace quor
