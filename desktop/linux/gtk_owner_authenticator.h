#pragma once
// Device-owner authentication on Linux: the account's own password, asked in
// a GTK dialog that shows the reason, checked by PAM on a worker thread.
#include <gtk/gtk.h>

#include <memory>
#include <thread>

#include "desktop/linux/pam_password_check.h"
#include "desktop/main_queue.h"
#include "desktop/owner_authenticator.h"

namespace quor {

class GtkOwnerAuthenticator final : public OwnerAuthenticator {
 public:
  // The dialog stays above `parent` while it is shown; it may be null.
  GtkOwnerAuthenticator(MainQueue& queue, PamSettings pam, GtkWindow* parent = nullptr);
  // Waits for a running password check; an open dialog goes without an answer.
  ~GtkOwnerAuthenticator() override;
  GtkOwnerAuthenticator(const GtkOwnerAuthenticator&) = delete;
  GtkOwnerAuthenticator& operator=(const GtkOwnerAuthenticator&) = delete;

  void set_parent(GtkWindow* parent) { parent_ = parent; }

  // One authentication at a time: a request while one is under way fails.
  void authenticate(std::string reason, std::function<void(OwnerAuthResult)> done) override;

 private:
  struct Request;
  static void on_response(GtkDialog* dialog, int response, gpointer data);
  void answer_later(std::function<void(OwnerAuthResult)> done, OwnerAuthResult result);

  MainQueue& queue_;
  PamSettings pam_;
  GtkWindow* parent_;
  bool busy_ = false;
  GtkWidget* dialog_ = nullptr;
  std::thread worker_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quor
