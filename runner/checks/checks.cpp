/*
 * Turns the outcome of a check into the text of a failure and hands that text to the failure
 * machinery. Operands and an optional user message are rendered into one owned string first, which
 * then goes to `fail` or `add_failure`. The `fail_` functions do not return: `fail` throws a
 * Failure or ends the process. The `add_` functions record the failure and return, except on a
 * thread without a failure log, where `add_failure` falls back to `fail`. Checks on thrown
 * exceptions or expected failures work in two steps: a `problem_` function stores a text in a
 * Problem if the check did not hold, and a reporting function reads it afterwards.
 */
#include "testrun/checks.hpp"

#include <cxxabi.h>

#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <typeinfo>

#include <fmt/args.h>
#include <fmt/format.h>

#include "runner/checks/failure_log.hpp"
#include "runner/checks/thrown_text.hpp"
#include "testrun/diagnostic.hpp"
#include "testrun/failure.hpp"
#include "testrun/fmt_rendering.hpp"

namespace testrun::detail {

namespace {

// "assertion `left {op} right` failed[: {message}]\n  left: {left}\n right: {right}"
std::string comparison_message(std::string_view op, const std::string& left,
                               const std::string& right, const std::string* message) {
    // The pointer tells "no message" from an empty one: an empty string still gives the form with
    // the colon after "failed".
    if (message != nullptr) {
        return fmt::format("assertion `left {} right` failed: {}\n  left: {}\n right: {}", op,
                           *message, left, right);
    }
    return fmt::format("assertion `left {} right` failed\n  left: {}\n right: {}", op, left, right);
}

// Restores the argument's own type from the operand's kind, so that format specs in the user's
// message act as they would on the original value.
void push_arg(fmt::dynamic_format_arg_store<fmt::format_context>& store, const Operand& arg) {
    switch (arg.kind) {
        case OperandKind::Signed:
            store.push_back(arg.signed_value);
            return;
        case OperandKind::Unsigned:
            store.push_back(arg.unsigned_value);
            return;
        case OperandKind::Float:
            // Narrowing back to float keeps the short form: 0.1f prints as 0.1, whereas the same
            // value pushed as a double would print as 0.10000000149011612.
            store.push_back(static_cast<float>(arg.floating));
            return;
        case OperandKind::Double:
            store.push_back(static_cast<double>(arg.floating));
            return;
        case OperandKind::LongDouble:
            store.push_back(arg.floating);
            return;
        case OperandKind::Bool:
            // The comparison yields a bool, so `{}` prints true or false instead of 1 or 0.
            store.push_back(arg.signed_value != 0);
            return;
        case OperandKind::Char:
            // Without the cast a stored 65 would print as the number 65 instead of the letter A.
            store.push_back(static_cast<char>(arg.signed_value));
            return;
        // A char format string cannot take wide characters, so both kinds go in as UTF-8.
        case OperandKind::WideChar:
        case OperandKind::Text:
            store.push_back(utf8_of(arg));
            return;
        case OperandKind::Source:
            // fmt keeps a string view as a view, so the operand's bytes must stay alive until the
            // store has been formatted, which `formatted` does before it returns.
            store.push_back(fmt::string_view(arg.data, arg.size));
            return;
        case OperandKind::CharPointer:
            store.push_back(arg.data);
            return;
        case OperandKind::VoidPointer:
        case OperandKind::Null:
        case OperandKind::Address:
        case OperandKind::StreamedPointer:
            store.push_back(arg.object);
            return;
        case OperandKind::StreamedBool:
        case OperandKind::Custom:
            // Never a format argument (checks.hpp keeps them out); shown as rendered.
            store.push_back(rendered(arg));
            return;
    }
}

std::string formatted(const Message& message) {
    fmt::dynamic_format_arg_store<fmt::format_context> store;
    bool null_text = false;
    for (std::size_t i = 0; i < message.count; ++i) {
        push_arg(store, message.args[i]);
        // Remembered across all arguments, since one null text anywhere decides which of the two
        // vformat calls below is used.
        null_text = null_text || (message.args[i].kind == OperandKind::CharPointer &&
                                  message.args[i].data == nullptr);
    }
    if (null_text) {
        // fmt refuses a null text with an exception of its own, as it always did here.
        return fmt::vformat(message.format, store);
    }
    // A faulty format must not hide the check that failed, so the error becomes the failure's
    // text. For example, "{} {}" with one argument makes fmt throw, and the result names the
    // format and fmt's complaint.
    try {
        return fmt::vformat(message.format, store);
    } catch (const fmt::format_error& e) {
        return bad_format_message(message.format, e.what());
    }
}

// "assertion `|left - right| <= tolerance` failed[: {message}]" and the values on lines of their
// own, their labels aligned as the comparisons' are.
std::string near_failure(const NearValues& values, const Message* message) {
    std::string text = values.relative
                           ? "assertion `|left - right| <= tolerance * max(|left|, |right|)` failed"
                           : "assertion `|left - right| <= tolerance` failed";
    if (message != nullptr) {
        text += ": " + formatted(*message);
    }
    // Padding puts every label's colon in the same column: 7 spaces and "left", or 2 spaces and
    // "tolerance", both make 11 characters. A new label needs the same width.
    text += fmt::format("\n       left: {}\n      right: {}\n  tolerance: {}",
                        rendered(values.left), rendered(values.right), rendered(values.tolerance));
    // In relative mode the tolerance is a factor, so the bound it led to is shown as well. With
    // 100 and 90 and a tolerance of 0.01, the formula gives a bound of 1. The figure is taken from
    // `values`, not computed here.
    if (values.relative) {
        text += "\n    allowed: " + rendered(values.allowed);
    }
    return text + "\n difference: " + rendered(values.difference);
}

std::string condition_message(const char* condition) {
    return std::string("assertion failed: ") + condition;
}

// A null pointer shows as a bare nullptr, which keeps it apart from a message whose text is
// "nullptr", shown in quotes.
std::string shown_message(const char* message) {
    return message != nullptr ? quoted_text(message) : std::string("nullptr");
}

// Dereferences without a check, so a text must have been set by `set_problem` before this is
// called. The same holds for every function here that reports a Problem.
std::string& text_of(const Problem& problem) {
    return *static_cast<std::string*>(problem.text_);
}

// The first text is allocated and later ones are assigned into that same string, so a Problem owns
// at most one string, which `Problem::release` deletes.
void set_problem(Problem& problem, std::string text) {
    if (problem.text_ == nullptr) {
        problem.text_ = new std::string(std::move(text));
    } else {
        text_of(problem) = std::move(text);
    }
}

std::string throws_message(const char* what, const Problem& problem) {
    return fmt::format("assertion `{}` failed: {}", what, text_of(problem));
}

// Without an error operand the text stands alone; with one, its rendering follows after a colon,
// as in "text: error".
std::string expected_message(TextRef text, const Operand* error) {
    const std::string_view shown(text.data, text.size);
    if (error == nullptr) {
        return std::string(shown);
    }
    return fmt::format("{}: {}", shown, rendered(*error));
}

// The comparison's report, with the check's own message formatted when it has one.
std::string comparison_failure(const char* op, const Operand& left, const Operand& right,
                               const Message* message) {
    if (message == nullptr) {
        return comparison_message(op, rendered(left), rendered(right), nullptr);
    }
    const std::string text = formatted(*message);
    return comparison_message(op, rendered(left), rendered(right), &text);
}

}  // namespace

std::string bad_format_message(const char* format, const char* problem) {
    return fmt::format("bad failure message format {}: {}", quoted_text(format), problem);
}

void fail_check(const char* condition, Location where) {
    fail(condition_message(condition), where);
}

// The user's message replaces the "assertion failed" text entirely, so the condition is left
// unused. Comparisons differ: they keep their headline and values and insert the message.
void fail_check(const char*, const Message& message, Location where) {
    fail(formatted(message), where);
}

void add_check(const char* condition, Location where) {
    add_failure(condition_message(condition), where);
}

void add_check(const char*, const Message& message, Location where) {
    add_failure(formatted(message), where);
}

void fail_message(const Message& message, Location where) {
    fail(formatted(message), where);
}

void add_message(const Message& message, Location where) {
    add_failure(formatted(message), where);
}

void fail_comparison(const char* op, const Operand& left, const Operand& right, Location where) {
    fail(comparison_failure(op, left, right, nullptr), where);
}

void fail_comparison(const char* op, const Operand& left, const Operand& right, Location where,
                     const Message& message) {
    fail(comparison_failure(op, left, right, &message), where);
}

void add_comparison(const char* op, const Operand& left, const Operand& right, Location where) {
    add_failure(comparison_failure(op, left, right, nullptr), where);
}

void add_comparison(const char* op, const Operand& left, const Operand& right, Location where,
                    const Message& message) {
    add_failure(comparison_failure(op, left, right, &message), where);
}

void fail_near(const NearValues& values, Location where) {
    fail(near_failure(values, nullptr), where);
}

void fail_near(const NearValues& values, Location where, const Message& message) {
    fail(near_failure(values, &message), where);
}

void add_near(const NearValues& values, Location where) {
    add_failure(near_failure(values, nullptr), where);
}

void add_near(const NearValues& values, Location where, const Message& message) {
    add_failure(near_failure(values, &message), where);
}

// Compares raw bytes, with lengths given in units. `unit_size` must not be zero, as it is used as
// a divisor. An empty part is found at offset 0 and so counts as contained.
bool units_contain(const void* whole, std::size_t whole_units, const void* part,
                   std::size_t part_units, std::size_t unit_size) noexcept {
    const std::string_view haystack(static_cast<const char*>(whole), whole_units * unit_size);
    const std::string_view needle(static_cast<const char*>(part), part_units * unit_size);
    // A wide text's match must start on a unit's first byte.
    for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
         at = haystack.find(needle, at + 1)) {
        // With 2-byte units, bytes 00 41 42 00 contain 41 42 at offset 1, which straddles two
        // units and is rejected. The search then resumes one byte further on, so an aligned match
        // overlapping a rejected one is still found.
        if (at % unit_size == 0) {
            return true;
        }
    }
    return false;
}

