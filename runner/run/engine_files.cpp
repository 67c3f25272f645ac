/*
 * Makes the files the engine settings name, in a fixed order, and ties the premature-exit marker
 * to the life of one EngineFiles object. open fills a local object step by step and returns early
 * at the first file that fails, so that object's destructor takes back a marker already made. The
 * XML file becomes a ByteSink that the run takes over.
 */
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

}  // namespace

Expected<EngineFiles, std::string> EngineFiles::open(const EngineSettings& settings) {
    EngineFiles files;
    if (settings.shard_status_file) {
        if (auto touched = platform::touch_file(*settings.shard_status_file); !touched) {
            return Unexpected(
                refusal(kShardStatusFileVar, *settings.shard_status_file, touched.error()));
        }
    }
    if (settings.premature_exit_file) {
        if (auto touched = platform::touch_file(*settings.premature_exit_file); !touched) {
            return Unexpected(
                refusal(kPrematureExitFileVar, *settings.premature_exit_file, touched.error()));
        }
        // Recorded only once the touch has succeeded: from here on the destructor removes the
        // file, on a later refusal too.
        files.premature_exit_file_ = settings.premature_exit_file;
    }
    if (settings.xml_output_file) {
        auto created = LogFile::create(*settings.xml_output_file);
        if (!created) {
            return Unexpected(
                refusal(kXmlOutputFileVar, *settings.xml_output_file, created.error()));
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
