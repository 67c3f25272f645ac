/*
 * Answers a call of exit or quick_exit made while a stretch is under way. The stretch publishes
 * its place and thread id in shared globals; the responder, running on the exiting thread, checks
 * that id, claims the process's end and writes one line to standard error. An id of zero means
 * that no stretch catches.
 */
#include <atomic>

#include "runner/platform/exit_catch.hpp"
#include "runner/platform/native_thread.hpp"
#include "testrun/fd_write.hpp"

namespace testrun::platform {

namespace {

// Where the stretch under way is: taken by one stretch at a time, composed when it begins, and
// read once g_stretch_thread names the stretch's thread.
constexpr std::size_t kPlaceSize = 512;
std::atomic<bool> g_stretch_taken{false};
char g_place[kPlaceSize];
std::size_t g_place_length = 0;
std::atomic<std::uint64_t> g_stretch_thread{0};

void write_stretch_line(EndingKind kind, std::optional<int> status) noexcept {
    EndingRecord record;
    describe_calling_thread(
        record,
        status ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*status)) : std::nullopt,
        kind);
    char buffer[kPlaceSize + kEndingThreadNameSize + 128];
    FixedText line(buffer);
    line.add("\n");
    line.add(std::string_view(g_place, g_place_length));
    line.add(", ");
    add_thread_and_what_happened(line, record);
    line.add("\n");
    write_in_handler(kStderrFd, line.text());
}

}  // namespace

ExitStretch::ExitStretch(std::string_view place) noexcept {
    arm_exit_catch();
    if (g_stretch_taken.exchange(true)) {
        return;
    }
    FixedText text(g_place);
    text.add(place);
    g_place_length = text.text().size();
    // Stored last, so that a thread loading a nonzero id also sees the finished place and its
    // length.
    g_stretch_thread.store(current_native_thread_id());
    active_ = true;
}

ExitStretch::~ExitStretch() {
    if (active_) {
        // Cleared before the stretch is given up: the other way round, this zero could overwrite
        // the id of a stretch begun in between.
        g_stretch_thread.store(0);
        g_stretch_taken.store(false);
    }
}

std::optional<ExitResponse> respond_in_exit_stretch(EndingKind kind, std::optional<int> status,
                                                    bool run_watching) noexcept {
    const std::uint64_t stretch = g_stretch_thread.load();
    // With the stretch on thread 7, a call on thread 9 is passed over while a run watches, and
    // taken otherwise.
    if (stretch == 0 || (run_watching && stretch != current_native_thread_id())) {
        return std::nullopt;
    }
    // Claimed before writing, so a caller refused the claim adds no line.
    if (!claim_process_end()) {
        return ExitResponse::WaitForTheEnd;
    }
    write_stretch_line(kind, status);
    return ExitResponse::EndWithFailure;
}

}  // namespace testrun::platform
