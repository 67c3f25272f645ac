// Compiled terminal descriptions: reading both number widths and the user-defined section,
// refusing malformed and hostile files, and finding the file for TERM.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "runner/run_report/terminal/terminfo_names.hpp"
#include "runner/run_report/terminal/terminfo_reader.hpp"
#include "runner/run_report/terminal/terminfo_search.hpp"
#include "testrun/testrun.hpp"
#include "tests/runner/scratch_dir.hpp"

namespace {

using testrun::terminfo::Description;
using testrun::terminfo::LookupEnvironment;
using testrun::terminfo::parse_description;

// Fills the gaps when a slot table grows to reach a later capability, so a capability that a test
// did not set reads as absent, not as zero or as an offset.
constexpr std::int32_t kAbsent = -1;
// Differs from kAbsent only in the file. The reader is expected to report neither a value nor a
// text for both.
constexpr std::int32_t kCancelled = -2;

// Writes descriptions in the compiled layout: header, names, flags, padding to an even offset,
// numbers (16 or 32 bits), string offsets, string table, then the optional user-defined part.
class DescriptionFile {
  public:
    using Slot = std::variant<std::int32_t, std::string>;

    // Only sets a mark that bytes() reads, so it may come before or after the numbers are added.
    // It changes the magic and the size of each number.
    DescriptionFile& wide() {
        wide_ = true;
        return *this;
    }
    // The table grows just far enough to hold this flag, and the flags skipped on the way are
    // zero, which means false. The name must be in kBooleanNames, since index_of does not report
    // an unknown one.
    DescriptionFile& flag(std::string_view name) {
        flags_.resize(
            std::max(flags_.size(), index_of(testrun::terminfo::kBooleanNames, name) + 1));
        flags_[index_of(testrun::terminfo::kBooleanNames, name)] = 1;
        return *this;
    }
    DescriptionFile& number(std::string_view name, std::int32_t value) {
        set(numbers_, index_of(testrun::terminfo::kNumberNames, name), value);
        return *this;
    }
    DescriptionFile& string(std::string_view name, std::string value) {
        set(strings_, index_of(testrun::terminfo::kStringNames, name), std::move(value));
        return *this;
    }
    // A string slot holding a raw offset (-1 absent, -2 cancelled, or something hostile).
    DescriptionFile& string_offset(std::string_view name, std::int32_t offset) {
        set(strings_, index_of(testrun::terminfo::kStringNames, name), offset);
        return *this;
    }
    DescriptionFile& user_flag(std::string name) {
        user_flags_.push_back(std::move(name));
        return *this;
    }
    DescriptionFile& user_number(std::string name, std::int32_t value) {
        user_numbers_.emplace_back(std::move(name), value);
        return *this;
    }
    DescriptionFile& user_string(std::string name, Slot value) {
        user_strings_.emplace_back(std::move(name), std::move(value));
        return *this;
    }

    // The string table is built before anything is written, because the header needs its size and
    // the offsets into it. Nothing in the object changes, so one description can be written
    // repeatedly with the same result.
    std::string bytes() const {
        std::string table;
        std::vector<std::int32_t> offsets = offsets_into(table, strings_);
        std::string out;
        // Octal 0432 is 0x11a, written low byte first as 1a 01. The wide form, 01036, is 0x21e.
        // The magic alone tells the reader how wide the numbers are.
        put(out, wide_ ? 01036 : 0432);
        // The names size includes the terminating NUL: the default names have 32 characters, so
        // the field holds 33. The other fields count entries, except the last, which is the string
        // table's size in bytes.
        for (std::size_t value :
             {names_.size() + 1, flags_.size(), numbers_.size(), offsets.size(), table.size()}) {
            put(out, static_cast<std::int32_t>(value));
        }
        out += names_ + '\0';
        for (const std::uint8_t flag : flags_) {
            out += static_cast<char>(flag);
        }
        // The header takes 12 bytes and the names 33, which makes 45. An even number of flags
        // therefore leaves an odd offset, and one zero byte goes in before the numbers.
        align(out);
        for (const Slot& slot : numbers_) {
            // Number slots hold only integers, because number() is what fills them, so std::get
            // cannot meet a text here.
            put(out, std::get<std::int32_t>(slot), number_width());
        }
        for (const std::int32_t offset : offsets) {
            put(out, offset);
        }
        out += table;
        // Without user-defined entries the file ends with the last byte of the string table. The
        // truncation tests depend on this: they take that size as the end of the standard part.
        if (!user_flags_.empty() || !user_numbers_.empty() || !user_strings_.empty()) {
            append_user_section(out);
        }
        return out;
    }

