/*
 * Answers the forked-child interface on a system without fork: the query says false and a note
 * records no name.
 */
#include <cstdlib>

#include "runner/platform/forked_child.hpp"
#include "runner/platform/run_end.hpp"

namespace testrun::platform {

// No fork here: nothing to notice, nothing to name.
void notice_forks() noexcept {}

void hold_across_forks(std::mutex&) noexcept {}

bool in_forked_child() noexcept {
    return false;
}

void end_forked_child(bool failed) noexcept {
    // Skips exit handlers and static destructors, as _exit does on POSIX.
    std::_Exit(failed ? kFailureStatus : 0);
}

ForkNote::ForkNote(std::uint64_t test_mark, std::string_view) noexcept : mark_(test_mark) {}

ForkNote::~ForkNote() = default;

void add_forked_child(FixedText& text, std::uint64_t) noexcept {
    text.add("forked child");
}

}  // namespace testrun::platform
