#include "gui/update_service.h"

namespace quor {

UpdateService::UpdateService(UpdateServiceParts parts)
    : settings_(parts.settings),
      sendEvent_(std::move(parts.sendEvent)),
      installer_(parts.context, parts.server, std::move(parts.places), parts.privileged, std::move(parts.launch)),
      checker_(parts.context, parts.server, std::move(parts.currentVersion), *this) {}

}  // namespace quor
