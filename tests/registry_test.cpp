// The registry layer against Wine's real registry, in scratch keys below \Software\WimzelTest\registry.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "support/errors.h"
#include "support/registry.h"
#include "tests/kit/kit.h"
#include "tests/kit/regtree.h"

using namespace wimzel;

namespace {

const std::string kScratch = "\\Software\\WimzelTest\\registry";
const std::string kSource = kScratch + "\\Source";
const std::string kTarget = kScratch + "\\Target";

using kit::Utf16;

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { regtree::DeleteAll(kScratch); }
    void TearDown() override { regtree::DeleteArea(kScratch); }
};

std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out += static_cast<char>(b);
    return out;
}

std::string Pattern(size_t size, unsigned seed) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    return data;
}

std::string ErrorText(const std::string& pattern, const std::string& argument) {
    return FormatMessageText(pattern, argument);
}

// What a host may keep under a carried key, by kind; data is as the wide API stores it.
struct HostValue {
    std::wstring name;
    DWORD type;
    std::string data;
};

std::vector<HostValue> EveryKindOfValue() {
    return {
        {L"", REG_SZ, Utf16(std::wstring(L"host default\0", 13))},
        {L"empty text", REG_SZ, ""},
        {L"only a NUL", REG_SZ, Utf16(std::wstring(L"\0", 1))},
        {L"umlauts", REG_SZ, Utf16(std::wstring(L"Gr\u00fc\u00dfe \u20ac\0", 8))},
        {L"outside the code page", REG_SZ, Utf16(std::wstring(L"\u4e2d\u6587 \u0416\0", 5))},
        {L"odd size", REG_SZ, Bytes({'a', 0, 'b'})},
        {L"no NUL", REG_SZ, Utf16(L"xy")},
        {L"odd size, last byte NUL", REG_SZ, Bytes({'a', 0, 'b', 0, 0})},
        {L"multi without its end", REG_MULTI_SZ, Bytes({'a', 0, 0, 0, 'b', 0, 0})},
        {L"expandable", REG_EXPAND_SZ, Utf16(std::wstring(L"%APPDATA%\\Mail\0", 16))},
        {L"multi", REG_MULTI_SZ, Utf16(std::wstring(L"one\0two\0\0", 9))},
        {L"minus one", REG_DWORD, Bytes({0xff, 0xff, 0xff, 0xff})},
        {L"zero", REG_DWORD, Bytes({0, 0, 0, 0})},
        {L"short integer", REG_DWORD, Bytes({7, 0})},
        {L"big endian", REG_DWORD_BIG_ENDIAN, Bytes({0x12, 0x34, 0x56, 0x78})},
        {L"64-bit", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 0x80})},
        {L"empty binary", REG_BINARY, ""},
        {L"large binary", REG_BINARY, Pattern(1 << 20, 7)},
        {L"none, empty", REG_NONE, ""},
        {L"none, with data", REG_NONE, Bytes({0, 1, 2})},
        {L"link kind", REG_LINK, Utf16(L"\\Registry\\User")},
        {L"resource list", REG_RESOURCE_LIST, Bytes({1, 0, 0, 0})},
        {L"unnamed kind", 0x1234, Bytes({'p', 'q', 'r'})},
        {L"highest kind", 0xffffffff, Bytes({9})},
        {L"\u00e4\u00f6\u00fc name", REG_DWORD, Bytes({1, 0, 0, 0})},
        {L"\u4e2d name", REG_BINARY, Bytes({2})},
        {std::wstring(2000, L'n'), REG_SZ, Utf16(std::wstring(L"long name\0", 10))},
    };
}

