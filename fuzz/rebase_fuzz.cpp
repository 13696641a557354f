// Drive letters in carried paths: which paths qualify, what they become, and what a drive part is.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "support/text.h"

namespace {

bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

}  // namespace

// The input is a path; the drive it is rebased onto is the drive part of the launcher path after its first NUL.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string path = input.substr(0, nul);
    const std::string launcher = nul == std::string::npos ? "E:\\Wimzel\\Wimzel.exe" : input.substr(nul + 1);

    const bool qualifies = wimzel::QualifiesForRebase(path);
    FUZZ_CHECK(qualifies == (path.find(':') == 1));

    const std::string drive = wimzel::DriveOfPath(launcher);
    FUZZ_CHECK(StartsWith(launcher, drive));
    FUZZ_CHECK(drive.empty() || (drive.size() == 2 && drive[1] == ':') || StartsWith(drive, "\\\\"));
    const std::size_t shareSeparator = drive.find('\\', 2);
    FUZZ_CHECK(shareSeparator == std::string::npos || drive.find('\\', shareSeparator + 1) == std::string::npos);

    const std::string folder = wimzel::FolderOfPath(launcher);
    FUZZ_CHECK(StartsWith(launcher, folder));
    FUZZ_CHECK(folder.empty() || folder.back() == '\\' || folder.back() == ':');
    FUZZ_CHECK(launcher.find_first_of("\\:", folder.size()) == std::string::npos);

    if (qualifies) {
        const std::string rebased = wimzel::RebasedPath(path, drive);
        FUZZ_CHECK(rebased == drive + path.substr(2));
        // On a drive letter the result qualifies again and a second rebase changes nothing.
        if (drive.size() == 2 && drive[1] == ':' && drive[0] != ':') {
            FUZZ_CHECK(wimzel::QualifiesForRebase(rebased));
            FUZZ_CHECK(wimzel::RebasedPath(rebased, drive) == rebased);
        }
        // On a share it never qualifies, so no later run rewrites it a second time.
        if (StartsWith(drive, "\\\\")) FUZZ_CHECK(!wimzel::QualifiesForRebase(rebased));
    }

    // On UTF-16 text the rule is the same: each byte of the path as one character, so no surrogate ...
    const std::wstring widePath(path.begin(), path.end());
    const std::wstring wideDrive(drive.begin(), drive.end());
    FUZZ_CHECK(wimzel::QualifiesForRebase(widePath) == qualifies);
    if (qualifies) {
        const std::string rebased = wimzel::RebasedPath(path, drive);
        FUZZ_CHECK(wimzel::RebasedPath(widePath, wideDrive) == std::wstring(rebased.begin(), rebased.end()));
    }
    // ... and each pair of bytes as one code unit, where a surrogate pair is one character.
    std::wstring units;
    for (std::size_t i = 0; i + 1 < path.size(); i += 2)
        units += static_cast<wchar_t>(static_cast<uint8_t>(path[i]) | static_cast<uint8_t>(path[i + 1]) << 8);
    const bool pair = units.size() >= 2 && units[0] >= 0xD800 && units[0] <= 0xDBFF && units[1] >= 0xDC00 &&
                      units[1] <= 0xDFFF;
    const std::size_t colon = pair ? 2 : 1;
    FUZZ_CHECK(wimzel::QualifiesForRebase(units) == (units.size() > colon && units[colon] == L':' && units[0] != L':'));
    if (wimzel::QualifiesForRebase(units))
        FUZZ_CHECK(wimzel::RebasedPath(units, L"F:") == L"F:" + units.substr(colon + 1));
    return 0;
}
