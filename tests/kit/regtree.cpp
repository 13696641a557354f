// The registry helpers of the kit: one tree walk gives both dumps, the ANSI one of kit.h and the wide one
// of regtree.h, over one character width of the API each.
#include "tests/kit/regtree.h"

#include <sddl.h>

#include <stdexcept>
#include <vector>

#include "support/handle.h"
#include "tests/kit/kit.h"
#include "transfer/keys.h"
#include "transfer/safekeeping.h"

namespace regtree {

namespace {

using wimzel::RegKey;

std::string Relative(const std::string& path) { return path.substr(path[0] == '\\' ? 1 : 0); }

// Names and texts as the ANSI API hands them out; shown as they are.
struct AnsiApi {
    using Char = char;
    static LONG Open(HKEY parent, const char* name, RegKey& key) {
        return RegOpenKeyExA(parent, name, 0, KEY_READ, key.put());
    }
    static LONG EnumKey(HKEY key, DWORD index, char* name, DWORD* length) {
        return RegEnumKeyExA(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
    }
    static LONG EnumValue(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* type, BYTE* data,
                          DWORD* dataLength) {
        return RegEnumValueA(key, index, name, nameLength, nullptr, type, data, dataLength);
    }
    static std::string Own(const std::string& path) { return path; }
    static std::string Shown(const std::string& name) { return name; }
};

// Names and texts as stored; names shown as the hex of their UTF-16 bytes, so every name compares exactly.
struct WideApi {
    using Char = wchar_t;
    static LONG Open(HKEY parent, const wchar_t* name, RegKey& key) {
        return RegOpenKeyExW(parent, name, 0, KEY_READ, key.put());
    }
    static LONG EnumKey(HKEY key, DWORD index, wchar_t* name, DWORD* length) {
        return RegEnumKeyExW(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
    }
    static LONG EnumValue(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD* type, BYTE* data,
                          DWORD* dataLength) {
        return RegEnumValueW(key, index, name, nameLength, nullptr, type, data, dataLength);
    }
    static std::wstring Own(const std::string& path) { return Wide(path); }
    static std::string Shown(const std::wstring& name) { return kit::ToHex(kit::Utf16(name)); }
};

template <typename Api>
using Name = std::basic_string<typename Api::Char>;

// Sub-key names in enumeration order; a listing that breaks off before its end is an error.
template <typename Api>
std::vector<Name<Api>> SubKeyNames(HKEY key) {
    std::vector<Name<Api>> names;
    Name<Api> name(512, 0);
    for (DWORD index = 0;;) {
        DWORD length = static_cast<DWORD>(name.size());
        const LONG rc = Api::EnumKey(key, index, &name[0], &length);
        if (rc == ERROR_NO_MORE_ITEMS) return names;
        if (rc == ERROR_MORE_DATA) {
            name.resize(name.size() * 2);
            continue;
        }
        if (rc != ERROR_SUCCESS) throw std::runtime_error("cannot list sub-keys, error " + std::to_string(rc));
        names.emplace_back(name.data(), length);
        ++index;
    }
}

template <typename Api>
void DumpKey(HKEY key, const std::string& shown, std::string& out) {
    out += "key|" + shown + "\n";
    Name<Api> name(16384, 0);  // the longest value name, with its NUL
    std::string data;
    for (DWORD index = 0;;) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD type = 0;
        DWORD dataLength = 0;
        LONG rc = Api::EnumValue(key, index, &name[0], &nameLength, &type, nullptr, &dataLength);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_SUCCESS) {
            data.assign(dataLength + 2, '\0');  // room for a NUL the system may put behind a text
            nameLength = static_cast<DWORD>(name.size());
            dataLength = static_cast<DWORD>(data.size());
            rc = Api::EnumValue(key, index, &name[0], &nameLength, &type, reinterpret_cast<BYTE*>(&data[0]),
                                &dataLength);
        }
        if (rc == ERROR_MORE_DATA) continue;  // the value grew between the two calls
        if (rc != ERROR_SUCCESS) throw std::runtime_error("value vanished while dumping " + shown);
        out += "value|" + shown + "|" + Api::Shown(Name<Api>(name.data(), nameLength)) + "|" +
               std::to_string(type) + "|" + kit::ToHex(data.substr(0, dataLength)) + "\n";
        ++index;
    }
    for (const Name<Api>& child : SubKeyNames<Api>(key)) {
        const std::string childShown = shown + "\\" + Api::Shown(child);
        RegKey sub;
        if (Api::Open(key, child.c_str(), sub) != ERROR_SUCCESS) {
            out += "unopened|" + childShown + "\n";
            continue;
        }
        DumpKey<Api>(sub.get(), childShown, out);
    }
}

// Path's tree below Root, each line's path starting with Shown; empty when Path does not open.
template <typename Api>
std::string Dump(HKEY root, const std::string& path, const std::string& shown) {
    RegKey key;
    if (Api::Open(root, Api::Own(Relative(path)).c_str(), key) != ERROR_SUCCESS) return std::string();
    std::string out;
    DumpKey<Api>(key.get(), shown, out);
    return out;
}

void DeleteBelow(HKEY parent, const std::wstring& name) {
    using NtDeleteKeyFn = LONG(WINAPI*)(HANDLE);
    auto ntDeleteKey = reinterpret_cast<NtDeleteKeyFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtDeleteKey")));
    RegKey key;
    // A link is removed through its own handle; the ordinary calls follow it to where it points.
    DWORD type = REG_NONE;
    if (RegOpenKeyExW(parent, name.c_str(), REG_OPTION_OPEN_LINK, KEY_ALL_ACCESS, key.put()) == ERROR_SUCCESS &&
        RegQueryValueExW(key.get(), L"SymbolicLinkValue", nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS &&
        type == REG_LINK) {
        ntDeleteKey(key.get());
        return;
    }
    // A key whose access list shuts us out is opened to us again first: its owner may always change the list.
    if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_ALL_ACCESS, key.put()) == ERROR_ACCESS_DENIED &&
        RegOpenKeyExW(parent, name.c_str(), 0, WRITE_DAC, key.put()) == ERROR_SUCCESS) {
        PSECURITY_DESCRIPTOR open = nullptr;
        if (ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;KA;;;WD)", SDDL_REVISION_1, &open, nullptr)) {
            RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, open);
            LocalFree(open);
        }
    }
    if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_ALL_ACCESS, key.put()) == ERROR_SUCCESS) {
        for (const std::wstring& child : SubKeys(key.get())) DeleteBelow(key.get(), child);
        key.reset();
        RegDeleteKeyW(parent, name.c_str());
        return;
    }
}

}  // namespace

