#pragma once
// The program's environments (TR_ENVIRONMENT) for the length of a run, on the thread that runs
// it: set up before the first test starts, torn down after the last has ended.

#include <utility>
#include <vector>

#include "testrun/test_environment.hpp"

namespace testrun {

class EnvironmentStack {
  public:
    explicit EnvironmentStack(std::vector<const detail::EnvironmentRegistration*> registrations)
        : registrations_(std::move(registrations)) {}
    // Those not torn down stay: tests abandoned by the run may still use them.
    ~EnvironmentStack() = default;
    EnvironmentStack(const EnvironmentStack&) = delete;
    EnvironmentStack& operator=(const EnvironmentStack&) = delete;

    // Sets up each environment in registration order. A failure (or an exception) is reported
    // as on any thread outside a test; the environments set up before it are torn down, and the
    // answer is false.
    bool set_up();
    // Tears down what set_up set up, in the reverse order; false when any tear-down failed (each
    // reported), the others torn down all the same.
    bool tear_down();

  private:
    struct Live {
        const detail::EnvironmentRegistration* registration;
        void* object;
    };

    std::vector<const detail::EnvironmentRegistration*> registrations_;
    std::vector<Live> live_;  // in the order they were set up
};

}  // namespace testrun
