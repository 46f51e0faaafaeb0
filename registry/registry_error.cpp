/*
 * Turns a registry error kind and its detail text into the user-facing message, adding one fixed
 * prefix per kind; for the not-found kinds the detail is placed after "not found in".
 */
#include "registry/registry_loader.h"

namespace quor {

std::string RegistryError::message() const {
  switch (kind_) {
    case Kind::ManifestNotFound: return "manifest.toml not found in " + detail_;
    case Kind::SignatureNotFound: return "signature.json not found in " + detail_;
    case Kind::ManifestRead: return "failed to read manifest: " + detail_;
    case Kind::ManifestParse: return "failed to parse manifest: " + detail_;
    case Kind::SignatureParse: return "failed to parse signature: " + detail_;
    case Kind::Validation: return "manifest validation failed: missing required field: " + detail_;
  }
  // Reached only for a kind outside the enumerators; the bare detail is returned.
  return detail_;
}

}  // namespace quor
