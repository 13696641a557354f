#include "transfer/run_note.h"

#include <algorithm>
#include <cstring>

#include "support/errors.h"
#include "support/files.h"
#include "support/handle.h"
#include "support/process.h"
#include "support/trace.h"
#include "support/user_texts.h"

namespace wimzel {

namespace {

const char* const kPrefixes[2] = {"tb", "bf"};
const char* const kFiles[2] = {"tb1.reg", "bf1.reg"};
// Every value the note may hold: Remove deletes exactly these, so nothing else in the key is touched.
const char* const kPlainValues[] = {"Stick", "Run", "Folder", "Computer", "User", "Started", "Session",
                                    "Rotated", "Client Id", "Client Created", "tb1.reg", "bf1.reg",
                                    "tb1.reg Found", "bf1.reg Found", "Launcher Id", "Launcher Created"};
const char* const kKeyValues[] = {" Host", " Step", " Save", " Rotation", " Copy", " Park"};

std::string KeyValue(int key, const char* what) { return std::string(kPrefixes[key]) + what; }

bool OpenNote(RegKey& key, bool create, const std::string& path = kRunNoteKey) {
    if (create)
        return RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                               nullptr, key.put(), nullptr) == ERROR_SUCCESS;
    return RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, key.put()) == ERROR_SUCCESS;
}

LONG Set(HKEY key, const std::string& name, DWORD type, const void* data, DWORD size) {
    return RegSetValueExA(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
}
bool SetRaw(HKEY key, const std::string& name, DWORD type, const void* data, DWORD size) {
    return Set(key, name, type, data, size) == ERROR_SUCCESS;
}
bool SetText(HKEY key, const std::string& name, const std::string& text) {
    return SetRaw(key, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}
bool SetNumber(HKEY key, const std::string& name, DWORD number) {
    return SetRaw(key, name, REG_DWORD, &number, sizeof number);
}
LONG PutFacts(HKEY key, const std::string& name, const FileFacts& facts) {
    const uint64_t raw[4] = {facts.present ? 1u : 0u, facts.size, facts.lastWrite, facts.hash};
    return Set(key, name, REG_BINARY, raw, sizeof raw);
}
bool SetFacts(HKEY key, const std::string& name, const FileFacts& facts) {
    return PutFacts(key, name, facts) == ERROR_SUCCESS;
}

// A note's value that is there but cannot be read makes the note unreadable: what it says is not known.
[[noreturn]] void Unreadable(const std::string& name) {
    throw ERegistryException(FormatMessageText(texts::kNotRead, name));
}

bool GetRaw(HKEY key, const std::string& name, DWORD wanted, std::string& data) {
    DWORD type = REG_NONE, size = 0;
    LONG rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND) return false;
    if (rc != ERROR_SUCCESS) Unreadable(name);
    if (type != wanted) return false;
    data.assign(size, '\0');
    if (size > 0 && (rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data[0]),
                                           &size)) != ERROR_SUCCESS)
        Unreadable(name);
    data.resize(size);
    return true;
}
std::string GetText(HKEY key, const std::string& name) {
    std::string data;
    if (!GetRaw(key, name, REG_SZ, data)) return std::string();
    return data.substr(0, data.find('\0'));
}
DWORD GetNumber(HKEY key, const std::string& name) {
    std::string data;
    DWORD number = 0;
    if (GetRaw(key, name, REG_DWORD, data) && data.size() == sizeof number) std::memcpy(&number, data.data(), 4);
    return number;
}
// A rotation as one number: 0 not begun, else the generations present in the second byte and the next
// step plus one in the first.
DWORD RotationNumber(const RotationState& state) {
    return state.next < 0 ? 0 : (state.present & 0xFFu) << 8 | static_cast<DWORD>(state.next + 1);
}
RotationState RotationOfNumber(DWORD number) {
    RotationState state;
    if (number == 0) return state;
    state.present = (number >> 8) & 0xFFu;
    state.next = static_cast<int>(std::min<DWORD>(number & 0xFFu, 5)) - 1;
    return state;
}