  private:
    // An unknown name yields names.size(), one past the last valid index, so callers must pass
    // names from the list.
    static std::size_t index_of(std::span<const std::string_view> names, std::string_view name) {
        return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) -
                                        names.begin());
    }
    // Taking the index apart from the name lets numbers and strings share this function. A slot
    // that is already set is overwritten, so a test can replace a value that colour_terminal()
    // gave.
    static void set(std::vector<Slot>& slots, std::size_t index, Slot value) {
        if (slots.size() <= index) {
            slots.resize(index + 1, Slot(kAbsent));
        }
        slots[index] = std::move(value);
    }
    // Writes the low byte first. The cast to unsigned makes negative values shift as their two's
    // complement bits: -2 becomes fe ff in two bytes. Bits that do not fit are dropped, so 0x10000
    // in two bytes would come out as zero.
    static void put(std::string& out, std::int32_t value, std::size_t width = 2) {
        for (std::size_t i = 0; i < width; ++i) {
            out += static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i) & 0xff);
        }
    }
    // Evenness is measured from the start of the file, so `out` must hold all the bytes written so
    // far and not just one section.
    static void align(std::string& out) {
        if (out.size() % 2 == 1) {
            out += '\0';
        }
    }
    // Appends the texts to `table`; raw offsets stay as they are.
    static std::vector<std::int32_t> offsets_into(std::string& table,
                                                  const std::vector<Slot>& slots) {
        std::vector<std::int32_t> offsets;
        for (const Slot& slot : slots) {
            if (const auto* text = std::get_if<std::string>(&slot)) {
                // The offset is the table's size before the text goes in. A three-character text
                // such as "\x1b[m" takes four bytes with its NUL, so a text after it starts four
                // bytes later.
                offsets.push_back(static_cast<std::int32_t>(table.size()));
                table += *text + '\0';
            } else {
                offsets.push_back(std::get<std::int32_t>(slot));
            }
        }
        return offsets;
    }
    // Only number values widen. Header counts and string offsets stay at two bytes in both forms.
    std::size_t number_width() const { return wide_ ? 4 : 2; }

    // One table holds the texts of the string capabilities first and the names of all the
    // capabilities after them. The offsets follow the same order, and the names run flags,
    // numbers, strings, which is how a reader pairs a name with its value.
    void append_user_section(std::string& out) const {
        std::vector<Slot> values;
        for (const auto& entry : user_strings_) {
            values.push_back(entry.second);
        }
        std::string table;
        std::vector<std::int32_t> offsets = offsets_into(table, values);
        // Must be taken after the texts and before the first name, since name offsets count from
        // here and not from the table's start.
        const std::size_t names_start = table.size();
        std::vector<std::string> names = user_flags_;
        for (const auto& entry : user_numbers_) {
            names.push_back(entry.first);
        }
        for (const auto& entry : user_strings_) {
            names.push_back(entry.first);
        }
        for (const std::string& name : names) {
            // With the texts "\x1b[%p1%d q" and "user-defined" the names start at byte 23, yet the
            // first name gets offset 0. If that name is "XT", the next one gets 3.
            offsets.push_back(static_cast<std::int32_t>(table.size() - names_start));
            table += name + '\0';
        }
        align(out);
        // The fourth count covers both kinds of offset: one for each string value and one for each
        // name. One flag, one number and three strings give 3 + 5 = 8.
        for (std::size_t value : {user_flags_.size(), user_numbers_.size(), user_strings_.size(),
                                  offsets.size(), table.size()}) {
            put(out, static_cast<std::int32_t>(value));
        }
        // A user-defined flag is written as true simply by being listed; there is no way here to
        // write a false one.
        out += std::string(user_flags_.size(), '\1');
        // The flags may have made the offset odd again, so the numbers need their own padding.
        align(out);
        for (const auto& entry : user_numbers_) {
            put(out, entry.second, number_width());
        }
        for (const std::int32_t offset : offsets) {
            put(out, offset);
        }
        out += table;
    }

    bool wide_ = false;
    // The aliases are separated by '|', and the reader is expected to split them into three names.
    std::string names_ = "probe|probe-alias|probe terminal";
    std::vector<std::uint8_t> flags_;
    std::vector<Slot> numbers_;
    std::vector<Slot> strings_;
    std::vector<std::string> user_flags_;
    std::vector<std::pair<std::string, std::int32_t>> user_numbers_;
    // The value is a Slot so that a user-defined string can also be cancelled: it keeps its name
    // in the file but has a raw offset instead of a text.
    std::vector<std::pair<std::string, Slot>> user_strings_;
};

