#include "transfer/regfiles.h"

#include "support/texts.h"
#include "transfer/keys.h"

namespace wimzel {

const CarriedSet kClientSet{"tb", "tb1.reg", kClientKey, texts::kImportClient, texts::kExportClient};
const CarriedSet kPluginSet{"bf", "bf1.reg", kPluginKey, texts::kImportPlugin, texts::kExportPlugin};

void GetWindowsMajorVersion(WORD& major, WORD& minor) { major = minor = 0; }
std::string ExportSwitch() { return "/e"; }
bool ImportRegistryFile(const CarriedSet&, HWND) { return true; }
void RotateGenerations(const std::string&) {}
bool CopyFileWithStamp(const std::string&, const std::string&) { return false; }
void ExportRegistryKey(const CarriedSet&, const std::string&, HWND) {}

}  // namespace wimzel
