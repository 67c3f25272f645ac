/*
 * Runs a terminfo capability string as a program for a stack machine and returns the bytes it
 * writes. The machine pulls one token at a time from the tokenizer and acts on it before the next
 * is read, so literal bytes, pushed values and skipped branches share one forward pass. Both
 * halves report bad input by throwing through refuse(), and expand() turns that into an error
 * value, dropping the output built so far. State lasts for one expansion, except the upper-case
 * variables: they are written straight into the caller's object and keep what was stored before a
 * failure.
 */
#include "runner/run_report/terminal/terminfo_expand.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace testrun::terminfo {

namespace {

constexpr std::size_t kArgumentCount = 9;
// Bounds what a single %-code can produce, so that a hostile description cannot make one
// expansion allocate without end.
constexpr int kMaxFieldWidth = 1024;

// Carries the message up to expand(). It is not derived from std::exception, so the catch there
// takes this type alone and others, such as std::bad_alloc, reach the caller.
struct ExpandError {
    std::string message;
};

[[noreturn]] void refuse(std::string message) {
    throw ExpandError{std::move(message)};
}

// How a byte of the format appears in a message.
std::string shown(char c) {
    // Through unsigned char, byte 0xe9 prints as \xe9; where char is signed it would otherwise be
    // negative. The range starts above the space, which shows as \x20 and so stays visible in a
    // message.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x21 && byte < 0x7f) {
        return std::string(1, c);
    }
    return fmt::format("\\x{:02x}", byte);
}

// A printf-like conversion: "%[[:]flags][width[.precision]]{d,o,x,X,s,c}".
struct PrintSpec {
    std::string flags;  // some of "-+# 0"
    int width = -1;
    int precision = -1;
    char conversion = 'd';

    bool has_flag(char flag) const { return flags.find(flag) != std::string::npos; }
};

struct Token {
    enum class Kind {
        Literal,   // `symbol` is the byte to write
        Print,     // `conversion_format` says how
        Argument,  // push argument `number` (0-based)
        Store,     // pop into variable `symbol`
        Fetch,     // push variable `symbol`
        Constant,  // push `number`
        Operator,  // `symbol` is the code after '%'
        Nothing,   // a lone '%' ending the string
    };
    Kind kind = Kind::Literal;
    char symbol = 0;
    std::int32_t number = 0;
    PrintSpec conversion_format{};

    static Token of(Kind kind, char symbol, std::int32_t number = 0) {
        Token token;
        token.kind = kind;
        token.symbol = symbol;
        token.number = number;
        return token;
    }
};

// The codes that become Operator tokens. One added here also needs a case in Machine::operate() or
// Machine::binary(); without it, it would pop two numbers and act as 'O', the default there.
constexpr std::string_view kOperators = "l+-*/m&|^=><AO!~i?te;";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Splits a format into bytes and %-codes.
class Tokenizer {
  public:
    explicit Tokenizer(std::string_view format) : format_(format) {}

    bool done() const { return position_ == format_.size(); }

    // Must not be called once done() is true, since the first read is unchecked; run() and
    // skip_branch() test that before each call. Input is consumed as it goes, so a malformed code
    // surfaces only when it is reached.
    Token next() {
        const char c = format_[position_++];
        if (c != '%') {
            return Token::of(Token::Kind::Literal, c);
        }
        if (done()) {
            return Token::of(Token::Kind::Nothing, 0);
        }
        const char code = format_[position_++];
        switch (code) {
            case '%':
                return Token::of(Token::Kind::Literal, '%');
            case 'p':
                return argument();
            case 'P':
            case 'g':
                return variable(code);
            case '\'':
                return character_constant();
            case '{':
                return integer_constant();
            default:
                break;
        }
        // Operators are tried before conversions, so "%-5d" is a subtraction followed by the
        // literal "5d", whereas "%:-5d" is a left-aligned number.
        if (kOperators.find(code) != std::string_view::npos) {
            return Token::of(Token::Kind::Operator, code);
        }
        if (code == ':' || code == '#' || code == ' ' || code == '.' || is_digit(code) ||
            kConversions.find(code) != std::string_view::npos) {
            --position_;
            Token token;
            token.kind = Token::Kind::Print;
            token.conversion_format = print_spec();
            return token;
        }
        refuse(fmt::format("unknown code %{}", shown(code)));
    }

  private:
    static constexpr std::string_view kConversions = "doxXsc";

    char take(std::string_view message_at_end) {
        if (done()) {
            refuse(std::string(message_at_end));
        }
        return format_[position_++];
    }

