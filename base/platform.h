#pragma once
// The platform whose conventions a build follows: the macOS build uses the
// macOS places and every other build the Linux ones; tests name the platform.

namespace quor {

enum class Platform { MacOS, Linux };

#if defined(__APPLE__)
inline constexpr Platform kHostPlatform = Platform::MacOS;
#else
inline constexpr Platform kHostPlatform = Platform::Linux;
#endif

}  // namespace quor
