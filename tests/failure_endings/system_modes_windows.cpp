#include <windows.h>

#include "tests/failure_endings/system_modes.hpp"

namespace failure_probe {

const Modes& system_modes() {
    static const Modes modes = {
        // A fault that is no stack overflow, on a named thread: no overflow report, and the
        // process ends as the system ends such a fault.
        {"access-violation",
         [] {
             run_on_thread("faulter", [] {
                 RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
             });
         }},
    };
    return modes;
}

}  // namespace failure_probe
