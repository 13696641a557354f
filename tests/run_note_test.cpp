// The run's note in Wine's registry while another program changes its key between two steps, and the stick's
// id the note is kept under, from both of its random sources.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/errors.h"
#include "tests/kit/kit.h"
#include "tests/kit/regtree.h"
#include "transfer/run_note.h"
#include "transfer/stick_id.h"

namespace {

const std::string kNote = "\\Software\\Wimzel";

class NoteTest : public testing::Test {
protected:
    void SetUp() override { regtree::DeleteAll(kNote); }
    void TearDown() override { regtree::DeleteAll(kNote); }

    static wimzel::RunNoteData Data() {
        wimzel::RunNoteData data;
        data.stick = std::string(32, 'a');
        data.run = 3;
        data.folder = "W:\\Mail\\";
        data.computer = "VM";
        data.user = "root";
        data.started = "31.12.2026 10:00";
        data.keys[0].hostHad = true;
        return data;
    }
    static kit::StoredValue Stored(const char* name) { return kit::ReadStored(kNote, name); }
};

// Between the note's steps another program deletes its key, makes it again, or changes a value in it. Each
// step writes where the registry has the note under its name at that moment, and never makes the key again;
// the end takes away the note's own values only.
TEST_F(NoteTest, EachStepWritesWhereTheRegistryHasTheNoteNow) {
    const std::string other = "Another program's";
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        bool noted;      // the step is in the note key
        bool keyStays;   // the key is there after the end, with the other program's value
    } cases[] = {
        {"nothing", [] {}, true, false},
        {"the key deleted", [] { regtree::DeleteAll(kNote); }, false, false},
        {"the key deleted and made again",
         [&] {
             regtree::DeleteAll(kNote);
             kit::SetValue(kNote, other, REG_SZ, kit::Text("kept"));
         },
         true, true},
        {"the step's value changed", [] { kit::SetValue(kNote, "tb Step", REG_DWORD, kit::Dword(9)); }, true, false},
        {"a value of its own added", [&] { kit::SetValue(kNote, other, REG_SZ, kit::Text("kept")); }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        regtree::DeleteAll(kNote);
        wimzel::RunNote note;
        ASSERT_TRUE(note.Begin(Data()));
        note.Step(0, wimzel::MoveStep::CopyingAside);
        c.meanwhile();
        // A key's step the note cannot take is refused, and the note's data keep the step before.
        if (c.noted) {
            note.Step(0, wimzel::MoveStep::DeletingSource);
        } else {
            EXPECT_THROW(note.Step(0, wimzel::MoveStep::DeletingSource), wimzel::ERegistryException);
            EXPECT_EQ(note.data().keys[0].step, wimzel::MoveStep::CopyingAside);
        }
        note.Files(1, wimzel::FileFacts{true, 5, 6, 7});
        EXPECT_EQ(regtree::KeyExists(kNote), c.noted);
        const kit::StoredValue step = Stored("tb Step");
        EXPECT_EQ(step.present, c.noted);
        if (c.noted) {
            EXPECT_EQ(step.data, kit::Dword(static_cast<int32_t>(wimzel::MoveStep::DeletingSource)));
            EXPECT_EQ(Stored("bf1.reg").data.size(), 32u);
        }
        // A key that came back later takes the steps from then on.
        if (!c.noted) {
            kit::SetValue(kNote, other, REG_SZ, kit::Text("kept"));
            note.Step(0, wimzel::MoveStep::Aside);
            EXPECT_EQ(Stored("tb Step").data, kit::Dword(static_cast<int32_t>(wimzel::MoveStep::Aside)));
        }
        note.End();
        EXPECT_EQ(regtree::KeyExists(kNote), c.keyStays || !c.noted);
        if (regtree::KeyExists(kNote)) {
            EXPECT_EQ(regtree::CountLines(regtree::WideDump(kNote), "value|"), 1);
            EXPECT_EQ(kit::ReadStored(kNote, other).data, kit::Text("kept"));
        }
    }
}

// A note taken over from a cut-off run writes into the key the registry has now, whichever launcher opened it.
TEST_F(NoteTest, ANoteTakenOverWritesIntoTheKeyAsFound) {
    {
        wimzel::RunNote cut;
        ASSERT_TRUE(cut.Begin(Data()));
    }
    wimzel::RunNoteData found;
    ASSERT_EQ(wimzel::RunNote::Read(found), wimzel::NoteFound::Whole);
    regtree::DeleteAll(kNote);
    kit::SetValue(kNote, "Stick", REG_SZ, kit::Text(found.stick));
    wimzel::RunNote note;
    note.Adopt(found);
    note.Copy(0, "C:\\temp\\Wimzel-1.reg");
    note.Copy(1, "");
    EXPECT_EQ(Stored("Launcher Id").data, kit::Dword(static_cast<int32_t>(GetCurrentProcessId())));
    EXPECT_EQ(Stored("tb Copy").data, kit::Text("C:\\temp\\Wimzel-1.reg"));
    note.Copy(0, "");
    EXPECT_FALSE(Stored("tb Copy").present);
    note.Step(1, wimzel::MoveStep::Restored);
    EXPECT_EQ(Stored("bf Step").data, kit::Dword(static_cast<int32_t>(wimzel::MoveStep::Restored)));
    note.End();
    EXPECT_FALSE(regtree::KeyExists(kNote));
}

// Both sources give 128 bits of their own each time: 32 hexadecimal digits, never the same twice, every bit
// seen both set and clear.
TEST(StickId, EachSourceGivesFreshRandomBits) {
    const struct {
        const char* what;
        std::string (*make)();
    } sources[] = {{"the system's", wimzel::NewStickId}, {"the provider's", wimzel::NewStickIdFromProvider}};
    for (const auto& source : sources) {
        SCOPED_TRACE(source.what);
        std::set<std::string> seen;
        std::vector<int> set(128, 0);
        const int count = 64;
        for (int n = 0; n < count; ++n) {
            const std::string id = source.make();
            ASSERT_EQ(id.size(), 32u);
            ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
            seen.insert(id);
            for (int bit = 0; bit < 128; ++bit) {
                const char digit = id[bit / 4];
                const int value = digit <= '9' ? digit - '0' : digit - 'a' + 10;
                set[bit] += (value >> (3 - bit % 4)) & 1;
            }
        }
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(count));
        for (int bit = 0; bit < 128; ++bit) {
            EXPECT_GT(set[bit], 0) << "bit " << bit << " never set";
            EXPECT_LT(set[bit], count) << "bit " << bit << " always set";
        }
    }
}

}  // namespace
