#include "support/registry.h"

#include "support/errors.h"
#include "support/parallel.h"
#include "support/user_texts.h"

namespace wimzel {

namespace {

[[noreturn]] void Fail(const char* pattern, const std::string& name) {
    throw ERegistryException(FormatMessageText(pattern, name));
}

RegKind KindOf(DWORD type) {
    switch (type) {
    case REG_SZ: return RegKind::Text;
    case REG_EXPAND_SZ: return RegKind::ExpandText;
    case REG_DWORD: return RegKind::Integer;
    case REG_BINARY: return RegKind::Binary;
    default: return RegKind::Other;
    }
}

LONG OpenKey(HKEY parent, const std::string& path, RegKey& key) {
    return RegOpenKeyExA(parent, path.c_str(), 0, KEY_ALL_ACCESS, key.put());
}

// The one meaning of "missing" for a value: every other failure of a read is an error.
bool Missing(LONG rc) { return rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND; }

// Kind and size of Name's value without its data; false when it is missing.
bool QueryValueInfo(HKEY key, const std::string& name, DWORD& type, DWORD& size) {
    const LONG rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
    if (Missing(rc)) return false;
    if (rc != ERROR_SUCCESS) Fail(texts::kNotRead, name);
    return true;
}

// Kind and data of Name's value; false, Data unchanged, when it is missing. The first try reads into Data as
// it comes (an empty Data asks for the size first); then the buffer takes the size the value has, again
// while the value grows between the calls.
bool QueryValueData(HKEY key, const std::string& name, DWORD& type, std::string& data) {
    std::string buffer(data.size(), '\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(buffer.size());
        const LONG rc = RegQueryValueExA(key, name.c_str(), nullptr, &type,
                                         buffer.empty() ? nullptr : reinterpret_cast<BYTE*>(&buffer[0]), &size);
        if (Missing(rc)) return false;
        const bool sizeOnly = rc == ERROR_SUCCESS && buffer.empty() && size > 0;
        if (rc == ERROR_MORE_DATA || sizeOnly) {
            buffer.resize(size > buffer.size() ? size : buffer.size() * 2 + 16);
            continue;
        }
        if (rc != ERROR_SUCCESS) Fail(texts::kNotRead, name);
        buffer.resize(size);
        data = std::move(buffer);
        return true;
    }
}

// Longest value name and data and longest sub-key name of an open key, for sizing enumeration buffers.
struct KeyInfo {
    DWORD subKeys = 0;
    DWORD maxSubKeyName = 0;
    DWORD values = 0;
    DWORD maxValueName = 0;
    DWORD maxValueData = 0;
};

// Only a first size: a failure leaves the buffers to grow in the enumeration, which reports it.
KeyInfo QueryKeyInfo(HKEY key) {
    KeyInfo info;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &info.subKeys, &info.maxSubKeyName, nullptr,
                         &info.values, &info.maxValueName, &info.maxValueData, nullptr,
                         nullptr) != ERROR_SUCCESS)
        info = KeyInfo{};
    return info;
}

// The rule of every listing: ERROR_NO_MORE_ITEMS ends it, any failure but a buffer too small is an error
// named by the key's path. True while the listing goes on.
bool ListingGoesOn(LONG rc, const std::string& path) {
    if (rc == ERROR_NO_MORE_ITEMS) return false;
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) Fail(texts::kNotRead, path);
    return true;
}

void EnumSubKeyNames(HKEY key, const std::string& path, std::vector<std::string>& list) {
    list.clear();
    KeyInfo info = QueryKeyInfo(key);
    std::string name(info.maxSubKeyName + 1, '\0');
    for (DWORD index = 0;;) {
        DWORD length = static_cast<DWORD>(name.size());
        const LONG rc = RegEnumKeyExA(key, index, &name[0], &length, nullptr, nullptr, nullptr, nullptr);
        if (!ListingGoesOn(rc, path)) return;
        if (rc == ERROR_MORE_DATA) {  // a key added since the query
            name.resize(name.size() * 2 + 256);
            continue;
        }
        list.emplace_back(name.data(), length);
        ++index;
    }
}

