// The splitter's field rules, including the quirks callers depend on or must guard against.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/strop.h"

namespace {

using wimzel::StringOp;
using Fields = std::vector<std::string>;

struct SplitCase {
    std::string text;
    std::string startMarker;
    std::string delimiter;
    Fields fields;
};

TEST(Split, FieldsOfEachShape) {
    const SplitCase cases[] = {
        {"a|b|c", "", "|", {"a", "b", "c"}},
        {"a||b", "", "|", {"a", "", "b"}},
        {"a|b|", "", "|", {"a", "b", ""}},
        {"|", "", "|", {"", ""}},
        {"|a", "", "|", {"", "a"}},
        {"abc", "", "|", {"abc"}},
        {"||", "", "|", {"", "", ""}},
        {"12,0,255", "", ",", {"12", "0", "255"}},
        // A longer delimiter is found, but its last character never adds a trailing field.
        {"a::b::", "", "::", {"a", "b"}},
        {"a:b", "", "::", {"a:b"}},
        // An empty delimiter is never found.
        {"a|b|", "", "", {"a|b|"}},
        // Only the part behind the first marker is split; the marker is compared byte for byte.
        {"x=a|b=c|d", "=", "|", {"a", "b=c", "d"}},
        {"keyA|b", "A", "|", {"", "b"}},
        {"no marker|here", "#", "|", {}},
        {"case|MARK|a", "mark", "|", {}},
        // The trailing field looks at the whole text, even when the marker ends it.
        {"ab|", "b|", "|", {""}},
        {"ab", "b", "|", {}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE("text '" + c.text + "' marker '" + c.startMarker + "' delimiter '" + c.delimiter + "'");
        Fields list = {"left over"};
        EXPECT_EQ(StringOp.Split(c.text, c.startMarker, c.delimiter, list), static_cast<int>(c.fields.size()));
        EXPECT_EQ(list, c.fields);
    }
}

TEST(Split, EmptyTextKeepsWhatTheListHeld) {
    Fields list = {"previous", "fields"};
    EXPECT_EQ(StringOp.Split("", "", "|", list), 0);
    EXPECT_EQ(list, (Fields{"previous", "fields"}));
    EXPECT_EQ(StringOp.Split("", "m", "|", list), 0);
    EXPECT_EQ(list, (Fields{"previous", "fields"}));
}

}  // namespace
