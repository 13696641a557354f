// A carried registry file from the stick: the section check and the completeness rule of an import.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "transfer/import_check.h"

namespace {

void CheckAgainst(const std::string& bytes, const std::string& key) {
    const wimzel::ImportCheck check = wimzel::CheckImport(bytes, key);
    FUZZ_CHECK(check.named.size() ==
               (check.leftOutCount < wimzel::kNamedLeftOut ? check.leftOutCount : wimzel::kNamedLeftOut));
    FUZZ_CHECK(check.wide == (bytes.size() >= 2 && bytes[0] == '\xff' && bytes[1] == '\xfe'));
    const bool complete = wimzel::IsCompleteImport(bytes, key);
    if (check.leftOutCount == 0) {
        FUZZ_CHECK(check.inside.empty());
        return;
    }
    // The copy is made of the file's own bytes, in their order, and holds nothing outside any more.
    FUZZ_CHECK(check.inside.size() < bytes.size());
    std::size_t at = 0;
    for (char c : check.inside) {
        at = bytes.find(c, at);
        FUZZ_CHECK(at != std::string::npos);
        ++at;
    }
    const wimzel::ImportCheck again = wimzel::CheckImport(check.inside, key);
    FUZZ_CHECK(again.leftOutCount == 0);
    FUZZ_CHECK(again.wide == check.wide || check.inside.size() < 2);
    // A whole file stays whole without what lay outside.
    if (complete) FUZZ_CHECK(wimzel::IsCompleteImport(check.inside, key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    CheckAgainst(bytes, "HKEY_CURRENT_USER\\Software\\RIT\\The Bat!");
    CheckAgainst(bytes, "HKEY_CURRENT_USER\\Software\\Bayes Filter Plugin");
    return 0;
}