// Every value with its raw kind and data; the buffers grow when a value outgrew the first query.
void EnumValues(HKEY key, const std::string& path, std::vector<RegValue>& list, bool withData) {
    list.clear();
    KeyInfo info = QueryKeyInfo(key);
    list.reserve(info.values);
    std::string name(info.maxValueName + 1, '\0');
    std::string data(withData ? info.maxValueData : 0, '\0');
    for (DWORD index = 0;;) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataLength = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        const LONG rc = RegEnumValueA(key, index, &name[0], &nameLength, nullptr, &type,
                                      withData ? reinterpret_cast<BYTE*>(&data[0]) : nullptr,
                                      withData ? &dataLength : nullptr);
        if (!ListingGoesOn(rc, path)) return;
        if (rc == ERROR_MORE_DATA) {
            name.resize(name.size() * 2 + 256);
            data.resize(data.size() * 2 + 4096);
            continue;
        }
        RegValue value;
        value.name.assign(name.data(), nameLength);
        value.type = type;
        if (withData) value.data.assign(data.data(), dataLength);
        list.push_back(std::move(value));
        ++index;
    }
}

// The tree walk of MoveKeyTree and DeleteKeyTree, over one character width of the registry API.
template <typename Api>
struct TreeWalk {
    using Name = std::basic_string<typename Api::Char>;

    // Sub-key names in enumeration order; false when the enumeration broke off before its end.
    static bool SubKeyNames(HKEY key, std::vector<Name>& list) {
        list.clear();
        Name name(256, 0);  // a key name has at most 255 characters
        for (DWORD index = 0;; ++index) {
            DWORD length = static_cast<DWORD>(name.size());
            const LONG rc = Api::EnumKey(key, index, &name[0], &length);
            if (rc == ERROR_NO_MORE_ITEMS) return true;
            if (rc != ERROR_SUCCESS) return false;
            list.emplace_back(name.data(), length);
        }
    }

    struct Value {
        Name name;
        DWORD type;
        std::string data;
    };

    // Every value with its raw kind and data; false when one could not be read.
    static bool Values(HKEY key, std::vector<Value>& list) {
        list.clear();
        Name name(16384, 0);  // the longest value name, with its NUL
        std::string data(4096, '\0');
        for (DWORD index = 0;;) {
            DWORD nameLength = static_cast<DWORD>(name.size());
            DWORD dataLength = static_cast<DWORD>(data.size());
            DWORD type = REG_NONE;
            const LONG rc = Api::EnumValue(key, index, &name[0], &nameLength, &type,
                                           reinterpret_cast<BYTE*>(&data[0]), &dataLength);
            if (rc == ERROR_MORE_DATA && dataLength > data.size()) {
                data.resize(dataLength);
                continue;
            }
            if (rc == ERROR_NO_MORE_ITEMS) return true;
            if (rc != ERROR_SUCCESS) return false;
            list.push_back(Value{Name(name.data(), nameLength), type, data.substr(0, dataLength)});
            ++index;
        }
    }

    // A key of the tree being copied and its new counterpart, both open until its values are copied.
    struct Pair {
        RegKey source;
        RegKey target;
        std::string sourcePath;
        std::string targetPath;
    };

    static void CopyValues(const Pair& pair) {
        std::vector<Value> values;
        if (!Values(pair.source.get(), values)) Fail(texts::kNotRead, pair.sourcePath);
        std::string buffer;
        for (const Value& value : values) {
            // For a text kind whose data stops short of a NUL the system counts one more character when a NUL
            // follows the buffer; no NUL may follow it here.
            buffer.assign(value.data).append(2, '\xff');
            if (Api::SetValue(pair.target.get(), value.name.c_str(), value.type,
                              reinterpret_cast<const BYTE*>(buffer.data()),
                              static_cast<DWORD>(value.data.size())) != ERROR_SUCCESS)
                Fail(texts::kNotWritten, Api::Ansi(value.name));
        }
    }

