#pragma once
// What a body of the ported suite prints as it runs: which body it is and the registered test it
// runs as (the worker's thread is named after its test).

#include <cstdio>

#include "testrun/thread.hpp"

inline void ran(const char* body) {
    std::printf("%s ran as %s\n", body, testrun::thread_report_name().c_str());
    std::fflush(stdout);
}
