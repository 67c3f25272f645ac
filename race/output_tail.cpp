/*
 * Keeps the end of a child's output while a thread drains the pipe. The thread and the handle
 * share one mutex-guarded Tail, so tail() can copy a consistent state at any moment.
 */
#include "race/output_tail.hpp"

#include <fmt/format.h>

#include "testrun/utf8.hpp"

namespace race {

void OutputTail::Shared::add(std::string_view bytes) {
    const std::lock_guard lock(mutex);
    tail.total += bytes.size();
    // A chunk this large replaces the whole tail; one of 5000 bytes keeps its last 4096 and skips
    // the first 904.
    if (bytes.size() >= kOutputTailBytes) {
        tail.last_bytes.assign(bytes.substr(bytes.size() - kOutputTailBytes));
        return;
    }
    tail.last_bytes += bytes;
    if (tail.last_bytes.size() > kOutputTailBytes) {
        tail.last_bytes.erase(0, tail.last_bytes.size() - kOutputTailBytes);
    }
}

OutputTail OutputTail::start(std::string thread_name, FileDescriptor pipe) {
    auto shared = std::make_shared<Shared>();
    // std::function must be copyable, so the move-only pipe end travels in a shared holder.
    auto pipe_holder = std::make_shared<FileDescriptor>(std::move(pipe));
    DrainThread drain = DrainThread::start(std::move(thread_name), [shared, pipe_holder] {
        // Moved into a local so that the pipe closes as soon as the loop ends, whoever still holds
        // the closure.
        const FileDescriptor source = std::move(*pipe_holder);
        std::string chunk;
        // A read error ends the draining just like the end of the stream.
        while (read_some(source.get(), chunk) && !chunk.empty()) {
            shared->add(chunk);
        }
    });
    return OutputTail(std::move(shared), std::move(drain));
}

OutputTail::Tail OutputTail::tail() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->tail;
}

std::string describe_tail(std::string_view what, const OutputTail::Tail& tail) {
    if (tail.total == 0) {
        return {};
    }
    std::string text =
        tail.total == tail.last_bytes.size()
            ? fmt::format("{} ({} bytes):\n", what, tail.total)
            : fmt::format("{} (last {} of {} bytes):\n", what, tail.last_bytes.size(), tail.total);
    // The cut may have split a character, so the bytes need the lossy conversion.
    text += testrun::utf8_lossy(tail.last_bytes);
    if (text.back() != '\n') {
        text += '\n';
    }
    return text;
}

}  // namespace race
