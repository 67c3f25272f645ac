/*
 * Matches a pipe name from left to right, cutting each recognised part off the front of a view
 * until only the direction is left to compare.
 */
#include <cctype>

#include "runner/platform/terminal.hpp"

namespace testrun::platform {

namespace {

bool take_prefix(std::string_view& text, std::string_view prefix) {
    // A mismatch leaves the text whole, so the caller can try "cygwin-" after "msys-" fails.
    if (text.substr(0, prefix.size()) != prefix) {
        return false;
    }
    text.remove_prefix(prefix.size());
    return true;
}

// At least one character of the class, followed by `separator`.
template <class IsMember>
bool take_run(std::string_view& text, IsMember is_member, std::string_view separator) {
    std::size_t length = 0;
    while (length < text.size() && is_member(static_cast<unsigned char>(text[length]))) {
        ++length;
    }
    if (length == 0) {
        return false;
    }
    text.remove_prefix(length);
    return take_prefix(text, separator);
}

}  // namespace

bool is_terminal_pipe_name(std::string_view name) {
    if (!take_prefix(name, "\\") || !(take_prefix(name, "msys-") || take_prefix(name, "cygwin-"))) {
        return false;
    }
    const auto is_hex = [](unsigned char c) { return std::isxdigit(c) != 0; };
    const auto is_digit = [](unsigned char c) { return std::isdigit(c) != 0; };
    // For "\msys-1a2b-pty0-to-master" the first run takes "1a2b-pty", the second "0-", and
    // "to-master" remains.
    if (!take_run(name, is_hex, "-pty") || !take_run(name, is_digit, "-")) {
        return false;
    }
    return name == "to-master" || name == "from-master";
}

}  // namespace testrun::platform
