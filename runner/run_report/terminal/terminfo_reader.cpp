/*
 * Parses the bytes of a compiled terminfo file into a Description of named flags, numbers and
 * strings. One cursor moves through the header, terminal names, flags, numbers, string offsets and
 * string table, so the reads must happen in file order. Values are then matched to names by
 * position, from fixed tables for the standard part and from the file itself for the user-defined
 * part. A fault in the standard part rejects the file, while one in the user-defined part only
 * drops that part.
 */
#include "runner/run_report/terminal/terminfo_reader.hpp"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <utility>

#include "runner/run_report/terminal/terminfo_names.hpp"

namespace testrun::terminfo {

namespace {

// Octal literals: the first is 0x011a, stored as the bytes 1a 01. The second marks files whose
// numbers take 4 bytes; string offsets take 2 in both.
constexpr std::int32_t kNarrowNumberMagic = 0432;
constexpr std::int32_t kWideNumberMagic = 01036;

// What a table holds for a capability the description lacks or cancels. Any other negative
// value is invalid.
constexpr std::int32_t kAbsent = -1;
constexpr std::int32_t kCancelled = -2;

bool is_missing(std::int32_t value) {
    return value == kAbsent || value == kCancelled;
}
bool is_invalid(std::int32_t value) {
    return value < 0 && !is_missing(value);
}

// A cursor over the file's bytes: every read either fits in what is left or fails.
class Cursor {
  public:
    explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

    std::size_t remaining() const { return bytes_.size() - position_; }

    std::optional<std::string_view> take(std::size_t count) {
        // Comparing with what is left, not adding to the position, cannot overflow. A failed read
        // leaves the position where it was.
        if (count > remaining()) {
            return std::nullopt;
        }
        const std::string_view part = bytes_.substr(position_, count);
        position_ += count;
        return part;
    }

    // Tables of 16-bit values start at an even offset from the start of the file.
    bool align() { return position_ % 2 == 0 || take(1).has_value(); }

    // A signed little-endian integer of 2 or 4 bytes.
    std::optional<std::int32_t> integer(std::size_t width) {
        const auto raw = take(width);
        if (!raw) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        // Goes from the last byte to the first: 1a 01 gives 0x01, then 0x011a. For a width of 2
        // the int16_t cast below restores the sign, so ff ff becomes -1 and not 65535.
        for (std::size_t i = width; i-- > 0;) {
            value = value << 8 | static_cast<unsigned char>((*raw)[i]);
        }
        if (width == 2) {
            return static_cast<std::int16_t>(value);
        }
        return static_cast<std::int32_t>(value);
    }

    // A size or count from a header: never negative.
    std::optional<std::size_t> count() {
        const auto value = integer(2);
        if (!value || *value < 0) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(*value);
    }

    std::optional<std::vector<std::int32_t>> integers(std::size_t count, std::size_t width) {
        // Dividing avoids an overflowing product, and the test comes before the vector is
        // allocated. It also guarantees that the integer() calls below succeed, which is why their
        // results are dereferenced unchecked.
        if (count > remaining() / width) {
            return std::nullopt;
        }
        std::vector<std::int32_t> values(count);
        for (auto& value : values) {
            value = *integer(width);
        }
        return values;
    }

  private:
    std::string_view bytes_;
    std::size_t position_ = 0;
};

struct Header {
    std::size_t number_width = 2;
    std::size_t names_size = 0;
    std::size_t flag_count = 0;
    std::size_t number_count = 0;
    std::size_t string_count = 0;
    std::size_t table_size = 0;
};

// Fills the fields from consecutive counts; false when one is missing or negative.
bool read_counts(Cursor& in, std::initializer_list<std::size_t*> fields) {
    for (std::size_t* field : fields) {
        const auto value = in.count();
        if (!value) {
            return false;
        }
        *field = *value;
    }
    return true;
}

std::optional<Header> read_header(Cursor& in) {
    const auto magic = in.integer(2);
    if (!magic || (*magic != kNarrowNumberMagic && *magic != kWideNumberMagic)) {
        return std::nullopt;
    }
    Header header;
    header.number_width = *magic == kWideNumberMagic ? 4 : 2;
    if (!read_counts(in, {&header.names_size, &header.flag_count, &header.number_count,
                          &header.string_count, &header.table_size})) {
        return std::nullopt;
    }
    return header;
}

// The NUL-terminated string at `offset` of `table`; nothing when it does not end inside it.
std::optional<std::string> string_at(std::string_view table, std::int32_t offset) {
    if (offset < 0 || static_cast<std::size_t>(offset) >= table.size()) {
        return std::nullopt;
    }
    const std::size_t start = static_cast<std::size_t>(offset);
    const std::size_t end = table.find('\0', start);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(table.substr(start, end - start));
}

std::vector<std::string> split_names(std::string_view line) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = line.find('|', start);
        // For the last name `bar` is npos and the count is huge, which substr() limits to the rest
        // of the line. An empty line gives one empty name.
        names.emplace_back(line.substr(start, bar - start));
        if (bar == std::string_view::npos) {
            return names;
        }
        start = bar + 1;
    }
}

// Stores each value under the name of its position; values past the known names are skipped.
// False when a value is invalid.
bool store_numbers(std::span<const std::int32_t> values, std::span<const std::string_view> names,
                   Description& into) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (is_invalid(values[i])) {
            return false;
        }
        if (i < names.size() && !is_missing(values[i])) {
            into.numbers.emplace(names[i], values[i]);
        }
    }
    return true;
}

