#include "transfer/regfiles.h"

#include "support/process.h"
#include "support/texts.h"
#include "transfer/keys.h"

namespace wimzel {

const CarriedSet kClientSet{"tb", "tb1.reg", kClientKey, texts::kImportClient, texts::kExportClient};
const CarriedSet kPluginSet{"bf", "bf1.reg", kPluginKey, texts::kImportPlugin, texts::kExportPlugin};

void GetWindowsMajorVersion(WORD& major, WORD& minor) { major = minor = 0; }
std::string ExportSwitch() { return "/e"; }

bool ImportRegistryFile(const CarriedSet& set, HWND owner) {
    if (RunAndWait("regedit.exe", std::string("/s ") + set.file, SW_SHOWDEFAULT)) return true;
    const bool client = set.prefix == kClientSet.prefix;
    const std::string text = std::string(client ? texts::kImportFailedClient : texts::kImportFailedPlugin) + "\r" +
                             texts::kImportCheckEditor + "\r" +
                             (client ? texts::kImportCheckClientFile : texts::kImportCheckPluginFile);
    MessageBoxA(owner, text.c_str(), texts::kAppTitle, MB_ICONERROR | MB_OK);
    return false;
}

void RotateGenerations(const std::string&) {}
bool CopyFileWithStamp(const std::string&, const std::string&) { return false; }

void ExportRegistryKey(const CarriedSet& set, const std::string& exportSwitch, HWND) {
    RunAndWait("regedit.exe",
               exportSwitch + " " + set.file + " \"HKEY_CURRENT_USER" + set.keyPath + "\"", SW_SHOWDEFAULT);
}

}  // namespace wimzel
