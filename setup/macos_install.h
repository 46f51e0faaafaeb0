#pragma once
// The macOS form of installing the front end with administrator rights.

#include <string>
#include <string_view>

namespace quor {

// do shell script "<command>" with administrator privileges, where the
// command copies `source` to a temporary file beside `destination`, sets its
// mode and renames it over the destination:
//   rm -f 'T' && cp 'S' 'T' && chmod 755 'T' && mv -f 'T' 'D'
// with T = <destination's folder>/.<name>.install-tmp.
std::string install_front_end_applescript(std::string_view source, std::string_view destination);

}  // namespace quor
