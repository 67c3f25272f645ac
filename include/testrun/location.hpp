#pragma once
// Where a check stands in the source. Kept apart from the failure machinery so that a test file
// gets it without the standard library's heavy headers.

#if !defined(__clang__)
#include <source_location>
#endif

namespace testrun {

// file as recorded at build time, line and column from 1.
struct Location {
    const char* file = "";
    unsigned line = 0;
    unsigned column = 0;

#if defined(__clang__)
    // clang 14 has no std::source_location; its builtins give the same facts.
    static constexpr Location current(const char* file = __builtin_FILE(),
                                      unsigned line = __builtin_LINE(),
                                      unsigned column = __builtin_COLUMN()) noexcept {
        return Location{file, line, column};
    }
#else
    static constexpr Location current(
        std::source_location here = std::source_location::current()) noexcept {
        return Location{here.file_name(), here.line(), here.column()};
    }
#endif
};

}  // namespace testrun
