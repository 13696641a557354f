// The registry layer: one object on a root key with at most one current key, over the ANSI API.
// Paths start with a backslash and are meant from the root. Keys are opened as themselves (a link is never
// followed to where it points), with the rights the step needs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/handle.h"

namespace wimzel {

enum class RegKind { Text, ExpandText, Integer, Binary, Other };

// One value as the enumeration hands it out: name, raw kind number and data, bit for bit.
struct RegValue {
    std::string name;
    DWORD type = REG_NONE;
    std::string data;
};

// What a move tells its caller, each before the state it names is left.
struct MoveSteps {
    std::function<void()> copied;  // the copy is whole; the source's deletion comes next
    std::function<void()> undone;  // the source is whole again (it changed, or its deletion could not finish);
                                   // the copy's deletion comes next
};

// Reads size their buffer from the value and read again while it grows. A value that is missing
// (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND) reads as each function says; any other failure of a read or
// a listing raises the not-read error.
class RegistryAccess {
public:
    explicit RegistryAccess(HKEY root = HKEY_CURRENT_USER) : root_(root) {}
    RegistryAccess(const RegistryAccess&) = delete;
    RegistryAccess& operator=(const RegistryAccess&) = delete;

    // Only ERROR_FILE_NOT_FOUND means absent: a key we may not open is present.
    bool KeyPresent(const std::string& path) const;
    // True when Path opens, false when it is not there; a key that is there but does not open (or that the
    // system will not tell about) raises the not-read error with its path, where guessing either way is wrong.
    bool KeyFound(const std::string& path) const;
    // Never creates; false when the key cannot be opened with Rights.
    bool OpenExistingKey(const std::string& path, REGSAM rights = KEY_READ | KEY_SET_VALUE);
    void CloseCurrentKey();
    HKEY CurrentKey() const { return current_.get(); }

    bool ValuePresent(const std::string& name) const;
    int ValueSize(const std::string& name) const;  // -1 when the value is missing
    RegKind ValueKind(const std::string& name) const;  // Other when the value is missing
    DWORD ValueType(const std::string& name) const;  // the raw kind number; REG_NONE when the value is missing

    // The listings of the current key run to ERROR_NO_MORE_ITEMS; any other failure raises the not-read
    // error with the key's path.
    void ListValueNames(std::vector<std::string>& list) const;
    void ListSubKeyNames(std::vector<std::string>& list) const;
    // Names, kinds and data of the current key's values, one enumeration call per value.
    void ListValues(std::vector<RegValue>& list) const;
    // Kind and data of Value.name, read by that name; false, Value unchanged, when no value has it.
    bool ReadValue(RegValue& value) const;

    // Up to the first NUL, unexpanded; empty when missing or empty; wrong-kind error for other kinds.
    std::string ReadText(const std::string& name) const;
    // Four bytes of an integer; shorter data fills the low bytes, longer data and a missing value are not read.
    int32_t ReadInt(const std::string& name) const;
    // The bytes of a binary value or one of another kind; empty when missing; wrong-kind error for texts and
    // integers.
    std::string ReadBinary(const std::string& name) const;
    // The same bytes copied into Buffer, their size returned; a value longer than Size is of the wrong kind.
    int ReadBinary(const std::string& name, void* buffer, int size) const;

    void WriteText(const std::string& name, const std::string& text);
    void WriteInt(const std::string& name, int32_t value);
    void WriteBinary(const std::string& name, const void* buffer, int size);

    // Deletes the sub-keys from the last enumeration index to the first, then the key itself.
    bool DeleteKeyTree(const std::string& path);
    // Copies OldPath's whole tree, names and data byte for byte, volatile keys as volatile, to a new NewPath
    // and only then deletes OldPath; true once it did. Does nothing, false, when OldPath is absent or NewPath
    // present (also one we may not open). A present OldPath
    // that cannot be moved whole raises an error before anything changes: a key of its tree that cannot be
    // opened for reading and deleting, or a link. The move watches OldPath's tree from before its copy until
    // its deletion: a change made meanwhile by another program, or a key that keeps the deletion from
    // finishing, or a value written into OldPath's own key while its sub-keys went, makes the copy again, a
    // few times; after the last, or any error, OldPath is whole under its name and NewPath is gone (the error
    // kKeyChangedWhileMoving or kRemoveKeyFailed), except where OldPath could not be made whole again: then
    // NewPath stays whole. Steps tell a caller of each state before it is left, so the caller can note it; a
    // step that raises an error keeps the state it could not leave: after Copied, OldPath alone (NewPath
    // goes), after Undone both, whole.
    bool MoveKeyTree(const std::string& oldPath, const std::string& newPath, const MoveSteps& steps = {});
    // What FromPath's tree holds beyond ToPath's goes into ToPath's, at every depth: values ToPath lacks (with
    // Replace, also those it holds with other data) and whole sub-keys it lacks; nothing of ToPath goes. For a
    // move cut off during its deletion, what another program wrote into the source since its copy.
    void MergeKeyTree(const std::string& fromPath, const std::string& toPath, bool replace);
    // Raises the error MoveKeyTree would raise for Path's tree before it changes anything (a key it may not
    // read and delete, or a link), and moves nothing; an absent Path passes.
    void CheckMovable(const std::string& path) const;

private:
    HKEY root_;
    RegKey current_;
    std::string currentPath_;  // as it was opened, for the errors of the listings
};

// One value through the wide functions: name and kind as stored, data bit for bit.
struct WideRegValue {
    std::wstring name;
    DWORD type = REG_NONE;
    std::string data;
};

// A key opened through the wide functions, as itself, for names and texts outside the code page. A missing
// value reads as each function says; any other failure of a read or a listing raises the not-read error.
class WideKey {
public:
    WideKey() = default;
    WideKey(const WideKey&) = delete;
    WideKey& operator=(const WideKey&) = delete;

    // False when the key cannot be opened with Rights, missing or not.
    bool Open(HKEY root, const std::string& path, REGSAM rights);
    bool OpenSubKey(const WideKey& parent, const std::wstring& name, REGSAM rights);

    // Kind and data of Value.name; false, Value unchanged, when no value has it.
    bool Read(WideRegValue& value) const;
    // The text of a text or expandable-text value up to its first NUL; empty when missing or empty; the
    // wrong-kind error for any other kind with data.
    std::wstring ReadText(const std::wstring& name) const;
    void ListValues(std::vector<WideRegValue>& list) const;
    void ListSubKeyNames(std::vector<std::wstring>& list) const;
    // REG_SZ: the text and one NUL.
    void WriteText(const std::wstring& name, const std::wstring& text);

private:
    RegKey key_;
    std::string path_;  // for the errors of the listings
};

// The ANSI enumeration lists a name outside the code page with '?' in its place, and that name then finds
// another value or none: such a listed value is read again by its listed name, as a lookup by name sees it.
// False when that name finds no value.
bool ReadAsNamed(const RegistryAccess& registry, RegValue& value);

// Texts between the code page and the wide registry functions.
std::wstring WideText(const std::string& text);
std::string AnsiText(const std::wstring& text);

// The path as the API wants it: relative to the root, without the leading backslash.
std::string RelativeKeyPath(const std::string& path);

}  // namespace wimzel
