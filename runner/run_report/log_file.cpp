/*
 * Opens the run's log and appends to it, flushing after each write so that text does not linger in
 * the stdio buffer while tests run.
 */
#include "runner/run_report/log_file.hpp"

#include "runner/platform/files.hpp"

namespace testrun {

Expected<LogFile, IoError> LogFile::create(const std::filesystem::path& path) {
    auto file = platform::create_file_for_writing(path);
    if (!file) {
        return Unexpected(std::move(file).error());
    }
    return LogFile(file.value());
}

void LogFile::write(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size() ||
        std::fflush(file_.get()) != 0) {
        // Taken before clearerr, so that no later library call can replace the system's last
        // error.
        IoError error = IoError::last_os_error();
        std::clearerr(file_.get());
        throw error;
    }
}

}  // namespace testrun
