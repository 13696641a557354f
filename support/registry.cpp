#include "support/registry.h"

#include <algorithm>

#include "support/errors.h"
#include "support/parallel.h"
#include "support/user_texts.h"

extern "C" __declspec(dllimport) LONG NTAPI NtDeleteKey(HANDLE key);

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

DWORD OpenLinkOption();

// Opens the key itself, also where it is a link, with the rights the caller's step needs.
LONG OpenKey(HKEY parent, const std::string& path, REGSAM rights, RegKey& key) {
    return RegOpenKeyExA(parent, path.c_str(), OpenLinkOption(), rights, key.put());
}

// A key opened as itself is a link when it holds the link's target.
bool IsLinkKey(HKEY key) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    return RegQueryValueExW(key, L"SymbolicLinkValue", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
           type == REG_LINK;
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

// A key the move creates gets values and sub-keys, nothing else; the volatility probe is deleted through its
// own handle.
constexpr REGSAM kCreateRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
constexpr REGSAM kProbeRights = KEY_SET_VALUE | DELETE;

// Whether anything changed in a key's tree since the watch was set: names, values, attributes and security,
// at every depth. The watch belongs to the calling thread (before Windows 8 it ends with that thread), so it
// is set and read on the thread of the move, never on a helper's. A watch the system refuses sees nothing.
class TreeWatch {
public:
    static constexpr DWORD kEverything = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES |
                                         REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;
    // With Subtree false and only REG_NOTIFY_CHANGE_LAST_SET, the watch sees the key's own values and nothing
    // else: not the deletion of its sub-keys.
    explicit TreeWatch(HKEY key, BOOL subtree = TRUE, DWORD filter = kEverything)
        : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
        set_ = event_ && RegNotifyChangeKeyValue(key, subtree, filter, event_.get(), TRUE) == ERROR_SUCCESS;
    }
    bool set() const { return set_; }
    bool Changed(DWORD waitMs = 0) const { return set_ && WaitForSingleObject(event_.get(), waitMs) == WAIT_OBJECT_0; }

private:
    KernelHandle event_;
    bool set_ = false;
};

// A move whose source changed under it makes its copy this many times in all, each after the source was left
// alone for a moment (waited for up to a bounded time).
constexpr int kMoveCopies = 3;
constexpr DWORD kQuietMs = 200;
constexpr DWORD kQuietLimitMs = 3000;

