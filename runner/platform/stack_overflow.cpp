/*
 * Keeps a shortened copy of a thread's name in thread-local storage and builds the overflow report
 * from it in a buffer the caller supplies. Noting the name and touching the storage must both
 * happen on the thread itself before its stack runs out, because the report reads the calling
 * thread's copy.
 */
#include "runner/platform/stack_overflow.hpp"

#include <algorithm>
#include <cstring>

#include "runner/platform/fixed_text.hpp"

namespace testrun {

namespace {

constexpr std::string_view kOpening = "\nthread '";
constexpr std::string_view kClosing = ") has overflowed its stack\n";
constexpr std::size_t kLongestId = 20;  // the decimal digits of 2^64 - 1
// 320 - 9 - 3 - 20 - 27 leaves 261 bytes, so the longest kept name still fits beside a 20-digit
// id.
constexpr std::size_t kNameRoom = kOverflowReportSize - kOpening.size() -
                                  std::string_view("' (").size() - kLongestId - kClosing.size();

thread_local char t_name[kNameRoom + 1];
thread_local bool t_named = false;

}  // namespace

void note_thread_name_for_overflow(std::string_view name) {
    const std::size_t length = std::min(name.size(), kNameRoom);
    std::memcpy(t_name, name.data(), length);
    t_name[length] = '\0';
    t_named = true;
}

std::string_view compose_overflow_report(char (&buffer)[kOverflowReportSize],
                                         std::uint64_t thread_id, bool main_thread,
                                         bool name_ready) noexcept {
    FixedText report(buffer);
    report.add(kOpening);
    // The order matters: when name_ready is false, t_named is not read at all.
    const bool named = name_ready && t_named;
    report.add(named ? std::string_view(t_name) : (main_thread ? "main" : "<unnamed>"));
    report.add("' (");
    report.add_decimal(thread_id);
    report.add(kClosing);
    return report.text();
}

std::string_view noted_thread_name() noexcept {
    return t_named ? std::string_view(t_name) : std::string_view();
}

void prepare_overflow_report() noexcept {
    // Where thread-local storage is made on first use (emulated TLS), this is that first use.
    static_cast<void>(*static_cast<volatile bool*>(&t_named));
    static_cast<void>(*static_cast<volatile char*>(t_name));
}

}  // namespace testrun
