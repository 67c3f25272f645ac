/*
 * Builds IoError values from four sources (an operating system code, a bare kind, a message, or
 * another error's text) and renders them in two ways. The static constructors record the source in
 * form_, and plain() and diagnostic() switch on it to decide which of the other fields to read.
 * Codes, kinds and system messages come from the platform functions, so nothing here depends on
 * the operating system. Each constructor renders plain() last and stores the result in what_,
 * which what() later hands out.
 */
#include "testrun/io_error.hpp"

#include <fmt/format.h>

#include "runner/base/os_error.hpp"
#include "testrun/diagnostic.hpp"

namespace testrun {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// kind added without a name. The return after it serves values outside the enumerators.
std::string_view kind_name(IoErrorKind kind) {
    switch (kind) {
        case IoErrorKind::NotFound:
            return "NotFound";
        case IoErrorKind::PermissionDenied:
            return "PermissionDenied";
        case IoErrorKind::ConnectionRefused:
            return "ConnectionRefused";
        case IoErrorKind::ConnectionReset:
            return "ConnectionReset";
        case IoErrorKind::BrokenPipe:
            return "BrokenPipe";
        case IoErrorKind::AlreadyExists:
            return "AlreadyExists";
        case IoErrorKind::WouldBlock:
            return "WouldBlock";
        case IoErrorKind::NotADirectory:
            return "NotADirectory";
        case IoErrorKind::IsADirectory:
            return "IsADirectory";
        case IoErrorKind::DirectoryNotEmpty:
            return "DirectoryNotEmpty";
        case IoErrorKind::ReadOnlyFilesystem:
            return "ReadOnlyFilesystem";
        case IoErrorKind::StorageFull:
            return "StorageFull";
        case IoErrorKind::FileTooLarge:
            return "FileTooLarge";
        case IoErrorKind::ResourceBusy:
            return "ResourceBusy";
        case IoErrorKind::InvalidInput:
            return "InvalidInput";
        case IoErrorKind::InvalidData:
            return "InvalidData";
        case IoErrorKind::TimedOut:
            return "TimedOut";
        case IoErrorKind::WriteZero:
            return "WriteZero";
        case IoErrorKind::Interrupted:
            return "Interrupted";
        case IoErrorKind::Unsupported:
            return "Unsupported";
        case IoErrorKind::UnexpectedEof:
            return "UnexpectedEof";
        case IoErrorKind::OutOfMemory:
            return "OutOfMemory";
        case IoErrorKind::Other:
            return "Other";
        case IoErrorKind::Uncategorized:
            return "Uncategorized";
    }
    return "Uncategorized";
}

// The kind is derived from the code, while the code itself is kept for both renderings. On Linux,
// code 2 (ENOENT) gets the kind NotFound and its plain text ends in "(os error 2)".
IoError IoError::from_os_error(int code) {
    IoError e;
    e.form_ = Form::Os;
    e.kind_ = platform::kind_of_os_error(code);
    e.os_code_ = code;
    // plain() reads form_ and os_code_, so both must be set before this call.
    e.what_ = e.plain();
    return e;
}

// Call this right after the failed system call: another call in between can overwrite the thread's
// error number.
IoError IoError::last_os_error() {
    return from_os_error(platform::last_os_error_code());
}

IoError IoError::from_kind(IoErrorKind kind) {
    IoError e;
    e.form_ = Form::Kind;
    e.kind_ = kind;
    e.what_ = e.plain();
    return e;
}

IoError IoError::with_message(IoErrorKind kind, std::string message) {
    IoError e;
    e.form_ = Form::Message;
    e.kind_ = kind;
    e.message_ = std::move(message);
    // This has to come after the move into message_, because for this form plain() returns
    // message_.
    e.what_ = e.plain();
    return e;
}

// Keeps two texts of the inner error: inner_text becomes the plain text, and inner_rendering goes
// into the diagnostic form. The inner error object itself is not kept.
IoError IoError::wrapping(IoErrorKind kind, std::string inner_rendering, std::string inner_text) {
    IoError e;
    e.form_ = Form::Wrapped;
    e.kind_ = kind;
    e.message_ = std::move(inner_text);
    e.rendering_ = std::move(inner_rendering);
    e.what_ = e.plain();
    return e;
}

// A bare kind's plain text, as a person reads it ("entity not found").
static std::string_view kind_description(IoErrorKind kind) {
    // Kinds without a text of their own share the default's. diagnostic() goes through kind_name
    // instead and still tells them apart.
    switch (kind) {
        case IoErrorKind::NotFound:
            return "entity not found";
        case IoErrorKind::PermissionDenied:
            return "permission denied";
        case IoErrorKind::BrokenPipe:
            return "broken pipe";
        case IoErrorKind::AlreadyExists:
            return "entity already exists";
        case IoErrorKind::WouldBlock:
            return "operation would block";
        case IoErrorKind::InvalidInput:
            return "invalid input parameter";
        case IoErrorKind::InvalidData:
            return "invalid data";
        case IoErrorKind::TimedOut:
            return "timed out";
        case IoErrorKind::WriteZero:
            return "write zero";
        case IoErrorKind::Interrupted:
            return "operation interrupted";
        case IoErrorKind::Unsupported:
            return "unsupported";
        case IoErrorKind::UnexpectedEof:
            return "unexpected end of file";
        case IoErrorKind::OutOfMemory:
            return "out of memory";
        case IoErrorKind::Other:
            return "other error";
        default:
            return "uncategorized error";
    }
}

// The system's text is looked up from the code on each call, not stored. The other forms use only
// what the constructor was given.
std::string IoError::plain() const {
    switch (form_) {
        case Form::Os:
            // os_code_ may be dereferenced here because from_os_error, which sets Form::Os, also
            // sets the code.
            return fmt::format("{} (os error {})", platform::os_error_message(*os_code_),
                               *os_code_);
        case Form::Kind:
            return std::string(kind_description(kind_));
        case Form::Message:
        case Form::Wrapped:
            return message_;
    }
    return message_;
}

std::string IoError::diagnostic() const {
    switch (form_) {
        case Form::Os:
            // The doubled braces are fmt's escape for a single literal brace, so code 2 begins "Os
            // { code: 2, kind: NotFound".
            return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", *os_code_,
                               kind_name(kind_),
                               quoted_text(platform::os_error_message(*os_code_)));
        case Form::Kind:
            return fmt::format("Kind({})", kind_name(kind_));
        case Form::Message:
            return fmt::format("Error {{ kind: {}, message: {} }}", kind_name(kind_),
                               quoted_text(message_));
        case Form::Wrapped:
            // rendering_ goes in without quoted_text, unlike the message above, because it is
            // already a finished rendering and quoting would wrap it a second time.
            return fmt::format("Custom {{ kind: {}, error: {} }}", kind_name(kind_), rendering_);
    }
    return {};
}

// Returns a pointer into what_, valid as long as this object lives and is not changed. Rendering
// here instead could allocate and throw, which noexcept would turn into termination.
const char* IoError::what() const noexcept {
    return what_.c_str();
}

}  // namespace testrun
