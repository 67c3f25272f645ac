#pragma once
// Types whose renderings the diagnostic tests check, shared by a file that sees std::ostream
// (diagnostic_tests.cpp, which writes Streamed) and one that does not (light_check_tests.cpp).

#include <iosfwd>
#include <optional>
#include <string>

namespace shapes {

enum class Method { Get, Post = 7 };

struct Point {
    int x;
    int y;
    bool operator==(const Point&) const = default;
};

struct Streamed {
    int id;
};

std::ostream& operator<<(std::ostream& out, const Streamed& s);

// testrun::failure_message, for a file that cannot include testrun/failure.hpp: that brings
// <memory>, which brings std::ostream.
std::optional<std::string> failure_message(void (*body)(const void*), const void* context);

}  // namespace shapes