    bool accept(char c) {
        if (!done() && format_[position_] == c) {
            ++position_;
            return true;
        }
        return false;
    }

    Token argument() {
        const char digit = take("%p needs a parameter number");
        if (digit < '1' || digit > '9') {
            refuse(fmt::format("%p{} names no parameter: they are numbered 1 to 9", shown(digit)));
        }
        return Token::of(Token::Kind::Argument, 0, digit - '1');
    }

    Token variable(char code) {
        const char name = take("a variable needs a name");
        // Machine::variable() turns the letter into an array index without another check, so
        // nothing but a letter may get past here.
        if (!is_letter(name)) {
            refuse(fmt::format("%{}{} names no variable: they are a to z and A to Z", code,
                               shown(name)));
        }
        return Token::of(code == 'P' ? Token::Kind::Store : Token::Kind::Fetch, name);
    }

    // A quote can be the character itself, as the first byte is taken whatever it is: "%'''"
    // pushes 39. The cast keeps bytes from 0x80 up positive, so 0xe9 pushes 233.
    Token character_constant() {
        const char c = take("a character constant is unterminated");
        if (take("a character constant is unterminated") != '\'') {
            refuse("a character constant holds more than one character");
        }
        return Token::of(Token::Kind::Constant, 0, static_cast<unsigned char>(c));
    }

    // Digits up to '}'; larger values wrap around as 32-bit integers do.
    Token integer_constant() {
        std::uint32_t value = 0;
        std::size_t digits = 0;
        while (true) {
            const char c = take("an integer constant is unterminated");
            if (c == '}') {
                break;
            }
            if (!is_digit(c)) {
                refuse(fmt::format("an integer constant holds {}, not only digits", shown(c)));
            }
            // Unsigned arithmetic makes the wrap well defined: "%{4294967295}" ends as 0xffffffff,
            // which is pushed as -1. A minus sign is not a digit and is refused.
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            ++digits;
        }
        if (digits == 0) {
            refuse("an integer constant is empty");
        }
        return Token::of(Token::Kind::Constant, 0, static_cast<std::int32_t>(value));
    }

    int field_size() {
        int value = 0;
        while (!done() && is_digit(format_[position_])) {
            value = value * 10 + (format_[position_++] - '0');
            // Testing after each digit also protects the arithmetic: at most 1024 goes into the
            // next step, so the value cannot pass 10249 and int does not overflow.
            if (value > kMaxFieldWidth) {
                refuse(fmt::format("a field width or precision above {}", kMaxFieldWidth));
            }
        }
        return value;
    }

    // '-' and '+' right after '%' are operators; a ':' first lets them be flags.
    PrintSpec print_spec() {
        PrintSpec conversion_format;
        std::string_view flag_set = accept(':') ? "-+# " : "# ";
        while (!done() && flag_set.find(format_[position_]) != std::string_view::npos) {
            conversion_format.flags += format_[position_++];
            flag_set = "-+# ";
        }
        if (accept('0')) {
            conversion_format.flags += '0';
            // Further zeros are swallowed so that the width begins at a non-zero digit: "%005d"
            // gives the flag '0' once and a width of 5.
            while (accept('0')) {
            }
        }
        if (!done() && is_digit(format_[position_])) {
            conversion_format.width = field_size();
        }
        if (accept('.')) {
            // A '.' without digits is a precision of 0, as in printf, because field_size() then
            // returns 0.
            conversion_format.precision = field_size();
        }
        conversion_format.conversion = take("a conversion is incomplete");
        if (kConversions.find(conversion_format.conversion) == std::string_view::npos) {
            refuse(fmt::format("a conversion ends in {}, not one of d o x X s c",
                               shown(conversion_format.conversion)));
        }
        return conversion_format;
    }

    std::string_view format_;
    std::size_t position_ = 0;
};

