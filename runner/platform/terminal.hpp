#pragma once
// Standard output as a terminal: whether it is one, and the Windows console's text attributes.

#include <cstdint>
#include <optional>
#include <string_view>

namespace testrun::platform {

// An interactive terminal: a tty on POSIX systems; on Windows a console, or the named pipe an
// MSYS or Cygwin terminal gives its programs.
bool stdout_is_terminal();

// Whether the system colours text through console attributes (Windows), whether or not
// standard output is a console.
bool has_console_attributes() noexcept;

// Standard output's console attributes; nothing when they cannot be read (no console, or a
// system without console attributes).
std::optional<std::uint16_t> read_stdout_console_attributes();

// Failures are ignored: output that is no console simply shows no colour.
void write_stdout_console_attributes(std::uint16_t attributes);

// Whether a pipe's name, as the system gives it (with its leading backslash, without the
// "\\.\pipe" prefix), is one an MSYS or Cygwin terminal makes for a program's standard
// streams: "\{msys|cygwin}-{hex digits}-pty{number}-{to|from}-master".
bool is_terminal_pipe_name(std::string_view name);

}  // namespace testrun::platform