    // First every key of the tree, parents before children, then the values of all keys at once on a few
    // threads; any failure raises before the source is touched.
    static void Copy(RegKey source, RegKey target, const std::string& sourcePath, const std::string& targetPath) {
        std::vector<Pair> pairs;
        pairs.push_back(Pair{std::move(source), std::move(target), sourcePath, targetPath});
        std::vector<Name> subKeys;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const HKEY parentSource = pairs[i].source.get();
            const HKEY parentTarget = pairs[i].target.get();
            const std::string parentSourcePath = pairs[i].sourcePath;
            const std::string parentTargetPath = pairs[i].targetPath;
            if (!SubKeyNames(parentSource, subKeys)) Fail(texts::kNotRead, parentSourcePath);
            for (const Name& name : subKeys) {
                Pair child{RegKey(), RegKey(), parentSourcePath + "\\" + Api::Ansi(name),
                           parentTargetPath + "\\" + Api::Ansi(name)};
                if (Api::Open(parentSource, name.c_str(), child.source) != ERROR_SUCCESS)
                    Fail(texts::kNotRead, child.sourcePath);
                if (Api::Create(parentTarget, name.c_str(), child.target) != ERROR_SUCCESS)
                    Fail(texts::kKeyNotCreated, child.targetPath);
                pairs.push_back(std::move(child));
            }
        }
        ForEachIndex(pairs.size(), [&pairs](std::size_t i) {
            CopyValues(pairs[i]);
            pairs[i].source.reset();
            pairs[i].target.reset();
        });
    }

    static bool Delete(HKEY parent, const Name& relative) {
        {
            RegKey key;
            if (Api::Open(parent, relative.c_str(), key) == ERROR_SUCCESS) {
                std::vector<Name> subKeys;
                SubKeyNames(key.get(), subKeys);
                for (auto it = subKeys.rbegin(); it != subKeys.rend(); ++it) Delete(key.get(), *it);
            }
        }
        return Api::DeleteKey(parent, relative.c_str()) == ERROR_SUCCESS;
    }
};

struct AnsiApi {
    using Char = char;
    static LONG Open(HKEY parent, const char* name, RegKey& key) {
        return RegOpenKeyExA(parent, name, 0, KEY_ALL_ACCESS, key.put());
    }
    static LONG Create(HKEY parent, const char* name, RegKey& key) {
        return RegCreateKeyExA(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                               key.put(), nullptr);
    }
    static LONG EnumKey(HKEY key, DWORD index, char* name, DWORD* length) {
        return RegEnumKeyExA(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
    }
    static LONG EnumValue(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* type, BYTE* data,
                          DWORD* dataLength) {
        return RegEnumValueA(key, index, name, nameLength, nullptr, type, data, dataLength);
    }
    static LONG SetValue(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD size) {
        return RegSetValueExA(key, name, 0, type, data, size);
    }
    static LONG DeleteKey(HKEY parent, const char* name) { return RegDeleteKeyA(parent, name); }
    static std::string Ansi(const std::string& name) { return name; }
    static std::string Own(const std::string& path) { return path; }
};

// The ANSI functions pass names and texts through the code page: a character outside it comes back as
// '?' and a text of odd size loses its last byte, so the copy of a host's tree goes through these.
struct WideApi {
    using Char = wchar_t;
    static LONG Open(HKEY parent, const wchar_t* name, RegKey& key) {
        return RegOpenKeyExW(parent, name, 0, KEY_ALL_ACCESS, key.put());
    }
    static LONG Create(HKEY parent, const wchar_t* name, RegKey& key) {
        return RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                               key.put(), nullptr);
    }
    static LONG EnumKey(HKEY key, DWORD index, wchar_t* name, DWORD* length) {
        return RegEnumKeyExW(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
    }
    static LONG EnumValue(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD* type, BYTE* data,
                          DWORD* dataLength) {
        return RegEnumValueW(key, index, name, nameLength, nullptr, type, data, dataLength);
    }
    static LONG SetValue(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size) {
        return RegSetValueExW(key, name, 0, type, data, size);
    }
    static LONG DeleteKey(HKEY parent, const wchar_t* name) { return RegDeleteKeyW(parent, name); }
    static std::string Ansi(const std::wstring& name) {
        const int size = WideCharToMultiByte(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0,
                                             nullptr, nullptr);
        std::string text(static_cast<size_t>(size), '\0');
        if (size > 0)
            WideCharToMultiByte(CP_ACP, 0, name.data(), static_cast<int>(name.size()), &text[0], size, nullptr,
                                nullptr);
        return text;
    }
    static std::wstring Own(const std::string& path) {
        const int size = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
        std::wstring text(static_cast<size_t>(size), L'\0');
        if (size > 0) MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), &text[0], size);
        return text;
    }
};

