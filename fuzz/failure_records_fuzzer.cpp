// Fuzzes the reading of failure records, the text in which a process that ran a test would hand
// its failures to the one that reports them. Any bytes give records or a refusal that names the
// record and what it expected there; records read are written and read back unchanged, and
// writing them again gives the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runner/checks/failure_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = testrun::read_failure_records(text);
    if (!read) {
        const std::string& error = read.error();
        if (!error.starts_with("not failure records") && !error.starts_with("failure record ")) {
            std::abort();
        }
        return 0;
    }
    const std::string written = testrun::write_failure_records(read.value());
    const auto again = testrun::read_failure_records(written);
    if (!again || again.value() != read.value() ||
        testrun::write_failure_records(again.value()) != written) {
        std::abort();
    }
    return 0;
}
