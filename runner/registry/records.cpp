/*
 * Pads test names to a width and gives the word for a function's kind.
 */
#include "testrun/records.hpp"

namespace testrun {

std::string TestName::padded(std::size_t width) const {
    if (alignment != NameAlignment::PadRight || text.size() >= width) {
        return text;
    }
    // The early return keeps this unsigned subtraction from wrapping; "parse" at width 8 gains 3
    // spaces.
    return text + std::string(width - text.size(), ' ');
}

const char* TestFunction::kind_word() const noexcept {
    return kind == TestFunctionKind::Benchmark ? "benchmark" : "test";
}

}  // namespace testrun
