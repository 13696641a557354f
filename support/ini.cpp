#include "support/ini.h"

#include <windows.h>

#include "support/errors.h"
#include "support/user_texts.h"

namespace wimzel {

std::vector<std::string> IniFile::ReadSectionValues(const std::string& section) const {
    std::vector<std::string> lines;
    std::string names(16384, '\0');
    const DWORD length = GetPrivateProfileStringA(section.c_str(), nullptr, "", &names[0],
                                                  static_cast<DWORD>(names.size()), path_.c_str());
    char value[kIniValueLimit + 1];
    for (std::size_t start = 0; start < length;) {
        const std::size_t end = names.find('\0', start);
        const std::string name = names.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        const DWORD valueLength =
            GetPrivateProfileStringA(section.c_str(), name.c_str(), "", value, sizeof value, path_.c_str());
        if (valueLength > 0) lines.push_back(name + "=" + std::string(value, valueLength));
    }
    return lines;
}

void IniFile::WriteString(const std::string& section, const std::string& name, const std::string& value) const {
    if (!WritePrivateProfileStringA(section.c_str(), name.c_str(), value.c_str(), path_.c_str()))
        throw EIniFileException(FormatMessageText(texts::kIniNotWritten, path_));
}

std::string LookupValue(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& line : lines) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        if (CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, line.data(), static_cast<int>(equals),
                           name.data(), static_cast<int>(name.size())) == CSTR_EQUAL)
            return line.substr(equals + 1);
    }
    return std::string();
}

}  // namespace wimzel
