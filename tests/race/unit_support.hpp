#pragma once
// Helpers shared by the race check's unit tests.

#include <functional>
#include <optional>
#include <string>

#include "testrun/failure.hpp"

namespace race::testing {

// The message of the failure that ends `body`, or nothing when it returns normally.
inline std::optional<std::string> failure_text(const std::function<void()>& body) {
    const std::optional<testrun::FailurePayload> payload = testrun::catch_failure(body);
    if (!payload) {
        return std::nullopt;
    }
    return payload->shown_text();
}

}  // namespace race::testing