bool store_strings(std::span<const std::int32_t> offsets, std::string_view table,
                   std::span<const std::string_view> names, Description& into) {
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (is_missing(offsets[i])) {
            continue;
        }
        // Offsets past the known names are resolved too, so a broken one there still rejects the
        // table. An empty string is a value and is stored, unlike a missing offset.
        auto value = string_at(table, offsets[i]);
        if (!value) {
            return false;
        }
        if (i < names.size()) {
            into.strings.emplace(names[i], std::move(*value));
        }
    }
    return true;
}

void store_flags(std::string_view flags, std::span<const std::string_view> names,
                 Description& into) {
    for (std::size_t i = 0; i < std::min(flags.size(), names.size()); ++i) {
        if (flags[i] == 1) {
            into.flags.emplace(names[i]);
        }
    }
}

// The user-defined section: its own header of five counts, the flags, numbers and string
// offsets as in the standard part, then one offset for each capability's name, then one table
// with the string values followed by the names.
std::optional<Description> read_user_defined(Cursor& in, std::size_t number_width) {
    if (!in.align()) {
        return std::nullopt;
    }
    std::size_t flag_count = 0, number_count = 0, string_count = 0, offset_count = 0,
                table_size = 0;
    if (!read_counts(in, {&flag_count, &number_count, &string_count, &offset_count, &table_size})) {
        return std::nullopt;
    }
    // A string capability has two offsets, for its value and its name; flags and numbers have a
    // name only. With 1 flag, 1 number and 2 strings that makes 2 + 4 = 6. The spans taken below
    // rely on this equality.
    if (offset_count != string_count + flag_count + number_count + string_count) {
        return std::nullopt;
    }
    const auto flags = in.take(flag_count);
    if (!flags || !in.align()) {
        return std::nullopt;
    }
    const auto numbers = in.integers(number_count, number_width);
    const auto offsets = in.integers(offset_count, 2);
    const auto table = in.take(table_size);
    if (!numbers || !offsets || !table) {
        return std::nullopt;
    }

    const std::span<const std::int32_t> value_offsets(offsets->data(), string_count);
    // The names follow the last string value.
    std::size_t names_start = 0;
    // Name offsets count from the end of the values, which has to be worked out: "ab" at 0 and "c"
    // at 3 end at 3 and 5, so the names start at 5. Missing values are passed over, and so are
    // broken ones until store_strings() rejects them.
    for (const std::int32_t offset : value_offsets) {
        if (const auto value = string_at(*table, offset)) {
            names_start =
                std::max(names_start, static_cast<std::size_t>(offset) + value->size() + 1);
        }
    }
    std::vector<std::string> names;
    for (std::size_t i = string_count; i < offset_count; ++i) {
        auto name = string_at(table->substr(names_start), (*offsets)[i]);
        if (!name) {
            return std::nullopt;
        }
        names.push_back(std::move(*name));
    }

    // These views point into `names`, which must not change from here on. It holds the names of
    // flags, then numbers, then strings, and the spans below cut it in that order.
    const std::vector<std::string_view> name_views(names.begin(), names.end());
    const std::span<const std::string_view> all_names(name_views);
    Description user;
    store_flags(*flags, all_names.first(flag_count), user);
    if (!store_numbers(*numbers, all_names.subspan(flag_count, number_count), user) ||
        !store_strings(value_offsets, *table, all_names.subspan(flag_count + number_count), user)) {
        return std::nullopt;
    }
    return user;
}

// Standard capabilities keep their meaning when a user-defined one reuses a name.
void merge(Description&& user, Description& into) {
    // A missing standard capability was never stored, so a user-defined one of the same kind and
    // name can fill the gap.
    into.flags.merge(user.flags);
    into.numbers.merge(user.numbers);
    into.strings.merge(user.strings);
}

}  // namespace

std::optional<std::int32_t> Description::number(std::string_view name) const {
    const auto found = numbers.find(name);
    if (found == numbers.end()) {
        return std::nullopt;
    }
    return found->second;
}

// The pointer leads into this description and lasts no longer than it. Null means absent, while an
// empty string is a capability that is present with no bytes.
const std::string* Description::string(std::string_view name) const {
    const auto found = strings.find(name);
    return found == strings.end() ? nullptr : &found->second;
}

std::optional<Description> parse_description(std::string_view bytes) {
    Cursor in(bytes);
    const auto header = read_header(in);
    if (!header) {
        return std::nullopt;
    }
    const auto names = in.take(header->names_size);
    if (!names || names->find('\0') == std::string_view::npos) {
        return std::nullopt;
    }
    const auto flags = in.take(header->flag_count);
    // The header takes 12 bytes, so padding depends on names and flags: with 5 and 2 bytes they
    // end at 19, and one byte is skipped to reach 20.
    if (!flags || !in.align()) {
        return std::nullopt;
    }
    const auto numbers = in.integers(header->number_count, header->number_width);
    const auto offsets = in.integers(header->string_count, 2);
    const auto table = in.take(header->table_size);
    // Checked together because a failed read leaves the cursor in place and the next one may then
    // succeed on the wrong bytes; nothing is used before this test.
    if (!numbers || !offsets || !table) {
        return std::nullopt;
    }

    Description description;
    description.names = split_names(names->substr(0, names->find('\0')));
    store_flags(*flags, kBooleanNames, description);
    if (!store_numbers(*numbers, kNumberNames, description) ||
        !store_strings(*offsets, *table, kStringNames, description)) {
        return std::nullopt;
    }
    // A lone padding byte after the string table also leads here and simply yields no user-defined
    // part.
    if (in.remaining() > 0) {
        if (auto user = read_user_defined(in, header->number_width)) {
            merge(std::move(*user), description);
        }
    }
    return description;
}

}  // namespace testrun::terminfo
