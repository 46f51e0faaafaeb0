#pragma once
// WebView on WebKitGTK: the script message handler, JavaScript evaluation, the
// page's alert/confirm/prompt as alerts, and the navigation rule: no frame
// goes to another origin than the allowed one, no new windows, no downloads,
// no permissions; with `own_account_port`, all HTTP through an OriginProxy.
// A load that fails shows no error page of WebKit's: the page that was shown
// stays, running.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "desktop/alerts.h"
#include "desktop/origin_proxy.h"
#include "desktop/web_view.h"

namespace quor {

class WebKitWebViewHost final : public WebView {
 public:
  // `alerts` answers the page's panels and must outlive the view.
  WebKitWebViewHost(const WebViewOptions& options, Alerts& alerts);
  ~WebKitWebViewHost() override;
  WebKitWebViewHost(const WebKitWebViewHost&) = delete;
  WebKitWebViewHost& operator=(const WebKitWebViewHost&) = delete;

  // The widget to put into a window.
  GtkWidget* widget() const { return GTK_WIDGET(view_); }

  void set_message_handler(MessageHandler handler) override { handler_ = std::move(handler); }
  void load_uri(const std::string& uri, std::chrono::seconds timeout) override;
  void load_html(const std::string& html) override;
  void reload() override;
  void evaluate_javascript(const std::string& script) override;
  std::string uri() const override;
  void set_input_enabled(bool enabled) override;

  // Whether a frame may navigate to `uri` under `allowed_origin`.
  static bool navigation_allowed(std::string_view uri, std::string_view allowed_origin);

 private:
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  void cancel_load_timeout();
  void use_origin_proxy(std::uint16_t port);

  WebViewOptions options_;
  Alerts& alerts_;
  // With own_account_port; none when it could not start, and then nothing
  // is loaded from the network.
  std::unique_ptr<OriginProxy> proxy_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  MessageHandler handler_;
  guint load_timeout_ = 0;
  // What load_uri() asked for, loaded again by reload() until its load
  // committed: a load that failed with nothing shown leaves nothing that
  // WebKit would reload.
  std::string requested_uri_;
  std::chrono::seconds requested_timeout_{0};
  bool committed_ = false;
  // The document that load_html() put in place while it is shown: WebKit
  // reloads such a page as an empty one, so a reload loads it again.
  std::string html_;
  guint reload_source_ = 0;
};

}  // namespace quor
