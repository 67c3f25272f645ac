#pragma once
// Threads with a name and a stack size. A thread started here inherits the starting thread's
// output capture and test, and a failure that ends it is caught at its top and reported by
// `join`; started by a test, it fails that test too, whether or not anyone joins it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "testrun/expected.hpp"
#include "testrun/io_error.hpp"

namespace testrun {

inline constexpr std::size_t kDefaultStackSize = 2 * 1024 * 1024;

class Thread {
  public:
    Thread(Thread&&) noexcept;
    Thread& operator=(Thread&&) noexcept;
    // Detaches a thread that was never joined; it runs on without an owner.
    ~Thread();

    // Waits for the end; true when the thread ended by a failure.
    bool join();

    struct State;  // shared by the owner and the running thread

  private:
    explicit Thread(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// Starts `body` on a new thread named `name` (the OS name holds the first 15 bytes) with the
// given stack size. An OS refusal comes back as the error (kind WouldBlock at the thread limit).
Expected<Thread, IoError> spawn_thread(std::string name, std::size_t stack_size,
                                       std::function<void()> body);

// This thread's own name: the one given to spawn_thread.
std::optional<std::string> current_thread_name();
bool is_main_thread();
// The kernel's id of this thread.
std::uint64_t current_thread_id();
// The report name: own name, else "main" on the main thread, else "<unnamed>".
std::string thread_report_name();

}  // namespace testrun
