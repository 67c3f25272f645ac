#pragma once
// The little JSON this check reads and writes: string literals inserted into fixed texts, and
// parsing with the reader's message kept for the failure text.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "testrun/diagnostic.hpp"
#include "testrun/expected.hpp"

namespace race {

// `text` as a JSON string literal, quotes included. Ordinary text comes out as "text"; quotes,
// backslashes and control characters are escaped, and invalid UTF-8 becomes U+FFFD so that the
// result is always valid JSON.
std::string json_string_literal(std::string_view text);

struct JsonParseError {
    std::string message;  // the reader's own message, with the position it stopped at
};

testrun::Expected<nlohmann::json, JsonParseError> parse_json(std::string_view text);

}  // namespace race

namespace testrun {

template <>
struct Diagnostic<race::JsonParseError> {
    static std::string render(const race::JsonParseError& e) {
        return "JsonParseError(" + quoted_text(e.message) + ")";
    }
};

}  // namespace testrun