std::vector<std::wstring> SubKeys(HKEY key) { return SubKeyNames<WideApi>(key); }

std::wstring Wide(const std::string& ansi) {
    std::wstring wide(ansi.size(), L'\0');
    const int size = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &wide[0],
                                         static_cast<int>(wide.size()));
    wide.resize(size > 0 ? static_cast<size_t>(size) : 0);
    return wide;
}

std::string WideDump(const std::string& path) { return Dump<WideApi>(HKEY_CURRENT_USER, path, ""); }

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
    RegKey key;
    return WideApi::Open(HKEY_CURRENT_USER, Wide(Relative(path)).c_str(), key) == ERROR_SUCCESS;
}

void SetWide(const std::string& path, const std::wstring& name, DWORD type, const std::string& data) {
    RegKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, Wide(Relative(path)).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        key.put(), nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot create key " + path);
    // The system counts one more character for a text that stops short of a NUL when a NUL follows.
    const std::string buffer = data + "\xff\xff";
    if (RegSetValueExW(key.get(), name.c_str(), 0, type, reinterpret_cast<const BYTE*>(buffer.data()),
                       static_cast<DWORD>(data.size())) != ERROR_SUCCESS)
        throw std::runtime_error("cannot set a value under " + path);
}

namespace {

void MakeLinkTo(const std::string& parentPath, const std::string& name, const std::wstring& target) {
    RegKey link;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, Wide(Relative(parentPath + "\\" + name)).c_str(), 0, nullptr,
                        REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS, nullptr, link.put(), nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot create link " + name);
    // The link's target is the kernel's path of the key, without a NUL.
    RegSetValueExW(link.get(), L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.data()),
                   static_cast<DWORD>(target.size() * sizeof(wchar_t)));
}

}  // namespace

void MakeDanglingLink(const std::string& parentPath, const std::string& name) {
    MakeLinkTo(parentPath, name, L"\\Registry\\Machine\\Software\\WimzelTestNowhere");
}

