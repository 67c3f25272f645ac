#pragma once
// What an exception that a test lets out says in text: a std::exception's what(), and the thrown
// std::string or char pointer that much code throws as its message.

#include <optional>
#include <string>

namespace testrun {

struct ThrownText {
    enum class Source : unsigned char { Exception, String, CharPointer };
    Source source;
    std::string type;                 // the exception's own type, "std::string" or "const char*"
    std::optional<std::string> text;  // none when what() or the pointer is null
};

// Call inside a handler: the text of the exception being handled, or nothing when it is no
// std::exception, std::string or char pointer (a failure is none: catch it first).
std::optional<ThrownText> thrown_text();

// As a failure's message: the text, or what was thrown when it has none.
std::string failure_text(const ThrownText& thrown);

}  // namespace testrun