FileFacts GetFacts(HKEY key, const std::string& name) {
    std::string data;
    FileFacts facts;
    uint64_t raw[4] = {};
    if (!GetRaw(key, name, REG_BINARY, data) || data.size() != sizeof raw) return facts;
    std::memcpy(raw, data.data(), sizeof raw);
    facts.present = raw[0] != 0;
    facts.size = raw[1];
    facts.lastWrite = raw[2];
    facts.hash = raw[3];
    return facts;
}

}  // namespace

bool operator==(const FileFacts& a, const FileFacts& b) {
    return a.present == b.present && a.size == b.size && a.lastWrite == b.lastWrite && a.hash == b.hash;
}

namespace {

// FNV-1a of 64 bits. A 32-bit build takes the multiplier 2^40 + 0x1B3 apart into 32-bit halves: one widening
// multiplication a byte where a full 64-bit product takes three. A 64-bit build multiplies at once.
uint64_t HashOf(const std::string& content) {
#if defined(_WIN64)
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : content) hash = (hash ^ c) * 1099511628211ull;
    return hash;
#else
    uint32_t low = 0x84222325u, high = 0xCBF29CE4u;  // 14695981039346656037
    for (unsigned char c : content) {
        low ^= c;
        const uint64_t product = uint64_t{low} * 0x1B3u;
        high = high * 0x1B3u + (low << 8) + static_cast<uint32_t>(product >> 32);
        low = static_cast<uint32_t>(product);
    }
    return uint64_t{high} << 32 | low;
#endif
}

FileFacts FactsOf(const std::string& path, const std::string* read, uint64_t readSize, uint64_t readStamp) {
    const TraceScope trace("hashing");
    FileFacts facts;
    FoundFile found;
    if (!FindFile(path, found)) return facts;
    facts.present = true;
    facts.size = found.size;
    facts.lastWrite = found.lastWrite;
    if (read && found.size == readSize && found.lastWrite == readStamp && read->size() == readSize) {
        facts.hash = HashOf(*read);
        return facts;
    }
    std::string content;
    ReadWholeFile(path, WhileReading::OthersMayWrite, content);
    facts.hash = HashOf(content);
    return facts;
}

}  // namespace

FileFacts FactsOfFile(const std::string& path) { return FactsOf(path, nullptr, 0, 0); }

FileFacts FactsOfFile(const std::string& path, uint64_t size, uint64_t lastWrite, const std::string& content) {
    return FactsOf(path, &content, size, lastWrite);
}

NoteFound RunNote::Read(RunNoteData& data, const std::string& path) {
    data = RunNoteData{};
    RegKey key;
    const LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, key.put());
    if (rc == ERROR_FILE_NOT_FOUND) return NoteFound::None;
    if (rc != ERROR_SUCCESS) Unreadable("\\" + path);
    DWORD values = 0;
    if (RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        Unreadable("\\" + path);
    // Written first: a note cut while it was written still names its launcher, which may be writing it now.
    data.launcherId = GetNumber(key.get(), "Launcher Id");
    std::string launcher;
    if (GetRaw(key.get(), "Launcher Created", REG_BINARY, launcher) && launcher.size() == 8)
        std::memcpy(&data.launcherCreated, launcher.data(), 8);
    data.stick = GetText(key.get(), "Stick");
    if (data.stick.empty()) return values == 0 ? NoteFound::None : NoteFound::Unfinished;
    data.run = GetNumber(key.get(), "Run");
    data.folder = GetText(key.get(), "Folder");
    data.computer = GetText(key.get(), "Computer");
    data.user = GetText(key.get(), "User");
    data.started = GetText(key.get(), "Started");
    for (int i = 0; i < 2; ++i) {
        data.keys[i].hostHad = GetNumber(key.get(), KeyValue(i, " Host")) != 0;
        data.keys[i].step = static_cast<MoveStep>(GetNumber(key.get(), KeyValue(i, " Step")));
        data.keys[i].save = static_cast<SaveStep>(GetNumber(key.get(), KeyValue(i, " Save")));
        data.files[i] = GetFacts(key.get(), kFiles[i]);
        data.keys[i].park = static_cast<ParkStep>(GetNumber(key.get(), KeyValue(i, " Park")));
    }
    for (int i = 0; i < 2; ++i) {
        data.found[i] = GetFacts(key.get(), std::string(kFiles[i]) + " Found");
        data.rotations[i] = RotationOfNumber(GetNumber(key.get(), KeyValue(i, " Rotation")));
        data.copies[i] = GetText(key.get(), KeyValue(i, " Copy"));
    }
    data.session = GetNumber(key.get(), "Session") != 0;
    data.rotated = GetNumber(key.get(), "Rotated") != 0;
    data.clientId = GetNumber(key.get(), "Client Id");
    std::string created;
    if (GetRaw(key.get(), "Client Created", REG_BINARY, created) && created.size() == 8)
        std::memcpy(&data.clientCreated, created.data(), 8);
    return NoteFound::Whole;
}