// Windows 9x has the wide registry functions only as stubs; its registry holds code-page text anyway.
bool WideRegistry(HKEY root) {
    RegKey key;
    return RegOpenKeyExW(root, L"", 0, KEY_READ, key.put()) != ERROR_CALL_NOT_IMPLEMENTED;
}

template <typename Api>
bool DeleteTree(HKEY root, const std::string& path) {
    return TreeWalk<Api>::Delete(root, Api::Own(RelativeKeyPath(path)));
}

}  // namespace

bool ReadAsNamed(const RegistryAccess& registry, RegValue& value) {
    return value.name.find('?') == std::string::npos || registry.ReadValue(value);
}

std::string RelativeKeyPath(const std::string& path) {
    return !path.empty() && path[0] == '\\' ? path.substr(1) : path;
}

bool RegistryAccess::KeyPresent(const std::string& path) const {
    RegKey key;
    return OpenKey(root_, RelativeKeyPath(path), key) == ERROR_SUCCESS;
}

bool RegistryAccess::OpenExistingKey(const std::string& path) {
    RegKey key;
    if (OpenKey(root_, RelativeKeyPath(path), key) != ERROR_SUCCESS) return false;
    current_ = std::move(key);
    currentPath_ = path;
    return true;
}

void RegistryAccess::CloseCurrentKey() {
    current_.reset();
    currentPath_.clear();
}

bool RegistryAccess::ValuePresent(const std::string& name) const {
    DWORD type = REG_NONE;
    DWORD size = 0;
    return QueryValueInfo(current_.get(), name, type, size);
}

int RegistryAccess::ValueSize(const std::string& name) const {
    DWORD type = REG_NONE;
    DWORD size = 0;
    return QueryValueInfo(current_.get(), name, type, size) ? static_cast<int>(size) : -1;
}

RegKind RegistryAccess::ValueKind(const std::string& name) const {
    DWORD type = REG_NONE;
    DWORD size = 0;
    return QueryValueInfo(current_.get(), name, type, size) ? KindOf(type) : RegKind::Other;
}

void RegistryAccess::ListValueNames(std::vector<std::string>& list) const {
    std::vector<RegValue> values;
    EnumValues(current_.get(), currentPath_, values, false);
    list.clear();
    list.reserve(values.size());
    for (RegValue& value : values) list.push_back(std::move(value.name));
}

void RegistryAccess::ListSubKeyNames(std::vector<std::string>& list) const {
    EnumSubKeyNames(current_.get(), currentPath_, list);
}

void RegistryAccess::ListValues(std::vector<RegValue>& list) const {
    EnumValues(current_.get(), currentPath_, list, true);
}

