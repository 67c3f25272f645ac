/*
 * Judges a run from its delivery counts and error, and carries its record to and from JSON.
 * Outcome and violation are computed on demand and never stored: to_json writes their names for
 * readers of the line, while record_from_json ignores them, so a record read back is judged afresh
 * from its counts. A line that cannot be read gives nothing, with the reason in `error`.
 */
#include "explorer/run_record.hpp"

#include <array>
#include <utility>

namespace explorer {

namespace {

// A new Outcome needs an entry here and a larger array size, or name_of prints it as "?".
constexpr std::array<std::pair<Outcome, std::string_view>, 5> kOutcomeNames{{
    {Outcome::Stream, "stream"},
    {Outcome::Hook, "hook"},
    {Outcome::Both, "both"},
    {Outcome::Neither, "neither"},
    {Outcome::Error, "error"},
}};

constexpr std::array<std::pair<Violation, std::string_view>, 4> kViolationNames{{
    {Violation::None, "none"},
    {Violation::Duplicate, "duplicate"},
    {Violation::Lost, "lost"},
    {Violation::Error, "error"},
}};

// The views returned refer to string literals, so they stay valid for the whole program.
template <class Enum, std::size_t N>
std::string_view name_of(const std::array<std::pair<Enum, std::string_view>, N>& names,
                         Enum value) {
    for (const auto& [known, name] : names) {
        if (known == value) {
            return name;
        }
    }
    return "?";
}

// Writes null instead of dropping the key, so that record_from_json can demand the latency keys
// with at().
nlohmann::json optional_number(const std::optional<double>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Anything that is not a number, null included, reads as nothing and raises no error.
std::optional<double> number_or_null(const nlohmann::json& value) {
    return value.is_number() ? std::optional<double>(value.get<double>()) : std::nullopt;
}

}  // namespace

std::string_view outcome_name(Outcome outcome) {
    return name_of(kOutcomeNames, outcome);
}

std::string_view violation_name(Violation violation) {
    return name_of(kViolationNames, violation);
}

Outcome RunRecord::outcome() const {
    // An error outranks the counts: a run that failed after one delivery is still Error, here and
    // in violation().
    if (error) {
        return Outcome::Error;
    }
    if (stream_count > 0 && hook_count > 0) {
        return Outcome::Both;
    }
    if (stream_count > 0) {
        return Outcome::Stream;
    }
    return hook_count > 0 ? Outcome::Hook : Outcome::Neither;
}

// Every fault keeps the promise of delivery exactly once: a pause only delays the listener, a
// load only slows everything, and a listener that is killed must leave whatever it had not
// written yet to the hook check. So the checker is the same for all of them.
Violation RunRecord::violation() const {
    if (error) {
        return Violation::Error;
    }
    // Counts copies over both roads, so two lines on the stream alone give the outcome Stream and
    // yet the violation Duplicate.
    const std::size_t total = stream_count + hook_count;
    if (total > 1) {
        return Violation::Duplicate;
    }
    return total == 0 ? Violation::Lost : Violation::None;
}

nlohmann::json to_json(const RunRecord& record) {
    return nlohmann::json{
        {"run", record.run},
        {"delay_ms", record.delay_ms},
        {"nominal_delay_ms", record.nominal_delay_ms},
        {"resume_ms", optional_number(record.resume_ms)},
        {"nominal_resume_ms", optional_number(record.nominal_resume_ms)},
        {"fault", fault_text(record.fault)},
        {"kill_at_ms", optional_number(record.kill_at_ms)},
        {"outcome", outcome_name(record.outcome())},
        {"violation", violation_name(record.violation())},
        {"stream_count", record.stream_count},
        {"hook_count", record.hook_count},
        {"stream_latency_ms", optional_number(record.stream_latency_ms)},
        {"hook_latency_ms", optional_number(record.hook_latency_ms)},
        {"error", record.error ? nlohmann::json(*record.error) : nlohmann::json(nullptr)},
    };
}

std::optional<RunRecord> record_from_json(const nlohmann::json& line, std::string& error) {
    if (!line.is_object()) {
        error = "not a JSON object";
        return std::nullopt;
    }
    // at() throws for a missing key and get() for a wrong type; the handler below turns both into
    // an error text. Keys read with value() may be absent.
    try {
        RunRecord record;
        record.run = line.at("run").get<std::uint64_t>();
        record.delay_ms = line.at("delay_ms").get<double>();
        record.nominal_delay_ms = line.at("nominal_delay_ms").get<double>();
        // Records of sweeps of hook delays may come from before the resume was recorded.
        record.resume_ms = number_or_null(line.value("resume_ms", nlohmann::json()));
        record.nominal_resume_ms =
            number_or_null(line.value("nominal_resume_ms", nlohmann::json()));
        // Half a pair would mislead summarise, which picks the axis from nominal_resume_ms alone.
        if (record.resume_ms.has_value() != record.nominal_resume_ms.has_value()) {
            error = "resume_ms and nominal_resume_ms go together";
            return std::nullopt;
        }
        const auto fault = parse_fault(line.at("fault").get<std::string>(), error);
        // parse_fault has already put its reason in `error`.
        if (!fault) {
            return std::nullopt;
        }
        record.fault = *fault;
        record.kill_at_ms = number_or_null(line.value("kill_at_ms", nlohmann::json()));
        record.stream_count = line.at("stream_count").get<std::size_t>();
        record.hook_count = line.at("hook_count").get<std::size_t>();
        record.stream_latency_ms = number_or_null(line.at("stream_latency_ms"));
        record.hook_latency_ms = number_or_null(line.at("hook_latency_ms"));
        if (const auto& text = line.at("error"); text.is_string()) {
            record.error = text.get<std::string>();
        }
        return record;
    } catch (const nlohmann::json::exception& wrong) {
        error = wrong.what();
        return std::nullopt;
    }
}

}  // namespace explorer
