// The registry editor's export of the client's key: its completeness check, and the geometry lines read from it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "transfer/export_check.h"
#include "transfer/snapshot_text.h"

namespace {

const char kPath[] = "\\Software\\RIT\\The Bat!";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string exported = wimzel::Widened(std::string("HKEY_CURRENT_USER") + kPath);
    wimzel::IsCompleteExport(bytes, {exported, exported + u"\\Windows"}, wimzel::PlainNameRules());

    std::string lines = "old";
    wimzel::ExportIntegers integers;
    integers.keys.push_back("old");
    if (!wimzel::PositionsOfExport(bytes, exported, kPath, wimzel::PlainCodePageName, lines, integers)) {
        FUZZ_CHECK(lines.empty() && integers.keys.empty() && integers.values.empty());
        return 0;
    }
    // Each integer's data is the last field of a line of its key, in the lines' order, and each key is named
    // once for a run of its integers.
    std::size_t after = 0;
    for (std::size_t i = 0; i < integers.values.size(); ++i) {
        const wimzel::ExportInteger& value = integers.values[i];
        FUZZ_CHECK(value.key < integers.keys.size() && value.at >= after && value.size > 0);
        const std::size_t previous = i == 0 ? 0 : integers.values[i - 1].key;
        FUZZ_CHECK(i == 0 ? value.key == 0 : value.key == previous || value.key == previous + 1);
        FUZZ_CHECK(value.at + value.size < lines.size() && lines[value.at + value.size] == '\r');
        const std::size_t lineEnd = lines.rfind('\r', value.at);
        const std::size_t begin = lineEnd == std::string::npos ? 0 : lineEnd + 1;
        const std::string& key = integers.keys[value.key];
        FUZZ_CHECK(lines.compare(begin, key.size() + 1, key + "|") == 0 && lines[value.at - 1] == '|');
        after = value.at + value.size;
    }
    FUZZ_CHECK(integers.values.empty() || integers.values.back().key + 1 == integers.keys.size());
    // Every line names a key of the client's tree, a geometry value and its data, and ends in a CR.
    FUZZ_CHECK(lines.empty() || lines.back() == '\r');
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = lines.find('\r', at);
        wimzel::SnapshotLine entry;
        const std::string line = lines.substr(at, end - at);
        FUZZ_CHECK(wimzel::ParseSnapshotLine(line, entry));
        FUZZ_CHECK(line.compare(0, sizeof kPath - 1, kPath) == 0);
        FUZZ_CHECK(wimzel::IsPositionValueName(line.substr(line.find('|', sizeof kPath - 1) + 1)));
        at = end + 1;
    }
    return 0;
}
