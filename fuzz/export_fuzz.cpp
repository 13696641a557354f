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
    if (!wimzel::PositionsOfExport(bytes, exported, kPath, wimzel::PlainCodePageName, lines)) {
        FUZZ_CHECK(lines.empty());
        return 0;
    }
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
