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
// Reading and rewriting the values of a tree, and walking down it.
constexpr REGSAM kTreeRights = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_ENUMERATE_SUB_KEYS;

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

// Paths are read, rebased and written through the wide functions, so no character outside the code page is
// lost; a text of code-page characters is stored as the ANSI functions stored it.
void RebaseValue(HKEY root, const std::string& key, const std::string& name, const std::string& drive) {
    WideKey path;
    if (!path.Open(root, key, KEY_QUERY_VALUE | KEY_SET_VALUE)) return;  // missing or not to be opened alike
    // A missing value reads as empty text; expandable text reads like text and goes back as plain text; any
    // other kind with data throws.
    const std::wstring wideName = WideText(name);
    const std::wstring text = path.ReadText(wideName);
    if (QualifiesForRebase(text)) path.WriteText(wideName, RebasedPath(text, WideText(drive)));
}

namespace {

void RebaseTree(WideKey& key, const std::wstring& drive) {
    std::vector<WideRegValue> values;
    key.ListValues(values);  // each text comes with the enumeration, not from a read of its own
    for (const WideRegValue& value : values) {
        if (value.type != REG_SZ) continue;
        std::wstring text(value.data.size() / sizeof(wchar_t), L'\0');
        value.data.copy(reinterpret_cast<char*>(&text[0]), text.size() * sizeof(wchar_t));
        text.resize(std::min(text.size(), text.find(L'\0')));
        if (QualifiesForRebase(text)) key.WriteText(value.name, RebasedPath(text, drive));
    }
    values.clear();
    std::vector<std::wstring> subKeys;
    key.ListSubKeyNames(subKeys);
    for (const std::wstring& name : subKeys) {
        WideKey subKey;
        if (subKey.OpenSubKey(key, name, kTreeRights)) RebaseTree(subKey, drive);
    }
}

}  // namespace

void RebaseKeyTree(HKEY root, const std::string& key, const std::string& drive) {
    WideKey top;
    if (!top.Open(root, key, kTreeRights)) return;
    RebaseTree(top, WideText(drive));
}

bool RebasePluginList(const std::string& launcherFolder, const std::string& drive) {
    const IniFile ini(launcherFolder + "Mail\\TBPlugIn.ini");
    if (!FileExists(ini.Path())) return true;
    // Read once and written once, in one durable replacement, where the file's text is plain; else entry by
    // entry through the profile functions.
    IniSection section;
    bool inMemory = section.Load(ini.Path(), kPluginSection);
    const std::vector<std::string> lines = inMemory ? section.Values() : ini.ReadSectionValues(kPluginSection);
    const int32_t count = IntegerTextOr(LookupValue(lines, "Count"), 0);

    // Only numbers some entry can stand for are visited, so a damaged count costs no time.
    std::vector<int32_t> numbers;
    for (const std::string& line : lines) {
        int32_t number = 0;
        if (EntryNumberOf(line.substr(0, line.find('=')), number) && number <= count) numbers.push_back(number);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

    std::vector<std::pair<std::string, std::string>> rebased;
    for (int32_t number : numbers) {
        const std::string entry = kPluginEntryPrefix + IntegerToText(number);
        const std::string path = LookupValue(lines, entry);
        // A value that filled the whole buffer may have been cut: written back, it would stay short for good.
        if (path.size() >= kIniValueLimit) continue;
        if (QualifiesForRebase(path)) rebased.emplace_back(entry, RebasedPath(path, drive));
    }
    // An entry the locale's comparison found but the profile functions' would not: they write it themselves.
    for (const auto& entry : rebased) inMemory = inMemory && section.Set(entry.first, entry.second);
    if (inMemory) {
        if (section.Changed()) section.Save();
        return false;
    }
    for (const auto& entry : rebased) ini.WriteString(kPluginSection, entry.first, entry.second);
    return false;
}

}  // namespace wimzel
