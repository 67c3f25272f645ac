/*
 * Reads the shard pair and the three file paths through the two lookups of the given environment.
 * The shard comes first, and its refusal ends the reading before any path is looked up.
 */
#include "runner/settings/engine_settings.hpp"

#include <fmt/format.h>

#include "runner/settings/number_rules.hpp"
#include "testrun/utf8.hpp"

namespace testrun {

namespace {

// Gives an empty optional when neither variable is set, which is success and means no sharding; an
// error means the pair cannot be used.
Expected<std::optional<Shard>, std::string> read_shard(const EnvLookup& env) {
    const std::optional<std::string> total_text = env(kTotalShardsVar);
    const std::optional<std::string> index_text = env(kShardIndexVar);
    if (!total_text && !index_text) {
        return std::optional<Shard>();
    }
    if (!total_text || !index_text) {
        // Names the variable that is set first, then the one that is absent.
        return Unexpected(fmt::format("{} is set but {} is not; set both or neither",
                                      total_text ? kTotalShardsVar : kShardIndexVar,
                                      total_text ? kShardIndexVar : kTotalShardsVar));
    }
    const auto total = parse_unsigned(*total_text);
    if (!total || *total == 0) {
        return Unexpected(fmt::format("{} is `{}`, should be a positive integer", kTotalShardsVar,
                                      utf8_lossy(*total_text)));
    }
    const auto index = parse_unsigned(*index_text);
    // Indexes count from 0: with a total of 3, the values 0 to 2 pass and 3 is refused. The total
    // is known to be nonzero here.
    if (!index || *index >= *total) {
        return Unexpected(fmt::format("{} is `{}`, should be a number below {} ({})",
                                      kShardIndexVar, utf8_lossy(*index_text), kTotalShardsVar,
                                      *total));
    }
    return std::optional<Shard>(
        Shard{static_cast<std::size_t>(*index), static_cast<std::size_t>(*total)});
}

}  // namespace

Expected<EngineSettings, std::string> read_engine_settings(const EngineEnvironment& env) {
    auto shard = read_shard(env.value);
    if (!shard) {
        return Unexpected(std::move(shard).error());
    }
    EngineSettings settings;
    settings.shard = shard.value();
    settings.shard_status_file = env.path(kShardStatusFileVar);
    settings.xml_output_file = env.path(kXmlOutputFileVar);
    settings.premature_exit_file = env.path(kPrematureExitFileVar);
    return settings;
}

}  // namespace testrun
