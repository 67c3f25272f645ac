#include "race/json_text.hpp"

namespace race {

std::string json_string_literal(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

testrun::Expected<nlohmann::json, JsonParseError> parse_json(std::string_view text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        // Syntax errors, and valid JSON the reader cannot hold (a number beyond a double).
        return testrun::Unexpected(JsonParseError{error.what()});
    }
}

}  // namespace race
