#include "runner/registry/environments.hpp"

#include <mutex>

namespace testrun {

namespace {

// Registrations come in during static initialisation; the lock covers a program that loads
// a library of tests later, on another thread.
struct EnvironmentList {
    std::mutex lock;
    std::vector<const detail::EnvironmentRegistration*> entries;
};

EnvironmentList& environment_list() {
    static EnvironmentList list;
    return list;
}

}  // namespace

namespace detail {

EnvironmentRegistrar::EnvironmentRegistrar(const EnvironmentRegistration& registration) {
    EnvironmentList& list = environment_list();
    const std::lock_guard<std::mutex> hold(list.lock);
    list.entries.push_back(&registration);
}

}  // namespace detail

std::vector<const detail::EnvironmentRegistration*> registered_environments() {
    EnvironmentList& list = environment_list();
    const std::lock_guard<std::mutex> hold(list.lock);
    return list.entries;
}

}  // namespace testrun