bool RegistryAccess::ReadValue(RegValue& value) const {
    DWORD type = REG_NONE;
    std::string data;
    if (!QueryValueData(current_.get(), value.name, type, data)) return false;
    value.type = type;
    value.data = std::move(data);
    return true;
}

std::string RegistryAccess::ReadText(const std::string& name) const {
    DWORD type = REG_NONE;
    std::string text;
    if (!QueryValueData(current_.get(), name, type, text) || text.empty()) return std::string();
    if (type != REG_SZ && type != REG_EXPAND_SZ) Fail(texts::kWrongKind, name);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    return text;
}

int32_t RegistryAccess::ReadInt(const std::string& name) const {
    DWORD type = REG_NONE;
    std::string data(sizeof(int32_t), '\0');  // the first try reads the integer itself
    if (!QueryValueData(current_.get(), name, type, data) || data.size() > sizeof(int32_t))
        Fail(texts::kNotRead, name);
    if (type != REG_DWORD) Fail(texts::kWrongKind, name);
    int32_t value = 0;
    data.copy(reinterpret_cast<char*>(&value), data.size());
    return value;
}

std::string RegistryAccess::ReadBinary(const std::string& name) const {
    DWORD type = REG_NONE;
    std::string bytes;
    if (!QueryValueData(current_.get(), name, type, bytes)) return std::string();
    const RegKind kind = KindOf(type);
    if (kind != RegKind::Binary && kind != RegKind::Other) Fail(texts::kWrongKind, name);
    return bytes;
}

int RegistryAccess::ReadBinary(const std::string& name, void* buffer, int size) const {
    const std::string bytes = ReadBinary(name);
    if (bytes.size() > static_cast<std::size_t>(size)) Fail(texts::kWrongKind, name);
    bytes.copy(static_cast<char*>(buffer), bytes.size());
    return static_cast<int>(bytes.size());
}

void RegistryAccess::WriteText(const std::string& name, const std::string& text) {
    if (RegSetValueExA(current_.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1)) != ERROR_SUCCESS)
        Fail(texts::kNotWritten, name);
}

void RegistryAccess::WriteInt(const std::string& name, int32_t value) {
    if (RegSetValueExA(current_.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value) != ERROR_SUCCESS)
        Fail(texts::kNotWritten, name);
}

void RegistryAccess::WriteBinary(const std::string& name, const void* buffer, int size) {
    if (RegSetValueExA(current_.get(), name.c_str(), 0, REG_BINARY, static_cast<const BYTE*>(buffer),
                       static_cast<DWORD>(size)) != ERROR_SUCCESS)
        Fail(texts::kNotWritten, name);
}

bool RegistryAccess::DeleteKeyTree(const std::string& path) {
    return WideRegistry(root_) ? DeleteTree<WideApi>(root_, path) : DeleteTree<AnsiApi>(root_, path);
}

void RegistryAccess::MoveKeyTree(const std::string& oldPath, const std::string& newPath,
                                  const std::function<void()>& copied) {
    RegKey source;
    if (OpenKey(root_, RelativeKeyPath(oldPath), source) != ERROR_SUCCESS || KeyPresent(newPath)) return;
    RegKey target;
    if (RegCreateKeyExA(root_, RelativeKeyPath(newPath).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, target.put(), nullptr) != ERROR_SUCCESS)
        Fail(texts::kKeyNotCreated, newPath);
    try {
        if (WideRegistry(root_))
            TreeWalk<WideApi>::Copy(std::move(source), std::move(target), oldPath, newPath);
        else
            TreeWalk<AnsiApi>::Copy(std::move(source), std::move(target), oldPath, newPath);
    } catch (...) {
        // A partial target would pass for a whole backup (or a whole restored key) in the next run.
        DeleteKeyTree(newPath);
        throw;
    }
    if (copied) copied();
    DeleteKeyTree(oldPath);
}

}  // namespace wimzel
