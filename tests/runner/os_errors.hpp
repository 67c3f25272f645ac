#pragma once
// Operating-system errors as this system numbers and words them, for tests that need real ones.
// The words come from the system by another road than the runner's own.

#include <string>

namespace os_errors {

struct Example {
    int code;
    std::string message;  // without trailing line breaks
};

Example not_found();  // a file that is not there
Example permission_denied();
Example storage_full();

}  // namespace os_errors
