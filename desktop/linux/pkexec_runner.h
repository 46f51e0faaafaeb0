/*
 * Runs privileged commands through pkexec, implementing PrivilegedRunner.
 */
#pragma once
// PrivilegedRunner through pkexec.
#include "desktop/privileged_runner.h"

namespace quor {

class PkexecRunner final : public PrivilegedRunner {
 public:
  Result<int> run(const std::vector<std::string>& command, const CancelFlag& cancel) override;
};

}  // namespace quor
