// Fuzzes the reader of compiled terminal descriptions. Whatever the bytes, reading must end in a
// description or in nothing, without touching memory outside the input; a description that is
// read must then serve colour requests, which either write or fail with InvalidData.
// Seed it with compiled descriptions: a directory holding copies of files from /lib/terminfo and
// /usr/share/terminfo (with -max_len=8192, as they run up to about 4 KiB).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "runner/run_report/terminal/terminfo_reader.hpp"
#include "runner/run_report/terminal/terminfo_terminal.hpp"
#include "testrun/io_error.hpp"

namespace {

class DiscardingSink final : public testrun::ByteSink {
  public:
    void write(std::string_view) override {}
    void flush() override {}
};

template <class Request>
void request(Request&& make_request) {
    try {
        make_request();
    } catch (const testrun::IoError& error) {
        if (error.kind() != testrun::IoErrorKind::InvalidData) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto description = testrun::terminfo::parse_description(bytes);
    if (!description) {
        return 0;
    }
    testrun::TerminfoTerminal terminal(std::move(*description), std::make_unique<DiscardingSink>());
    for (std::uint32_t colour = 0; colour < 16; ++colour) {
        request([&] { terminal.set_foreground(colour); });
    }
    request([&] { terminal.reset_colours(); });
    return 0;
}
