/*
 * Asks isatty about standard output; console attributes get fixed answers, with nothing to read
 * and writes ignored.
 */
#include <unistd.h>

#include "runner/platform/terminal.hpp"

namespace testrun::platform {

bool stdout_is_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

bool has_console_attributes() noexcept {
    return false;
}

std::optional<std::uint16_t> read_stdout_console_attributes() {
    return std::nullopt;
}

void write_stdout_console_attributes(std::uint16_t) {}

}  // namespace testrun::platform