bool regex_matches(TextRef text, const char* pattern) {
    // The standard library's regular expressions fill a character-narrowing cache of the shared
    // locale without a lock; pattern checks on parallel test threads take turns instead.
    static std::mutex one_at_a_time;
    const std::lock_guard<std::mutex> hold(one_at_a_time);
    // A malformed pattern makes this constructor throw std::regex_error, which leaves the
    // function; the guard releases the mutex on the way out.
    const std::regex expression(pattern, std::regex::ECMAScript);
    // Searches for a match anywhere, so "b" matches "abc"; a pattern for the whole text needs ^
    // and $. Passing both ends of the range lets the text hold null characters.
    return std::regex_search(text.data, text.data + text.size, expression);
}

// The pointer must be the one `set_problem` allocated, as the cast restores the type that void*
// hides. Null is fine, since deleting it does nothing.
void Problem::release(void* text) noexcept {
    delete static_cast<std::string*>(text);
}

void problem_nothing_thrown(Problem& problem) {
    set_problem(problem, "nothing was thrown");
}

// A null message, as a null what() gives, holds no text.
void problem_thrown_message(Problem& problem, const char* message, const char* expected) {
    // Returning early leaves the problem as it was, which is how a check that holds is told. A
    // null `expected` accepts any message, even a null one; an empty `expected` accepts any
    // message but null.
    if (expected == nullptr || (message != nullptr && std::string_view(message).find(expected) !=
                                                          std::string_view::npos)) {
        return;
    }
    set_problem(
        problem,
        fmt::format("its message does not contain the expected text\n  message: {}\n expected: {}",
                    shown_message(message), quoted_text(expected)));
}

