#include "transfer/positions.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "support/errors.h"
#include "support/files.h"
#include "support/parallel.h"
#include "support/registry.h"
#include "support/text.h"
#include "support/user_texts.h"
#include "transfer/export_check.h"
#include "transfer/keys.h"

namespace wimzel {

namespace {

[[noreturn]] void FailFile(const char* pattern, const std::string& name) {
    throw EFileError(FormatMessageText(pattern, name));
}

// Others may read the snapshot meanwhile but not change it under us.
std::string ReadSnapshotFile(const std::string& name) {
    std::string text;
    if (!ReadWholeFile(name, WhileReading::OthersOnlyRead, text)) FailFile(texts::kFileNotOpened, name);
    return text;
}

void WriteSnapshotFile(const std::string& name, const std::string& text) {
    if (!WriteWholeFile(name, text)) FailFile(texts::kFileNotCreated, name);
}

// A path or a name stays text: a number in its place would end every later start on the wrong kind.
bool IsTextKind(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

}  // namespace

std::string SnapshotFileName() {
    return "Pos_" + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" +
           std::to_string(GetSystemMetrics(SM_CYSCREEN)) + ".wzl";
}

namespace {

// A key of the client's tree, open until its lines are made, with its sub-keys that could be opened.
struct TreeKey {
    std::string path;
    std::unique_ptr<RegistryAccess> registry;
    std::vector<std::size_t> children;  // in enumeration order
    std::string lines;
};

// The lines of one key's geometry values; each value is read once, by the enumeration itself.
std::string KeyLines(const RegistryAccess& registry, const std::string& key) {
    std::string text;
    std::vector<RegValue> values;
    registry.ListValues(values);
    for (RegValue& value : values) {
        if (!IsPositionValueName(value.name)) continue;
        if (!ReadAsNamed(registry, value)) continue;
        if (value.type == REG_DWORD) {
            // Read as a four-byte integer: longer data cannot be read, shorter data fills the low bytes.
            if (value.data.size() > sizeof(int32_t))
                throw ERegistryException(FormatMessageText(texts::kNotRead, value.name));
            int32_t number = 0;
            value.data.copy(reinterpret_cast<char*>(&number), value.data.size());
            text += FormatSnapshotLine(key, value.name, IntegerToText(number)) + "\r";
        } else if (value.type == REG_BINARY) {
            text += FormatSnapshotLine(key, value.name, DataFromBytes(value.data)) + "\r";
        }
    }
    return text;
}

}  // namespace

namespace {

// The lines of Keys[Index]'s tree into Text: each key's before its sub-keys', these in enumeration order.
void JoinTreeLines(std::vector<TreeKey>& keys, std::size_t index, std::string& text) {
    text += keys[index].lines;
    std::string().swap(keys[index].lines);
    for (const std::size_t child : keys[index].children) JoinTreeLines(keys, child, text);
}

}  // namespace

std::string CollectPositions(HKEY root, const std::string& key) {
    // Key and every key below it that can be opened, one depth at a time: the keys of a depth list their
    // sub-keys and values on a few threads at once.
    std::vector<TreeKey> keys;
    auto first = std::make_unique<RegistryAccess>(root);
    if (!first->OpenExistingKey(key, KEY_READ)) return std::string();
    keys.push_back(TreeKey{key, std::move(first), {}, {}});
    for (std::size_t begin = 0; begin < keys.size();) {
        const std::size_t end = keys.size();
        std::vector<std::vector<TreeKey>> found(end - begin);
        ForEachIndex(end - begin, [&](std::size_t k) {
            TreeKey& node = keys[begin + k];
            std::vector<std::string> subKeys;
            node.registry->ListSubKeyNames(subKeys);
            for (const std::string& subKey : subKeys) {
                auto registry = std::make_unique<RegistryAccess>(root);
                const std::string path = node.path + "\\" + subKey;
                if (registry->OpenExistingKey(path, KEY_READ))
                    found[k].push_back(TreeKey{path, std::move(registry), {}, {}});
            }
            node.lines = KeyLines(*node.registry, node.path);
            node.registry.reset();
        });
        for (std::size_t k = 0; k < found.size(); ++k)
            for (TreeKey& child : found[k]) {
                keys[begin + k].children.push_back(keys.size());
                keys.push_back(std::move(child));
            }
        begin = end;
    }
    std::size_t size = 0;
    for (const TreeKey& node : keys) size += node.lines.size();
    std::string text;
    text.reserve(size);
    JoinTreeLines(keys, 0, text);
    return text;
}

std::string BinaryValueToText(HKEY root, const std::string& key, const std::string& name) {
    RegistryAccess registry(root);
    if (!registry.OpenExistingKey(key, KEY_QUERY_VALUE)) return std::string();
    return DataFromBytes(registry.ReadBinary(name));  // a missing value gives no bytes
}

void WriteBinaryFromText(HKEY root, const std::string& key, const std::string& name, const std::string& data) {
    const std::string bytes = BytesFromData(data);
    RegistryAccess registry(root);
    if (!registry.OpenExistingKey(key, KEY_SET_VALUE)) return;
    registry.WriteBinary(name, bytes.data(), static_cast<int>(bytes.size()));
}

namespace {

// The name as the registry's ANSI functions give it, where the code page carries it there and back.
bool SystemCodePageName(const std::u16string& name, std::string& text) {
    const std::wstring wide(name.begin(), name.end());
    text = AnsiText(wide);
    return WideText(text) == wide;
}

// The data the walk gives each integer an export's lines name, into Data: each read by its name, its key
// opened once, the keys on a few threads. False where one is not an integer of at most four bytes (the walk
// refuses longer ones), or its key or value cannot be read: only the walk can tell the lines then.
bool IntegersOfRegistry(const ExportIntegers& integers, std::vector<std::string>& data) {
    std::vector<std::size_t> firsts;  // where each key's integers begin
    for (std::size_t i = 0; i < integers.values.size(); ++i)
        if (i == 0 || integers.values[i].key != integers.values[i - 1].key) firsts.push_back(i);
    data.assign(integers.values.size(), std::string());
    std::vector<char> read(firsts.size(), 0);
    ForEachIndex(firsts.size(), [&](std::size_t k) {
        const std::size_t end = k + 1 < firsts.size() ? firsts[k + 1] : integers.values.size();
        RegistryAccess registry(HKEY_CURRENT_USER);
        // With the rights the walk opens a key with: a key it cannot open gives it no lines.
        if (!registry.OpenExistingKey(integers.keys[integers.values[firsts[k]].key], KEY_READ)) return;
        for (std::size_t i = firsts[k]; i < end; ++i) {
            const std::wstring name(integers.values[i].name.begin(), integers.values[i].name.end());
            // One call: a value of more than four bytes does not fit and answers ERROR_MORE_DATA.
            int32_t number = 0;
            DWORD type = REG_NONE, size = sizeof number;
            if (RegQueryValueExW(registry.CurrentKey(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&number),
                                 &size) != ERROR_SUCCESS ||
                type != REG_DWORD)
                return;
            // Shorter data fills the low bytes, as the walk reads it.
            if (size < sizeof number) number &= static_cast<int32_t>((1u << (8 * size)) - 1);
            data[i] = IntegerToText(number);
        }
        read[k] = 1;
    });
    for (const char done : read)
        if (!done) return false;
    return true;
}

// Lines with each integer's data as Data gives it.
std::string WithIntegers(const std::string& lines, const ExportIntegers& integers, const std::vector<std::string>& data) {
    std::string text;
    text.reserve(lines.size());
    std::size_t from = 0;
    for (std::size_t i = 0; i < integers.values.size(); ++i) {
        text.append(lines, from, integers.values[i].at - from);
        text += data[i];
        from = integers.values[i].at + integers.values[i].size;
    }
    text.append(lines, from, std::string::npos);
    return text;
}

// The lines an export gives in place of the walk, each integer's data from the registry; false where the
// export cannot stand in.
bool PositionsOfClientExport(const std::string& clientExport, std::string& lines) {
    ExportIntegers integers;
    std::vector<std::string> data;
    if (!PositionsOfExport(clientExport, Widened(std::string("HKEY_CURRENT_USER") + kClientKey), kClientKey,
                           SystemCodePageName, lines, integers) ||
        !IntegersOfRegistry(integers, data))
        return false;
    for (std::size_t i = 0; i < data.size(); ++i)
        if (lines.compare(integers.values[i].at, integers.values[i].size, data[i]) != 0) {
            lines = WithIntegers(lines, integers, data);
            break;
        }
    return true;
}

void WriteSnapshot(const std::string& collected) {
    WriteSnapshotFile(SnapshotFileName(), JoinLinesCrLf(SplitLines(collected)));  // in the current directory
}

}  // namespace

void SavePositions(const std::string& clientExport) {
    std::string collected;
    // An export read whole for its check spares a second walk of the whole tree.
    if (clientExport.empty() || !PositionsOfClientExport(clientExport, collected))
        collected = CollectPositions(HKEY_CURRENT_USER, kClientKey);
    WriteSnapshot(collected);
}

void ExportPositions::Begin(std::string clientExport) {
    Drop();
    if (clientExport.empty()) return;
    export_ = std::move(clientExport);
    reading_.Start([this] {
        standsIn_ = PositionsOfClientExport(export_, lines_);
        std::string().swap(export_);
    });
}

bool ExportPositions::Take(std::string& lines) {
    try {
        reading_.Wait();
    } catch (...) {
        Drop();
        throw;
    }
    const bool standsIn = std::exchange(standsIn_, false);
    lines = std::exchange(lines_, std::string());
    std::string().swap(export_);
    return standsIn;
}

void ExportPositions::Drop() noexcept {
    reading_.Drop();
    standsIn_ = false;
    std::string().swap(lines_);
    std::string().swap(export_);
}

void SavePositions(ExportPositions& prepared) {
    std::string collected;
    if (!prepared.Take(collected)) collected = CollectPositions(HKEY_CURRENT_USER, kClientKey);
    WriteSnapshot(collected);
}

namespace {

// Applies one key's lines, in their order: the key opened once, each value's kind and data read once before
// it is written; a value that holds what its line says already is left as it is (on the screen it was saved
// on, the usual case). Nothing when the key is missing.
void ApplyKeyLines(const std::vector<SnapshotLine>& entries, const std::vector<std::size_t>& lines) {
    RegistryAccess registry(HKEY_CURRENT_USER);
    if (!registry.OpenExistingKey(entries[lines.front()].keyPath, KEY_QUERY_VALUE | KEY_SET_VALUE)) return;
    for (const std::size_t i : lines) {
        const SnapshotLine& entry = entries[i];
        RegValue current;
        current.name = entry.name;
        registry.ReadValue(current);  // a missing value stays of no kind
        if (IsTextKind(current.type)) continue;
        // Data of one byte or none has no comma: an existing binary value stays binary, when the data can
        // have come from such a value; any other integer is written as the line says.
        if (IsBinaryData(entry.data) || (CouldBeShortBinary(entry.data) && current.type == REG_BINARY)) {
            const std::string bytes = BytesFromData(entry.data);
            if (current.type == REG_BINARY && current.data == bytes) continue;
            registry.WriteBinary(entry.name, bytes.data(), static_cast<int>(bytes.size()));
        } else {
            const int32_t number = IntegerFromData(entry.data);
            if (current.type == REG_DWORD && current.data == std::string(reinterpret_cast<const char*>(&number), 4))
                continue;
            registry.WriteInt(entry.name, number);
        }
    }
}

}  // namespace

void LoadPositions() {
    const std::string name = SnapshotFileName();  // in the current directory
    if (!FileExists(name)) return;
    const std::vector<std::string> lines = SplitLines(ReadSnapshotFile(name));
    std::vector<SnapshotLine> entries;
    entries.reserve(lines.size());
    for (const std::string& line : lines) {
        SnapshotLine entry;
        // The file travels on a removable drive: it may set the client's geometry and nothing else.
        if (!ParseSnapshotLine(line, entry) || !IsInClientTree(entry.keyPath)) continue;
        // Only what saving collects comes back: geometry names, never over a text of the client's.
        if (!IsPositionValueName(entry.name)) continue;
        entries.push_back(std::move(entry));
    }
    // The lines of one key, whatever its letter case and wherever they stand, make one group and keep their
    // order, so the last line for a value still wins; the groups go on a few threads at once.
    std::vector<std::vector<std::size_t>> groups;
    std::map<std::wstring, std::size_t> groupOf;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::wstring key = WideText(entries[i].keyPath);
        if (!key.empty()) CharUpperBuffW(&key[0], static_cast<DWORD>(key.size()));
        const auto found = groupOf.emplace(key, groups.size());
        if (found.second) groups.emplace_back();
        groups[found.first->second].push_back(i);
    }
    ForEachIndex(groups.size(), [&](std::size_t g) { ApplyKeyLines(entries, groups[g]); });
}

}  // namespace wimzel
