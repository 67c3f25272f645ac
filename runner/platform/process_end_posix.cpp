#include <cstdio>
#include <cstdlib>

#include "runner/platform/process_end.hpp"

namespace testrun::platform {

namespace {

// A stream another thread holds (a test blocked writing to a full pipe) is left as it is:
// waiting for it could last for ever.
void flush_if_free(FILE* stream) noexcept {
    if (ftrylockfile(stream) == 0) {
        fflush_unlocked(stream);
        funlockfile(stream);
    }
}

}  // namespace

void fast_fail() noexcept {
    std::abort();
}

void end_process_now(int status) noexcept {
    flush_if_free(stdout);
    flush_if_free(stderr);
    std::_Exit(status);
}

}  // namespace testrun::platform
