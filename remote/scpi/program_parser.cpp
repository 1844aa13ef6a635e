/*
 * Breaks a program message into units and parses each into a header and typed parameters.
 * SplitUnits runs first and cuts at ';', stepping over strings and blocks that may contain one.
 * ParseUnit then drives a Reader, a cursor over one unit, which reads the header and afterwards
 * one parameter at a time. Syntax errors stop the unit at once, leaving what was read so far in
 * it. Whether a command exists or accepts its parameters is not decided here.
 */
#include "program_parser.h"

#include "error_queue.h"

#include <algorithm>
#include <cstdlib>

namespace scpi {

namespace {

// Larger numeric suffixes are held at this value, so that a long run of digits cannot overflow an
// int.
constexpr int LARGE_SUFFIX = 1000000;

bool IsWhite(char c)
{
    // Without the cast, bytes above 127 would be negative where char is signed, and would count as
    // white space.
    const unsigned char u = static_cast<unsigned char>(c);
    return u <= 32 && u != '\n';
}

bool IsAlpha(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

char Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The value of a hexadecimal digit, or -1.
int DigitValue(char c)
{
    if (IsDigit(c))
        return c - '0';
    const char upper = Upper(c);
    return (upper >= 'A' && upper <= 'F') ? upper - 'A' + 10 : -1;
}

// A cursor that moves forward over the text of one unit. The text is a view, so the characters
// must outlive the Reader. After a failed read the position may lie inside the faulty item, so
// parsing should not resume from there.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ >= text_.size(); }
    std::size_t Position() const { return pos_; }
    // The '\0' at the end is no letter, digit or punctuation that the callers look for, so they
    // can test Peek without asking AtEnd first.
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
    bool Take(char c)
    {
        if (AtEnd() || text_[pos_] != c)
            return false;
        ++pos_;
        return true;
    }
    // Returns true if any white space was skipped.
    bool SkipWhite()
    {
        const std::size_t start = pos_;
        while (!AtEnd() && IsWhite(text_[pos_]))
            ++pos_;
        return pos_ != start;
    }

    // A word in upper case: a letter, then letters, or with digits also digits and '_'. Reads
    // nothing unless it starts at a letter. Headers, character data and suffixes all use it.
    std::string ReadWord(bool withDigits)
    {
        std::string word;
        if (!IsAlpha(Peek()))
            return word;
        // Digits are left out for common commands and for units, so "10HZ2" stops before the '2'
        // and ParseUnit then refuses it.
        while (!AtEnd() && (IsAlpha(Peek()) || (withDigits && (IsDigit(Peek()) || Peek() == '_'))))
            word += Upper(text_[pos_++]);
        return word;
    }

    // A program mnemonic; its trailing digits are the numeric suffix.
    bool ReadMnemonic(Mnemonic& mnemonic)
    {
        const std::string word = ReadWord(true);
        if (word.empty())
            return false;
        std::size_t digits = word.size();
        // "SOUR2" gives the name SOUR and the suffix 2. The first character is a letter, so the
        // name cannot become empty.
        while (digits > 0 && IsDigit(word[digits - 1]))
            --digits;
        mnemonic.name = word.substr(0, digits);
        mnemonic.suffix = -1;
        if (digits < word.size()) {
            int value = 0;
            // The value is below 1000000 before each multiplication, so it stays under 10000000
            // before being capped.
            for (std::size_t i = digits; i < word.size(); ++i)
                value = value >= LARGE_SUFFIX ? LARGE_SUFFIX : value * 10 + (word[i] - '0');
            mnemonic.suffix = value > LARGE_SUFFIX ? LARGE_SUFFIX : value;
        }
        return true;
    }

    // One parameter; returns 0 or the error.
    int ReadParam(Param& param)
    {
        // The first character decides the kind. At the end of the text it is '\0', which matches
        // none of them, so a missing parameter is a syntax error.
        const char c = Peek();
        if (IsDigit(c) || c == '+' || c == '-' || c == '.')
            return ReadNumber(param) ? 0 : ERR_SYNTAX;
        // Must come before the plain '#' case: a digit after '#' starts a block, a letter may
        // start a non-decimal number.
        if (c == '#' && IsDigit(After()))
            return ReadBlock(param);
        if (c == '#')
            return ReadNonDecimal(param) ? 0 : ERR_SYNTAX;
        if (IsAlpha(c)) {
            param.kind = ParamKind::Character;
            param.text = ReadWord(true);
            return 0;
        }
        if (c == '"' || c == '\'')
            return ReadString(param) ? 0 : ERR_SYNTAX;
        return ERR_SYNTAX;
    }

private:
    char After() const { return pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0'; }

    // #<n><length><bytes>, or #0 and every byte to the end of the unit.
    int ReadBlock(Param& param)
    {
        // ReadParam has checked that a digit follows the '#', so both can be consumed without
        // looking.
        pos_ += 1;  // '#'
        const std::size_t digits = static_cast<std::size_t>(text_[pos_++] - '0');
        param.kind = ParamKind::Block;
        if (digits == 0) {
            param.text.assign(text_.substr(pos_));
            pos_ = text_.size();
            return 0;
        }
        std::size_t length = 0;
        for (std::size_t i = 0; i < digits; ++i, ++pos_) {
            if (AtEnd() || !IsDigit(text_[pos_]))
                return ERR_SYNTAX;
            length = length * 10 + static_cast<std::size_t>(text_[pos_] - '0');
        }
        // Compares with the bytes that remain, as pos_ is at most the size here. "#15hel"
        // announces 5 bytes but holds 3 and is refused.
        if (length > text_.size() - pos_)
            return ERR_INVALID_BLOCK;
        param.text.assign(text_.substr(pos_, length));
        pos_ += length;
        return 0;
    }

    bool ReadDigits(std::string& into)
    {
        const std::size_t start = pos_;
        while (!AtEnd() && IsDigit(text_[pos_]))
            into += text_[pos_++];
        return pos_ != start;
    }

    // <decimal numeric program data> followed by an optional suffix after optional white space.
    bool ReadNumber(Param& param)
    {
        std::string literal;
        if (Peek() == '+' || Peek() == '-')
            literal += text_[pos_++];
        bool digits = ReadDigits(literal);
        if (Take('.')) {
            literal += '.';
            // ReadDigits stands first so that it runs even when digits came before the point. "5."
            // and ".5" both pass; "." alone does not.
            digits = ReadDigits(literal) || digits;
        }
        if (!digits)
            return false;
        // White space may stand before an exponent or a suffix, so the reader looks ahead and
        // returns to this point when no E follows.
        const std::size_t mantissaEnd = pos_;
        SkipWhite();
        if (Peek() == 'E' || Peek() == 'e') {
            const std::size_t exponentStart = pos_;
            ++pos_;
            SkipWhite();
            // The exponent is gathered without the white space, which strtod would stop at: "1 E
            // 3" becomes "1e3".
            std::string exponent = "e";
            if (Peek() == '+' || Peek() == '-')
                exponent += text_[pos_++];
            if (ReadDigits(exponent)) {
                literal += exponent;
            } else {
                // Not an exponent: a suffix that begins with E.
                pos_ = exponentStart;
            }
        } else {
            pos_ = mantissaEnd;
        }
        param.kind = ParamKind::Number;
        param.number = std::strtod(literal.c_str(), nullptr);
        param.unit.clear();
        // Without a suffix the white space is given back, and ParseUnit skips it before looking
        // for a comma.
        const std::size_t beforeWhite = pos_;
        SkipWhite();
        param.unit = ReadWord(false);
        if (param.unit.empty())
            pos_ = beforeWhite;
        return true;
    }

    // <non-decimal numeric program data>: #H, #Q or #B and digits of that base; no suffix.
    bool ReadNonDecimal(Param& param)
    {
        ++pos_;  // '#'
        int base = 0;
        switch (Upper(Peek())) {
        case 'H': base = 16; break;
        case 'Q': base = 8; break;
        case 'B': base = 2; break;
        default: return false;
        }
        ++pos_;
        double value = 0.0;
        bool digits = false;
        // Stops at the first character that is no digit of the base. In "#B102" the '2' is left
        // over, and ParseUnit refuses it for want of a comma.
        for (int digit = DigitValue(Peek()); digit >= 0 && digit < base; digit = DigitValue(Peek())) {
            value = value * base + digit;  // grows to infinity when too long, refused later
            ++pos_;
            digits = true;
        }
        if (!digits)
            return false;
        param.kind = ParamKind::Number;
        param.number = value;
        param.unit.clear();
        return true;
    }

    // Reads up to the matching quote; the other kind of quote is ordinary text inside. A doubled
    // quote stands for one, so 'it''s' gives it's.
    bool ReadString(Param& param)
    {
        const char quote = text_[pos_++];
        param.kind = ParamKind::String;
        param.text.clear();
        while (!AtEnd()) {
            const char c = text_[pos_++];
            if (c != quote) {
                param.text += c;
                continue;
            }
            if (Peek() != quote)
                return true;
            param.text += quote;
            ++pos_;
        }
        return false;  // unterminated
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

// Returns how many bytes after the '#' at position at belong to a block, or 0 when no digit
// follows. In "#15hello" that is 7: two for the header and five for the data. It must follow the
// same block layout as ReadBlock, or a ';' inside a block would split the unit.
std::size_t BlockBytesAt(std::string_view line, std::size_t at)
{
    if (at + 1 >= line.size() || !IsDigit(line[at + 1]))
        return 0;
    const std::size_t digits = static_cast<std::size_t>(line[at + 1] - '0');
    if (digits == 0)
        return line.size() - at - 1;
    std::size_t end = at + 2;
    std::size_t length = 0;
    for (std::size_t i = 0; i < digits; ++i, ++end) {
        // A broken length covers just the part read so far; ParseUnit reports the fault.
        if (end >= line.size() || !IsDigit(line[end]))
            return end - at - 1;
        length = length * 10 + static_cast<std::size_t>(line[end] - '0');
    }
    // A block cut short ends with the line, so the result does not lead past its end.
    return std::min(length, line.size() - end) + (end - at - 1);
}

// The units are views into line, which must stay alive and unchanged while they are used.
std::vector<std::string_view> SplitUnits(std::string_view line)
{
    std::vector<std::string_view> units;
    std::size_t start = 0;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Inside a string a '#' is plain text and starts no block.
        if (quote == 0 && c == '#') {
            // Lands on the block's last byte; the loop's own step moves past it.
            i += BlockBytesAt(line, i);
            continue;
        }
        if (quote != 0) {
            if (c == quote)
                quote = 0;  // a doubled quote reopens at once on the next character
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ';') {
            units.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    units.push_back(line.substr(start));

    auto blank = [](std::string_view unit) {
        for (const char c : unit)
            if (!IsWhite(c))
                return false;
        return true;
    };
    // A blank line gives no units, and one trailing ';' is forgiven. Blank units elsewhere are
    // kept, and ParseUnit answers them with a syntax error.
    if (units.size() == 1 && blank(units.front()))
        units.clear();
    else if (units.size() > 1 && blank(units.back()))
        units.pop_back();
    return units;
}

int ParseUnit(std::string_view text, ProgramUnit& unit)
{
    // Clears what an earlier parse left, so the same unit can be used again.
    unit = ProgramUnit();
    Reader reader(text);
    reader.SkipWhite();

    if (reader.Take('*')) {
        unit.common = true;
        Mnemonic mnemonic;
        mnemonic.name = reader.ReadWord(false);
        if (mnemonic.name.empty())
            return ERR_SYNTAX;
        unit.header.push_back(mnemonic);
    } else {
        // A leading ':' is recorded, not added to the header; it tells that the header starts from
        // the root.
        unit.rooted = reader.Take(':');
        do {
            Mnemonic mnemonic;
            if (!reader.ReadMnemonic(mnemonic))
                return ERR_SYNTAX;
            unit.header.push_back(std::move(mnemonic));
        } while (reader.Take(':'));
    }
    unit.query = reader.Take('?');

    // Remembered because parameters need white space before them, while a header alone may end
    // directly.
    const bool white = reader.SkipWhite();
    if (reader.AtEnd())
        return 0;
    if (!white)
        return ERR_SYNTAX;  // the header runs into something that is not a separator
    // Room for every parameter at once: a table's thousands of points are not moved again and
    // again as the vector grows. Commas inside strings and blocks only make it larger.
    const std::string_view rest = text.substr(reader.Position());
    unit.params.reserve(std::min<std::size_t>(std::count(rest.begin(), rest.end(), ',') + 1, MAX_KEPT_PARAMS));
    for (;;) {
        Param param;
        if (const int error = reader.ReadParam(param); error != 0)
            return error;
        // Parameters past the limit are still parsed and counted but not stored, so paramCount can
        // exceed params.size(). Use the count to judge how many were sent, and the size to index.
        if (unit.params.size() < MAX_KEPT_PARAMS)
            unit.params.push_back(std::move(param));
        ++unit.paramCount;
        reader.SkipWhite();
        if (reader.AtEnd())
            return 0;
        if (!reader.Take(','))
            return ERR_SYNTAX;
        // After a comma another parameter must follow: "1," ends in a syntax error from ReadParam.
        reader.SkipWhite();
    }
}

}  // namespace scpi
