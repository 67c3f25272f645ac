#include "testrun/checks.hpp"

#include <mutex>
#include <regex>

namespace testrun::detail {

std::string comparison_message(std::string_view op, const std::string& left,
                               const std::string& right, const std::string* message) {
    if (message != nullptr) {
        return fmt::format("assertion `left {} right` failed: {}\n  left: {}\n right: {}", op,
                           *message, left, right);
    }
    return fmt::format("assertion `left {} right` failed\n  left: {}\n right: {}", op, left, right);
}

bool regex_matches(std::string_view text, const char* pattern) {
    // The standard library's regular expressions fill a character-narrowing cache of the shared
    // locale without a lock; pattern checks on parallel test threads take turns instead.
    static std::mutex one_at_a_time;
    const std::lock_guard<std::mutex> hold(one_at_a_time);
    const std::regex expression(pattern, std::regex::ECMAScript);
    return std::regex_search(text.begin(), text.end(), expression);
}

}  // namespace testrun::detail
