#include "transfer/snapshot_text.h"

#include <vector>

#include "support/strop.h"
#include "support/text.h"
#include "transfer/keys.h"

namespace wimzel {

const char* const PositionValueNames[16] = {
    "Top",          "Left",           "Width",             "Height",     "Maximized",     "Window Height",
    "Window Left",  "Window Top",     "Window Width",      "Normal Width", "Folders Panel", "Zoomed",
    "Panel Layout", "Finder Columns", "Finder Columns Ex", "CC Columns",
};

bool IsPositionValueName(const std::string& name) {
    // Asked once for every value of the client's tree: the fragments are upper-cased only once.
    static const std::vector<std::string> fragments = [] {
        std::vector<std::string> upper;
        for (const char* fragment : PositionValueNames) upper.push_back(UpperAsciiLetters(fragment));
        return upper;
    }();
    const std::string upper = UpperAsciiLetters(name);
    for (const std::string& fragment : fragments)
        if (upper.find(fragment) != std::string::npos) return true;
    return false;
}

std::string FormatSnapshotLine(const std::string& keyPath, const std::string& name, const std::string& data) {
    return keyPath + "|" + name + "|" + data;
}

bool ParseSnapshotLine(const std::string& line, SnapshotLine& entry) {
    std::vector<std::string> fields;
    if (StringOp.Split(line, "", "|", fields) < 3) return false;
    entry.keyPath = fields[0];
    entry.name = fields[1];
    entry.data = fields[2];
    return true;
}

bool IsInClientTree(const std::string& keyPath) {
    const std::string client = UpperAsciiLetters(kClientKey);
    const std::string upper = UpperAsciiLetters(keyPath);
    return upper.compare(0, client.size(), client) == 0 &&
           (upper.size() == client.size() || upper[client.size()] == '\\');
}

bool IsBinaryData(const std::string& data) { return data.find(',') != std::string::npos; }

bool CouldBeShortBinary(const std::string& data) {
    if (data.size() > 3) return false;
    for (char c : data)
        if (c < '0' || c > '9') return false;
    return data.empty() || std::stoi(data) <= 255;
}

int32_t IntegerFromData(const std::string& data) { return IntegerTextOr(data, 0); }

std::string BytesFromData(const std::string& data) {
    std::vector<std::string> pieces;
    StringOp.Split(data, "", ",", pieces);
    std::string bytes;
    bytes.reserve(pieces.size());
    for (const std::string& piece : pieces) bytes += static_cast<char>(IntegerTextOr(piece, 0) & 0xFF);
    return bytes;
}

std::string DataFromBytes(const std::string& bytes) {
    std::string data;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) data += ',';
        data += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    return data;
}

}  // namespace wimzel
