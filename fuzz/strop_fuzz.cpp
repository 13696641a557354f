// The splitter with any text, start marker and delimiter: the fields rebuild what they were cut from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "support/strop.h"

namespace {

std::string Join(const std::vector<std::string>& fields, const std::string& delimiter) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? delimiter : "") + fields[i];
    return out;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// The first byte gives the marker's length (0 to 3), the second the delimiter's (0 to 2); then both, then the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t markerLength = std::min<std::size_t>(data[0] % 4, size - 2);
    const std::size_t delimiterLength = std::min<std::size_t>(data[1] % 3, size - 2 - markerLength);
    const char* bytes = reinterpret_cast<const char*>(data) + 2;
    const std::string marker(bytes, markerLength);
    const std::string delimiter(bytes + markerLength, delimiterLength);
    const std::string text(bytes + markerLength + delimiterLength, size - 2 - markerLength - delimiterLength);

    std::vector<std::string> fields{"left from before"};
    const int count = wimzel::StringOp.Split(text, marker, delimiter, fields);
    if (text.empty()) {
        FUZZ_CHECK(count == 0 && fields.size() == 1 && fields[0] == "left from before");
        return 0;
    }
    FUZZ_CHECK(count == static_cast<int>(fields.size()));
    std::string rest = text;
    if (!marker.empty()) {
        const std::size_t at = text.find(marker);
        if (at == std::string::npos) {
            FUZZ_CHECK(count == 0);
            return 0;
        }
        rest = text.substr(at + marker.size());
    }
    const std::string joined = Join(fields, delimiter);
    if (delimiter.empty()) {
        FUZZ_CHECK(rest.empty() ? fields.empty() : fields == std::vector<std::string>{rest});
    } else if (delimiter.size() == 1) {
        FUZZ_CHECK(joined == rest);
        FUZZ_CHECK(fields.empty() == (rest.empty() && text.back() != delimiter[0]));
    } else {
        FUZZ_CHECK(joined == rest || (EndsWith(rest, delimiter) && joined + delimiter == rest));
    }
    return 0;
}
