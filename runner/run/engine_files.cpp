#include "runner/run/engine_files.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "runner/platform/files.hpp"
#include "runner/run_report/log_file.hpp"

namespace testrun {

namespace {

class FileSink final : public ByteSink {
  public:
    explicit FileSink(LogFile file) : file_(std::move(file)) {}

    void write(std::string_view bytes) override { file_.write(bytes); }
    // LogFile flushes after every write.
    void flush() override {}

  private:
    LogFile file_;
};

std::string refusal(const char* variable, const std::filesystem::path& path, const IoError& error) {
    return fmt::format("{} `{}` cannot be created: {}", variable, platform::path_text(path),
                       error.plain());
}

// The path from the folder the program started in: a test may move to another folder before
// the run removes the marker. Kept as it is where the folder cannot be told.
std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code failed;
    std::filesystem::path absolute = std::filesystem::absolute(path, failed);
    return failed ? path : absolute;
}

}  // namespace

Expected<EngineFiles, std::string> EngineFiles::open(const EngineSettings& given) {
    // The messages show each path as it was given.
    EngineSettings settings = given;
    for (std::optional<std::filesystem::path>* path :
         {&settings.shard_status_file, &settings.xml_output_file, &settings.premature_exit_file}) {
        if (*path) {
            **path = resolved(**path);
        }
    }
    EngineFiles files;
    if (settings.shard_status_file) {
        if (auto touched = platform::touch_file(*settings.shard_status_file); !touched) {
            return Unexpected(
                refusal(kShardStatusFileVar, *given.shard_status_file, touched.error()));
        }
    }
    if (settings.premature_exit_file) {
        if (auto touched = platform::touch_file(*settings.premature_exit_file); !touched) {
            return Unexpected(
                refusal(kPrematureExitFileVar, *given.premature_exit_file, touched.error()));
        }
        files.premature_exit_file_ = settings.premature_exit_file;
    }
    if (settings.xml_output_file) {
        auto created = LogFile::create(*settings.xml_output_file);
        if (!created) {
            return Unexpected(refusal(kXmlOutputFileVar, *given.xml_output_file, created.error()));
        }
        files.xml_sink_ = std::make_unique<FileSink>(std::move(created).value());
    }
    return files;
}

// A moved-from optional still holds a value, so a plain move would let the emptied object's
// destructor delete the marker while the run goes on.
EngineFiles::EngineFiles(EngineFiles&& other) noexcept
    : premature_exit_file_(std::exchange(other.premature_exit_file_, std::nullopt)),
      xml_sink_(std::move(other.xml_sink_)) {}

EngineFiles::~EngineFiles() {
    if (premature_exit_file_) {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ignored;
        std::filesystem::remove(*premature_exit_file_, ignored);
    }
}

}  // namespace testrun