void MakeLink(const std::string& parentPath, const std::string& name, const std::string& targetPath) {
    // HKEY_CURRENT_USER is the user's hive below \Registry\User, named by the user's SID.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) throw std::runtime_error("no token");
    std::string buffer(512, '\0');
    DWORD size = 0;
    const BOOL got = GetTokenInformation(token, TokenUser, &buffer[0], static_cast<DWORD>(buffer.size()), &size);
    CloseHandle(token);
    char* sid = nullptr;
    if (!got || !ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(&buffer[0])->User.Sid, &sid))
        throw std::runtime_error("no user SID");
    const std::wstring target = L"\\Registry\\User\\" + Wide(sid) + L"\\" + Wide(Relative(targetPath));
    LocalFree(sid);
    MakeLinkTo(parentPath, name, target);
}

void SetAccess(const std::string& path, const char* sddl) {
    RegKey key;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(Relative(path)).c_str(), 0, WRITE_DAC, key.put()) != ERROR_SUCCESS ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        throw std::runtime_error("cannot reach the access list of " + path);
    const LONG rc = RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    if (rc != ERROR_SUCCESS) throw std::runtime_error("cannot set the access list of " + path);
}

bool IsVolatileKey(const std::string& path) {
    RegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(Relative(path)).c_str(), 0, KEY_ALL_ACCESS, key.put()) != ERROR_SUCCESS)
        throw std::runtime_error("cannot open " + path);
    RegKey probe;
    const LONG rc = RegCreateKeyExW(key.get(), L"lasting probe", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                    nullptr, probe.put(), nullptr);
    if (rc == ERROR_SUCCESS) {
        probe.reset();
        RegDeleteKeyW(key.get(), L"lasting probe");
    }
    return rc == ERROR_CHILD_MUST_BE_VOLATILE;
}

void DeleteAll(const std::string& path) { DeleteBelow(HKEY_CURRENT_USER, Wide(Relative(path))); }

void DeleteArea(const std::string& path) {
    DeleteAll(path);
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\WimzelTest");  // fails while another area has keys there
}

}  // namespace regtree

namespace kit {

std::string DumpTree(HKEY root, const std::string& path) {
    return regtree::Dump<regtree::AnsiApi>(root, path, path);
}

std::string DumpTreeRelative(HKEY root, const std::string& path) {
    return regtree::Dump<regtree::AnsiApi>(root, path, "");
}

void DeleteTree(const std::string& path) { regtree::DeleteAll(path); }

void SetValue(const std::string& path, const std::string& name, DWORD type, const std::string& data) {
    wimzel::RegKey key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, regtree::Relative(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        key.put(), nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot create key " + path);
    RegSetValueExA(key.get(), name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(data.size()));
}

StoredValue ReadStored(const std::string& path, const std::string& name) {
    StoredValue value;
    wimzel::RegKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, regtree::Relative(path).c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return value;
    DWORD size = 0;
    if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS)
        return value;
    value.data.resize(size);
    value.present = RegQueryValueExA(key.get(), name.c_str(), nullptr, &value.type,
                                     reinterpret_cast<BYTE*>(&value.data[0]), &size) == ERROR_SUCCESS;
    value.data.resize(size);
    return value;
}

std::vector<std::string> ParkedKeys() {
    std::vector<std::string> parked;
    for (const std::string key : {wimzel::kClientKey, wimzel::kPluginKey}) {
        const std::size_t slash = key.rfind('\\');
        const std::string parent = key.substr(0, slash);
        const std::string prefix = key.substr(slash + 1) + "_Wimzel_";
        wimzel::RegKey open;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, regtree::Relative(parent).c_str(), 0, KEY_READ, open.put()) !=
            ERROR_SUCCESS)
            continue;
        for (const std::wstring& wide : regtree::SubKeys(open.get())) {
            const std::string name(wide.begin(), wide.end());
            if (name.compare(0, prefix.size(), prefix) == 0 && name != prefix + "Backup")
                parked.push_back(parent + "\\" + name);
        }
    }
    return parked;
}

void DeleteCarriedKeys() {
    for (const char* key : {wimzel::kClientKey, wimzel::kPluginKey}) {
        regtree::DeleteAll(key);
        regtree::DeleteAll(std::string(key) + wimzel::BackupSuffix);
    }
    for (const std::string& parked : ParkedKeys()) regtree::DeleteAll(parked);
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\RIT");  // only while empty: nobody else's keys go
    regtree::DeleteAll("\\Software\\Wimzel");  // a run's note
}

}  // namespace kit
