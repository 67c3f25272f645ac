/*
 * Runs the registered set-up and tear-down functions, turning each failure into a bool. live_ is
 * the state the two methods share: set_up pushes an environment once it stands, and tear_down pops
 * from the back.
 */
#include "runner/run/environments.hpp"

#include "testrun/failure.hpp"

namespace testrun {

namespace {

// Where an exception out of an environment is reported: its TR_ENVIRONMENT line.
Location location_of(const detail::EnvironmentRegistration& registration) {
    return Location{registration.file, static_cast<unsigned>(registration.line), 1};
}

}  // namespace

bool EnvironmentStack::set_up() {
    for (const detail::EnvironmentRegistration* registration : registrations_) {
        void* object = nullptr;
        const bool failed =
            catch_failure([&] { object = registration->set_up(); }, location_of(*registration))
                .has_value();
        // The failed environment is not on live_ yet, so its own tear-down is not called.
        if (failed) {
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
        // Popped before the call, so a tear-down that fails is not tried again.
        live_.pop_back();
        if (catch_failure([&] { live.registration->tear_down(live.object); },
                          location_of(*live.registration))) {
            held = false;
        }
    }
    return held;
}

}  // namespace testrun
