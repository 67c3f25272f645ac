#pragma once
// The run and listing log (--logfile): created or truncated at the start, one line per entry.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "testrun/expected.hpp"
#include "testrun/io_error.hpp"

namespace testrun {

class LogFile {
  public:
    static Expected<LogFile, IoError> create(const std::filesystem::path& path);

    // Appends `text` as it is; throws IoError when the write fails.
    void write(std::string_view text);

  private:
    struct Closer {
        void operator()(std::FILE* f) const noexcept { std::fclose(f); }
    };
    explicit LogFile(std::FILE* file) : file_(file) {}
    std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace testrun
