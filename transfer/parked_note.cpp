#include "transfer/parked_note.h"

#include <windows.h>

#include <vector>

#include "support/handle.h"
#include "support/registry.h"

namespace wimzel {

namespace {

constexpr char kStickValue[] = "Stick";

// Copies every value of From to To, created where missing, the stick's id last and each part flushed: a copy
// without the id is one a cut caught.
bool CopyNote(const std::string& from, const std::string& to) {
    std::vector<RegValue> values;
    {
        RegistryAccess source;
        if (!source.OpenExistingKey("\\" + from, KEY_READ)) return false;
        source.ListValues(values);
    }
    RegKey target;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, to.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        target.put(), nullptr) != ERROR_SUCCESS)
        return false;
    const RegValue* stick = nullptr;
    for (const RegValue& value : values) {
        if (value.name == kStickValue) {
            stick = &value;
            continue;
        }
        if (RegSetValueExA(target.get(), value.name.c_str(), 0, value.type,
                           reinterpret_cast<const BYTE*>(value.data.data()),
                           static_cast<DWORD>(value.data.size())) != ERROR_SUCCESS)
            return false;
    }
    return stick && RegFlushKey(target.get()) == ERROR_SUCCESS &&
           RegSetValueExA(target.get(), kStickValue, 0, stick->type, reinterpret_cast<const BYTE*>(stick->data.data()),
                          static_cast<DWORD>(stick->data.size())) == ERROR_SUCCESS &&
           RegFlushKey(target.get()) == ERROR_SUCCESS;
}

// The stick's id goes first: what a cut leaves of the key is then a copy without it.
void RemoveParkedNote(const std::string& path) {
    {
        RegKey key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, key.put()) == ERROR_SUCCESS) {
            RegDeleteValueA(key.get(), kStickValue);
            RegFlushKey(key.get());
        }
    }
    RegistryAccess().DeleteKeyTree("\\" + path);
}

}  // namespace

std::string ParkedNoteKey(const std::string& stick) { return std::string(kRunNoteKey) + "\\" + stick; }

std::string ParkedKeyName(const std::string& keyPath, const std::string& stick) { return keyPath + "_Wimzel_" + stick; }

void SettleNoteCopies() {
    std::vector<std::string> sticks;
    {
        RegistryAccess notes;
        if (!notes.OpenExistingKey(std::string("\\") + kRunNoteKey, KEY_READ)) return;
        notes.ListSubKeyNames(sticks);
    }
    RunNoteData current;
    const bool whole = RunNote::Read(current) == NoteFound::Whole;
    for (const std::string& stick : sticks) {
        RunNoteData parked;
        if (RunNote::Read(parked, ParkedNoteKey(stick)) != NoteFound::Whole) {
            RemoveParkedNote(ParkedNoteKey(stick));
        } else if (whole && parked.stick == current.stick && parked.run == current.run) {
            RunNote::Remove();  // the same run, whole in both places: the parked copy is the one that stays
        }
    }
}

bool CopyNoteToParked(const std::string& stick) {
    RemoveParkedNote(ParkedNoteKey(stick));  // nothing whole can lie there: the parking asked first
    if (CopyNote(kRunNoteKey, ParkedNoteKey(stick))) return true;
    RemoveParkedNote(ParkedNoteKey(stick));
    return false;
}

bool BringBackParkedNote(const std::string& stick) {
    if (!CopyNote(ParkedNoteKey(stick), kRunNoteKey)) {
        RunNote::Remove();
        return false;
    }
    RemoveParkedNote(ParkedNoteKey(stick));
    return true;
}

}  // namespace wimzel