// The chained calls return a reference to a temporary, and returning by value copies it before the
// temporary ends. Each caller gets its own description to extend.
DescriptionFile colour_terminal() {
    return DescriptionFile()
        .flag("am")
        .number("cols", 80)
        .number("colors", 8)
        .string("setaf", "\x1b[3%p1%dm")
        .string("setab", "\x1b[4%p1%dm")
        .string("sgr0", "\x1b[m");
}

// The bytes are a temporary that is gone once this returns, so the Description must not point into
// them.
Description parsed(const DescriptionFile& file) {
    return testrun::expect(parse_description(file.bytes()), "the description reads");
}

// The header field at `index` (0 is the magic) replaced by `value`.
std::string with_header_field(std::string bytes, std::size_t index, std::int32_t value) {
    // Each field takes two bytes, low byte first, so field 1 is at bytes 2 and 3. Only the low 16
    // bits are kept, and -1 becomes ff ff. The text is passed by value, so the caller's good file
    // stays as it was.
    bytes[2 * index] = static_cast<char>(value & 0xff);
    bytes[2 * index + 1] = static_cast<char>(value >> 8 & 0xff);
    return bytes;
}

}  // namespace

TR_TEST(terminfo_reads_both_number_widths) {
    for (const bool wide : {false, true}) {
        DescriptionFile file = colour_terminal();
        if (wide) {
            // 0x10000 needs 17 bits, so it comes back intact only if the reader takes four bytes
            // for each number.
            file.wide().number("pairs", 0x10000);
        }
        const Description description = parsed(file);
        TR_CHECK_EQ(description.names,
                    (std::vector<std::string>{"probe", "probe-alias", "probe terminal"}));
        TR_CHECK(description.flag("am"));
        TR_CHECK(!description.flag("bw"));
        TR_CHECK_EQ(description.number("cols"), std::optional<std::int32_t>(80));
        TR_CHECK_EQ(description.number("colors"), std::optional<std::int32_t>(8));
        TR_CHECK_EQ(description.number("pairs"),
                    wide ? std::optional<std::int32_t>(0x10000) : std::nullopt);
        TR_CHECK_EQ(*description.string("setaf"), std::string("\x1b[3%p1%dm"));
        TR_CHECK_EQ(*description.string("sgr0"), std::string("\x1b[m"));
        // A text that is not there is a null pointer, which is why the lines above dereference the
        // result to compare the text.
        TR_CHECK_EQ(description.string("op"), nullptr);
    }
}

TR_TEST(terminfo_leaves_out_absent_and_cancelled_capabilities) {
    const Description description = parsed(colour_terminal()
                                               .number("lines", kCancelled)
                                               .number("it", kAbsent)
                                               .string_offset("op", kCancelled)
                                               .string_offset("bel", kAbsent));
    // Only cols and colors count. The cancelled number, the absent one and the filler slots
    // between them must not appear as entries.
    TR_CHECK_EQ(description.numbers.size(), 2);
    TR_CHECK(!description.number("lines") && !description.number("it"));
    TR_CHECK_EQ(description.string("op"), nullptr);
    TR_CHECK_EQ(description.string("bel"), nullptr);
}

