#pragma once
// Input/output errors: the operating system's error numbers, bare kinds, fixed messages and
// wrapped errors, with the two text forms the reports use (plain and diagnostic).

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "testrun/operand.hpp"

namespace testrun {

enum class IoErrorKind {
    NotFound,
    PermissionDenied,
    ConnectionRefused,
    ConnectionReset,
    BrokenPipe,
    AlreadyExists,
    WouldBlock,
    NotADirectory,
    IsADirectory,
    DirectoryNotEmpty,
    ReadOnlyFilesystem,
    StorageFull,
    FileTooLarge,
    ResourceBusy,
    InvalidInput,
    InvalidData,
    TimedOut,
    WriteZero,
    Interrupted,
    Unsupported,
    UnexpectedEof,
    OutOfMemory,
    Other,
    Uncategorized,
};

// The kind's name as diagnostic renderings show it ("NotFound").
std::string_view kind_name(IoErrorKind kind);

// Thrown by report writers and listing when output fails, and carried in error results.
class IoError : public std::exception {
  public:
    IoError() = default;
    // An error number of the operating system (runner/base/os_error.hpp says which).
    static IoError from_os_error(int code);
    // The same for POSIX callers, whose error numbers are errno values.
    static IoError from_errno(int code) { return from_os_error(code); }
    // The error the calling thread's last failed system call left behind.
    static IoError last_os_error();
    static IoError from_kind(IoErrorKind kind);
    static IoError with_message(IoErrorKind kind, std::string message);
    // An error that wraps another: `inner_rendering` is the inner error's diagnostic rendering,
    // `inner_text` its plain text.
    static IoError wrapping(IoErrorKind kind, std::string inner_rendering, std::string inner_text);

    IoErrorKind kind() const noexcept { return kind_; }
    std::optional<int> os_code() const noexcept { return os_code_; }

    // "{system message} (os error {code})" for an OS error; the message or kind text otherwise.
    std::string plain() const;
    // The structured form: code, kind name and quoted system message for an OS error.
    std::string diagnostic() const;
    const char* what() const noexcept override;

  private:
    enum class Form { Os, Kind, Message, Wrapped };
    Form form_ = Form::Kind;
    IoErrorKind kind_ = IoErrorKind::Other;
    std::optional<int> os_code_;
    std::string message_;    // fixed message, or the wrapped error's plain text
    std::string rendering_;  // the wrapped error's diagnostic rendering
    std::string what_;
};

template <>
struct Diagnostic<IoError> {
    static std::string render(const IoError& e) { return e.diagnostic(); }
};

}  // namespace testrun