// The tree walk of MoveKeyTree and DeleteKeyTree, over one character width of the registry API. Every key of
// a walk is opened as itself: a registry link is never followed to where it points.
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

    // A key of a tree being copied: open with the rights its move needs, its place, and its new counterpart.
    struct Node {
        RegKey source;
        RegKey target;
        std::size_t parent;  // index of the parent node; the first node has none
        Name name;           // relative to the parent's key (for the first node, to the root)
        std::string sourcePath;
        std::string targetPath;
        bool isVolatile;
        bool kept;  // a link in a tree being deleted: neither entered nor deleted
    };

    // Reading the tree and deleting it afterwards; the move asks for these before it changes anything.
    static constexpr REGSAM kMoveRights = KEY_READ | DELETE;

    // A volatile key refuses a lasting sub-key, and tells so without creating it; a lasting key gets the
    // probe, which goes again at once. A key that does not let us ask counts as lasting.
    static bool IsVolatile(HKEY key) {
        RegKey probe;
        DWORD disposition = 0;
        const LONG rc = Api::Create(key, Api::Probe(), false, kProbeRights, probe, &disposition);
        if (rc == ERROR_CHILD_MUST_BE_VOLATILE) return true;
        if (rc == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY) Api::DeleteHeld(probe, key, Api::Probe());
        return false;
    }

    // Opens Name below Parent as itself with Rights, and with the right to ask for its volatility where the
    // key grants it.
    static LONG OpenNode(HKEY parent, const Name& name, REGSAM rights, RegKey& key) {
        const LONG rc = Api::Open(parent, name.c_str(), rights | KEY_CREATE_SUB_KEY, key);
        return rc == ERROR_ACCESS_DENIED ? Api::Open(parent, name.c_str(), rights, key) : rc;
    }

    // Walks the tree from the nodes there are, one depth at a time: Children(nodes, i, children) lists and opens
    // the children of node i. The nodes of a depth are asked on a few threads at once; their children join in
    // the nodes' order, so the nodes stay in the order a walk on one thread gives, parents before children, and
    // an error is the one that walk would have met first.
    template <typename Children>
    static void ListLevels(std::vector<Node>& nodes, const Children& children) {
        for (std::size_t begin = 0; begin < nodes.size();) {
            const std::size_t end = nodes.size();
            std::vector<std::vector<Node>> found(end - begin);
            ForEachIndex(end - begin, [&](std::size_t k) { children(nodes, begin + k, found[k]); });
            for (std::vector<Node>& part : found)
                for (Node& node : part) nodes.push_back(std::move(node));
            begin = end;
        }
    }

    // The nodes by depth, the first node alone at depth 0.
    static std::vector<std::vector<std::size_t>> Depths(const std::vector<Node>& nodes) {
        std::vector<std::size_t> depth(nodes.size(), 0);
        std::vector<std::vector<std::size_t>> levels;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (i > 0) depth[i] = depth[nodes[i].parent] + 1;
            if (depth[i] >= levels.size()) levels.resize(depth[i] + 1);
            levels[depth[i]].push_back(i);
        }
        return levels;
    }

    // Deletes the listed keys through their parents' handles, the deepest first, the keys of one depth on a
    // few threads; kept nodes stay, and so do their parents. A key the listing did not see (one added since)
    // stays too, and with it every key above it. The first node goes last, and only where LastGoes, asked
    // then, allows. Which nodes went; the keys that stay are still open.
    static std::vector<char> DeleteListed(HKEY root, std::vector<Node>& nodes,
                                          const std::function<bool()>& lastGoes = nullptr) {
        const auto levels = Depths(nodes);
        std::vector<char> deleted(nodes.size(), 0);
        for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
            if (level + 1 == levels.rend() && lastGoes && !lastGoes()) break;
            ForEachIndex(level->size(), [&](std::size_t j) {
                const std::size_t i = (*level)[j];
                if (nodes[i].kept) return;
                const HKEY parent = i == 0 ? root : nodes[nodes[i].parent].source.get();
                deleted[i] = Api::DeleteHeld(nodes[i].source, parent, nodes[i].name.c_str()) == ERROR_SUCCESS;
            });
        }
        return deleted;
    }

    // The rights a deletion's listing opens each key with, and the right to delete it through its handle where
    // the key grants it.
    static constexpr REGSAM kListRights = KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;
    static LONG OpenToDelete(HKEY parent, const Name& name, RegKey& key) {
        const LONG rc = Api::Open(parent, name.c_str(), kListRights | DELETE, key);
        return rc == ERROR_ACCESS_DENIED ? Api::Open(parent, name.c_str(), kListRights, key) : rc;
    }

    // Relative's tree below Parent, listed and then deleted: a link is neither followed nor deleted, so the
    // deletion of its parent fails, and so that of the tree; a key that cannot be opened is deleted by name
    // all the same, which fails when it has sub-keys.
    static bool DeleteTree(HKEY parent, const Name& relative) {
        std::vector<Node> nodes;
        Node first{RegKey(), RegKey(), 0, relative, std::string(), std::string(), false, false};
        if (OpenToDelete(parent, relative, first.source) != ERROR_SUCCESS)
            return Api::DeleteKey(parent, relative.c_str()) == ERROR_SUCCESS;
        // Deleting by name would reach the key a link points to.
        if (Api::IsLink(first.source.get())) return false;
        nodes.push_back(std::move(first));
        ListLevels(nodes, [](std::vector<Node>& all, std::size_t i, std::vector<Node>& children) {
            if (!all[i].source || all[i].kept) return;
            std::vector<Name> subKeys;
            SubKeyNames(all[i].source.get(), subKeys);
            for (const Name& name : subKeys) {
                Node child{RegKey(), RegKey(), i, name, std::string(), std::string(), false, false};
                if (OpenToDelete(all[i].source.get(), name, child.source) == ERROR_SUCCESS)
                    child.kept = Api::IsLink(child.source.get());
                children.push_back(std::move(child));
            }
        });
        const bool gone = DeleteListed(parent, nodes)[0] != 0;
        for (Node& node : nodes) node.source.reset();
        return gone;
    }

    // Opens the tree of the first node, parents before children, each key with Rights and as itself; a key
    // that cannot be opened so, or a link, raises the not-read error with its path before anything changes.
    // With Probe, each key is asked whether it is volatile.
    static void OpenTree(std::vector<Node>& nodes, REGSAM rights, bool probe = true) {
        ListLevels(nodes, [rights](std::vector<Node>& all, std::size_t i, std::vector<Node>& children) {
            std::vector<Name> subKeys;
            if (!SubKeyNames(all[i].source.get(), subKeys)) Fail(texts::kNotRead, all[i].sourcePath);
            for (const Name& name : subKeys) {
                // A probe left by a move that was cut off is ours, not the tree's: it goes before the copy.
                if (name == Api::Probe()) {
                    Api::DeleteKey(all[i].source.get(), name.c_str());
                    continue;
                }
                Node child{RegKey(), RegKey(), i, name, all[i].sourcePath + "\\" + Api::Ansi(name),
                           all[i].targetPath + "\\" + Api::Ansi(name), false, false};
                if (OpenNode(all[i].source.get(), name, rights, child.source) != ERROR_SUCCESS)
                    Fail(texts::kNotRead, child.sourcePath);
                children.push_back(std::move(child));
            }
        });
        // The keys are asked on a few threads at once; the first link in the tree's order is the one named.
        ForEachIndex(nodes.size(), [&nodes, probe](std::size_t i) {
            if (Api::IsLink(nodes[i].source.get())) Fail(texts::kNotRead, nodes[i].sourcePath);
            nodes[i].isVolatile = probe && IsVolatile(nodes[i].source.get());
        });
    }

    static void CopyValues(const Node& node) {
        std::vector<Value> values;
        if (!Values(node.source.get(), values)) Fail(texts::kNotRead, node.sourcePath);
        std::string buffer;
        for (const Value& value : values) {
            // For a text kind whose data stops short of a NUL the system counts one more character when a NUL
            // follows the buffer; no NUL may follow it here.
            buffer.assign(value.data).append(2, '\xff');
            if (Api::SetValue(node.target.get(), value.name.c_str(), value.type,
                              reinterpret_cast<const BYTE*>(buffer.data()),
                              static_cast<DWORD>(value.data.size())) != ERROR_SUCCESS)
                Fail(texts::kNotWritten, Api::Ansi(value.name));
        }
    }

    // Creates the counterpart of every node, volatile where its source is, below the root's TargetName, then
    // copies the values of all keys at once on a few threads. An existing counterpart is taken as it is.
    static void CopyTree(std::vector<Node>& nodes, HKEY root, const Name& targetName) {
        for (Node& node : nodes) {
            const bool first = &node == &nodes.front();
            const HKEY parent = first ? root : nodes[node.parent].target.get();
            if (Api::Create(parent, first ? targetName.c_str() : node.name.c_str(), node.isVolatile, kCreateRights,
                            node.target, nullptr) != ERROR_SUCCESS)
                Fail(texts::kKeyNotCreated, node.targetPath);
        }
        ForEachIndex(nodes.size(), [&nodes](std::size_t i) { CopyValues(nodes[i]); });
        for (Node& node : nodes) node.target.reset();  // the sources stay open for their deletion
    }

    // The first node of a walk: Name below the root, opened with Rights as itself.
    static LONG OpenFirst(HKEY root, const Name& name, REGSAM rights, const std::string& path,
                          const std::string& targetPath, std::vector<Node>& nodes) {
        nodes.clear();
        Node first{RegKey(), RegKey(), 0, name, path, targetPath, false, false};
        const LONG rc = OpenNode(root, name, rights, first.source);
        if (rc == ERROR_SUCCESS) nodes.push_back(std::move(first));
        return rc;
    }

    // What Move asks of a tree before it changes anything, asked alone: nothing is copied or probed (only a
    // probe a cut-off move left goes, as in any move).
    static void Check(HKEY root, const std::string& path) {
        std::vector<Node> nodes;
        const LONG rc = OpenFirst(root, Api::Own(RelativeKeyPath(path)), kMoveRights, path, path, nodes);
        if (rc == ERROR_FILE_NOT_FOUND) return;
        if (rc != ERROR_SUCCESS) Fail(texts::kNotRead, path);
        OpenTree(nodes, kMoveRights, false);
    }

    // The keys as the move listed them, each listed again once the watch is set: a key that came or went
    // before it is a change too (the watch cannot be set before the listing, whose probes change the tree).
    static bool StillListed(const std::vector<Node>& nodes) {
        std::vector<std::vector<Name>> listed(nodes.size());
        for (std::size_t i = 1; i < nodes.size(); ++i) listed[nodes[i].parent].push_back(nodes[i].name);
        std::vector<char> same(nodes.size(), 0);
        ForEachIndex(nodes.size(), [&](std::size_t i) {
            std::vector<Name> now;
            if (!SubKeyNames(nodes[i].source.get(), now)) return;
            now.erase(std::remove(now.begin(), now.end(), Name(Api::Probe())), now.end());
            std::sort(now.begin(), now.end());
            std::sort(listed[i].begin(), listed[i].end());
            same[i] = now == listed[i];
        });
        return std::find(same.begin(), same.end(), 0) == same.end();
    }

    // The keys of the source that went, made again from the copy, parents before children; what stayed is
    // left as it is, with whatever another program wrote into it. The source is then whole again.
    static void PutBackDeleted(HKEY root, const Name& oldName, const Name& newName, std::vector<Node>& nodes,
                               const std::vector<char>& deleted) {
        std::vector<Name> relative(nodes.size());  // each node's path below the copy's top key
        std::vector<Node> back;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            Node& node = nodes[i];
            const Name& up = relative[i > 0 ? node.parent : 0];
            if (i > 0) relative[i] = (up.empty() ? Name() : up + Name(1, '\\')) + node.name;
            if (!deleted[i]) continue;
            Node step{RegKey(), RegKey(), 0, node.name, node.targetPath, node.sourcePath, node.isVolatile, false};
            const Name copy = relative[i].empty() ? newName : newName + Name(1, '\\') + relative[i];
            if (Api::Open(root, copy.c_str(), KEY_READ, step.source) != ERROR_SUCCESS)
                Fail(texts::kNotRead, step.sourcePath);
            // A key whose deletion failed was closed all the same: it opens again by its path.
            Node* above = i == 0 ? nullptr : &nodes[node.parent];
            if (above && !above->source) {
                const Name path = up.empty() ? oldName : oldName + Name(1, '\\') + up;
                if (Api::Open(root, path.c_str(), kCreateRights, above->source) != ERROR_SUCCESS)
                    Fail(texts::kKeyNotCreated, above->sourcePath);
            }
            const HKEY parent = above ? above->source.get() : root;
            if (Api::Create(parent, i == 0 ? oldName.c_str() : node.name.c_str(), node.isVolatile, kCreateRights,
                            node.source, nullptr) != ERROR_SUCCESS)
                Fail(texts::kKeyNotCreated, node.sourcePath);
            if (Api::Open(parent, i == 0 ? oldName.c_str() : node.name.c_str(), KEY_SET_VALUE, step.target) !=
                ERROR_SUCCESS)
                Fail(texts::kKeyNotCreated, node.sourcePath);
            back.push_back(std::move(step));
        }
        ForEachIndex(back.size(), [&back](std::size_t i) { CopyValues(back[i]); });
    }

    // After a change, until the tree has been left alone for a moment, for a bounded time.
    static void AwaitQuiet(HKEY root, const Name& name) {
        RegKey key;
        if (Api::Open(root, name.c_str(), KEY_NOTIFY, key) != ERROR_SUCCESS) return;
        const DWORD begun = GetTickCount();
        while (GetTickCount() - begun < kQuietLimitMs)
            if (!TreeWatch(key.get()).Changed(kQuietMs)) return;
    }

    static bool Move(HKEY root, const std::string& oldPath, const std::string& newPath, const MoveSteps& steps) {
        const Name oldName = Api::Own(RelativeKeyPath(oldPath));
        const Name newName = Api::Own(RelativeKeyPath(newPath));
        for (int copies = 1;; ++copies) {
            std::vector<Node> nodes;
            const LONG rc = OpenFirst(root, oldName, kMoveRights, oldPath, newPath, nodes);
            if (rc == ERROR_FILE_NOT_FOUND || Present(root, newName)) return false;
            // A key that is there but that we may not read and remove stays where it is, and says so.
            if (rc != ERROR_SUCCESS) Fail(texts::kNotRead, oldPath);
            OpenTree(nodes, kMoveRights);
            const TreeWatch watch(nodes.front().source.get());
            // The deletion of the sub-keys shows in the tree's watch; the first key's own values have a watch
            // of their own, asked once they are gone and before that key goes. It is set through a handle of
            // its own: a second watch through one handle only takes the first one's place.
            RegKey valuesKey;
            Api::Open(root, oldName.c_str(), KEY_NOTIFY, valuesKey);
            const TreeWatch values(valuesKey.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET);
            // A key that came or went since the listing: nothing is copied this time.
            if (StillListed(nodes)) {
                try {
                    CopyTree(nodes, root, newName);
                } catch (...) {
                    // A partial target would pass for a whole backup (or a whole restored key) in the next run.
                    Delete(root, newName);
                    throw;
                }
                // What another program wrote meanwhile is in the source only: the source stays, the copy goes.
                // The watch is asked before the copy is called whole and again before the deletion, so the
                // caller's note never calls a copy whole that lacks a change made before the note.
                const bool noted = !watch.Changed();
                if (noted && steps.copied) {
                    try {
                        steps.copied();
                    } catch (...) {
                        // The caller could not note the copy whole: its note still calls the source whole.
                        Delete(root, newName);
                        throw;
                    }
                }
                if (noted && !watch.Changed()) {
                    // The tree as listed and copied goes: a key added to it since is not in the copy, and stops
                    // the deletion; a value written into the first key meanwhile keeps that key.
                    const std::vector<char> deleted = DeleteListed(root, nodes, [&values] { return !values.Changed(); });
                    if (deleted[0]) return true;
                    try {
                        PutBackDeleted(root, oldName, newName, nodes, deleted);
                    } catch (const ERegistryException&) {
                        // The copy stays, whole: the only whole key there is, as the caller's note says.
                        throw ERegistryException(std::string(texts::kRemoveKeyFailed) + "\r" + oldPath);
                    }
                }
                // Where the caller cannot note the source whole again, both stay whole: its note still calls the
                // copy whole, and the next start settles the move from there.
                if (noted && steps.undone) steps.undone();
                if (!Delete(root, newName))
                    throw ERegistryException(std::string(texts::kRemoveKeyFailed) + "\r" + newPath);
            }
            nodes.clear();
            if (copies == kMoveCopies)
                throw ERegistryException(FormatMessageText(texts::kKeyChangedWhileMoving, oldPath));
            AwaitQuiet(root, oldName);
        }
    }

    // The value Value.name of Key holds Value's kind and data; false also when Key has no such value.
    static bool Holds(HKEY key, const Value& value) {
        DWORD type = REG_NONE, size = 0;
        if (Api::QueryValue(key, value.name.c_str(), &type, nullptr, &size) != ERROR_SUCCESS) return false;
        if (type != value.type || size != value.data.size()) return false;
        std::string data(size, '\0');
        return Api::QueryValue(key, value.name.c_str(), &type, reinterpret_cast<BYTE*>(&data[0]), &size) ==
                   ERROR_SUCCESS &&
               data.compare(0, size, value.data) == 0;
    }
    static bool Names(HKEY key, const Name& name) {
        DWORD type = REG_NONE, size = 0;
        return Api::QueryValue(key, name.c_str(), &type, nullptr, &size) == ERROR_SUCCESS;
    }

    // What Source holds beyond Target goes into Target, at every depth: a value Target lacks (with Replace,
    // also one it holds with other data) and a sub-key it lacks, whole. Nothing of Target goes; a link is
    // neither followed nor copied.
    static void MergeKey(HKEY source, HKEY target, bool replace, const std::string& path) {
        std::vector<Value> values;
        if (!Values(source, values)) Fail(texts::kNotRead, path);
        std::string buffer;
        for (const Value& value : values) {
            if (replace ? Holds(target, value) : Names(target, value.name)) continue;
            buffer.assign(value.data).append(2, '\xff');  // as in CopyValues: no NUL after the data
            if (Api::SetValue(target, value.name.c_str(), value.type, reinterpret_cast<const BYTE*>(buffer.data()),
                              static_cast<DWORD>(value.data.size())) != ERROR_SUCCESS)
                Fail(texts::kNotWritten, Api::Ansi(value.name));
        }
        std::vector<Name> subKeys;
        if (!SubKeyNames(source, subKeys)) Fail(texts::kNotRead, path);
        for (const Name& name : subKeys) {
            if (name == Api::Probe()) continue;
            const std::string subPath = path + "\\" + Api::Ansi(name);
            RegKey from, to;
            if (OpenNode(source, name, KEY_READ, from) != ERROR_SUCCESS) Fail(texts::kNotRead, subPath);
            if (Api::IsLink(from.get())) continue;
            if (Api::Create(target, name.c_str(), IsVolatile(from.get()), kCreateRights | KEY_QUERY_VALUE, to,
                            nullptr) != ERROR_SUCCESS)
                Fail(texts::kKeyNotCreated, subPath);
            MergeKey(from.get(), to.get(), replace, subPath);
        }
    }

    static void Merge(HKEY root, const std::string& fromPath, const std::string& toPath, bool replace) {
        RegKey from, to;
        const LONG rc = OpenNode(root, Api::Own(RelativeKeyPath(fromPath)), KEY_READ, from);
        if (rc == ERROR_FILE_NOT_FOUND) return;
        if (rc != ERROR_SUCCESS || Api::IsLink(from.get())) Fail(texts::kNotRead, fromPath);
        if (Api::Open(root, Api::Own(RelativeKeyPath(toPath)).c_str(), kCreateRights | KEY_QUERY_VALUE, to) !=
            ERROR_SUCCESS)
            Fail(texts::kKeyNotCreated, toPath);
        MergeKey(from.get(), to.get(), replace, fromPath);
    }

    // A target that is there, also one we may not open, is never written over; a name that cannot be
    // opened otherwise goes on to its creation, which says what is wrong with it.
    static bool Present(HKEY root, const Name& name) {
        RegKey key;
        const LONG rc = Api::Open(root, name.c_str(), KEY_QUERY_VALUE, key);
        return rc == ERROR_SUCCESS || rc == ERROR_ACCESS_DENIED;
    }

    // A link is neither followed nor deleted: the deletion of its parent fails, and so that of the tree.
    static bool Delete(HKEY parent, const Name& relative) {
        {
            RegKey key;
            if (Api::Open(parent, relative.c_str(), KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, key) == ERROR_SUCCESS) {
                // Deleting by name would reach the key a link points to.
                if (Api::IsLink(key.get())) return false;
                std::vector<Name> subKeys;
                SubKeyNames(key.get(), subKeys);
                for (auto it = subKeys.rbegin(); it != subKeys.rend(); ++it) Delete(key.get(), *it);
            }
        }
        return Api::DeleteKey(parent, relative.c_str()) == ERROR_SUCCESS;
    }
};

