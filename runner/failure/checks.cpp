/*
 * Builds the texts of failed checks and decides whether a caught failure or exception matches what
 * was expected. The functions with an optional result return nothing when the expectation holds
 * and a description of the problem otherwise. Values shown as text go through quoted_text or
 * diagnostic, while comparison_message takes operands that are already rendered.
 */
#include "testrun/checks.hpp"

#include <cxxabi.h>

#include <mutex>
#include <regex>
#include <typeinfo>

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
    // Taken before the expression is built, since compiling a pattern uses the locale as well. A
    // malformed pattern throws std::regex_error, and the guard then releases the lock.
    const std::lock_guard<std::mutex> hold(one_at_a_time);
    const std::regex expression(pattern, std::regex::ECMAScript);
    // Searches rather than matching the whole text: "b+" is found in "abbc".
    return std::regex_search(text.begin(), text.end(), expression);
}

}  // namespace testrun::detail

namespace testrun::detail {

std::string throws_message(const char* what, const std::string& problem) {
    return fmt::format("assertion `{}` failed: {}", what, problem);
}

std::optional<std::string> message_problem(const char* message, const char* expected) {
    if (std::string_view(message).find(expected) != std::string_view::npos) {
        return std::nullopt;
    }
    return fmt::format(
        "its message does not contain the expected text\n  message: {}\n expected: {}",
        quoted_text(message), quoted_text(expected));
}

// Call this only from inside a catch handler: the bare throw picks up the exception being handled,
// and with none it would end the process through std::terminate.
std::string other_exception_problem() {
    try {
        throw;
    } catch (const std::exception& e) {
        return fmt::format("it threw {} with message {}", type_name(typeid(e)),
                           quoted_text(e.what()));
    } catch (...) {
        // The exception has no known base here, so its type is asked of the C++ runtime, which may
        // return null for one not thrown by C++ code.
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type != nullptr ? "it threw " + type_name(*type)
                               : std::string("it threw an exception of unknown type");
    }
}

std::optional<std::string> fails_problem(const char* statement, const CaughtFailures& caught,
                                         const char* expected) {
    const std::string what = fmt::format("assertion `{} fails` failed: ", statement);
    if (caught.messages.empty()) {
        return what + "no check failed";
    }
    // One matching message is enough, whether it was logged or ended the body; the others are not
    // held against the check.
    for (const std::string& message : caught.messages) {
        if (message.find(expected) != std::string::npos) {
            return std::nullopt;
        }
    }
    return what + fmt::format(
                      "no failure message contains the expected text\n messages: {}\n expected: {}",
                      diagnostic(caught.messages), quoted_text(expected));
}

}  // namespace testrun::detail
