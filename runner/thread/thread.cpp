#include "runner/thread/thread.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <limits>

#include "runner/capture/capture.hpp"
#include "runner/failure/failure.hpp"
#include "runner/failure/stack_overflow.hpp"

namespace testrun {

namespace {

// The OS keeps 15 bytes of a thread's name (plus the terminator).
constexpr std::size_t kOsNameLength = 15;

thread_local std::optional<std::string> t_name;

void set_os_thread_name(const std::string& name) {
    const std::string shortened = name.substr(0, kOsNameLength);
    pthread_setname_np(pthread_self(), shortened.c_str());
}

// Whole pages, rounded up. A size beyond half the address range is cut down to that: no such
// stack can be mapped anyway, and the cut leaves room for what the thread library adds (the
// guard page) without wrapping, so creating the thread fails as out of resources (EAGAIN), not
// as an invalid size.
std::size_t page_rounded(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t largest = std::numeric_limits<std::size_t>::max() / 2 / page * page;
    return bytes >= largest ? largest : (bytes + page - 1) / page * page;
}

}  // namespace

struct Thread::State {
    std::string name;
    std::function<void()> body;
    CaptureHandle capture;
    pthread_t handle{};
    std::atomic<bool> failed{false};
    bool joined = false;
};

namespace {

void* thread_main(void* raw) {
    // The thread holds its own share of the state; the owner may be gone already (detached).
    std::shared_ptr<Thread::State> state(*static_cast<std::shared_ptr<Thread::State>*>(raw));
    delete static_cast<std::shared_ptr<Thread::State>*>(raw);

    set_current_thread_name(state->name);
    set_current_capture(state->capture);
    const ThreadStackGuard overflow_guard;
    const Location boundary = Location::current();
    if (catch_failure(state->body, boundary)) {
        state->failed = true;
    }
    state->body = nullptr;
    set_current_capture(nullptr);
    return nullptr;
}

}  // namespace

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}
Thread::Thread(Thread&&) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        if (state_ && !state_->joined) {
            pthread_detach(state_->handle);
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

Thread::~Thread() {
    if (state_ && !state_->joined) {
        pthread_detach(state_->handle);
    }
}

bool Thread::join() {
    if (!state_->joined) {
        pthread_join(state_->handle, nullptr);
        state_->joined = true;
    }
    return state_->failed;
}

Expected<Thread, IoError> spawn_thread(std::string name, std::size_t stack_size,
                                       std::function<void()> body) {
    auto state = std::make_shared<Thread::State>();
    state->name = std::move(name);
    state->body = std::move(body);
    state->capture = current_capture();

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    const std::size_t stack = page_rounded(std::max<std::size_t>(stack_size, PTHREAD_STACK_MIN));
    int rc = pthread_attr_setstacksize(&attributes, stack);
    if (rc == 0) {
        auto* share = new std::shared_ptr<Thread::State>(state);
        rc = pthread_create(&state->handle, &attributes, thread_main, share);
        if (rc != 0) {
            delete share;
        }
    }
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        return Unexpected(IoError::from_errno(rc));
    }
    return Thread(std::move(state));
}

std::optional<std::string> current_thread_name() {
    return t_name;
}

void set_current_thread_name(std::string name) {
    set_os_thread_name(name);
    note_thread_name_for_overflow(name);
    t_name = std::move(name);
}

bool is_main_thread() {
    return current_thread_id() == static_cast<std::uint64_t>(getpid());
}

std::uint64_t current_thread_id() {
    return static_cast<std::uint64_t>(syscall(SYS_gettid));
}

std::string thread_report_name() {
    if (t_name) {
        return *t_name;
    }
    return is_main_thread() ? "main" : "<unnamed>";
}

}  // namespace testrun