// Windows 9x, whose registry knows neither links nor volatile keys.
struct AnsiApi {
    using Char = char;
    static LONG Open(HKEY parent, const char* name, REGSAM rights, RegKey& key) {
        return RegOpenKeyExA(parent, name, 0, rights, key.put());
    }
    static LONG Create(HKEY parent, const char* name, bool, REGSAM rights, RegKey& key, DWORD* disposition) {
        return RegCreateKeyExA(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, rights, nullptr, key.put(),
                               disposition);
    }
    static bool IsLink(HKEY) { return false; }
    static const char* Probe() { return "Wimzel volatility probe"; }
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
    static LONG QueryValue(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* size) {
        return RegQueryValueExA(key, name, nullptr, type, data, size);
    }
    static LONG DeleteKey(HKEY parent, const char* name) { return RegDeleteKeyA(parent, name); }
    // Windows 9x deletes only by name; the handle closes first.
    static LONG DeleteHeld(RegKey& key, HKEY parent, const char* name) {
        key.reset();
        return DeleteKey(parent, name);
    }
    static std::string Ansi(const std::string& name) { return name; }
    static std::string Own(const std::string& path) { return path; }
};

// The ANSI functions pass names and texts through the code page: a character outside it comes back as
// '?' and a text of odd size loses its last byte, so the copy of a host's tree goes through these.
struct WideApi {
    using Char = wchar_t;
    static LONG Open(HKEY parent, const wchar_t* name, REGSAM rights, RegKey& key) {
        return RegOpenKeyExW(parent, name, REG_OPTION_OPEN_LINK, rights, key.put());
    }
    static LONG Create(HKEY parent, const wchar_t* name, bool isVolatile, REGSAM rights, RegKey& key,
                       DWORD* disposition) {
        return RegCreateKeyExW(parent, name, 0, nullptr, isVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE,
                               rights, nullptr, key.put(), disposition);
    }
    static bool IsLink(HKEY key) { return IsLinkKey(key); }
    static const wchar_t* Probe() { return L"Wimzel volatility probe"; }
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
    static LONG QueryValue(HKEY key, const wchar_t* name, DWORD* type, BYTE* data, DWORD* size) {
        return RegQueryValueExW(key, name, nullptr, type, data, size);
    }
    static LONG DeleteKey(HKEY parent, const wchar_t* name) { return RegDeleteKeyW(parent, name); }
    // The key Key holds, deleted through that handle in one call; where that cannot be done (no handle, one
    // without the right to delete, a key with sub-keys), by its name below Parent as before.
    static LONG DeleteHeld(RegKey& key, HKEY parent, const wchar_t* name) {
        const bool gone = key && NtDeleteKey(key.get()) == 0;
        key.reset();
        return gone ? ERROR_SUCCESS : DeleteKey(parent, name);
    }
    static std::string Ansi(const std::wstring& name) { return AnsiText(name); }
    static std::wstring Own(const std::string& path) { return WideText(path); }
};

