/*
 * Asks for the current account's password in a modal GTK dialog and checks it with PAM on a worker
 * thread. authenticate opens the dialog and ties a heap Request to its response signal.
 * on_response takes the password and callback out, destroys the dialog, and either answers Failed
 * or starts the worker, whose result is posted back to the main queue. busy_ allows one request at
 * a time, and alive_ lets posted results notice the authenticator is gone.
 */
#include "desktop/linux/gtk_owner_authenticator.h"

#include <string.h>

#include <string>
#include <utility>

namespace quor {

// Owned by the dialog's response handler and deleted when the dialog is destroyed.
struct GtkOwnerAuthenticator::Request {
  GtkOwnerAuthenticator* self;
  std::string user;
  GtkWidget* entry;
  std::function<void(OwnerAuthResult)> done;
};

GtkOwnerAuthenticator::GtkOwnerAuthenticator(MainQueue& queue, PamSettings pam, GtkWindow* parent)
    : queue_(queue), pam_(std::move(pam)), parent_(parent) {}

GtkOwnerAuthenticator::~GtkOwnerAuthenticator() {
  // Resetting alive_ first makes any result the worker posts later see an expired pointer and do
  // nothing.
  alive_.reset();
  if (dialog_ != nullptr) gtk_widget_destroy(dialog_);  // frees its request
  if (worker_.joinable()) worker_.join();
}

void GtkOwnerAuthenticator::answer_later(std::function<void(OwnerAuthResult)> done, OwnerAuthResult result) {
  // Posting means done never runs inside authenticate itself, even when the answer is known at
  // once.
  queue_.post([done = std::move(done), result = std::move(result)] { done(result); });
}

void GtkOwnerAuthenticator::authenticate(std::string reason, std::function<void(OwnerAuthResult)> done) {
  if (busy_) {
    answer_later(std::move(done), {OwnerAuthResult::Outcome::Failed, {}});
    return;
  }
  std::string user = current_user_name();
  // A PAM service that cannot be used answers with its own result and no dialog.
  OwnerAuthResult available = pam_service_available(pam_, user);
  if (available.outcome != OwnerAuthResult::Outcome::Success) {
    answer_later(std::move(done), std::move(available));
    return;
  }
  busy_ = true;

  GtkWindow* parent = parent_ && gtk_widget_get_visible(GTK_WIDGET(parent_)) ? parent_ : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                             reason.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "quor");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "Enter the password of the account \"%s\".",
                                           user.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Authenticate", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "Password");
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_widget_set_size_request(entry, 260, -1);
  gtk_widget_set_halign(entry, GTK_ALIGN_CENTER);
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  gtk_box_pack_start(GTK_BOX(area), entry, FALSE, FALSE, 0);
  gtk_widget_show_all(area);

  auto* request = new Request{this, std::move(user), entry, std::move(done)};
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), request,
                        [](gpointer data, GClosure*) { delete static_cast<Request*>(data); }, GConnectFlags(0));
  dialog_ = dialog;
  gtk_window_present(GTK_WINDOW(dialog));
  gtk_widget_grab_focus(entry);
}

void GtkOwnerAuthenticator::on_response(GtkDialog* dialog, int response, gpointer data) {
  auto* request = static_cast<Request*>(data);
  GtkOwnerAuthenticator* self = request->self;
  std::string password = gtk_entry_get_text(GTK_ENTRY(request->entry));
  // Empty the entry so the password does not stay in the widget.
  gtk_entry_set_text(GTK_ENTRY(request->entry), "");
  // Take what is needed out of the Request now, because destroying the dialog deletes it.
  std::string user = std::move(request->user);
  auto done = std::move(request->done);
  self->dialog_ = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));  // deletes `request`

  if (response != GTK_RESPONSE_OK) {
    // Cancel and closing the dialog both answer Failed after wiping the unused password.
    if (!password.empty()) explicit_bzero(password.data(), password.size());
    self->busy_ = false;
    self->answer_later(std::move(done), {OwnerAuthResult::Outcome::Failed, {}});
    return;
  }
  // Assigning to a joinable std::thread calls std::terminate, so the previous worker is joined
  // first.
  if (self->worker_.joinable()) self->worker_.join();
  std::weak_ptr<int> alive = self->alive_;
  // PAM may hold a wrong password for seconds; the window keeps running meanwhile.
  self->worker_ = std::thread([self, alive, pam = self->pam_, user = std::move(user), password = std::move(password),
                               done = std::move(done)]() mutable {
    OwnerAuthResult result = check_password_with_pam(pam, user, std::move(password));
    self->queue_.post([self, alive, done = std::move(done), result = std::move(result)] {
      // Runs on the main queue; alive tells whether the authenticator still exists before self is
      // touched.
      if (alive.expired()) return;
      self->busy_ = false;
      done(result);
    });
  });
}

}  // namespace quor
