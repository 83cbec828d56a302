// Small text helpers shared by the screens' key handlers.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace tqr::tui {

// White space removed at both ends.
inline std::string trim(std::string s) {
  auto ws = [](unsigned char c) { return std::isspace(c) != 0; };
  s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), ws));
  s.erase(std::find_if_not(s.rbegin(), s.rend(), ws).base(), s.end());
  return s;
}

// Upper-case hex digits only, so "aa:bb" and "AABB" compare equal.
inline std::string hexOnly(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::isxdigit(static_cast<unsigned char>(c)) != 0) {
      out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
  }
  return out;
}

}  // namespace tqr::tui
