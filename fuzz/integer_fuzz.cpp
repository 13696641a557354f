// Integer text from the stick: the parser against an independent reading of the rule, and round trips.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/check.h"
#include "support/text.h"

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The rule read once more, by other means: leading blanks, then hex after $, x, X, 0x or 0X, or decimal.
bool Reference(const std::string& text, int32_t& value) {
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return false;
    const std::string rest = text.substr(i);
    std::size_t hexStart = std::string::npos;
    if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') hexStart = 1;
    else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) hexStart = 2;
    if (hexStart != std::string::npos) {
        const std::string hex = rest.substr(hexStart);
        if (hex.empty() || hex.size() > 8) return false;
        for (char c : hex)
            if (!IsHex(c)) return false;
        value = static_cast<int32_t>(static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16)));
        return true;
    }
    std::size_t digitsStart = (rest[0] == '+' || rest[0] == '-') ? 1 : 0;
    std::string digits = rest.substr(digitsStart);
    if (digits.empty()) return false;
    for (char c : digits)
        if (!IsDigit(c)) return false;
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    if (digits.size() > 10) return false;
    long long magnitude = std::strtoll(digits.c_str(), nullptr, 10);
    const long long signedValue = rest[0] == '-' ? -magnitude : magnitude;
    if (signedValue < INT32_MIN || signedValue > INT32_MAX) return false;
    value = static_cast<int32_t>(signedValue);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    int32_t value = 0;
    const bool parsed = wimzel::TryParseIntegerText(text, value);
    int32_t expected = 0;
    const bool expectedParsed = Reference(text, expected);
    FUZZ_CHECK(parsed == expectedParsed);
    if (parsed) {
        FUZZ_CHECK(value == expected);
        FUZZ_CHECK(wimzel::IntegerTextOr(text, 7) == value);
        int32_t again = 0;
        FUZZ_CHECK(wimzel::TryParseIntegerText(wimzel::IntegerToText(value), again) && again == value);
    } else {
        FUZZ_CHECK(wimzel::IntegerTextOr(text, 7) == 7 && wimzel::IntegerTextOr(text, -1) == -1);
    }

    // Every 32-bit value is written so that it reads back as itself.
    if (size >= 4) {
        int32_t raw = 0;
        std::memcpy(&raw, data, 4);
        const std::string written = wimzel::IntegerToText(raw);
        FUZZ_CHECK(wimzel::IntegerTextOr(written, raw == 0 ? 1 : 0) == raw);
    }
    return 0;
}
