#pragma once
// A fixed environment for settings tests: the process's own environment is shared by tests that
// may run at the same time, so tests never change it.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/settings/env_variables.hpp"

namespace cli_fake_env {

class FakeEnv {
  public:
    FakeEnv() = default;
    FakeEnv(std::initializer_list<std::pair<const std::string, std::string>> values)
        : values_(values) {}

    // Looks names up in this environment and records every name asked for, in order.
    testrun::EnvLookup lookup() {
        return [this](const char* name) -> std::optional<std::string> {
            asked_.emplace_back(name);
            const auto found = values_.find(name);
            if (found == values_.end()) {
                return std::nullopt;
            }
            return found->second;
        };
    }

    const std::vector<std::string>& asked() const { return asked_; }

  private:
    std::map<std::string, std::string> values_;
    std::vector<std::string> asked_;
};

}  // namespace cli_fake_env