void RunNote::Remove() {
    const TraceScope trace("note");
    {
        RegKey key;
        if (!OpenNote(key, false)) return;
        for (const char* name : kPlainValues) RegDeleteValueA(key.get(), name);
        for (int i = 0; i < 2; ++i)
            for (const char* what : kKeyValues) RegDeleteValueA(key.get(), KeyValue(i, what).c_str());
        RegFlushKey(key.get());
    }
    // Fails while anything else is in the key, which then stays.
    RegKey software;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_ALL_ACCESS, software.put()) != ERROR_SUCCESS) return;
    RegKey note;
    DWORD values = 1, subKeys = 1;
    if (OpenNote(note, false))
        RegQueryInfoKeyA(note.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr);
    note.reset();
    if (values == 0 && subKeys == 0) RegDeleteKeyA(software.get(), "Wimzel");
    RegFlushKey(software.get());
}

bool RunNote::Begin(const RunNoteData& begun) {
    const TraceScope trace("note");
    active_ = false;
    RunNoteData data = begun;
    data.launcherId = ThisProcessId();
    data.launcherCreated = ThisProcessCreated();
    data_ = data;  // the run's own state, noted or not
    RegKey key;
    if (!OpenNote(key, true)) return false;
    const HKEY k = key.get();
    // The launcher first, the creation time before the id: from the note's first value on, no other start
    // takes the run for cut off while this launcher lives.
    bool ok = SetRaw(k, "Launcher Created", REG_BINARY, &data.launcherCreated, sizeof data.launcherCreated) &&
              SetNumber(k, "Launcher Id", data.launcherId) && SetNumber(k, "Run", data.run) &&
              SetText(k, "Folder", data.folder) &&
              SetText(k, "Computer", data.computer) && SetText(k, "User", data.user) &&
              SetText(k, "Started", data.started) && SetNumber(k, "Session", data.session ? 1 : 0) &&
              SetNumber(k, "Rotated", data.rotated ? 1 : 0) && SetNumber(k, "Client Id", data.clientId) &&
              SetRaw(k, "Client Created", REG_BINARY, &data.clientCreated, sizeof data.clientCreated);
    for (int i = 0; ok && i < 2; ++i)
        ok = SetNumber(k, KeyValue(i, " Host"), data.keys[i].hostHad ? 1 : 0) &&
             SetNumber(k, KeyValue(i, " Step"), static_cast<DWORD>(data.keys[i].step)) &&
             SetNumber(k, KeyValue(i, " Save"), static_cast<DWORD>(data.keys[i].save)) &&
             SetFacts(k, kFiles[i], data.files[i]);
    for (int i = 0; ok && i < 2; ++i)
        ok = SetFacts(k, std::string(kFiles[i]) + " Found", data.found[i]) &&
             SetNumber(k, KeyValue(i, " Rotation"), RotationNumber(data.rotations[i]));
    // The stick's id comes last: a note without it was cut before the run changed anything.
    ok = ok && RegFlushKey(k) == ERROR_SUCCESS && SetText(k, "Stick", data.stick) && RegFlushKey(k) == ERROR_SUCCESS;
    if (!ok) {
        key.reset();
        Remove();
        return false;
    }
    key_ = std::move(key);
    data_ = data;
    active_ = true;
    return true;
}

void RunNote::Adopt(const RunNoteData& data) {
    key_.reset();
    data_ = data;
    active_ = true;
    Launcher();
}

