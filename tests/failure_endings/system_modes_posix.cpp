#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "tests/failure_endings/system_modes.hpp"

namespace failure_probe {

const Modes& system_modes() {
    static const Modes modes = {
        {"raise-SIGSEGV", [] { run_on_thread("raiser", [] { raise(SIGSEGV); }); }},
        {"raise-SIGBUS", [] { run_on_thread("raiser", [] { raise(SIGBUS); }); }},
        // Waits for a signal from another process; returns (ending the process with 0) once one
        // was handled.
        {"await-signal",
         [] {
             std::fputs("ready\n", stdout);
             std::fflush(stdout);
             pause();
         }},
    };
    return modes;
}

}  // namespace failure_probe