TR_TEST(terminfo_reads_user_defined_capabilities_in_both_number_widths) {
    for (const bool wide : {false, true}) {
        // 70000 does not fit in 16 bits, so the narrow form uses 700. The entries cover a flag, a
        // number, a text, a cancelled string and a name that the standard part already uses.
        DescriptionFile file = colour_terminal()
                                   .user_flag("XT")
                                   .user_number("Umx", wide ? 70000 : 700)
                                   .user_string("Ss", std::string("\x1b[%p1%d q"))
                                   .user_string("Se", kCancelled)
                                   .user_string("setaf", std::string("user-defined"));
        if (wide) {
            file.wide();
        }
        const Description description = parsed(file);
        // User-defined capabilities are looked up by the same calls as standard ones.
        TR_CHECK(description.flag("XT"));
        TR_CHECK_EQ(description.number("Umx"), std::optional<std::int32_t>(wide ? 70000 : 700));
        TR_CHECK_EQ(*description.string("Ss"), std::string("\x1b[%p1%d q"));
        TR_CHECK_EQ(description.string("Se"), nullptr);
        // A standard capability keeps its value when a user-defined one takes its name.
        TR_CHECK_EQ(*description.string("setaf"), std::string("\x1b[3%p1%dm"));
    }
}

TR_TEST(terminfo_skips_a_malformed_user_defined_section) {
    const std::string whole = colour_terminal().user_number("Umx", 5).bytes();
    // bytes() writes the same standard part with or without user-defined entries, so this size is
    // where the user-defined part begins, before any padding.
    const std::size_t standard_end = colour_terminal().bytes().size();
    // Every cut inside the user-defined part, and a count of offsets that does not match.
    std::vector<std::string> damaged;
    // Starts one byte past the standard part, because a cut exactly there leaves a complete file
    // without a user-defined section.
    for (std::size_t size = standard_end + 1; size < whole.size(); ++size) {
        damaged.push_back(whole.substr(0, size));
    }
    const std::size_t user_header = standard_end + standard_end % 2;
    damaged.push_back(whole);
    // Field 3 of the section header is the count of offsets. One number and no strings need a
    // single offset, for the name, so 9 contradicts the other counts.
    damaged.back()[user_header + 2 * 3] = 9;
    for (const std::string& bytes : damaged) {
        const auto description = parse_description(bytes);
        // Damage in the user-defined part costs only that part: the file still parses, colors
        // keeps its value and Umx is missing.
        TR_CHECK(description.has_value(), "size {}", bytes.size());
        TR_CHECK_EQ(description->number("colors"), std::optional<std::int32_t>(8));
        TR_CHECK(!description->number("Umx"));
    }
}

TR_TEST(terminfo_refuses_every_truncation_of_the_standard_part) {
    const std::string bytes = colour_terminal().string("op", "\x1b[39;49m").bytes();
    // The description has no user-defined section, so each shorter size, zero included, cuts the
    // standard part. The check after the loop shows that the uncut file parses and that the cuts
    // are what cause the refusals.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        TR_CHECK(!parse_description(bytes.substr(0, size)), "cut at {} of {}", size, bytes.size());
    }
    TR_CHECK(parse_description(bytes).has_value());
}