// Windows 9x has the wide registry functions only as stubs; its registry holds code-page text anyway.
bool WideRegistry(HKEY root) {
    RegKey key;
    return RegOpenKeyExW(root, L"", 0, KEY_READ, key.put()) != ERROR_CALL_NOT_IMPLEMENTED;
}

// Keys are opened as themselves where the system knows links (the NT family).
DWORD OpenLinkOption() {
    static const DWORD option = WideRegistry(HKEY_CURRENT_USER) ? REG_OPTION_OPEN_LINK : 0;
    return option;
}

template <typename Api>
bool DeleteTree(HKEY root, const std::string& path) {
    return TreeWalk<Api>::DeleteTree(root, Api::Own(RelativeKeyPath(path)));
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
    // A key we may not open is there all the same.
    return OpenKey(root_, RelativeKeyPath(path), KEY_QUERY_VALUE, key) != ERROR_FILE_NOT_FOUND;
}

bool RegistryAccess::KeyFound(const std::string& path) const {
    RegKey key;
    const LONG rc = OpenKey(root_, RelativeKeyPath(path), KEY_QUERY_VALUE, key);
    if (rc == ERROR_FILE_NOT_FOUND) return false;
    if (rc != ERROR_SUCCESS) Fail(texts::kNotRead, path);
    return true;
}

