#include "runner/records/log_file.hpp"

#include <cerrno>

namespace testrun {

Expected<LogFile, IoError> LogFile::create(const std::filesystem::path& path) {
    // Close-on-exec ("e"): the programs that tests start must not hold the log open.
    std::FILE* file = std::fopen(path.c_str(), "we");
    if (file == nullptr) {
        return Unexpected(IoError::last_os_error());
    }
    return LogFile(file);
}

void LogFile::write(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size() ||
        std::fflush(file_.get()) != 0) {
        const int error = errno;
        std::clearerr(file_.get());
        throw IoError::from_errno(error);
    }
}

}  // namespace testrun
