// Registry helpers through the wide API, so names and texts outside the code page compare exactly, and keys
// that can be neither opened nor removed. WideDump is the same tree walk as kit::DumpTree, over the wide API.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace regtree {

// Every key and value below Path (below HKEY_CURRENT_USER) in enumeration order, one line each, with
// paths relative to Path; names and data as hex of the raw bytes. Empty when Path is absent.
//   key|<relative path>   value|<relative path>|<name hex>|<type>|<data hex>   unopened|<relative path>
std::string WideDump(const std::string& path);
int CountLines(const std::string& dump, const char* prefix);  // "key|", "value|"

bool KeyExists(const std::string& path);
void SetWide(const std::string& path, const std::wstring& name, DWORD type, const std::string& data);

// A sub-key that is a registry link to a key that does not exist: it enumerates, but neither opens nor
// deletes by the ordinary calls.
void MakeDanglingLink(const std::string& parentPath, const std::string& name);
// A sub-key that is a registry link to Target, a path below HKEY_CURRENT_USER.
void MakeLink(const std::string& parentPath, const std::string& name, const std::string& targetPath);
// Gives Path the access list of Sddl, such as "D:P(A;;0x2001b;;;WD)"; throws when the system refuses.
void SetAccess(const std::string& path, const char* sddl);
// The key refuses a lasting sub-key, as a volatile key does.
bool IsVolatileKey(const std::string& path);
// Deletes Path's tree, dangling links and keys that deny access included.
void DeleteAll(const std::string& path);
// Deletes a test area below \Software\WimzelTest, and that parent once no other area is left in it.
void DeleteArea(const std::string& path);

std::wstring Wide(const std::string& ansi);
// Names of an open key's sub-keys in enumeration order, read through the wide API; a listing that breaks
// off before its end throws.
std::vector<std::wstring> SubKeys(HKEY key);

}  // namespace regtree
