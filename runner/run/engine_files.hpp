#pragma once
// The files a run keeps for a distributed test engine (engine_settings.hpp): the shard status
// file it touches, the premature-exit marker that exists while the run is under way, and the
// file that receives the run's JUnit document.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "runner/run_report/report_output.hpp"
#include "runner/settings/engine_settings.hpp"
#include "testrun/expected.hpp"

namespace testrun {

class EngineFiles {
  public:
    // Touches the status file, creates the premature-exit marker and creates (or truncates) the
    // XML file, each when its variable is set. A file that cannot be made is refused with a
    // message naming the variable, the path (U+FFFD in place of what is not text) and the
    // system's reason; nothing made before it is left behind then. Relative paths are taken
    // from the current folder now, before any test can move to another.
    static Expected<EngineFiles, std::string> open(const EngineSettings& given);

    EngineFiles(EngineFiles&& other) noexcept;
    EngineFiles& operator=(EngineFiles&&) = delete;
    // Removes the premature-exit marker: the runner ends the run itself. A process that ends
    // while the run is under way (a test calls exit, or crashes) never gets here, and the
    // marker tells the engine so.
    ~EngineFiles();

    // The sink for the JUnit document, once; null when no XML file was asked for.
    std::unique_ptr<ByteSink> take_xml_sink() { return std::move(xml_sink_); }

  private:
    EngineFiles() = default;

    std::optional<std::filesystem::path> premature_exit_file_;
    std::unique_ptr<ByteSink> xml_sink_;
};

}  // namespace testrun
