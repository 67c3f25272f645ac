#pragma once
// Threads of the operating system: started with a stack size, joined or let go, named, and
// known by the system's own thread id.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "testrun/expected.hpp"
#include "testrun/io_error.hpp"

namespace testrun::platform {

// The system's handle of a started thread (a pthread_t, or a Windows thread handle).
using NativeThreadHandle = std::uintptr_t;

// What a new thread runs: `run(start)`, with `start` the object it was started with. Nothing is
// allocated to start a thread: the starter keeps the object alive until the thread has taken
// what it needs from it.
struct ThreadStart {
    void (*run)(ThreadStart* start);
    std::size_t stack_size = 0;  // set by start_native_thread: the size the stack was made with
};

// Starts `start.run` on a new thread with a stack of at least `stack_size` bytes (raised to the
// system's minimum). The system's refusal comes back as the error; at its thread limit that
// error is of kind WouldBlock.
Expected<NativeThreadHandle, IoError> start_native_thread(std::size_t stack_size,
                                                          ThreadStart& start);

// Waits for the thread to end and lets go of its handle.
void join_native_thread(NativeThreadHandle thread) noexcept;

// Lets go of the handle; the thread runs on.
void detach_native_thread(NativeThreadHandle thread) noexcept;

// Gives the calling thread the name debuggers and system tools show. Systems that keep only a
// short name get its first bytes.
void name_current_thread(std::string_view name);

// The system's id of the calling thread.
std::uint64_t current_native_thread_id() noexcept;

// Whether the calling thread is the one the process started with.
bool on_main_thread() noexcept;

}  // namespace testrun::platform
