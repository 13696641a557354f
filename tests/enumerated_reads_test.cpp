// The phases that walk a whole tree take each value from the enumeration instead of reading it again by
// name: against Wine's real registry, what they take must be what a read by name gives.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/errors.h"
#include "support/registry.h"
#include "tests/kit/kit.h"
#include "tests/kit/regtree.h"
#include "transfer/positions.h"
#include "transfer/rebase.h"

namespace {

const std::string kScratch = "\\Software\\WimzelTest\\enumerated";

class Scratch : public ::testing::Test {
protected:
    void SetUp() override { regtree::DeleteAll(kScratch); }
    void TearDown() override { regtree::DeleteAll(kScratch); }
};

using kit::Utf16;

// Kind and data of one value as a read by name through the ANSI API gives them.
wimzel::RegValue ReadByName(HKEY key, const std::string& name) {
    wimzel::RegValue value;
    value.name = name;
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, &value.type, nullptr, &size), ERROR_SUCCESS) << name;
    value.data.resize(size);
    EXPECT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, &value.type,
                               reinterpret_cast<BYTE*>(&value.data[0]), &size),
              ERROR_SUCCESS)
        << name;
    value.data.resize(size);
    return value;
}

TEST_F(Scratch, ListValuesGivesWhatAReadByNameGives) {
    std::string large;
    for (int i = 0; i < 70000; ++i) large += static_cast<char>(i * 13);
    const struct {
        std::wstring name;
        DWORD type;
        std::string data;  // raw bytes as stored
    } values[] = {
        {L"", REG_SZ, Utf16(std::wstring(L"E:\\default", 11))},
        {L"empty text", REG_SZ, ""},
        {L"text without NUL", REG_SZ, Utf16(L"E:\\x")},
        {L"text with junk", REG_SZ, Utf16(std::wstring(L"E:\\a\0junk", 9))},
        {L"odd text", REG_SZ, Utf16(L"E:\\y").substr(0, 7)},
        {L"expandable", REG_EXPAND_SZ, Utf16(std::wstring(L"%TEMP%\\x\0", 9))},
        {L"umlaut \x00fc", REG_SZ, Utf16(std::wstring(L"E:\\M\x00fcll\0", 8))},
        {L"list", REG_MULTI_SZ, Utf16(std::wstring(L"a\0b\0\0", 5))},
        {L"minus one", REG_DWORD, std::string(4, '\xff')},
        {L"short integer", REG_DWORD, std::string("\x01\x02", 2)},
        {L"long integer", REG_DWORD, std::string(8, '\x07')},
        {L"empty binary", REG_BINARY, ""},
        {L"large binary", REG_BINARY, large},
        {std::wstring(300, L'n'), REG_BINARY, "\x01"},
        {L"qword", REG_QWORD, std::string(8, '\x02')},
    };
    for (const auto& value : values) regtree::SetWide(kScratch, value.name, value.type, value.data);

    wimzel::RegistryAccess registry;
    ASSERT_TRUE(registry.OpenExistingKey(kScratch));
    std::vector<wimzel::RegValue> listed;
    registry.ListValues(listed);
    std::vector<std::string> names;
    registry.ListValueNames(names);
    ASSERT_EQ(listed.size(), std::size(values));
    ASSERT_EQ(names.size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const wimzel::RegValue expected = ReadByName(registry.CurrentKey(), listed[i].name);
        EXPECT_EQ(listed[i].name, names[i]);
        EXPECT_EQ(listed[i].type, expected.type) << listed[i].name;
        EXPECT_EQ(kit::ToHex(listed[i].data), kit::ToHex(expected.data)) << listed[i].name;
    }
}

// The speller tree takes its texts from the enumeration, the named values by a read of their own: the
// same stored text must come out the same both ways.
TEST_F(Scratch, TreeRebaseTreatsTextsAsTheNamedValueRebaseDoes) {
    const std::string texts[] = {
        Utf16(std::wstring(L"E:\\Speller\\de.dic\0", 18)),
        Utf16(L"E:\\no NUL"),
        Utf16(std::wstring(L"c:\0junk", 7)),
        Utf16(L"E:\\odd").substr(0, 11),
        Utf16(std::wstring(L"E:\\M\x00fcll\0", 8)),
        Utf16(std::wstring(L"E:\\\x20ac\0", 5)),
        Utf16(std::wstring(L"\\\\host\\share\0", 13)),
        "",
    };
    const std::string tree = kScratch + "\\Tree";
    const std::string named = kScratch + "\\Named";
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        const std::wstring name = L"Path " + std::to_wstring(i);
        regtree::SetWide(tree + "\\Sub", name, REG_SZ, texts[i]);
        regtree::SetWide(named + "\\Sub", name, REG_SZ, texts[i]);
    }
    wimzel::RebaseKeyTree(HKEY_CURRENT_USER, tree, "F:");
    for (std::size_t i = 0; i < std::size(texts); ++i)
        wimzel::RebaseValue(HKEY_CURRENT_USER, named + "\\Sub", "Path " + std::to_string(i), "F:");
    EXPECT_EQ(regtree::WideDump(tree), regtree::WideDump(named));
    EXPECT_NE(regtree::WideDump(tree).find(kit::ToHex(Utf16(std::wstring(L"F:\\no NUL\0", 10)))),
              std::string::npos);
}

