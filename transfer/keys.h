// The two carried registry keys, below HKEY_CURRENT_USER.
#pragma once

namespace wimzel {

inline constexpr char kClientKey[] = "\\Software\\RIT\\The Bat!";
inline constexpr char kPluginKey[] = "\\Software\\Bayes Filter Plugin";
inline constexpr char kSpellerKey[] = "\\Software\\RIT\\The Bat!\\Speller";

}  // namespace wimzel