TR_TEST(terminfo_refuses_malformed_and_hostile_files) {
    const std::string good = colour_terminal().bytes();
    // Reads a field back from the good file. The casts to unsigned char keep a byte of 0x80 or
    // more from turning negative and spoiling the combined value.
    auto header_field = [&](std::size_t index) {
        return static_cast<unsigned char>(good[2 * index]) |
               static_cast<unsigned char>(good[2 * index + 1]) << 8;
    };
    const std::size_t table_size_field = 5;
    const int table_size = header_field(table_size_field);
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string unterminated_names = good;
    // The names follow the 12 header bytes and their size includes the NUL, so this index is the
    // NUL itself: with 33 bytes of names it is 12 + 33 - 1 = 44.
    unterminated_names[12 + static_cast<std::size_t>(header_field(1)) - 1] = 'x';
    // Each case spoils one thing in a description that otherwise reads. A raw offset adds no text,
    // so the table keeps its size and `table_size` is the first offset outside it. The value -3 is
    // one below the two negative values that have a meaning.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"unknown magic", with_header_field(good, 0, 0433)},
        {"magic with bytes swapped", with_header_field(good, 0, 0x1a01)},
        {"negative names size", with_header_field(good, 1, -1)},
        {"huge flag count", with_header_field(good, 2, 0x7fff)},
        {"huge number count", with_header_field(good, 3, 0x7fff)},
        {"huge string count", with_header_field(good, 4, 0x7fff)},
        {"table larger than the file",
         with_header_field(good, table_size_field, static_cast<std::int32_t>(good.size()))},
        {"names without their NUL", unterminated_names},
        {"string offset past the table", colour_terminal().string_offset("op", 0x7000).bytes()},
        {"string offset at the table's end",
         colour_terminal().string_offset("op", table_size).bytes()},
        {"invalid negative string offset", colour_terminal().string_offset("op", -3).bytes()},
        {"invalid negative number", colour_terminal().number("lines", -3).bytes()},
        {"last string without its NUL", good.substr(0, good.size() - 1) + "x"},
    };
    for (const Case& c : cases) {
        TR_CHECK(!parse_description(c.bytes), "{}", c.what);
    }
}

TR_TEST(terminfo_search_directories_follow_the_variables) {
    struct Case {
        // An unset variable and an empty one are different cases, so the fields are optional: an
        // empty TERMINFO_DIRS still replaces the home and system directories.
        std::optional<std::string> terminfo, dirs, home;
        std::vector<std::string> expected;
    };
    // Searched only when TERMINFO_DIRS is unset, and after the directories from TERMINFO and HOME.
    const std::vector<std::string> system = {"/etc/terminfo", "/lib/terminfo",
                                             "/usr/share/terminfo", "/boot/system/data/terminfo"};
    auto with = [](std::vector<std::string> first, const std::vector<std::string>& rest) {
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    };
    // When TERMINFO_DIRS is set, its entries take the place of the home and system directories,
    // while TERMINFO stays first. An empty entry stands for /usr/share/terminfo, so "/a::/b:"
    // gives four directories, two of them that one.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, system},
        {std::nullopt, std::nullopt, "/home/u", with({"/home/u/.terminfo"}, system)},
        {"/ti", std::nullopt, "/home/u", with({"/ti", "/home/u/.terminfo"}, system)},
        {"/ti", "/a:/b", "/home/u", {"/ti", "/a", "/b"}},
        {std::nullopt,
         "/a::/b:",
         std::nullopt,
         {"/a", "/usr/share/terminfo", "/b", "/usr/share/terminfo"}},
        {std::nullopt, "", "/home/u", {"/usr/share/terminfo"}},
    };
    for (const Case& c : cases) {
        LookupEnvironment environment;
        environment.terminfo = c.terminfo;
        environment.terminfo_dirs = c.dirs;
        environment.home = c.home;
        TR_CHECK_EQ(testrun::terminfo::search_directories(environment), c.expected);
    }
}

TR_TEST(terminfo_terminal_names_never_name_a_path) {
    // A leading digit, a plus sign, a hyphen and a dot inside the name are all accepted.
    for (const char* name : {"xterm", "xterm-256color", "rxvt+unicode", "9term", "a.b"}) {
        TR_CHECK(testrun::terminfo::is_plain_terminal_name(name), "{}", name);
    }
    // Both kinds of slash and the colon are refused on every platform, so a name cannot leave the
    // directory it is looked up in or select a drive.
    for (const char* name :
         {"", ".", "..", "/lib/terminfo/x/xterm", "../x/xterm", "x/xterm", "x\\xterm", "c:xterm"}) {
        TR_CHECK(!testrun::terminfo::is_plain_terminal_name(name), "{}", name);
    }
}