TEST_F(RegistryTest, MoveKeyTreeCarriesEveryKindOfValueBitForBit) {
    for (const HostValue& value : EveryKindOfValue()) regtree::SetWide(kSource, value.name, value.type, value.data);
    regtree::SetWide(kSource + "\\Speller", L"", REG_SZ, Utf16(std::wstring(L"d\0", 2)));
    const std::string before = regtree::WideDump(kSource);
    ASSERT_EQ(regtree::CountLines(before, "value|"), static_cast<int>(EveryKindOfValue().size()) + 1);

    RegistryAccess registry;
    registry.MoveKeyTree(kSource, kTarget);

    EXPECT_EQ(regtree::WideDump(kTarget), before);
    EXPECT_FALSE(regtree::KeyExists(kSource));
    ASSERT_TRUE(registry.OpenExistingKey(kTarget));
    EXPECT_EQ(registry.ReadInt("minus one"), -1);
    EXPECT_EQ(registry.ReadText(""), "host default");
    EXPECT_EQ(registry.ValueSize("empty binary"), 0);
}

TEST_F(RegistryTest, MoveKeyTreeKeepsTheShapeOfADeepTree) {
    // Forty levels, each with two siblings holding values, and names the code page cannot spell.
    std::string level = kSource;
    for (int depth = 0; depth < 40; ++depth) {
        for (const char* sibling : {"a sibling", "z sibling"})
            regtree::SetWide(level + "\\" + sibling, L"depth", REG_DWORD,
                             std::string(reinterpret_cast<char*>(&depth), 4));
        regtree::SetWide(level, std::wstring(L"\u0416 ") + std::to_wstring(depth), REG_BINARY, Pattern(depth, depth));
        level += "\\m" + std::to_string(depth);
    }
    const std::wstring wideChild = regtree::Wide(kSource.substr(1)) + L"\\\u4e2d\u6587\\\u0416";
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, wideChild.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    const std::string before = regtree::WideDump(kSource);
    ASSERT_GT(regtree::CountLines(before, "key|"), 120);

    RegistryAccess().MoveKeyTree(kSource, kTarget);

    EXPECT_EQ(regtree::WideDump(kTarget), before);
    EXPECT_FALSE(regtree::KeyExists(kSource));
}

// A move cut off while it asked a key for its volatility leaves the probe key behind: the next move of
// that tree takes it away, so the host's tree comes back as it was.
TEST_F(RegistryTest, MoveKeyTreeLeavesBehindTheProbeOfACutOffMove) {
    kit::SetValue(kSource + "\\Inner", "kept", REG_SZ, std::string("k\0", 2));
    const std::string before = regtree::WideDump(kSource);
    kit::SetValue(kSource + "\\Inner\\Wimzel volatility probe", "", REG_SZ, std::string("\0", 1));

    RegistryAccess().MoveKeyTree(kSource, kTarget);

    EXPECT_FALSE(regtree::KeyExists(kSource));
    RegistryAccess().MoveKeyTree(kTarget, kSource);
    EXPECT_EQ(regtree::WideDump(kSource), before);
}

