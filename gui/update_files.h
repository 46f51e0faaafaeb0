#pragma once
// The files of an update installation: a private folder for the download, the
// package's checksum, and the copy left for a manual installation.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace quor {

// A package is at most this long, downloaded or copied by root: many times
// what the programs and their resources weigh, and small enough that a home
// cannot fill root's disk with it.
inline constexpr std::size_t kMaxPackageBytes = std::size_t{256} << 20;

// A new folder "<base>/quor-update-XXXXXX" with mode 0700 (the base is made
// when missing); nobody else can put or swap a file in it.
Result<std::string> make_private_download_folder(const std::string& base);
// A new file in that folder, mode 0600, created exclusively, never through a link.
Result<UniqueFd> create_package_file(const std::string& path);
// The folder and whatever it holds; errors are ignored.
void remove_download_folder(const std::string& folder);

// Lower-case hexadecimal SHA-256 of a file's bytes; none when it cannot be read.
std::optional<std::string> sha256Hex(const std::string& path);
// Whether the expected text names this digest, without regard to case. An
// empty or absent expected text, or a digest that could not be made, never
// matches.
bool checksum_matches(std::string_view expected, const std::optional<std::string>& digest);

// Moves the package to `destination` (its folder is made when missing),
// replacing a file of that name: renamed when both are on one file system,
// else copied to a temporary file beside it and renamed.
Status leave_manual_install_copy(const std::string& package, const std::string& destination);

}  // namespace quor
