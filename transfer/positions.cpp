#include "transfer/positions.h"

#include <memory>
#include <vector>

#include "support/errors.h"
#include "support/files.h"
#include "support/parallel.h"
#include "support/registry.h"
#include "support/text.h"
#include "support/user_texts.h"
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

// A key of the client's tree, open until its lines are made.
struct TreeKey {
    std::string path;
    std::unique_ptr<RegistryAccess> registry;
};

// Key and every key below it that can be opened, each key before its sub-keys, these in enumeration order.
void OpenTree(HKEY root, const std::string& key, std::vector<TreeKey>& keys) {
    auto registry = std::make_unique<RegistryAccess>(root);
    if (!registry->OpenExistingKey(key, KEY_READ)) return;
    std::vector<std::string> subKeys;
    registry->ListSubKeyNames(subKeys);
    keys.push_back(TreeKey{key, std::move(registry)});
    for (const std::string& subKey : subKeys) OpenTree(root, key + "\\" + subKey, keys);
}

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

std::string CollectPositions(HKEY root, const std::string& key) {
    std::vector<TreeKey> keys;
    OpenTree(root, key, keys);
    // The keys' values are listed on a few threads at once; the lines keep the order of the keys.
    std::vector<std::string> lines(keys.size());
    ForEachIndex(keys.size(), [&keys, &lines](std::size_t i) {
        lines[i] = KeyLines(*keys[i].registry, keys[i].path);
        keys[i].registry->CloseCurrentKey();
    });
    std::size_t size = 0;
    for (const std::string& part : lines) size += part.size();
    std::string text;
    text.reserve(size);
    for (const std::string& part : lines) text += part;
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

void SavePositions() {
    const std::string lines = JoinLinesCrLf(SplitLines(CollectPositions(HKEY_CURRENT_USER, kClientKey)));
    WriteSnapshotFile(SnapshotFileName(), lines);  // in the current directory
}

void LoadPositions() {
    const std::string name = SnapshotFileName();  // in the current directory
    if (!FileExists(name)) return;
    const std::vector<std::string> lines = SplitLines(ReadSnapshotFile(name));
    RegistryAccess registry(HKEY_CURRENT_USER);
    // Lines of one key follow each other: the key stays open, or missing, until a line names another.
    std::string openPath;
    bool looked = false;
    bool open = false;
    for (const std::string& line : lines) {
        SnapshotLine entry;
        // The file travels on a removable drive: it may set the client's geometry and nothing else.
        if (!ParseSnapshotLine(line, entry) || !IsInClientTree(entry.keyPath)) continue;
        // Only what saving collects comes back: geometry names, never over a text of the client's.
        if (!IsPositionValueName(entry.name)) continue;
        if (!looked || entry.keyPath != openPath) {
            registry.CloseCurrentKey();
            openPath = entry.keyPath;
            open = registry.OpenExistingKey(entry.keyPath, KEY_QUERY_VALUE | KEY_SET_VALUE);
            looked = true;
        }
        if (!open || IsTextKind(registry.ValueType(entry.name))) continue;
        // Data of one byte or none has no comma: an existing binary value stays binary, when the data can
        // have come from such a value; any other integer is written as the line says.
        if (IsBinaryData(entry.data) ||
            (CouldBeShortBinary(entry.data) && registry.ValueKind(entry.name) == RegKind::Binary)) {
            const std::string bytes = BytesFromData(entry.data);
            registry.WriteBinary(entry.name, bytes.data(), static_cast<int>(bytes.size()));
        } else {
            registry.WriteInt(entry.name, IntegerFromData(entry.data));
        }
    }
}

}  // namespace wimzel