// Whatever another program changes in the tree between the copy and the deletion, at any depth, the move sees:
// the copy goes and is made again, with the change. A change at every copy leaves the source in place, whole,
// with every change, and no target.
TEST_F(RegistryTest, MoveKeyTreeSeesEveryChangeToItsTreeAndCopiesAgain) {
    const std::string deep = kSource + "\\A\\B";
    const auto build = [&] {
        regtree::DeleteAll(kSource);
        regtree::DeleteAll(kTarget);
        kit::SetValue(kSource, "top", REG_DWORD, Bytes({1, 0, 0, 0}));
        kit::SetValue(deep, "b", REG_SZ, std::string("b\0", 2));
        kit::SetValue(kSource + "\\C", "c", REG_SZ, std::string("c\0", 2));
    };
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"a value set deep down", [&] { kit::SetValue(deep, "late", REG_SZ, std::string("l\0", 2)); }},
        {"a value changed", [&] { kit::SetValue(deep, "b", REG_SZ, std::string("changed\0", 8)); }},
        {"a value deleted",
         [&] {
             RegKey key;
             RegOpenKeyExA(HKEY_CURRENT_USER, deep.substr(1).c_str(), 0, KEY_SET_VALUE, key.put());
             RegDeleteValueA(key.get(), "b");
         }},
        {"a sub-key added deep down", [&] { kit::SetValue(deep + "\\Late", "", REG_SZ, std::string("\0", 1)); }},
        {"a sub-key deleted", [&] { regtree::DeleteAll(kSource + "\\C"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        build();
        c.change();
        const std::string expected = regtree::WideDump(kSource);
        build();
        std::string steps;
        RegistryAccess().MoveKeyTree(kSource, kTarget, {[&] {
                                                             if (steps.empty()) c.change();
                                                             steps += "copied ";
                                                         },
                                                         [&] { steps += "undone "; }});
        EXPECT_EQ(steps, "copied undone copied ");
        EXPECT_FALSE(regtree::KeyExists(kSource));
        EXPECT_EQ(regtree::WideDump(kTarget), expected) << "the target holds the change";
    }

    build();
    std::string steps;
    int changes = 0;
    try {
        RegistryAccess().MoveKeyTree(kSource, kTarget, {[&] {
                                                             kit::SetValue(deep, "count", REG_DWORD, kit::Dword(++changes));
                                                             steps += "copied ";
                                                         },
                                                         [&] { steps += "undone "; }});
        ADD_FAILURE() << "no error for a tree that changes at every copy";
    } catch (const ERegistryException& error) {
        EXPECT_EQ(std::string(error.what()),
                  ErrorText("Der folgende Schl\xfcssel wurde w\xe4hrend des Verschiebens von einem anderen Programm "
                            "ge\xe4ndert und bleibt an seinem Platz:\r%s\rBeenden Sie das andere Programm und starten "
                            "Sie Wimzel erneut.",
                            kSource));
    }
    EXPECT_EQ(steps, "copied undone copied undone copied undone ");
    EXPECT_FALSE(regtree::KeyExists(kTarget));
    EXPECT_EQ(kit::ReadStored(deep, "count").data, kit::Dword(3)) << "the source stays, with every change";
    EXPECT_EQ(kit::ReadStored(deep, "b").data, std::string("b\0", 2));
}

// A key another program adds while the deletion runs keeps its parent: the keys that went come back from the
// copy, beside the new one, and the move copies again.
TEST_F(RegistryTest, MoveKeyTreePutsBackWhatWentWhenADeletionCannotFinish) {
    kit::SetValue(kSource, "top", REG_DWORD, Bytes({1, 0, 0, 0}));
    for (int n = 0; n < 400; ++n) kit::SetValue(kSource + "\\Child " + std::to_string(n), "n", REG_DWORD, kit::Dword(n));
    const std::string before = regtree::WideDump(kSource);
    kit::SetValue(kSource + "\\Late", "", REG_SZ, std::string("\0", 1));
    const std::string withLate = regtree::WideDump(kSource);
    // The race with the deletion is won nearly always: a few tries show the put-back at least once.
    bool putBack = false;
    for (int attempt = 0; attempt < 5 && !putBack; ++attempt) {
        regtree::DeleteAll(kSource);
        regtree::DeleteAll(kTarget);
        kit::SetValue(kSource, "top", REG_DWORD, Bytes({1, 0, 0, 0}));
        for (int n = 0; n < 400; ++n)
            kit::SetValue(kSource + "\\Child " + std::to_string(n), "n", REG_DWORD, kit::Dword(n));
        RegKey source;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSource.substr(1).c_str(), 0, KEY_ALL_ACCESS, source.put()),
                  ERROR_SUCCESS);
        KernelHandle ready(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        KernelHandle go(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        std::atomic<LONG> added{-1};
        std::thread other;
        std::string steps;
        MoveSteps noting{[&] {
                             steps += "copied ";
                             if (other.joinable()) return;
                             // The other program wakes up at the deletion's first key.
                             other = std::thread([&] {
                                 KernelHandle changed(CreateEventA(nullptr, TRUE, FALSE, nullptr));
                                 RegNotifyChangeKeyValue(source.get(), TRUE, REG_NOTIFY_CHANGE_NAME, changed.get(), TRUE);
                                 SetEvent(ready.get());
                                 WaitForSingleObject(changed.get(), 10000);
                                 RegKey late;
                                 added = RegCreateKeyExA(source.get(), "Late", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                                         late.put(), nullptr);
                                 if (added == ERROR_SUCCESS)
                                     RegSetValueExA(late.get(), "", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
                             });
                             WaitForSingleObject(ready.get(), 10000);
                         },
                         [&] { steps += "undone "; }};
        RegistryAccess().MoveKeyTree(kSource, kTarget, noting);
        other.join();
        EXPECT_FALSE(regtree::KeyExists(kSource));
        if (added == ERROR_SUCCESS) {
            putBack = true;
            EXPECT_EQ(steps, "copied undone copied ");
            RegistryAccess().MoveKeyTree(kTarget, kSource);
            EXPECT_EQ(regtree::WideDump(kSource), withLate) << "every key, and the one added";
        } else {
            EXPECT_EQ(steps, "copied ");
            RegistryAccess().MoveKeyTree(kTarget, kSource);
            EXPECT_EQ(regtree::WideDump(kSource), before);
        }
    }
    EXPECT_TRUE(putBack) << "the other program never added its key in time";
}

TEST_F(RegistryTest, MoveKeyTreeMovesNothingUnlessSourceIsPresentAndTargetIsNot) {
    RegistryAccess registry;
    registry.MoveKeyTree(kSource, kTarget);
    EXPECT_FALSE(regtree::KeyExists(kTarget)) << "a missing source must not create the target";

    kit::SetValue(kSource, "source", REG_SZ, std::string("s\0", 2));
    kit::SetValue(kTarget, "target", REG_SZ, std::string("t\0", 2));
    const std::string source = regtree::WideDump(kSource);
    const std::string target = regtree::WideDump(kTarget);
    registry.MoveKeyTree(kSource, kTarget);
    EXPECT_EQ(regtree::WideDump(kSource), source);
    EXPECT_EQ(regtree::WideDump(kTarget), target);
}

TEST_F(RegistryTest, AnErrorDuringTheMoveLeavesTheSourceWholeAndNoTarget) {
    // Sub-keys enumerate in name order: "A" opens, "Broken" cannot be opened, "C" is never reached.
    kit::SetValue(kSource, "top", REG_DWORD, Bytes({1, 0, 0, 0}));
    kit::SetValue(kSource + "\\A", "a", REG_SZ, std::string("a\0", 2));
    regtree::MakeDanglingLink(kSource, "Broken");
    kit::SetValue(kSource + "\\C", "c", REG_SZ, std::string("c\0", 2));
    const std::string before = regtree::WideDump(kSource);

    RegistryAccess registry;
    try {
        registry.MoveKeyTree(kSource, kTarget);
        FAIL() << "no error for a sub-key that cannot be opened";
    } catch (const ERegistryException& error) {
        EXPECT_EQ(std::string(error.what()), ErrorText("Konnte Daten f\xfcr '%s' nicht holen", kSource + "\\Broken"));
    }
    EXPECT_EQ(regtree::WideDump(kSource), before);
    EXPECT_FALSE(regtree::KeyExists(kTarget)) << "the partial copy must go: it would pass for a whole one";

    // A target that cannot be created: a key name is at most 255 characters. The source's whole tree is
    // opened before anything is created, so the broken sub-key goes first.
    regtree::DeleteAll(kTarget);
    regtree::DeleteAll(kSource + "\\Broken");
    const std::string openable = regtree::WideDump(kSource);
    const std::string tooLong = kScratch + "\\" + std::string(300, 'k');
    try {
        registry.MoveKeyTree(kSource, tooLong);
        FAIL() << "no error for a target that cannot be created";
    } catch (const ERegistryException& error) {
        EXPECT_EQ(std::string(error.what()), ErrorText("Erzeugung von Schl\xfcssel %s misslungen", tooLong));
    }
    EXPECT_EQ(regtree::WideDump(kSource), openable);
}

// Only a key that is not there is absent; one whose access list grants less than everything is present, and
// the move opens it with the rights it needs: reading and deleting.
TEST_F(RegistryTest, KeysWithNarrowAccessArePresentAndMoveOnlyWhenTheMoveMayReadAndDeleteThem) {
    struct Case {
        const char* what;
        const char* locked;  // the key given the access list, below the source
        const char* sddl;
        bool moves;
    };
    const Case cases[] = {
        {"the key grants reading and setting values", "", "D:P(A;;0x2001b;;;WD)", true},
        {"the key grants setting values only", "", "D:P(A;;0x20006;;;WD)", false},
        {"a sub-key grants setting values only", "\\Locked", "D:P(A;;0x20006;;;WD)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        regtree::DeleteAll(kSource);
        regtree::DeleteAll(kTarget);
        kit::SetValue(kSource, "top", REG_SZ, std::string("t\0", 2));
        kit::SetValue(kSource + "\\Locked", "v", REG_DWORD, Bytes({5, 0, 0, 0}));
        const std::string before = regtree::WideDump(kSource);
        regtree::SetAccess(kSource + c.locked, c.sddl);

        RegistryAccess registry;
        EXPECT_TRUE(registry.KeyPresent(kSource));
        if (c.moves) {
            registry.MoveKeyTree(kSource, kTarget);
            EXPECT_EQ(regtree::WideDump(kTarget), before);
            EXPECT_FALSE(registry.KeyPresent(kSource));
            continue;
        }
        try {
            registry.MoveKeyTree(kSource, kTarget);
            ADD_FAILURE() << "no error for a key the move may not read";
        } catch (const ERegistryException& error) {
            EXPECT_EQ(std::string(error.what()),
                      ErrorText("Konnte Daten f\xfcr '%s' nicht holen", kSource + c.locked));
        }
        EXPECT_FALSE(registry.KeyPresent(kTarget));
        regtree::SetAccess(kSource + c.locked, "D:(A;;KA;;;WD)");
        EXPECT_EQ(regtree::WideDump(kSource), before) << "the source stays as it was";
    }
}

// A link in the tree, or a link as the key itself, is never followed: the key it points to keeps everything.
TEST_F(RegistryTest, LinksAreNeitherFollowedNorMovedNorDeleted) {
    const std::string victim = kScratch + "\\Victim";
    kit::SetValue(victim + "\\Inner", "victim's", REG_SZ, std::string("v\0", 2));
    const std::string victimBefore = regtree::WideDump(victim);
    kit::SetValue(kSource + "\\A", "a", REG_SZ, std::string("a\0", 2));
    regtree::MakeLink(kSource, "ToVictim", victim);
    regtree::MakeLink(kScratch, "KeyIsLink", victim);
    const std::string before = regtree::WideDump(kSource);

    RegistryAccess registry;
    for (const std::string& source : {kSource, kScratch + "\\KeyIsLink"}) {
        SCOPED_TRACE(source);
        EXPECT_TRUE(registry.KeyPresent(source));
        try {
            registry.MoveKeyTree(source, kTarget);
            ADD_FAILURE() << "no error for a tree that holds a link";
        } catch (const ERegistryException& error) {
            const std::string link = source == kSource ? kSource + "\\ToVictim" : source;
            EXPECT_EQ(std::string(error.what()), ErrorText("Konnte Daten f\xfcr '%s' nicht holen", link));
        }
        EXPECT_FALSE(regtree::KeyExists(kTarget));
        EXPECT_EQ(regtree::WideDump(victim), victimBefore);
    }
    EXPECT_EQ(regtree::WideDump(kSource), before);

    EXPECT_FALSE(registry.DeleteKeyTree(kSource)) << "the link stays, and with it its parent";
    EXPECT_EQ(regtree::WideDump(victim), victimBefore);
    EXPECT_FALSE(regtree::KeyExists(kSource + "\\A"));
}

TEST_F(RegistryTest, VolatileKeysStayVolatileWhenMoved) {
    auto create = [](const std::string& path, bool isVolatile) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, regtree::Wide(path.substr(1)).c_str(), 0, nullptr,
                                  isVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>("\1\0\0\0"), 4);
        RegCloseKey(key);
    };
    create(kSource, false);
    create(kSource + "\\Lasting", false);
    create(kSource + "\\Fleeting", true);
    create(kSource + "\\Fleeting\\Below", true);
    create(kSource + "\\Lasting\\Fleeting", true);
    create(kScratch + "\\FleetingTop", true);
    const std::string before = regtree::WideDump(kSource);

    RegistryAccess registry;
    registry.MoveKeyTree(kSource, kTarget);
    registry.MoveKeyTree(kScratch + "\\FleetingTop", kScratch + "\\FleetingMoved");

    EXPECT_EQ(regtree::WideDump(kTarget), before);
    EXPECT_FALSE(regtree::IsVolatileKey(kTarget));
    EXPECT_FALSE(regtree::IsVolatileKey(kTarget + "\\Lasting"));
    EXPECT_TRUE(regtree::IsVolatileKey(kTarget + "\\Fleeting"));
    EXPECT_TRUE(regtree::IsVolatileKey(kTarget + "\\Fleeting\\Below"));
    EXPECT_TRUE(regtree::IsVolatileKey(kTarget + "\\Lasting\\Fleeting"));
    EXPECT_TRUE(regtree::IsVolatileKey(kScratch + "\\FleetingMoved"));
    EXPECT_EQ(regtree::CountLines(regtree::WideDump(kTarget), "key|"), 5) << "no probe key is left behind";
}

TEST_F(RegistryTest, DeleteKeyTreeRemovesEveryLevelAndSaysWhenItCouldNot) {
    RegistryAccess registry;
    kit::SetValue(kSource + "\\a\\b\\c", "deep", REG_SZ, std::string("x\0", 2));
    kit::SetValue(kSource + "\\z", "", REG_SZ, std::string("y\0", 2));
    regtree::SetWide(kSource + "\\a", L"v", REG_DWORD, Bytes({1, 0, 0, 0}));
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (regtree::Wide(kSource.substr(1)) + L"\\\u4e2d").c_str(), 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_TRUE(registry.DeleteKeyTree(kSource));
    EXPECT_FALSE(regtree::KeyExists(kSource));
    EXPECT_FALSE(registry.DeleteKeyTree(kSource)) << "nothing left to delete";

    kit::SetValue(kSource + "\\a", "v", REG_SZ, std::string("x\0", 2));
    regtree::MakeDanglingLink(kSource, "Broken");
    EXPECT_FALSE(registry.DeleteKeyTree(kSource));
    EXPECT_TRUE(regtree::KeyExists(kSource));
    EXPECT_FALSE(regtree::KeyExists(kSource + "\\a")) << "the sub-keys that can go are gone";
}

TEST_F(RegistryTest, ReadsAnswerByKindAndFailWithTheirTexts) {
    const std::string wrongKind = "Ung\xfcltiger Datentyp f\xfcr '%s'";
    const std::string notRead = "Konnte Daten f\xfcr '%s' nicht holen";
    kit::SetValue(kSource, "text", REG_SZ, std::string("C:\\Mail\0junk", 12));
    kit::SetValue(kSource, "expand", REG_EXPAND_SZ, std::string("%TEMP%\0", 7));
    kit::SetValue(kSource, "empty", REG_SZ, "");
    kit::SetValue(kSource, "short", REG_SZ, std::string("ab\0", 3));
    kit::SetValue(kSource, "int", REG_DWORD, Bytes({0xfe, 0xff, 0xff, 0xff}));
    kit::SetValue(kSource, "bin", REG_BINARY, Bytes({1, 2, 3}));
    kit::SetValue(kSource, "none", REG_NONE, Bytes({4, 5}));
    kit::SetValue(kSource, "qword", REG_QWORD, Bytes({1, 0, 0, 0, 0, 0, 0, 0}));
    RegistryAccess registry;
    ASSERT_TRUE(registry.OpenExistingKey(kSource));

    struct KindCase {
        const char* name;
        RegKind kind;
        int size;
    };
    // Texts are left out of the sizes: the ANSI size of a text is the system's estimate.
    for (const KindCase& c : {KindCase{"text", RegKind::Text, -2}, KindCase{"expand", RegKind::ExpandText, -2},
                              KindCase{"int", RegKind::Integer, 4}, KindCase{"bin", RegKind::Binary, 3},
                              KindCase{"none", RegKind::Other, 2}, KindCase{"qword", RegKind::Other, 8},
                              KindCase{"missing", RegKind::Other, -1}}) {
        EXPECT_EQ(registry.ValueKind(c.name), c.kind) << c.name;
        if (c.size != -2) {
            EXPECT_EQ(registry.ValueSize(c.name), c.size) << c.name;
        }
        EXPECT_EQ(registry.ValuePresent(c.name), c.size != -1) << c.name;
    }

    EXPECT_EQ(registry.ReadText("text"), "C:\\Mail");
    EXPECT_EQ(registry.ReadText("expand"), "%TEMP%") << "texts are read unexpanded";
    EXPECT_EQ(registry.ReadText("empty"), "");
    EXPECT_EQ(registry.ReadText("missing"), "");
    EXPECT_EQ(registry.ReadInt("int"), -2);
    char buffer[8] = {};
    EXPECT_EQ(registry.ReadBinary("bin", buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), Bytes({1, 2, 3}));
    EXPECT_EQ(registry.ReadBinary("none", buffer, 8), 2) << "other kinds read as binary";
    EXPECT_EQ(registry.ReadBinary("missing", buffer, 8), 0);
    for (const char* name : {"bin", "none", "missing"}) {
        char whole[8] = {};
        const int size = registry.ReadBinary(name, whole, 8);
        EXPECT_EQ(registry.ReadBinary(name), std::string(whole, static_cast<size_t>(size))) << name;
    }

    struct ErrorCase {
        const char* what;
        void (*read)(RegistryAccess&);
        std::string text;
    };
    static char smallBuffer[2];
    const ErrorCase errors[] = {
        {"text of an integer", [](RegistryAccess& r) { r.ReadText("int"); }, ErrorText(wrongKind, "int")},
        {"integer of a text", [](RegistryAccess& r) { r.ReadInt("short"); }, ErrorText(wrongKind, "short")},
        {"missing integer", [](RegistryAccess& r) { r.ReadInt("missing"); }, ErrorText(notRead, "missing")},
        {"integer of 8 bytes", [](RegistryAccess& r) { r.ReadInt("qword"); }, ErrorText(notRead, "qword")},
        {"binary of a text", [](RegistryAccess& r) { r.ReadBinary("text", smallBuffer, 2); },
         ErrorText(wrongKind, "text")},
        {"binary of an integer", [](RegistryAccess& r) { r.ReadBinary("int", smallBuffer, 2); },
         ErrorText(wrongKind, "int")},
        {"binary longer than the buffer", [](RegistryAccess& r) { r.ReadBinary("bin", smallBuffer, 2); },
         ErrorText(wrongKind, "bin")},
        {"bytes of a text", [](RegistryAccess& r) { r.ReadBinary("text"); }, ErrorText(wrongKind, "text")},
        {"bytes of an integer", [](RegistryAccess& r) { r.ReadBinary("int"); }, ErrorText(wrongKind, "int")},
    };
    for (const ErrorCase& c : errors) {
        try {
            c.read(registry);
            ADD_FAILURE() << "no error: " << c.what;
        } catch (const ERegistryException& error) {
            EXPECT_EQ(std::string(error.what()), c.text) << c.what;
        }
    }

    // Another thread rewrites two values between a short and a long form: a value that grows between the
    // size query and the read is read again, so every read gives one whole form.
    struct Rewriter {
        std::atomic<bool> stop{false};
        static DWORD WINAPI Main(void* self) {
            auto* rewriter = static_cast<Rewriter*>(self);
            const std::string shortText = "C:\\x" + std::string(1, '\0');
            const std::string longText = "C:\\" + std::string(3000, 'y') + std::string(1, '\0');
            for (int i = 0; !rewriter->stop.load(); ++i) {
                kit::SetValue(kSource, "growing text", REG_SZ, i % 2 ? longText : shortText);
                kit::SetValue(kSource, "growing bytes", REG_BINARY, Pattern(i % 2 ? 3000 : 3, 5));
            }
            return 0;
        }
    } rewriter;
    kit::SetValue(kSource, "growing text", REG_SZ, std::string("C:\\x\0", 5));
    kit::SetValue(kSource, "growing bytes", REG_BINARY, Pattern(3, 5));
    HANDLE thread = CreateThread(nullptr, 0, Rewriter::Main, &rewriter, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    const std::string longText = "C:\\" + std::string(3000, 'y');
    int grownReads = 0;
    for (int i = 0; i < 1500; ++i) {
        std::string text, bytes;
        RegValue value{"growing bytes", REG_NONE, ""};
        try {
            text = registry.ReadText("growing text");
            bytes = registry.ReadBinary("growing bytes");
            registry.ReadValue(value);
        } catch (const ERegistryException& error) {
            ADD_FAILURE() << "read " << i << ": " << error.what();
            break;
        }
        const bool whole = (text == "C:\\x" || text == longText) &&
                           (bytes == Pattern(3, 5) || bytes == Pattern(3000, 5)) &&
                           (value.data == Pattern(3, 5) || value.data == Pattern(3000, 5));
        if (!whole) {
            ADD_FAILURE() << "read " << i << " gave sizes " << text.size() << ", " << bytes.size() << ", "
                          << value.data.size();
            break;
        }
        grownReads += text == longText;
    }
    rewriter.stop.store(true);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_GT(grownReads, 0) << "the long form was never read";
}

TEST_F(RegistryTest, WritesStoreTheirKindAndListsFollowEnumeration) {
    RegistryAccess registry;
    kit::SetValue(kSource + "\\first", "x", REG_SZ, "");
    kit::SetValue(kSource + "\\second", "x", REG_SZ, "");
    ASSERT_TRUE(registry.OpenExistingKey(kSource));
    registry.WriteText("text", "Gr\xfc\xdf" "e");
    registry.WriteText("", "");
    registry.WriteInt("int", -1);
    registry.WriteBinary("bin", "", 0);
    registry.WriteBinary("data", "\x00\x01", 2);

    const std::string dump = kit::DumpTree(HKEY_CURRENT_USER, kSource);
    for (const std::string& line :
         {"value|" + kSource + "|text|1|" + kit::ToHex("Gr\xfc\xdf" "e") + "00", "value|" + kSource + "||1|00",
          "value|" + kSource + "|int|4|ffffffff", "value|" + kSource + "|bin|3|",
          "value|" + kSource + "|data|3|0001"})
        EXPECT_NE(dump.find(line + "\n"), std::string::npos) << line << "\n" << dump;

    std::vector<std::string> names{"stale"};
    registry.ListValueNames(names);
    std::vector<std::string> enumerated;
    for (DWORD index = 0;; ++index) {
        char name[64];
        DWORD length = sizeof name;
        if (RegEnumValueA(registry.CurrentKey(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        enumerated.emplace_back(name, length);
    }
    EXPECT_EQ(enumerated.size(), 5u);
    EXPECT_EQ(names, enumerated);
    registry.ListSubKeyNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"first", "second"}));

    registry.CloseCurrentKey();
    EXPECT_FALSE(registry.OpenExistingKey(kSource + "\\absent"));
    EXPECT_FALSE(regtree::KeyExists(kSource + "\\absent")) << "opening never creates";
    EXPECT_TRUE(registry.KeyPresent(kSource + "\\first"));

    // A key deleted while it is open: each listing reports the failure instead of ending early.
    const std::string doomed = kSource + "\\first";
    const struct {
        const char* what;
        void (*list)(const RegistryAccess&);
    } listings[] = {
        {"sub-key names", [](const RegistryAccess& r) { std::vector<std::string> l; r.ListSubKeyNames(l); }},
        {"value names", [](const RegistryAccess& r) { std::vector<std::string> l; r.ListValueNames(l); }},
        {"values", [](const RegistryAccess& r) { std::vector<RegValue> l; r.ListValues(l); }},
    };
    ASSERT_TRUE(registry.OpenExistingKey(doomed));
    regtree::DeleteAll(doomed);
    for (const auto& listing : listings) {
        try {
            listing.list(registry);
            ADD_FAILURE() << "no error: " << listing.what;
        } catch (const ERegistryException& error) {
            EXPECT_EQ(std::string(error.what()), ErrorText("Konnte Daten f\xfcr '%s' nicht holen", doomed))
                << listing.what;
        }
    }
}

}  // namespace
