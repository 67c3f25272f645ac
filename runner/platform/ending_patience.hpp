#pragma once
// How long each side of the end of a run waits for the other, named once. The thread that ended
// the run (one that crashed or called exit, the run loop past a test's timeout, the waiter of an
// interruption) waits for the watcher's report; the watcher takes every lock for a bounded time
// only, since the ending may have stopped the very thread that holds it. The watcher's waits
// together stay well inside the ended thread's patience, which leaves it time to write.

#include <chrono>

namespace testrun::patience {

// The ended thread ends the process once this long passes in which the watcher wrote nothing
// ("note: the runner did not finish its crash report within 5 seconds").
inline constexpr std::chrono::milliseconds kEndedThread{5000};

// The watcher's waits: for the board of tests under way, for the ended test's captured output,
// for the report lock (the run loop may be in the middle of writing the report).
inline constexpr std::chrono::milliseconds kBoard{1000};
inline constexpr std::chrono::milliseconds kCapture{1000};
inline constexpr std::chrono::milliseconds kReport{2000};

// For each completion the watcher takes off the completion channel as it closes the reports.
inline constexpr std::chrono::milliseconds kChannel{200};

// The ended test's output is copied to standard error until this long after the watcher was
// woken, which leaves the ended thread's patience a margin.
inline constexpr std::chrono::milliseconds kOutputCopy{4500};

static_assert(kBoard + kCapture + kReport < kEndedThread);
static_assert(kOutputCopy < kEndedThread);

}  // namespace testrun::patience
