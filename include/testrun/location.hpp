#pragma once
// Where a check stands in the source. Kept apart from the failure machinery so that a test file
// gets it without the standard library's heavy headers.

#if !defined(__clang__) && __cplusplus >= 202002L
#include <source_location>
#elif !defined(__clang__)
// g++ has no __builtin_COLUMN, and in C++17 no std::source_location; the builtin that class is
// made of fills this record wherever it is declared, and C++17's <source_location> declares
// nothing that could clash with it.
namespace std {
struct source_location {
    struct __impl {
        const char* _M_file_name;
        const char* _M_function_name;
        unsigned _M_line;
        unsigned _M_column;
    };
};
}  // namespace std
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
#elif __cplusplus >= 202002L
    static constexpr Location current(
        std::source_location here = std::source_location::current()) noexcept {
        return Location{here.file_name(), here.line(), here.column()};
    }
#else
    static constexpr Location current(const void* here = __builtin_source_location()) noexcept {
        const auto* at = static_cast<const std::source_location::__impl*>(here);
        return Location{at->_M_file_name, at->_M_line, at->_M_column};
    }
#endif
};

}  // namespace testrun
