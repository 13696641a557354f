// A snapshot file from the stick: the line reader, the field split and the integer and binary data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "support/text.h"
#include "transfer/snapshot_text.h"

namespace {

// What the lines must join to: the text up to its first NUL with every break made CR LF, and one at the end.
std::string NormalisedText(const std::string& text) {
    const std::string upToNul = text.substr(0, text.find('\0'));
    std::string out;
    for (std::size_t i = 0; i < upToNul.size(); ++i) {
        const char c = upToNul[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < upToNul.size() && upToNul[i + 1] == '\n') ++i;
            out += "\r\n";
        } else {
            out += c;
        }
    }
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    return out;
}

void CheckData(const std::string& data) {
    FUZZ_CHECK(wimzel::IsBinaryData(data) == (data.find(',') != std::string::npos));
    const std::string bytes = wimzel::BytesFromData(data);
    const std::size_t pieces = data.empty() ? 0 : std::count(data.begin(), data.end(), ',') + 1;
    FUZZ_CHECK(bytes.size() == pieces);
    std::size_t start = 0;
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::size_t comma = std::min(data.find(',', start), data.size());
        const int32_t piece = wimzel::IntegerTextOr(data.substr(start, comma - start), 0);
        FUZZ_CHECK(static_cast<unsigned char>(bytes[i]) == static_cast<unsigned char>(piece & 0xFF));
        start = comma + 1;
    }
    FUZZ_CHECK(wimzel::BytesFromData(wimzel::DataFromBytes(bytes)) == bytes);
    wimzel::IntegerFromData(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = wimzel::SplitLines(text);
    const std::string joined = wimzel::JoinLinesCrLf(lines);
    FUZZ_CHECK(joined == NormalisedText(text));
    FUZZ_CHECK(wimzel::SplitLines(joined) == lines);

    for (const std::string& line : lines) {
        FUZZ_CHECK(line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
        wimzel::SnapshotLine entry;
        const bool parsed = wimzel::ParseSnapshotLine(line, entry);
        FUZZ_CHECK(parsed == (std::count(line.begin(), line.end(), '|') >= 2));
        if (!parsed) continue;
        const std::size_t first = line.find('|');
        const std::size_t second = line.find('|', first + 1);
        FUZZ_CHECK(entry.keyPath == line.substr(0, first));
        FUZZ_CHECK(entry.name == line.substr(first + 1, second - first - 1));
        FUZZ_CHECK(entry.data == line.substr(second + 1, line.find('|', second + 1) - second - 1));
        wimzel::SnapshotLine again;
        FUZZ_CHECK(wimzel::ParseSnapshotLine(wimzel::FormatSnapshotLine(entry.keyPath, entry.name, entry.data), again));
        FUZZ_CHECK(again.keyPath == entry.keyPath && again.name == entry.name && again.data == entry.data);
        wimzel::IsInClientTree(entry.keyPath);
        wimzel::IsPositionValueName(entry.name);
        CheckData(entry.data);
    }

    // Any bytes a binary value may hold come back from their data text unchanged.
    FUZZ_CHECK(wimzel::BytesFromData(wimzel::DataFromBytes(text)) == text);
    return 0;
}
