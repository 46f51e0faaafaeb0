/*
 * Maps each security level to three pieces of text: the name stored in files, a short name for
 * messages and a label for log events. It also tells which levels carry a post-quantum signature.
 */
#include "registry/signature_files.h"

namespace quor {

std::string_view security_level_json_name(SecurityLevel level) {
  switch (level) {
    case SecurityLevel::Classical: return "classical";
    case SecurityLevel::Hybrid3: return "hybrid3";
    case SecurityLevel::Hybrid5: return "hybrid5";
  }
  // Reached only for a value outside the three enumerators, such as a level cast from another
  // byte. The classical text is then returned, as in the other two name functions.
  return "classical";
}

std::string_view security_level_short_name(SecurityLevel level) {
  switch (level) {
    case SecurityLevel::Classical: return "Classical";
    case SecurityLevel::Hybrid3: return "Hybrid3";
    case SecurityLevel::Hybrid5: return "Hybrid5";
  }
  return "Classical";
}

std::string_view security_level_label(SecurityLevel level) {
  switch (level) {
    case SecurityLevel::Classical: return "Classical (Ed25519)";
    case SecurityLevel::Hybrid3: return "Hybrid Level 3 (Ed25519 + ML-DSA-65)";
    case SecurityLevel::Hybrid5: return "Hybrid Level 5 (Ed25519 + ML-DSA-87)";
  }
  return "Classical (Ed25519)";
}

bool is_quantum_safe(SecurityLevel level) {
  return level == SecurityLevel::Hybrid3 || level == SecurityLevel::Hybrid5;
}

}  // namespace quor
