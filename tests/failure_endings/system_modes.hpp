#pragma once
// The probe's modes that only one kind of system has: signals on POSIX systems, exceptions on
// Windows.

#include <functional>
#include <map>
#include <string_view>

#include "testrun/testrun.hpp"
#include "testrun/thread.hpp"

namespace failure_probe {

using Modes = std::map<std::string_view, std::function<void()>>;

const Modes& system_modes();

inline void run_on_thread(const char* name, std::function<void()> body) {
    testrun::unwrap(testrun::spawn_thread(name, testrun::kDefaultStackSize, std::move(body)))
        .join();
}

}  // namespace failure_probe
