#include "runner/run/environments.hpp"

#include <string>

#include <fmt/format.h>

#include "runner/platform/exit_catch.hpp"
#include "runner/platform/forked_child.hpp"
#include "testrun/failure.hpp"

namespace testrun {

namespace {

// Where an exception out of an environment is reported: its TR_ENVIRONMENT line.
Location location_of(const detail::EnvironmentRegistration& registration) {
    return Location{registration.file, static_cast<unsigned>(registration.line), 1};
}

// Runs one of the environment's steps (`what`: "set up", "torn down"): an exit there is told
// with the environment's name, and a process forked there ends with the step. True when the
// step failed.
template <class Step>
bool run_step(const detail::EnvironmentRegistration& registration, const char* what,
              const Step& step) {
    const platform::ExitStretch stretch(fmt::format("while environment `{}` ({}:{}) was {}",
                                                    registration.name, registration.file,
                                                    registration.line, what));
    const bool failed = catch_failure(step, location_of(registration)).has_value();
    platform::end_if_forked_child(failed);
    return failed;
}

}  // namespace

bool EnvironmentStack::set_up() {
    for (const detail::EnvironmentRegistration* registration : registrations_) {
        void* object = nullptr;
        if (run_step(*registration, "set up", [&] { object = registration->set_up(); })) {
            tear_down();
            return false;
        }
        live_.push_back(Live{registration, object});
    }
    return true;
}

bool EnvironmentStack::tear_down() {
    bool held = true;
    while (!live_.empty()) {
        const Live live = live_.back();
        live_.pop_back();
        if (run_step(*live.registration, "torn down",
                     [&] { live.registration->tear_down(live.object); })) {
            held = false;
        }
    }
    return held;
}

}  // namespace testrun