bool RegistryAccess::OpenExistingKey(const std::string& path, REGSAM rights) {
    RegKey key;
    if (OpenKey(root_, RelativeKeyPath(path), rights, key) != ERROR_SUCCESS) return false;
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

DWORD RegistryAccess::ValueType(const std::string& name) const {
    DWORD type = REG_NONE;
    DWORD size = 0;
    return QueryValueInfo(current_.get(), name, type, size) ? type : REG_NONE;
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
    std::string data(256, '\0');  // a short value comes in the first call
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

bool RegistryAccess::MoveKeyTree(const std::string& oldPath, const std::string& newPath, const MoveSteps& steps) {
    return WideRegistry(root_) ? TreeWalk<WideApi>::Move(root_, oldPath, newPath, steps)
                               : TreeWalk<AnsiApi>::Move(root_, oldPath, newPath, steps);
}

void RegistryAccess::MergeKeyTree(const std::string& fromPath, const std::string& toPath, bool replace) {
    if (WideRegistry(root_))
        TreeWalk<WideApi>::Merge(root_, fromPath, toPath, replace);
    else
        TreeWalk<AnsiApi>::Merge(root_, fromPath, toPath, replace);
}

void RegistryAccess::CheckMovable(const std::string& path) const {
    if (WideRegistry(root_))
        TreeWalk<WideApi>::Check(root_, path);
    else
        TreeWalk<AnsiApi>::Check(root_, path);
}

std::wstring WideText(const std::string& text) {
    const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    if (size > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], size);
    return wide;
}

std::string AnsiText(const std::wstring& text) {
    const int size =
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<size_t>(size), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &ansi[0], size, nullptr, nullptr);
    return ansi;
}

