#include "transfer/positions.h"

namespace wimzel {

std::string SnapshotFileName() {
    return "Pos_" + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" +
           std::to_string(GetSystemMetrics(SM_CYSCREEN)) + ".wzl";
}

bool IsPositionValueName(const std::string&) { return false; }
std::string CollectPositions(HKEY, const std::string&) { return std::string(); }
std::string BinaryValueToText(HKEY, const std::string&, const std::string&) { return std::string(); }
void WriteBinaryFromText(HKEY, const std::string&, const std::string&, const std::string&) {}
bool SavePositions() { return false; }
bool LoadPositions() { return false; }

}  // namespace wimzel
