// Splitting a text into fields at a delimiter; the program uses the one shared instance StringOp.
#pragma once

#include <string>
#include <vector>

namespace wimzel {

class TStringOp {
public:
    // Adds the fields of Text (from just behind the first StartMarker, when one is given) to List and
    // returns their number. An empty Text returns 0 and leaves List as it was.
    int Split(const std::string& text, const std::string& startMarker, const std::string& delimiter,
              std::vector<std::string>& list) const;
};

extern TStringOp StringOp;

}  // namespace wimzel
