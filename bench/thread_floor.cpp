// The least a thread per test can cost: 10,000 threads with 2 MiB stacks that do nothing,
// started and joined as many at a time as the machine has processors, as the runner's parallel
// loop keeps them.

#include <pthread.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 10000;
constexpr std::size_t kStackSize = 2 * 1024 * 1024;

void* do_nothing(void*) {
    return nullptr;
}

}  // namespace

int main() {
    const int at_once = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStackSize);
    std::vector<pthread_t> running(static_cast<std::size_t>(at_once));
    for (int started = 0; started < kThreads; started += at_once) {
        for (pthread_t& thread : running) {
            pthread_create(&thread, &attributes, do_nothing, nullptr);
        }
        for (pthread_t& thread : running) {
            pthread_join(thread, nullptr);
        }
    }
    pthread_attr_destroy(&attributes);
}
