// Fuzzes the expander of parameterized strings. The input gives up to nine arguments (numbers
// or short texts) and then the format. Every expansion must end in bytes or a message, give the
// same result again with fresh variables, and stay within the bound that field widths set.
// Seed it with capability strings, e.g. the "string" values `terminal_probe dump` prints.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runner/run_report/terminal/terminfo_expand.hpp"

namespace {

// The most one %-code can write: a field of 1024 characters with its sign, or an argument text.
constexpr std::size_t kMaxBytesPerFormatByte = 1030;
constexpr std::size_t kMaxTextArgument = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using testrun::terminfo::Value;
    FuzzedDataProvider input(data, size);
    std::vector<Value> arguments;
    const int count = input.ConsumeIntegralInRange(0, 9);
    for (int i = 0; i < count; ++i) {
        if (input.ConsumeBool()) {
            arguments.emplace_back(input.ConsumeRandomLengthString(kMaxTextArgument));
        } else {
            arguments.emplace_back(input.ConsumeIntegral<std::int32_t>());
        }
    }
    const std::string format = input.ConsumeRemainingBytesAsString();

    testrun::terminfo::StaticVariables statics;
    const auto first = testrun::terminfo::expand(format, arguments, statics);
    testrun::terminfo::StaticVariables fresh;
    const auto again = testrun::terminfo::expand(format, arguments, fresh);
    if (first.has_value() != again.has_value() ||
        (first ? *first != *again : first.error() != again.error())) {
        std::abort();
    }
    if (first && first->size() > format.size() * kMaxBytesPerFormatByte) {
        std::abort();
    }
    // Variables set by the first expansion must not break a second one.
    (void)testrun::terminfo::expand(format, arguments, statics);
    return 0;
}
