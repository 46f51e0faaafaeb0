/*
 * Gives the checker and the installer this service's cancel flag and work counter, so that the
 * destructor can cancel their background jobs and wait for them.
 */
#include "gui/update_service.h"

namespace quor {

UpdateService::UpdateService(UpdateServiceParts parts)
    : settings_(parts.settings),
      sendEvent_(std::move(parts.sendEvent)),
      installer_(ownContext(parts.context), parts.server, std::move(parts.places), parts.privileged,
                 std::move(parts.launch)),
      checker_(ownContext(parts.context), parts.server, std::move(parts.currentVersion), *this) {}

UpdateService::~UpdateService() {
  cancel_.cancel();
  work_.wait_until_done();
}

// This runs in the member initializers. cancel_ and work_ are declared before installer_ and
// checker_, so both already exist by then.
UpdateContext UpdateService::ownContext(UpdateContext context) {
  context.cancel = cancel_;
  context.runInBackground = [run = std::move(context.runInBackground), &work = work_](std::function<void()> job) {
    run(work.track(std::move(job)));
  };
  return context;
}

}  // namespace quor
