#pragma once
// An exploration as a whole: the plan, the runs spread over jobs, the records as they come,
// and the summary and chart at the end; and the merge of records from several explorations.

#include "explorer/options.hpp"

namespace explorer {

// The process's exit status: 0 without violations, 1 with, 2 when the tool is no executable or a
// file cannot be written.
int explore(const ExploreOptions& options);

// As explore, from records files; 2 when one cannot be read or holds a line that is no record.
int merge(const MergeOptions& options);

}  // namespace explorer