bool WideKey::Open(HKEY root, const std::string& path, REGSAM rights) {
    RegKey key;
    if (RegOpenKeyExW(root, WideText(RelativeKeyPath(path)).c_str(), OpenLinkOption(), rights, key.put()) !=
        ERROR_SUCCESS)
        return false;
    key_ = std::move(key);
    path_ = path;
    return true;
}

bool WideKey::OpenSubKey(const WideKey& parent, const std::wstring& name, REGSAM rights) {
    RegKey key;
    if (RegOpenKeyExW(parent.key_.get(), name.c_str(), OpenLinkOption(), rights, key.put()) != ERROR_SUCCESS)
        return false;
    key_ = std::move(key);
    path_ = parent.path_ + "\\" + AnsiText(name);
    return true;
}

bool WideKey::Read(WideRegValue& value) const {
    std::string buffer;
    for (;;) {
        DWORD size = static_cast<DWORD>(buffer.size());
        DWORD type = REG_NONE;
        const LONG rc = RegQueryValueExW(key_.get(), value.name.c_str(), nullptr, &type,
                                         buffer.empty() ? nullptr : reinterpret_cast<BYTE*>(&buffer[0]), &size);
        if (Missing(rc)) return false;
        if (rc == ERROR_MORE_DATA || (rc == ERROR_SUCCESS && buffer.size() < size)) {
            buffer.resize(size > buffer.size() ? size : buffer.size() * 2 + 16);
            continue;
        }
        if (rc != ERROR_SUCCESS) Fail(texts::kNotRead, AnsiText(value.name));
        buffer.resize(size);
        value.type = type;
        value.data = std::move(buffer);
        return true;
    }
}