TR_TEST(terminfo_finds_the_letter_then_the_hex_directory_in_each_directory_in_turn) {
    const ScratchDir root("terminfo");
    const std::string one = root.path("one"), two = root.path("two");
    // The hex directory is the code of the name's first character: 78 for 'x' and 76 for 'v'.
    // Directory `one` has only the hex form of xterm, while `two` has both forms of both names.
    root.write("one/78/xterm", "one-hex");
    root.write("two/x/xterm", "two-letter");
    root.write("two/78/xterm", "two-hex");
    root.write("two/v/vt100", "two-letter");
    root.write("two/76/vt100", "two-hex");
    root.write("one/s/screen/screen", "a directory, not a file");
    // The first directory does not exist, and the search must go on past it.
    const std::vector<std::string> dirs = {root.path("missing"), one, two};
    auto found = [&](std::string_view term) {
        const auto path = testrun::terminfo::find_description_file(dirs, term);
        return path ? path->lexically_relative(root.path()).generic_string() : std::string("none");
    };
    // The order of directories comes before the order of forms: the hex file in `one` wins over
    // the letter file in `two`. For vt100, found only in `two`, the letter form wins.
    TR_CHECK_EQ(found("xterm"), std::string("one/78/xterm"));
    TR_CHECK_EQ(found("vt100"), std::string("two/v/vt100"));
    TR_CHECK_EQ(found("screen"), std::string("none"));
    TR_CHECK_EQ(found("nosuch"), std::string("none"));
    // A TERM that is a path reaches nothing, however real the file.
    TR_CHECK_EQ(found(root.path("two/x/xterm")), std::string("none"));
    TR_CHECK_EQ(found("../two/x/xterm"), std::string("none"));
}

TR_TEST(terminfo_load_falls_back_to_the_built_in_description_only_under_mintty) {
    const ScratchDir root("terminfo");
    root.write("p/probe", colour_terminal().bytes());
    // Twenty bytes hold the header and the first 8 of the 33 names bytes, so the file is found but
    // does not parse.
    root.write("b/broken", colour_terminal().bytes().substr(0, 20));
    struct Case {
        std::optional<std::string> term;
        std::optional<std::string> msyscon;
        std::string expected;  // the description's first name, or "none"
    };
    // The fallback needs a TERM that is set and MSYSCON equal to "mintty.exe", case included. It
    // then covers a missing file, a broken one and a TERM that is a path. A description that reads
    // wins over it.
    const std::vector<Case> cases = {
        {"probe", "mintty.exe", "probe"},     {"nosuch", "mintty.exe", "cygwin"},
        {"broken", "mintty.exe", "cygwin"},   {"broken", std::nullopt, "none"},
        {"nosuch", "mintty", "none"},         {"nosuch", "MINTTY.EXE", "none"},
        {std::nullopt, "mintty.exe", "none"}, {"../p/probe", "mintty.exe", "cygwin"},
    };
    for (const Case& c : cases) {
        LookupEnvironment environment;
        environment.term = c.term;
        environment.msyscon = c.msyscon;
        // TERMINFO, not TERMINFO_DIRS: a Windows path has a colon, which separates the latter's
        // entries. TERMINFO_DIRS names a directory that is not there, so that the system's own
        // directories are not searched.
        environment.terminfo = root.path().string();
        environment.terminfo_dirs = "no-such-terminfo-directory";
        const auto description = testrun::terminfo::load_description(environment);
        TR_CHECK_EQ(description ? description->names.front() : std::string("none"), c.expected,
                    "TERM {} MSYSCON {}", c.term.value_or("(unset)"),
                    c.msyscon.value_or("(unset)"));
    }
}

TR_TEST(terminfo_reads_no_file_larger_than_a_description_can_be) {
    const ScratchDir root("terminfo");
    const std::string small = root.write("small", "abc");
    // One byte more than 1 MiB. The test does not fix the exact limit, only that it lies below
    // this size.
    const std::string large = root.write("large", std::string((1 << 20) + 1, 'x'));
    // The reader returns the raw bytes without parsing them, so even a text that is no description
    // comes back.
    TR_CHECK_EQ(testrun::terminfo::read_description_file(small), std::optional<std::string>("abc"));
    TR_CHECK(!testrun::terminfo::read_description_file(large));
    TR_CHECK(!testrun::terminfo::read_description_file(root.path("missing")));
}
