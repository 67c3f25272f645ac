// A thread's thread_local objects as its end destroys them: each destructor still sees the
// thread's own values of the others. Where thread storage is emulated, the storage and the
// destructors are taken apart by two separate mechanisms, and the wrong order of the two frees
// the storage first: the destructors then run on freed memory, which other threads may hold by
// then.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "testrun/testrun.hpp"
#include "testrun/thread.hpp"

namespace {

constexpr int kUnset = -1;

thread_local int t_value = 0;

// Destroyed as its thread ends, it keeps what the thread's t_value was by then.
struct ValueAtThreadEnd {
    std::atomic<int>* seen = nullptr;
    ~ValueAtThreadEnd() {
        if (seen != nullptr) {
            seen->store(t_value);
        }
    }
};

thread_local ValueAtThreadEnd t_value_at_end;
thread_local std::string t_text;

void use_thread_storage(std::atomic<int>& seen) {
    t_value = 7;
    t_text.assign(200, 'x');  // a heap block its destructor frees
    t_value_at_end.seen = &seen;
}

TR_TEST(thread_storage_is_whole_while_thread_locals_are_destroyed) {
    using Start = std::function<void(const std::function<void()>&)>;
    struct Case {
        const char* what;
        Start start;
    };
    const Case cases[] = {
        {"std::thread", [](const std::function<void()>& body) { std::thread(body).join(); }},
        {"spawn_thread",
         [](const std::function<void()>& body) {
             TR_CHECK(!testrun::unwrap(
                           testrun::spawn_thread("storage", testrun::kDefaultStackSize, body))
                           .join());
         }},
    };
    for (const Case& c : cases) {
        std::atomic<int> seen{kUnset};
        c.start([&seen] { use_thread_storage(seen); });
        TR_EXPECT_EQ(seen.load(), 7, "case: {}", c.what);
    }
}

}  // namespace
