// The "." and ".." walk of '/'-separated paths, shared by file names (ExpandFileName) and
// URL paths (the HTTP request reader).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::detail {

/// APath with empty and "." segments dropped and each ".." dropping the segment before it
/// (never climbing above the root); the result starts with "/" and is "/" when nothing is
/// left. It ends with "/" when APath does, and with ADotEndKeepsSlash also when APath ends
/// in a "." or ".." segment (URL paths: "/a/b/.." names the folder "/a/").
[[nodiscard]] inline std::string RemoveDotSegments(std::string_view APath, bool ADotEndKeepsSlash) {
  std::vector<std::string_view> Segs;
  std::string_view Last;
  std::size_t From = 0;
  while (From <= APath.size()) {
    std::size_t E = APath.find('/', From);
    if (E == std::string_view::npos) E = APath.size();
    Last = APath.substr(From, E - From);
    if (Last == "..") {
      if (!Segs.empty()) Segs.pop_back();
    } else if (!Last.empty() && Last != ".") {
      Segs.push_back(Last);
    }
    From = E + 1;
  }
  std::string R;
  for (const std::string_view S : Segs) {
    R += '/';
    R.append(S);
  }
  if (R.empty() || Last.empty() || (ADotEndKeepsSlash && (Last == "." || Last == ".."))) R += '/';
  return R;
}

}  // namespace qv::detail
