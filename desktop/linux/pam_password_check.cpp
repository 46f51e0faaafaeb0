/*
 * Checks a user's password through PAM. It starts a transaction for the configured service,
 * answers the module stack through converse with the one password held in a Conversation, and maps
 * the result of pam_authenticate onto an OwnerAuthResult. The Conversation counts the secret
 * prompts PAM issued and records whether it asked for anything else. check_password_with_pam reads
 * both after authentication to tell a real password check from a stack that asked nothing or asked
 * for more. Once the conversation holds the password, every return path wipes it with
 * explicit_bzero, and pam_service_available only starts and ends a transaction.
 */
#include "desktop/linux/pam_password_check.h"

#include <pwd.h>
#include <security/pam_appl.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quor {

namespace {

using Outcome = OwnerAuthResult::Outcome;

// Reaches converse as PAM's appdata pointer; converse updates password_prompts and refused, and
// check_password_with_pam reads them after pam_authenticate returns.
struct Conversation {
  std::string password;
  int password_prompts = 0;
  bool refused = false;  // PAM asked for something we cannot give
};

// explicit_bzero overwrites the characters before clear, so the password bytes do not linger in
// the string's buffer.
void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

// The replies are allocated with calloc and strdup because PAM releases them with free once it
// owns them. On a refusal, every reply allocated so far is zeroed and freed before returning
// PAM_CONV_ERR, so PAM never receives a partial array.
int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  auto* conversation = static_cast<Conversation*>(data);
  // Rejects counts PAM cannot send before the count sizes the allocation.
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  auto* replies = static_cast<pam_response*>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (replies == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        // The one secret we hold is the password; a second secret prompt (a
        // token, a new password) is not something the owner was asked for.
        if (conversation->password_prompts++ == 0) {
          // If strdup fails, control falls through to refused, so a missing copy becomes a
          // conversation error rather than an empty answer.
          replies[i].resp = strdup(conversation->password.c_str());
          if (replies[i].resp != nullptr) break;
        }
        conversation->refused = true;
        break;
      case PAM_PROMPT_ECHO_ON:
        conversation->refused = true;
        break;
      // Messages that need no answer keep the null resp that calloc left.
      default:  // PAM_ERROR_MSG, PAM_TEXT_INFO
        break;
    }
    if (conversation->refused) {
      // Walks every slot up to and including i; slots that never got a strdup copy are still null
      // from calloc and are skipped.
      for (int k = 0; k <= i; ++k) {
        if (replies[k].resp != nullptr) {
          explicit_bzero(replies[k].resp, strlen(replies[k].resp));
          free(replies[k].resp);
        }
      }
      free(replies);
      return PAM_CONV_ERR;
    }
  }
  *responses = replies;
  return PAM_SUCCESS;
}

// An empty config_dir uses the system's service files; otherwise pam_start_confdir reads the
// service file from that folder.
int start(const PamSettings& settings, const std::string& user, pam_conv* conv, pam_handle_t** handle) {
  if (settings.config_dir.empty()) return pam_start(settings.service.c_str(), user.c_str(), conv, handle);
  return pam_start_confdir(settings.service.c_str(), user.c_str(), conv, settings.config_dir.c_str(), handle);
}

OwnerAuthResult unavailable(std::string reason) { return {Outcome::Unavailable, std::move(reason)}; }

std::string not_set_up(const PamSettings& settings, const char* detail) {
  return "Password checks are not set up for quor (PAM service \"" + settings.service + "\": " + detail + ").";
}

}  // namespace

// Any getpwuid_r failure returns an empty name, including an entry too large for the 16384-byte
// buffer.
std::string current_user_name() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_name == nullptr)
    return {};
  return found->pw_name;
}

// The conversation refuses every message, so this only tests that pam_start can load the service
// for the user; no module is asked to authenticate.
OwnerAuthResult pam_service_available(const PamSettings& settings, const std::string& user) {
  if (user.empty()) return unavailable("This account has no user name.");
  pam_conv conv{[](int, const pam_message**, pam_response**, void*) { return PAM_CONV_ERR; }, nullptr};
  pam_handle_t* handle = nullptr;
  int status = start(settings, user, &conv, &handle);
  if (status != PAM_SUCCESS) {
    // pam_strerror runs before pam_end, while the handle is still usable. On failure pam_start may
    // leave the handle null, which is why pam_end is guarded.
    OwnerAuthResult result = unavailable(not_set_up(settings, pam_strerror(handle, status)));
    if (handle != nullptr) pam_end(handle, status);
    return result;
  }
  pam_end(handle, PAM_SUCCESS);
  return {Outcome::Success, {}};
}

OwnerAuthResult check_password_with_pam(const PamSettings& settings, const std::string& user, std::string password) {
  // An empty password returns Failed before PAM starts, so it never reaches a module.
  if (password.empty()) return {Outcome::Failed, {}};
  if (user.empty()) {
    wipe(password);
    return unavailable("This account has no user name.");
  }
  Conversation conversation{std::move(password)};
  pam_conv conv{converse, &conversation};
  pam_handle_t* handle = nullptr;
  int status = start(settings, user, &conv, &handle);
  if (status != PAM_SUCCESS) {
    wipe(conversation.password);
    OwnerAuthResult result = unavailable(not_set_up(settings, pam_strerror(handle, status)));
    if (handle != nullptr) pam_end(handle, status);
    return result;
  }
  // PAM_DISALLOW_NULL_AUTHTOK has modules refuse accounts whose stored password is empty;
  // PAM_SILENT keeps modules from sending informational text.
  status = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  // Any reply PAM still holds is the separate strdup copy made in converse; only our own copy is
  // wiped here.
  wipe(conversation.password);

  OwnerAuthResult result;
  if (status == PAM_SUCCESS) {
    // A module may change the user; only the account we asked about counts.
    const void* item = nullptr;
    bool same_user = pam_get_item(handle, PAM_USER, &item) == PAM_SUCCESS && item != nullptr &&
                     user == static_cast<const char*>(item);
    // Zero prompts means the stack succeeded without ever using the password. That proves nothing
    // about the owner, so it is reported before the user check.
    if (conversation.password_prompts == 0)
      result = unavailable("Your account has no login password, so quor cannot check that it is you.");
    else if (!same_user)
      result = {Outcome::Failed, {}};
    else
      result = {Outcome::Success, {}};
  } else if (conversation.refused) {
    // Refusal is tested before the status switch because the PAM_CONV_ERR that converse returned
    // would otherwise land in the default branch.
    result = unavailable("The PAM service \"" + settings.service + "\" asks for more than your password.");
  } else {
    // Statuses that reject the password or the account count as Failed. PAM_USER_UNKNOWN and every
    // other status become Unavailable with a reason.
    switch (status) {
      case PAM_AUTH_ERR:
      case PAM_CRED_INSUFFICIENT:
      case PAM_MAXTRIES:
      case PAM_PERM_DENIED:
        result = {Outcome::Failed, {}};
        break;
      case PAM_USER_UNKNOWN:
        result = unavailable("PAM does not know the account \"" + user + "\".");
        break;
      default:
        result = unavailable("Your password cannot be checked (" + std::string(pam_strerror(handle, status)) + ").");
        break;
    }
  }
  pam_end(handle, status);
  return result;
}

}  // namespace quor