// The key stays open from step to step. Where another program has deleted it meanwhile, the step looks the
// note up by its name again, as a first step does, and writes where that finds one (never making one); after
// any other failure the next step opens the key afresh. False when an active note could not take the step.
bool RunNote::Note(const std::function<LONG(HKEY)>& write) {
    const TraceScope trace("note");
    if (!active_) return true;
    LONG result = key_ ? write(key_.get()) : ERROR_KEY_DELETED;
    if (result == ERROR_KEY_DELETED) {
        RegKey key;
        key_.reset();
        if (!OpenNote(key, false)) return false;
        key_ = std::move(key);
        result = write(key_.get());
    }
    // Made durable before the step it announces is taken: a power loss must not lose it.
    const bool flushed = RegFlushKey(key_.get()) == ERROR_SUCCESS;
    if (result != ERROR_SUCCESS) key_.reset();
    return result == ERROR_SUCCESS && flushed;
}

bool RunNote::Note(const std::string& name, DWORD type, const void* data, DWORD size) {
    return Note([&](HKEY key) { return Set(key, name, type, data, size); });
}

bool RunNote::NoteNumber(const std::string& name, DWORD number) {
    return Note(name, REG_DWORD, &number, sizeof number);
}

// A step of a key's move that the note does not hold is not taken: the note would name the key where it is
// not. The value may have been set all the same (a flush that failed): the step before is written again, so
// the note goes on naming what is.
template <typename KeyStep>
void RunNote::NoteKeyStep(const std::string& name, KeyStep& held, KeyStep step) {
    const KeyStep before = held;
    held = step;
    if (NoteNumber(name, static_cast<DWORD>(step))) return;
    held = before;
    NoteNumber(name, static_cast<DWORD>(before));
    throw ERegistryException(FormatMessageText(texts::kNotWritten, std::string("\\") + kRunNoteKey + "\\" + name));
}

void RunNote::Step(int key, MoveStep step) {
    NoteKeyStep(KeyValue(key, " Step"), data_.keys[key].step, step);
}

void RunNote::Save(int key, SaveStep step) {
    data_.keys[key].save = step;
    NoteNumber(KeyValue(key, " Save"), static_cast<DWORD>(step));
}

void RunNote::Session() {
    // The client starts only once the note knows it may have changed the keys.
    NoteKeyStep("Session", data_.session, true);
}

void RunNote::Client(DWORD processId, uint64_t created) {
    data_.clientId = processId;
    data_.clientCreated = created;
    // The creation time first: a process id alone may name a later process.
    Note("Client Created", REG_BINARY, &created, sizeof created);
    NoteNumber("Client Id", processId);
}

void RunNote::Launcher() {
    data_.launcherId = ThisProcessId();
    data_.launcherCreated = ThisProcessCreated();
    Note("Launcher Created", REG_BINARY, &data_.launcherCreated, sizeof data_.launcherCreated);
    NoteNumber("Launcher Id", data_.launcherId);
}

void RunNote::Rotated() {
    data_.rotated = true;
    NoteNumber("Rotated", 1);
}

void RunNote::Files(int key, const FileFacts& facts) {
    data_.files[key] = facts;
    Note([&](HKEY note) { return PutFacts(note, kFiles[key], facts); });
}

void RunNote::Park(int key, ParkStep step) {
    NoteKeyStep(KeyValue(key, " Park"), data_.keys[key].park, step);
}

void RunNote::Rotation(int key, const RotationState& state) {
    data_.rotations[key] = state;
    NoteNumber(KeyValue(key, " Rotation"), RotationNumber(state));
}

void RunNote::Copy(int key, const std::string& path) {
    data_.copies[key] = path;
    const std::string name = KeyValue(key, " Copy");
    if (!path.empty()) {
        Note(name, REG_SZ, path.c_str(), static_cast<DWORD>(path.size() + 1));
        return;
    }
    Note([&](HKEY note) {
        const LONG result = RegDeleteValueA(note, name.c_str());
        return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;  // no copy noted: nothing to clear
    });
}

void RunNote::End() {
    if (!active_) return;
    active_ = false;
    key_.reset();
    Remove();
}

}  // namespace wimzel