std::wstring WideKey::ReadText(const std::wstring& name) const {
    WideRegValue value;
    value.name = name;
    if (!Read(value) || value.data.empty()) return std::wstring();
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) Fail(texts::kWrongKind, AnsiText(name));
    std::wstring text(value.data.size() / sizeof(wchar_t), L'\0');  // a last odd byte is no character
    value.data.copy(reinterpret_cast<char*>(&text[0]), text.size() * sizeof(wchar_t));
    return text.substr(0, text.find(L'\0'));
}

void WideKey::ListValues(std::vector<WideRegValue>& list) const {
    list.clear();
    std::vector<TreeWalk<WideApi>::Value> values;
    if (!TreeWalk<WideApi>::Values(key_.get(), values)) Fail(texts::kNotRead, path_);
    list.reserve(values.size());
    for (auto& value : values) list.push_back(WideRegValue{std::move(value.name), value.type, std::move(value.data)});
}

void WideKey::ListSubKeyNames(std::vector<std::wstring>& list) const {
    if (!TreeWalk<WideApi>::SubKeyNames(key_.get(), list)) Fail(texts::kNotRead, path_);
}

void WideKey::WriteText(const std::wstring& name, const std::wstring& text) {
    if (RegSetValueExW(key_.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
        Fail(texts::kNotWritten, AnsiText(name));
}

}  // namespace wimzel
