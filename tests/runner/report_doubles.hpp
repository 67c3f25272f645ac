#pragma once
// Stand-ins for the report writers' output: a string sink, a sink that fails after a number of
// bytes, and a terminal that shows its colour calls as markers in the text.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "runner/run_report/report_output.hpp"
#include "runner/run_report/run_tally.hpp"
#include "testrun/fmt_rendering.hpp"
#include "testrun/io_error.hpp"
#include "tests/runner/os_errors.hpp"

namespace report_doubles {

using namespace std::chrono_literals;

// Appends every write to `text` and records each write separately in `writes`.
class StringSink final : public testrun::ByteSink {
  public:
    StringSink(std::string& text, std::vector<std::string>* writes = nullptr)
        : text_(text), writes_(writes) {}
    void write(std::string_view bytes) override {
        text_ += bytes;
        if (writes_) {
            writes_->emplace_back(bytes);
        }
    }
    void flush() override {}

  private:
    std::string& text_;
    std::vector<std::string>* writes_;
};

// Takes `capacity` bytes, then fails as a full disk does: the part that fit stays written.
class FullSink final : public testrun::ByteSink {
  public:
    FullSink(std::string& text, std::size_t capacity) : text_(text), capacity_(capacity) {}
    void write(std::string_view bytes) override {
        const std::size_t room = capacity_ - text_.size();
        text_ += bytes.substr(0, room);
        if (bytes.size() > room) {
            throw testrun::IoError::from_os_error(os_errors::storage_full().code);
        }
    }
    void flush() override {}

  private:
    std::string& text_;
    std::size_t capacity_;
};

// Shows "[fg N]" and "[reset]" where colour calls happen; counts flushes.
class FakeTerminal final : public testrun::ColorTerminal {
  public:
    FakeTerminal(std::string& text, bool can_colour = true)
        : text_(text), can_colour_(can_colour) {}
    void write(std::string_view bytes) override { text_ += bytes; }
    void flush() override { text_ += "[flush]"; }
    bool set_foreground(std::uint32_t colour) override {
        text_ += fmt::format("[fg {}]", colour);
        return can_colour_;
    }
    bool reset_colours() override {
        text_ += "[reset]";
        return can_colour_;
    }

  private:
    std::string& text_;
    bool can_colour_;
};

// Runs `action`; the IoError it threw, if any.
template <class Action>
std::optional<testrun::IoError> io_error_of(Action action) {
    try {
        action();
    } catch (const testrun::IoError& error) {
        return error;
    }
    return std::nullopt;
}

inline testrun::ReportOutput string_output(std::string& text,
                                           std::vector<std::string>* writes = nullptr) {
    return testrun::ReportOutput(std::make_unique<StringSink>(text, writes));
}

inline testrun::TestDescriptor test_named(std::string name,
                                          testrun::TestKind kind = testrun::TestKind::Unit) {
    testrun::TestDescriptor desc;
    desc.name.text = std::move(name);
    desc.kind = kind;
    return desc;
}

// A tally as the run loop leaves it, with the lists filled from (name, output) pairs.
inline std::vector<testrun::RunTally::Entry> entries(
    std::initializer_list<std::pair<const char*, const char*>> list) {
    std::vector<testrun::RunTally::Entry> out;
    for (const auto& [name, output] : list) {
        out.emplace_back(test_named(name), output);
    }
    return out;
}

}  // namespace report_doubles