// Reduces a 64-bit result modulo 2^32. Computing in 64 bits first avoids signed overflow:
// 2147483647 + 1 becomes -2147483648.
std::int32_t wrapped(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// The printf conversion of a number, with the flags that apply to it.
template <class Number>
std::string printf_number(const PrintSpec& conversion_format, std::string_view allowed_flags,
                          Number value) {
    // Rebuilds a format for snprintf from checked pieces, leaving out flags that do not suit the
    // conversion, such as '#' with 'd'. "%#06x" with 255 passes through unchanged and yields
    // "0x00ff". The argument type must match the conversion: signed for 'd', unsigned for 'o', 'x'
    // and 'X'.
    std::string format = "%";
    for (const char flag : conversion_format.flags) {
        if (allowed_flags.find(flag) != std::string_view::npos) {
            format += flag;
        }
    }
    if (conversion_format.width >= 0) {
        format += std::to_string(conversion_format.width);
    }
    if (conversion_format.precision >= 0) {
        format += '.' + std::to_string(conversion_format.precision);
    }
    format += conversion_format.conversion;
    // The first call only measures. The buffer has one byte more because the second call ends with
    // a NUL, which is then popped. A negative length, the sign of an error, counts as 0 and gives
    // an empty text.
    const int length = std::snprintf(nullptr, 0, format.c_str(), value);
    std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    std::snprintf(text.data(), text.size(), format.c_str(), value);
    text.pop_back();
    return text;
}

// Widens with spaces and never cuts: "ab" in width 5 gets three, on the right with '-' and on the
// left without. The flag '0' has no effect here.
std::string padded(std::string_view text, const PrintSpec& conversion_format) {
    const std::size_t width =
        conversion_format.width > 0 ? static_cast<std::size_t>(conversion_format.width) : 0;
    const std::string fill(width > text.size() ? width - text.size() : 0, ' ');
    return conversion_format.has_flag('-') ? std::string(text) + fill : fill + std::string(text);
}

class Machine {
  public:
    // Arguments beyond the ninth are ignored. The format is only viewed and the statics only
    // referenced, so both must outlive the machine.
    Machine(std::string_view format, std::span<const Value> arguments, StaticVariables& statics)
        : tokens_(format), statics_(statics) {
        std::copy_n(arguments.begin(), std::min(arguments.size(), kArgumentCount),
                    arguments_.begin());
    }

    std::string run() {
        while (!tokens_.done()) {
            step(tokens_.next());
        }
        return std::move(out_);
    }

  private:
    void step(const Token& token) {
        switch (token.kind) {
            case Token::Kind::Literal:
                out_ += token.symbol;
                break;
            case Token::Kind::Print:
                print(token.conversion_format);
                break;
            case Token::Kind::Argument:
                stack_.push_back(arguments_[static_cast<std::size_t>(token.number)]);
                break;
            case Token::Kind::Store:
                variable(token.symbol) = pop();
                break;
            case Token::Kind::Fetch:
                stack_.push_back(variable(token.symbol));
                break;
            case Token::Kind::Constant:
                stack_.push_back(token.number);
                break;
            case Token::Kind::Operator:
                operate(token.symbol);
                break;
            case Token::Kind::Nothing:
                break;
        }
    }

    Value& variable(char name) {
        if (name >= 'A' && name <= 'Z') {
            return statics_.values[static_cast<std::size_t>(name - 'A')];
        }
        return dynamic_[static_cast<std::size_t>(name - 'a')];
    }

    // An empty stack gives 0: some installed descriptions rely on it, where they meant "%%".
    Value pop() {
        if (stack_.empty()) {
            return Value(0);
        }
        Value value = std::move(stack_.back());
        stack_.pop_back();
        return value;
    }

    std::int32_t pop_number(std::string_view code) {
        const Value value = pop();
        if (value.is_text()) {
            refuse(fmt::format("%{} needs a number, not a text", code));
        }
        return value.number();
    }

    // An empty stack yields the number 0, so %s and %l fail on it; they do not see an empty text.
    std::string pop_text(std::string_view code) {
        Value value = pop();
        if (!value.is_text()) {
            refuse(fmt::format("%{} needs a text, not a number", code));
        }
        return std::move(value.text());
    }

    void print(const PrintSpec& conversion_format) {
        const std::string code(1, conversion_format.conversion);
        switch (conversion_format.conversion) {
            case 'd':
                out_ += printf_number(conversion_format, "-+ 0", pop_number(code));
                break;
            case 'c':
                out_ += padded(std::string(1, static_cast<char>(pop_number(code) & 0xff)),
                               conversion_format);
                break;
            case 's': {
                const std::string text = pop_text(code);
                // Precision cuts the text before the width pads it: "%5.2s" with "abc" writes
                // three spaces and "ab".
                const std::size_t keep = conversion_format.precision >= 0
                                             ? static_cast<std::size_t>(conversion_format.precision)
                                             : std::string::npos;
                out_ += padded(std::string_view(text).substr(0, keep), conversion_format);
                break;
            }
            default:  // o, x, X
                // Negative numbers print as their 32-bit pattern, so -1 under %x gives ffffffff.
                out_ += printf_number(
                    conversion_format, "-#0",
                    static_cast<unsigned int>(static_cast<std::uint32_t>(pop_number(code))));
                break;
        }
    }

    void operate(char code) {
        const std::string name(1, code);
        switch (code) {
            case 'l':
                stack_.push_back(static_cast<std::int32_t>(std::min<std::size_t>(
                    pop_text(name).size(), std::numeric_limits<std::int32_t>::max())));
                return;
            case '!':
                stack_.push_back(pop_number(name) == 0 ? 1 : 0);
                return;
            case '~':
                stack_.push_back(~pop_number(name));
                return;
            case 'i':
                increment_first_two_arguments();
                return;
            // Neither acts while code runs: nesting is counted only by skip_branch(), and arriving
            // at "%;" just means the part taken is over.
            case '?':
            case ';':
                return;
            case 't':
                // Else-if chains need no code of their own. Take "%?%p1%t1%e%p2%t2%e3%;" with 0
                // and 5: the first %t pops 0 and skips to just after %e, %p2 pushes 5, the second
                // %t lets "2" through, and the next %e skips "3" up to the end.
                if (pop_number(name) == 0) {
                    skip_branch(true);
                }
                return;
            case 'e':
                // Reached only at the end of a then-part that ran.
                skip_branch(false);
                return;
            default:
                break;
        }
        // The right operand was pushed last and comes off first: "%{7}%{2}%-" gives 5.
        const std::int32_t right = pop_number(name);
        const std::int32_t left = pop_number(name);
        stack_.push_back(binary(code, left, right));
    }

    static std::int32_t binary(char code, std::int32_t left, std::int32_t right) {
        const std::int64_t a = left;
        const std::int64_t b = right;
        switch (code) {
            case '+':
                return wrapped(a + b);
            case '-':
                return wrapped(a - b);
            case '*':
                return wrapped(a * b);
            case '/':
                // In 64 bits, -2147483648 / -1 is representable and wraps back to -2147483648; in
                // 32 bits the division itself would overflow.
                return b == 0 ? 0 : wrapped(a / b);
            case 'm':
                return b == 0 ? 0 : wrapped(a % b);
            case '&':
                return left & right;
            case '|':
                return left | right;
            case '^':
                return left ^ right;
            case '=':
                return left == right ? 1 : 0;
            case '>':
                return left > right ? 1 : 0;
            case '<':
                return left < right ? 1 : 0;
            case 'A':
                return left != 0 && right != 0 ? 1 : 0;
            default:  // 'O'
                return left != 0 || right != 0 ? 1 : 0;
        }
    }

    // Changes the stored arguments, so it counts for later %p codes and not for values already on
    // the stack. "%i%p1%d" with 4 writes 5; texts are left alone.
    void increment_first_two_arguments() {
        for (std::size_t i = 0; i < 2; ++i) {
            if (!arguments_[i].is_text()) {
                arguments_[i].number() = wrapped(std::int64_t{arguments_[i].number()} + 1);
            }
        }
    }

    // Skips to just after the %; that closes the current conditional, or, when `stop_at_else`,
    // to just after its own %e when that comes first. Nested conditionals are skipped whole.
    void skip_branch(bool stop_at_else) {
        int depth = 0;
        while (!tokens_.done()) {
            // Reading whole tokens keeps the ';' in "%%;" from passing for the end of a
            // conditional. It also means that a malformed code in a skipped branch still fails the
            // expansion. If the input runs out first, the skip just ends, so a conditional without
            // its "%;" is accepted.
            const Token token = tokens_.next();
            if (token.kind != Token::Kind::Operator) {
                continue;
            }
            if (token.symbol == '?') {
                ++depth;
            } else if (token.symbol == ';') {
                if (depth == 0) {
                    return;
                }
                --depth;
            } else if (token.symbol == 'e' && depth == 0 && stop_at_else) {
                return;
            }
        }
    }

    Tokenizer tokens_;
    StaticVariables& statics_;
    std::array<Value, kArgumentCount> arguments_;
    std::array<Value, 26> dynamic_;
    std::vector<Value> stack_;
    std::string out_;
};

}  // namespace

Expected<std::string, std::string> expand(std::string_view format, std::span<const Value> arguments,
                                          StaticVariables& statics) {
    try {
        return Machine(format, arguments, statics).run();
    } catch (const ExpandError& error) {
        return Unexpected(error.message);
    }
}

}  // namespace testrun::terminfo
