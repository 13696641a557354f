#include "support/strop.h"

namespace wimzel {

TStringOp StringOp;

int TStringOp::Split(const std::string& text, const std::string& startMarker, const std::string& delimiter,
                     std::vector<std::string>& list) const {
    if (text.empty()) return 0;
    list.clear();
    std::size_t start = 0;
    if (!startMarker.empty()) {
        const std::size_t marker = text.find(startMarker);
        if (marker == std::string::npos) return 0;
        start = marker + startMarker.size();
    }
    if (!delimiter.empty()) {
        for (std::size_t at; (at = text.find(delimiter, start)) != std::string::npos;
             start = at + delimiter.size())
            list.push_back(text.substr(start, at - start));
    }
    if (start < text.size()) list.push_back(text.substr(start));
    // Only the last single character is compared, so a longer delimiter never adds this field.
    if (delimiter.size() == 1 && text.back() == delimiter[0]) list.emplace_back();
    return static_cast<int>(list.size());
}

}  // namespace wimzel
