#include "tests/kit/regtree.h"

#include <stdexcept>
#include <vector>

#include "tests/kit/kit.h"

namespace regtree {

namespace {

std::wstring Relative(const std::string& path) { return Wide(path.substr(path[0] == '\\' ? 1 : 0)); }

std::string Hex(const void* bytes, size_t size) {
    return kit::ToHex(std::string(static_cast<const char*>(bytes), size));
}


void DumpKey(HKEY key, const std::string& shown, std::string& out) {
    out += "key|" + shown + "\n";
    std::vector<wchar_t> name(16384);
    std::string data;
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD type = 0;
        DWORD dataLength = 0;
        if (RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, nullptr, &dataLength) !=
            ERROR_SUCCESS)
            break;
        data.assign(dataLength + 2, '\0');
        nameLength = static_cast<DWORD>(name.size());
        dataLength = static_cast<DWORD>(data.size());
        if (RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]),
                          &dataLength) != ERROR_SUCCESS)
            throw std::runtime_error("value vanished while dumping " + shown);
        out += "value|" + shown + "|" + Hex(name.data(), nameLength * sizeof(wchar_t)) + "|" +
               std::to_string(type) + "|" + Hex(data.data(), dataLength) + "\n";
    }
    for (const std::wstring& child : SubKeys(key)) {
        const std::string childShown = shown + "\\" + Hex(child.data(), child.size() * sizeof(wchar_t));
        HKEY sub;
        if (RegOpenKeyExW(key, child.c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS) {
            out += "unopened|" + childShown + "\n";
            continue;
        }
        DumpKey(sub, childShown, out);
        RegCloseKey(sub);
    }
}

void DeleteBelow(HKEY parent, const std::wstring& name) {
    HKEY key;
    if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        for (const std::wstring& child : SubKeys(key)) DeleteBelow(key, child);
        RegCloseKey(key);
        RegDeleteKeyW(parent, name.c_str());
        return;
    }
    // A link is removed through its own handle; the ordinary calls follow it to where it points.
    using NtDeleteKeyFn = LONG(WINAPI*)(HANDLE);
    auto ntDeleteKey = reinterpret_cast<NtDeleteKeyFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtDeleteKey")));
    if (RegOpenKeyExW(parent, name.c_str(), REG_OPTION_OPEN_LINK, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        ntDeleteKey(key);
        RegCloseKey(key);
    }
}

}  // namespace

std::vector<std::wstring> SubKeys(HKEY key) {
    std::vector<std::wstring> names;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    return names;
}

std::wstring Wide(const std::string& ansi) {
    std::wstring wide(ansi.size(), L'\0');
    const int size = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &wide[0],
                                         static_cast<int>(wide.size()));
    wide.resize(size > 0 ? static_cast<size_t>(size) : 0);
    return wide;
}

std::string WideDump(const std::string& path) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Relative(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::string();
    std::string out;
    DumpKey(key, "", out);
    RegCloseKey(key);
    return out;
}

int CountLines(const std::string& dump, const char* prefix) {
    const size_t length = std::char_traits<char>::length(prefix);
    int count = 0;
    for (size_t at = 0; at < dump.size();) {
        if (dump.compare(at, length, prefix) == 0) ++count;
        const size_t end = dump.find('\n', at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return count;
}

bool KeyExists(const std::string& path) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Relative(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

void SetWide(const std::string& path, const std::wstring& name, DWORD type, const std::string& data) {
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, Relative(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot create key " + path);
    // The system counts one more character for a text that stops short of a NUL when a NUL follows.
    const std::string buffer = data + "\xff\xff";
    const LONG rc = RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(buffer.data()),
                                   static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) throw std::runtime_error("cannot set a value under " + path);
}

void MakeDanglingLink(const std::string& parentPath, const std::string& name) {
    HKEY link;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, Relative(parentPath + "\\" + name).c_str(), 0, nullptr,
                        REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS, nullptr, &link, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot create link " + name);
    static const wchar_t target[] = L"\\Registry\\Machine\\Software\\WimzelTestNowhere";
    RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target),
                   sizeof target - sizeof(wchar_t));
    RegCloseKey(link);
}

void DeleteAll(const std::string& path) { DeleteBelow(HKEY_CURRENT_USER, Relative(path)); }

void DeleteArea(const std::string& path) {
    DeleteAll(path);
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\WimzelTest");  // fails while another area has keys there
}

}  // namespace regtree
