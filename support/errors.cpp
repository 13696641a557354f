#include "support/errors.h"

namespace wimzel {

std::string FormatMessageText(const std::string& pattern, const std::string& argument) {
    const std::size_t at = pattern.find("%s");
    if (at == std::string::npos) return pattern;
    return pattern.substr(0, at) + argument + pattern.substr(at + 2);
}

}  // namespace wimzel