// An integer's data comes from the enumeration: sizes other than four bytes must give what a read of
// the integer by name gives, the error for data it cannot read included.
TEST_F(Scratch, CollectedIntegersOfAnySizeMatchAReadByName) {
    const struct {
        const char* name;
        std::string data;
    } integers[] = {
        {"Width", std::string("\x2a\0\0\0", 4)},
        {"Top", std::string(4, '\xff')},
        {"Left Short", std::string("\x01\x02", 2)},
        {"Height None", ""},
        {"Maximized Long", std::string(8, '\x03')},
    };
    for (const auto& integer : integers) {
        const std::string key = kScratch + "\\" + integer.name;
        kit::SetValue(key, integer.name, REG_DWORD, integer.data);
        wimzel::RegistryAccess registry;
        ASSERT_TRUE(registry.OpenExistingKey(key));
        std::string byName;
        try {
            byName = key + "|" + integer.name + "|" + std::to_string(registry.ReadInt(integer.name)) + "\r";
        } catch (const wimzel::ERegistryException& error) {
            byName = std::string("error: ") + error.what();
        }
        std::string collected;
        try {
            collected = wimzel::CollectPositions(HKEY_CURRENT_USER, key);
        } catch (const wimzel::ERegistryException& error) {
            collected = std::string("error: ") + error.what();
        }
        EXPECT_EQ(collected, byName) << integer.name;
    }
}

// A name outside the code page is listed with '?' in its place by the ANSI enumeration; a lookup by that name
// finds the value really named so, or none. The geometry walk must take what the lookup finds and create
// nothing; the rebasing walk goes through the wide functions and takes every value by its own name.
TEST_F(Scratch, NamesOutsideTheCodePageAreTakenAsALookupByNameFindsThem) {
    const std::string alone = kScratch + "\\Alone";
    const std::string twin = kScratch + "\\Twin";
    for (const std::string& key : {alone, twin}) {
        regtree::SetWide(key, L"Path \x4e2d", REG_SZ, Utf16(std::wstring(L"E:\\cjk\0", 7)));
        regtree::SetWide(key, L"Left \x4e2d", REG_DWORD, std::string("\x05\0\0\0", 4));
    }
    regtree::SetWide(twin, L"Path ?", REG_SZ, Utf16(std::wstring(L"E:\\real\0", 8)));
    regtree::SetWide(twin, L"Left ?", REG_DWORD, std::string("\x07\0\0\0", 4));

    wimzel::RebaseKeyTree(HKEY_CURRENT_USER, alone, "F:");
    const std::string aloneAfter = regtree::WideDump(alone);
    EXPECT_NE(aloneAfter.find(kit::ToHex(Utf16(std::wstring(L"F:\\cjk\0", 7)))), std::string::npos) << aloneAfter;
    EXPECT_EQ(regtree::CountLines(aloneAfter, "value|"), 2);
    EXPECT_EQ(wimzel::CollectPositions(HKEY_CURRENT_USER, alone), "");

    EXPECT_EQ(wimzel::CollectPositions(HKEY_CURRENT_USER, twin), twin + "|Left ?|7\r" + twin + "|Left ?|7\r");
    wimzel::RebaseKeyTree(HKEY_CURRENT_USER, twin, "F:");
    const std::string dump = regtree::WideDump(twin);
    EXPECT_NE(dump.find(kit::ToHex(Utf16(std::wstring(L"F:\\real\0", 8)))), std::string::npos) << dump;
    EXPECT_NE(dump.find(kit::ToHex(Utf16(std::wstring(L"F:\\cjk\0", 7)))), std::string::npos) << dump;
    EXPECT_EQ(regtree::CountLines(dump, "value|"), 4);
}

}  // namespace