// pthread_exit or a cancellation inside the checked expression is no exception it threw: the
// thread's end goes on.
TESTRUN_CATCHES_FORCED_UNWIND
void problem_other_exception(Problem& problem) {
    try {
        // Rethrows the exception being handled to sort it by type, so this must be called from
        // inside a handler; without a current exception, `throw;` ends in std::terminate.
        throw;
    } catch (const Failure&) {
        // A check that failed inside the expression was reported when it was raised. It goes on as
        // that failure instead of being described as an exception of the wrong type.
        throw;
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        if (const std::optional<ThrownText> thrown = thrown_text()) {
            set_problem(problem,
                        fmt::format("it threw {} with message {}", thrown->type,
                                    thrown->text ? quoted_text(*thrown->text) : "nullptr"));
            return;
        }
        // For exceptions without a text only the type can be named, and the runtime may return
        // null even for that.
        const std::type_info* type = abi::__cxa_current_exception_type();
        set_problem(problem, type != nullptr
                                 ? "it threw " + type_name(*type)
                                 : std::string("it threw an exception of unknown type"));
    }
}

void problem_fails(Problem& problem, const char* statement, void (*run)(void*), void* body,
                   const char* expected) {
    // Runs the body with a log and an output capture of its own, so its failures do not count
    // against the running test. The messages hold the non-fatal failures first, then the one that
    // ended the body, if any; a foreign exception counts as such an end too.
    const CaughtFailures caught = failures_of([&] { run(body); });
    const std::string what = fmt::format("assertion `{} fails` failed: ", statement);
    if (caught.messages.empty()) {
        set_problem(problem, what + "no check failed");
        return;
    }
    for (const std::string& message : caught.messages) {
        // One matching message is enough, whatever the others say. An empty `expected` is found in
        // every message, so it only demands that something failed.
        if (message.find(expected) != std::string::npos) {
            return;
        }
    }
    set_problem(
        problem,
        what + fmt::format(
                   "no failure message contains the expected text\n messages: {}\n expected: {}",
                   diagnostic(caught.messages), quoted_text(expected)));
}

void fail_throws(const char* what, const Problem& problem, Location where) {
    fail(throws_message(what, problem), where);
}

void add_throws(const char* what, const Problem& problem, Location where) {
    add_failure(throws_message(what, problem), where);
}

// Uses the stored text as it stands, which suits texts such as those of `problem_fails` that
// already carry their "assertion" headline. `fail_throws` adds the headline itself.
void fail_problem(const Problem& problem, Location where) {
    fail(text_of(problem), where);
}

void add_problem(const Problem& problem, Location where) {
    add_failure(text_of(problem), where);
}

void fail_expected(TextRef text, const Operand* error, Location where) {
    fail(expected_message(text, error), where);
}

}  // namespace testrun::detail
