#include "transfer/rebase.h"

#include <algorithm>
#include <vector>

#include "support/files.h"
#include "support/ini.h"
#include "support/registry.h"
#include "support/text.h"

namespace wimzel {

namespace {

constexpr char kPluginSection[] = "Plugins";
constexpr char kPluginEntryPrefix[] = "Plugin #";

// The number an entry name can stand for: its decimal digits in order, which the locale's comparison
// never ignores; false when they cannot spell a number written without leading zeros.
bool EntryNumberOf(const std::string& name, int32_t& number) {
    std::string digits;
    for (char c : name)
        if (c >= '0' && c <= '9') digits += c;
    if (digits.empty() || digits[0] == '0') return false;
    return TryParseIntegerText(digits, number) && number > 0;
}

}  // namespace

void RebaseValue(HKEY root, const std::string& key, const std::string& name, const std::string& drive) {
    RegistryAccess registry(root);
    if (!registry.OpenExistingKey(key)) return;  // missing or not to be opened: passed over alike
    // A missing value reads as empty text; expandable text reads like text and goes back as plain text; any
    // other kind with data throws.
    const std::string text = registry.ReadText(name);
    if (QualifiesForRebase(text)) registry.WriteText(name, RebasedPath(text, drive));
    registry.CloseCurrentKey();
}

void RebaseKeyTree(HKEY root, const std::string& key, const std::string& drive) {
    RegistryAccess registry(root);
    if (!registry.OpenExistingKey(key)) return;
    std::vector<RegValue> values;
    registry.ListValues(values);  // each text comes with the enumeration, not from a read of its own
    for (RegValue& value : values) {
        if (!ReadAsNamed(registry, value) || value.type != REG_SZ) continue;
        const std::string text = value.data.substr(0, value.data.find('\0'));
        if (QualifiesForRebase(text)) registry.WriteText(value.name, RebasedPath(text, drive));
    }
    values.clear();
    std::vector<std::string> subKeys;
    registry.ListSubKeyNames(subKeys);
    for (const std::string& subKey : subKeys) RebaseKeyTree(root, key + "\\" + subKey, drive);
    registry.CloseCurrentKey();
}

bool RebasePluginList(const std::string& launcherFolder, const std::string& drive) {
    const IniFile ini(launcherFolder + "Mail\\TBPlugIn.ini");
    if (!FileExists(ini.Path())) return true;
    const std::vector<std::string> lines = ini.ReadSectionValues(kPluginSection);
    const int32_t count = IntegerTextOr(LookupValue(lines, "Count"), 0);

    // Only numbers some entry can stand for are visited, so a damaged count costs no time.
    std::vector<int32_t> numbers;
    for (const std::string& line : lines) {
        int32_t number = 0;
        if (EntryNumberOf(line.substr(0, line.find('=')), number) && number <= count) numbers.push_back(number);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

    for (int32_t number : numbers) {
        const std::string entry = kPluginEntryPrefix + IntegerToText(number);
        const std::string path = LookupValue(lines, entry);
        // A value that filled the whole buffer may have been cut: written back, it would stay short for good.
        if (path.size() >= kIniValueLimit) continue;
        if (QualifiesForRebase(path)) ini.WriteString(kPluginSection, entry, RebasedPath(path, drive));
    }
    return false;
}

}  // namespace wimzel
