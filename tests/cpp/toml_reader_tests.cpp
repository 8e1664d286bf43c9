// Unit tests of the TOML reader: tagged JSON of tricky documents, syntax errors with their
// spans, deep nesting, and the public conformance suite value for value.
#include <gtest/gtest.h>

#include "row_name.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "tagged_json.hpp"
#include "toml/reader.hpp"
#include "text/utf8.hpp"

using namespace quib::toml;
namespace text = quib::text;

namespace {

// --- a small JSON reader, enough for the suite's expected files and our own output

struct Json {
    // Type starts as Null, so a default-constructed Json, such as the placeholder appended before
    // a member or element is read, stays null until value() fills it.
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    // Holds strings decoded from their escapes, but numbers, booleans and null as the exact
    // characters read, so difference() compares them as text; a null's text is "null".
    std::string text;  // strings, numbers, booleans
    std::vector<Json> items;
    // Keeps object members in reading order and keeps repeated keys; difference() relies on that
    // order to recognise a tagged value as "type" followed by "value".
    std::vector<std::pair<std::string, Json>> members;
};

// Reads one JSON text into a Json tree by recursive descent over a string_view, with a single read
// position that every helper advances; it is enough for the suite's expected files and the
// reader's own tagged output, and reports only success or failure.
class JsonReader {
public:
    // Keeps only a view, so the text must outlive the reader; each call site passes a string that
    // lives through the read.
    explicit JsonReader(std::string_view s) : s_(s) {}
    // Succeeds only when one value is read and nothing but whitespace follows it, so "[1] x" or
    // two documents in a row fail.
    bool read(Json& out) {
        if (!value(out)) return false;
        blanks();
        return i_ == s_.size();
    }

private:
    // The byte is cast to unsigned char before std::isspace so bytes above 0x7F from UTF-8 text
    // never reach it as negative values.
    void blanks() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    // Expects i_ on an opening quote; on success i_ ends just past the closing quote and the
    // decoded characters have been appended to out.
    bool string(std::string& out) {
        if (s_[i_] != '"') return false;
        ++i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            if (s_[i_] != '\\') {
                out += s_[i_++];
                continue;
            }
            // Takes the byte after the backslash and steps past it, so each case below starts with
            // i_ on the first byte after the escape letter.
            const char e = s_[++i_];
            ++i_;
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    unsigned cp = std::stoul(std::string(s_.substr(i_, 4)), nullptr, 16);
                    i_ += 4;
                    if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(i_, 2) == "\\u") {
                        const unsigned low = std::stoul(std::string(s_.substr(i_ + 2, 4)), nullptr, 16);
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        i_ += 6;
                    }
                    // The code point is written as UTF-8, so text from the expected files compares
                    // byte for byte with the reader's UTF-8 output.
                    quib::text::append_utf8(out, static_cast<char32_t>(cp));
                    break;
                }
                default: out += e; break;
            }
        }
        // Steps over the closing quote.
        ++i_;
        return true;
    }
    // Dispatches on the first non-blank byte: a bracket or brace starts a container, a quote a
    // string, and anything else is read as a bare word.
    bool value(Json& out) {
        blanks();
        // End of input where a value is due is a failure, so read() rejects empty or blank text.
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '{' || c == '[') {
            out.type = c == '{' ? Json::Type::Object : Json::Type::Array;
            ++i_;
            blanks();
            // An empty container closes at once; otherwise the loop expects a value, so a trailing
            // comma such as [1,] fails when value() finds no word at the bracket.
            if (s_[i_] == (c == '{' ? '}' : ']')) {
                ++i_;
                return true;
            }
            for (;;) {
                blanks();
                if (c == '{') {
                    std::string key;
                    if (!string(key)) return false;
                    blanks();
                    if (s_[i_++] != ':') return false;
                    // The member is appended before its value is read so the value is parsed
                    // straight into its place; the recursion makes the call depth follow the
                    // JSON's nesting.
                    out.members.emplace_back(std::move(key), Json{});
                    if (!value(out.members.back().second)) return false;
                } else {
                    out.items.emplace_back();
                    if (!value(out.items.back())) return false;
                }
                blanks();
                if (s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                // After each element only a comma or the matching closing bracket may follow;
                // anything else ends the container with failure.
                return s_[i_++] == (c == '{' ? '}' : ']');
            }
        }
        if (c == '"') {
            out.type = Json::Type::String;
            return string(out.text);
        }
        // A bare word is a run of letters, digits and - . + characters, which covers numbers like
        // -1.5e+10 as well as true, false and null.
        const std::size_t start = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' || s_[i_] == '.' || s_[i_] == '+')) ++i_;
        out.text = s_.substr(start, i_ - start);
        // null and true/false are chosen by exact match; every other run is a Number, kept as
        // written.
        out.type = out.text == "null" ? Json::Type::Null : (out.text == "true" || out.text == "false") ? Json::Type::Bool : Json::Type::Number;
        // Fails when no byte was taken, such as at a stray closing bracket or colon.
        return i_ > start;
    }
    std::string_view s_;
    std::size_t i_ = 0;
};

// Turns a tagged float's text into a double so different spellings of one value compare equal,
// e.g. "1e+07" and "10000000".
double float_value(const std::string& text) {
    if (text == "inf" || text == "+inf") return INFINITY;
    if (text == "-inf") return -INFINITY;
    // Any text containing nan is NaN, so "nan", "+nan" and "-nan" all match one another; the sign
    // of a NaN is not compared.
    if (text.find("nan") != std::string::npos) return NAN;
    // Everything else goes through strtod; text it cannot read gives 0.
    return std::strtod(text.c_str(), nullptr);
}

// Date-times compare as values: seconds written when omitted, no trailing zeros in fractions.
std::string normal_date_time(std::string text) {
    // Uppercasing first makes the separators t and z, written in lowercase, compare equal with T
    // and Z.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A space between date and time becomes T; only a space at index 10, right after a full date,
    // is changed.
    if (text.size() > 10 && text[10] == ' ') text[10] = 'T';
    // The time part begins two bytes before the first colon, at the hour; a date alone has no
    // colon and comes back only uppercased.
    const std::size_t time = text.find(':') == std::string::npos ? std::string::npos : text.find(':') - 2;
    if (time == std::string::npos) return text;
    // When the minutes are followed by nothing or by something other than a colon, ":00" is
    // inserted: in "1979-05-27T07:32Z" time is 11, byte 16 is Z, giving "1979-05-27T07:32:00Z";
    // "07:32" ends at time + 5 and becomes "07:32:00".
    if (time + 5 == text.size() || (text.size() > time + 5 && text[time + 5] != ':')) text.insert(time + 5, ":00");
    // A fraction starts at the dot after the seconds, time + 8, and its digits run from time + 9.
    if (text.size() > time + 8 && text[time + 8] == '.') {
        std::size_t end = time + 9;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        std::size_t last = end;
        while (last > time + 9 && text[last - 1] == '0') --last;
        // A fraction of only zeros loses its dot too: "07:32:00.000" becomes "07:32:00".
        if (last == time + 9 && text[time + 9] == '0') last = time + 8;
        // Erases from last up to the end of the digits, so an offset or Z after the fraction
        // stays.
        text.erase(last, end - last);
    }
    return text;
}

// Empty when equal, otherwise where and how they differ. Comparison of tagged JSON trees.
std::string difference(const Json& want, const Json& got, const std::string& where) {
    // Returns a path to the first difference, such as ".a[2]: array length", or an empty string
    // when the trees agree; the walk stops at the first mismatch.
    if (want.type != got.type) return where + ": different JSON types";
    if (want.type == Json::Type::Array) {
        if (want.items.size() != got.items.size()) return where + ": array length";
        for (std::size_t i = 0; i < want.items.size(); ++i) {
            if (auto d = difference(want.items[i], got.items[i], where + "[" + std::to_string(i) + "]"); !d.empty()) return d;
        }
        return {};
    }
    // Strings, numbers, booleans and null match only when their texts are equal; only tagged
    // values below get a looser comparison.
    if (want.type != Json::Type::Object) return want.text == got.text ? "" : where + ": " + want.text + " vs " + got.text;
    // Keys of got are indexed in a map, so the count compared next is of got's distinct keys
    // against all of want's members.
    std::map<std::string, const Json*> mine;
    for (const auto& [k, v] : got.members) mine[k] = &v;
    if (mine.size() != want.members.size()) return where + ": key count";
    // A tagged value is an object of exactly two members, type then value in that order; the
    // lambda returns the value member or null, and an object shaped otherwise is compared as a
    // plain object below.
    const auto tag = [](const Json& j) -> const Json* {
        if (j.members.size() != 2 || j.members[0].first != "type" || j.members[1].first != "value") return nullptr;
        return &j.members[1].second;
    };
    // Both sides must be tagged and want's type a string; then the types must match and the values
    // compare by kind.
    if (tag(want) && tag(got) && want.members[0].second.type == Json::Type::String) {
        const std::string& type = want.members[0].second.text;
        if (type != got.members[0].second.text) return where + ": type " + type + " vs " + got.members[0].second.text;
        const std::string& a = tag(want)->text;
        const std::string& b = tag(got)->text;
        // Floats compare as doubles, with any two NaNs equal, so "inf" and "+inf", or "0.1" and
        // "1e-01", agree.
        if (type == "float") {
            const double x = float_value(a), y = float_value(b);
            return (x == y || (std::isnan(x) && std::isnan(y))) ? "" : where + ": " + a + " vs " + b;
        }
        // Every date and time kind, the tags starting with date or time, compares after
        // normal_date_time, so "07:32" matches "07:32:00".
        if (type.starts_with("date") || type.starts_with("time")) {
            return normal_date_time(a) == normal_date_time(b) ? "" : where + ": " + a + " vs " + b;
        }
        return a == b ? "" : where + ": " + a + " vs " + b;
    }
    // Every key of want must be found in got; with the counts already equal, both then hold the
    // same keys.
    for (const auto& [k, v] : want.members) {
        const auto it = mine.find(k);
        if (it == mine.end()) return where + ": missing key " + k;
        if (auto d = difference(v, *it->second, where + "." + k); !d.empty()) return d;
    }
    return {};
}

// Binary mode keeps CR LF and every other byte of the suite's files as they are.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives the tagged JSON, or "error: " plus the message when reading fails, so a row can expect
// either as one string.
std::string tagged(std::string_view text) {
    auto json = tagged_json(text);
    return json ? *json : "error: " + json.error().message;
}

}  // namespace

// Every valid TOML 1.1 document of the conformance suite reads to the values of its JSON file,
// and every invalid one is refused. The suite is not part of this repository: QUIB_TOML_TEST_DIR
// names its tests folder (and then it must be there), otherwise it is looked for beside the
// repository and skipped when absent.
TEST(Conformance, TomlTestSuite) {
    // A set environment variable wins over the built-in path and turns a missing suite into a
    // failure instead of a skip.
    const char* named = std::getenv("QUIB_TOML_TEST_DIR");
    const std::filesystem::path root = named ? named : TOML_TEST_DIR;
    if (!named && !std::filesystem::exists(root / "files-toml-1.1.0")) {
        GTEST_SKIP() << "toml-test suite not found at " << root << " (set QUIB_TOML_TEST_DIR to run it)";
    }
    // The list file names one file per line, relative to root; its .json lines are passed over
    // below.
    std::ifstream list(root / "files-toml-1.1.0");
    ASSERT_TRUE(list) << root;
    int valid = 0, invalid = 0;
    for (std::string name; std::getline(list, name);) {
        if (!name.ends_with(".toml")) continue;
        const std::string text = read_file(root / name);
        const auto json = tagged_json(text);
        if (name.starts_with("valid/")) {
            ++valid;
            // A refused valid file is recorded and the loop moves on, so one run reports every
            // failing file.
            if (!json) {
                ADD_FAILURE() << name << ": " << json.error().message;
                continue;
            }
            Json want, got;
            // The expected file has the same name with .json in place of the five-byte ".toml":
            // "valid/x.toml" reads "valid/x.json".
            const std::string expected = read_file(root / (name.substr(0, name.size() - 5) + ".json"));
            ASSERT_TRUE(JsonReader(expected).read(want)) << name;
            // The reader's own output must also be JSON this small reader accepts before the trees
            // are compared.
            ASSERT_TRUE(JsonReader(*json).read(got)) << name << ": " << *json;
            EXPECT_EQ(difference(want, got, ""), "") << name;
        } else {
            ++invalid;
            // Only refusal is checked for invalid files; the message is not compared.
            EXPECT_FALSE(json) << name << " was accepted";
        }
    }
    // The lower bounds catch a list file that is empty or cut short, which would otherwise pass
    // with nothing run.
    EXPECT_GT(valid, 200);
    EXPECT_GT(invalid, 400);
}

// One case: a TOML text and the exact tagged JSON, or "error: " and a message, that tagged() must
// return.
struct TaggedRow {
    std::string text;
    std::string json;
};

class ReaderValues : public testing::TestWithParam<TaggedRow> {};

// Whole strings are compared, so spacing and member order in the expected JSON must match the
// output exactly.
TEST_P(ReaderValues, TaggedJson) { EXPECT_EQ(tagged(GetParam().text), GetParam().json); }

// Builds a tagged value by literal concatenation, so both arguments must be string literals:
// T("integer", "1") gives {"type": "integer", "value": "1"}.
#define T(type, value) "{\"type\": \"" type "\", \"value\": \"" value "\"}"

// Each case is named by row_name from its index and TOML text.
INSTANTIATE_TEST_SUITE_P(
    Reader, ReaderValues,
    testing::Values(
        // integers: the edges of 64 bits, beyond them up to 128 bits, the other bases
        TaggedRow{"a = 9223372036854775807", "{\"a\": " T("integer", "9223372036854775807") "}"},
        TaggedRow{"a = -9223372036854775808", "{\"a\": " T("integer", "-9223372036854775808") "}"},
        TaggedRow{"a = 9223372036854775808", "{\"a\": " T("integer", "9223372036854775808") "}"},
        TaggedRow{"a = 18446744073709551615", "{\"a\": " T("integer", "18446744073709551615") "}"},
        TaggedRow{"a = 18446744073709551616", "{\"a\": " T("integer", "18446744073709551616") "}"},
        TaggedRow{"a = -9223372036854775809", "{\"a\": " T("integer", "-9223372036854775809") "}"},
        TaggedRow{"a = 170141183460469231731687303715884105728", "{\"a\": " T("integer", "170141183460469231731687303715884105728") "}"},
        TaggedRow{"a = -170141183460469231731687303715884105728", "{\"a\": " T("integer", "-170141183460469231731687303715884105728") "}"},
        TaggedRow{"a = 340282366920938463463374607431768211455", "{\"a\": " T("integer", "340282366920938463463374607431768211455") "}"},
        TaggedRow{"a = 0xffff_ffff_ffff_ffff", "{\"a\": " T("integer", "18446744073709551615") "}"},
        TaggedRow{"a = 0x7fffffffffffffff", "{\"a\": " T("integer", "9223372036854775807") "}"},
        TaggedRow{"a = 0o777\nb = 0b1010\nc = 0x00DEADbeef", "{\"a\": " T("integer", "511") ", \"b\": " T("integer", "10") ", \"c\": " T("integer", "3735928559") "}"},
        TaggedRow{"a = 1_000\nb = +0\nc = -0", "{\"a\": " T("integer", "1000") ", \"b\": " T("integer", "0") ", \"c\": " T("integer", "0") "}"},
        // floats: exact rounding, long literals, signed zero and the special values
        TaggedRow{"a = 0.1\nb = 1e300\nc = 1E-7\nd = 6.02_2e+2_3", "{\"a\": " T("float", "0.1") ", \"b\": " T("float", "1e+300") ", \"c\": " T("float", "1e-07") ", \"d\": " T("float", "6.022e+23") "}"},
        TaggedRow{"a = 1." + std::string(128, '1'), "{\"a\": " T("float", "1.1111111111111112") "}"},
        TaggedRow{"a = 0." + std::string(400, '0') + "1\nb = -0.0_0" + std::string(400, '0') + "1e+10", "{\"a\": " T("float", "0") ", \"b\": " T("float", "-0") "}"},
        TaggedRow{"a = 1e-400\nb = -1e-400\nc = 4.9e-324", "{\"a\": " T("float", "0") ", \"b\": " T("float", "-0") ", \"c\": " T("float", "5e-324") "}"},
        TaggedRow{"a = -0.0\nb = +inf\nc = -inf\nd = nan\ne = -nan\nf = +nan", "{\"a\": " T("float", "-0") ", \"b\": " T("float", "inf") ", \"c\": " T("float", "-inf") ", \"d\": " T("float", "nan") ", \"e\": " T("float", "-nan") ", \"f\": " T("float", "nan") "}"},
        TaggedRow{"a = 1e007", "{\"a\": " T("float", "1e+07") "}"},
        // strings: every escape, multi-line trimming, CRLF, literal strings
        TaggedRow{R"(a = "\b\t\n\f\r\"\\\e\x41\u00e9\U0001F600")", "{\"a\": " T("string", "\\u0008\\u0009\\u000a\\u000c\\u000d\\\"\\\\\\u001bAé😀") "}"},
        // the Unicode scalar values next to the surrogates and the last one
        TaggedRow{R"(a = "\uD7FF\uE000\U0010FFFF")", "{\"a\": " T("string", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF") "}"},
        TaggedRow{"a = \"\"\"\nx\\\n   \n  y\"\"\"", "{\"a\": " T("string", "xy") "}"},
        // a CR LF inside a multi-line string reads as LF
        TaggedRow{"a = \"\"\"\r\nx\r\ny\"\"\"\"\"", "{\"a\": " T("string", "x\\u000ay\\\"\\\"") "}"},
        TaggedRow{"a = '''x\r\ny'''", "{\"a\": " T("string", "x\\u000ay") "}"},
        // a comment right after a one-digit number
        TaggedRow{"a = 1#:\nb = [1#:\n]", "{\"a\": " T("integer", "1") ", \"b\": [" T("integer", "1") "]}"},
        TaggedRow{"a = '''\nC:\\x'''''\nb = 'a\"\\n'", "{\"a\": " T("string", "C:\\\\x''") ", \"b\": " T("string", "a\\\"\\\\n") "}"},
        TaggedRow{"\"a.b\" = 1\n'c d'.\"\\u0065\" = 2", "{\"a.b\": " T("integer", "1") ", \"c d\": {\"e\": " T("integer", "2") "}}"},
        // tables: dotted keys, headers in any order, arrays of tables, 1.1 inline tables
        TaggedRow{"[a.b]\nx = 1\n[a]\ny = 2\nb.z = 3", "error: duplicate key"},
        TaggedRow{"[a.b.c]\n[a]\nb.d = 1", "{\"a\": {\"b\": {\"c\": {}, \"d\": " T("integer", "1") "}}}"},
        TaggedRow{"[[a]]\nx = 1\n[a.b]\n[[a]]\n[[a.c]]", "{\"a\": [{\"x\": " T("integer", "1") ", \"b\": {}}, {\"c\": [{}]}]}"},
        TaggedRow{"a = {\n  b = 1, # one\n  c.d = [1,\n 2],\n}", "{\"a\": {\"b\": " T("integer", "1") ", \"c\": {\"d\": [" T("integer", "1") ", " T("integer", "2") "]}}}"},
        TaggedRow{"a = [[1, [2]], {b = [3]}, [], 4]", "{\"a\": [[" T("integer", "1") ", [" T("integer", "2") "]], {\"b\": [" T("integer", "3") "]}, [], " T("integer", "4") "]}"},
        TaggedRow{"\xEF\xBB\xBF" "a = true", "{\"a\": " T("bool", "true") "}"},
        // date-times, seconds optional
        TaggedRow{"a = 2024-02-29\nb = 1600-02-29\nc = 2023-01-31\nd = 2023-04-30\ne = 2023-12-31",
                  "{\"a\": " T("date-local", "2024-02-29") ", \"b\": " T("date-local", "1600-02-29") ", \"c\": " T("date-local", "2023-01-31") ", \"d\": " T("date-local", "2023-04-30") ", \"e\": " T("date-local", "2023-12-31") "}"},
        TaggedRow{"a = 1979-05-27 07:32z\nb = 07:32\nc = 1979-05-27t07:32:00.999999\nd = 2000-02-29\ne = 1979-05-27T00:32:00-07:00",
                  "{\"a\": " T("datetime", "1979-05-27T07:32Z") ", \"b\": " T("time-local", "07:32") ", \"c\": " T("datetime-local", "1979-05-27T07:32:00.999999") ", \"d\": " T("date-local", "2000-02-29") ", \"e\": " T("datetime", "1979-05-27T00:32:00-07:00") "}"}),
    [](const testing::TestParamInfo<TaggedRow>& info) { return row_name(info.index, info.param.text); });

#undef T

// A TOML text that must fail, with the whole message and the byte span it points at; end is one
// past the last byte, as in "a : 1" where the colon at 2 gives 2, 3, and "é = 1" where the
// two-byte é gives 0, 2.
struct ErrorRow {
    std::string text;
    std::string message;
    std::size_t start, end;
};

class ReaderErrors : public testing::TestWithParam<ErrorRow> {};

// The document must be refused; message, start and end are each compared exactly.
TEST_P(ReaderErrors, MessageAndSpan) {
    const auto document = read_toml(GetParam().text);
    ASSERT_FALSE(document) << GetParam().text;
    EXPECT_EQ(document.error().message, GetParam().message);
    EXPECT_EQ(document.error().span.start, GetParam().start);
    EXPECT_EQ(document.error().span.end, GetParam().end);
}

INSTANTIATE_TEST_SUITE_P(
    Reader, ReaderErrors,
    testing::Values(
        ErrorRow{"a : 1", "expected `=` after a key, found `:`", 2, 3},
        ErrorRow{"a = ", "expected a value, found end of file", 4, 4},
        ErrorRow{"a = 1 2", "expected end of line after a value, found `2`", 6, 7},
        ErrorRow{"a = \"abc\nb = 1", "unterminated string", 4, 8},
        ErrorRow{"a = '''abc", "unterminated string", 4, 10},
        ErrorRow{"a = \"\\q\"", "invalid escape sequence `\\q`", 5, 7},
        ErrorRow{"a = \"\\uD800\"", "escape sequence `\\uD800` is not a Unicode scalar value", 5, 11},
        ErrorRow{"a = \"\\uDFFF\"", "escape sequence `\\uDFFF` is not a Unicode scalar value", 5, 11},
        ErrorRow{"a = \"\\U00110000\"", "escape sequence `\\U00110000` is not a Unicode scalar value", 5, 15},
        ErrorRow{"a = \"\\x4\"", "expected 2 hexadecimal digits in the escape sequence `\\x`", 5, 9},
        ErrorRow{"a = \"\x01\"", "control character U+0001 in a string", 5, 6},
        ErrorRow{"a = \"\xC3\"", "invalid UTF-8 in a string", 5, 6},
        ErrorRow{"a = 1 # \x7f", "control character U+007F in a comment", 8, 9},
        ErrorRow{"é = 1", "expected a key, found character U+00E9", 0, 2},
        ErrorRow{"a+b = 1", "expected `=` after a key, found `+`", 1, 2},
        ErrorRow{"a = 1\na = 2", "duplicate key", 6, 7},
        ErrorRow{"a.b = 1\na.b.c = 2", "duplicate key", 10, 11},
        ErrorRow{"a.b = 1\n a . b = 2", "duplicate key", 9, 14},
        ErrorRow{"[a]\n[a]", "duplicate key", 4, 5},
        ErrorRow{"[ a . \"b\" ]\n[a.\"b\"]", "duplicate key", 12, 13},
        ErrorRow{"a = {}\n[a.b]", "duplicate key", 7, 8},
        ErrorRow{"a = {b = 1}\na.c = 2", "duplicate key", 12, 13},
        ErrorRow{"a = [1]\n[[a]]", "duplicate key", 8, 9},
        ErrorRow{"[a]\nb.c = 1\n[a.b]", "duplicate key", 12, 13},
        ErrorRow{"[[a]]\n[a]", "duplicate key", 6, 7},
        ErrorRow{"a = {b = 1, b = 2}", "duplicate key", 12, 13},
        ErrorRow{"a = [1 2]", "expected `,` or `]` after an array element, found `2`", 7, 8},
        ErrorRow{"a = {b = 1 c = 2}", "expected `,` or `}` after a value in an inline table, found `c`", 11, 12},
        ErrorRow{"[a", "expected `]` after a table header's key, found end of file", 2, 2},
        ErrorRow{"[[a]", "expected `]]` after a table header's key, found end of file", 4, 4},
        // numbers
        ErrorRow{"a = 340282366920938463463374607431768211456", "integer number overflowed", 4, 43},
        ErrorRow{"a = -170141183460469231731687303715884105729", "integer number overflowed", 4, 44},
        ErrorRow{"a = 0x1_0000_0000_0000_0000_0000_0000_0000_0000", "integer number overflowed", 4, 47},
        ErrorRow{"a = 1e400", "floating-point number overflowed", 4, 9},
        ErrorRow{"a = -1.8e308", "floating-point number overflowed", 4, 12},
        ErrorRow{"a = 1" + std::string(400, '0') + "e-2", "floating-point number overflowed", 4, 408},
        ErrorRow{"a = 012", "invalid number `012`: leading zeros are not allowed", 4, 7},
        ErrorRow{"a = 1__0", "invalid number `1__0`", 4, 8},
        ErrorRow{"a = 1_", "invalid number `1_`", 4, 6},
        ErrorRow{"a = -0x1", "invalid number `-0x1`: a sign is not allowed before a hexadecimal, octal or binary integer", 4, 8},
        ErrorRow{"a = 0x1p3", "invalid number `0x1p3`", 4, 9},
        ErrorRow{"a = 1.", "invalid number `1.`: expected digits after the decimal point", 4, 6},
        ErrorRow{"a = .5", "expected a value, found `.5`", 4, 6},
        ErrorRow{"a = 1e", "invalid number `1e`: expected digits in the exponent", 4, 6},
        ErrorRow{"a = 0o8", "invalid number `0o8`", 4, 7},
        ErrorRow{"a = infinity", "expected a value, found `infinity`", 4, 12},
        // date-times
        ErrorRow{"a = 1979-02-29", "invalid date-time `1979-02-29`", 4, 14},
        // the calendar: a century is a leap year only when 400 divides it; each month's last day
        ErrorRow{"a = 1900-02-29", "invalid date-time `1900-02-29`", 4, 14},
        ErrorRow{"a = 2024-02-30", "invalid date-time `2024-02-30`", 4, 14},
        ErrorRow{"a = 2023-04-31", "invalid date-time `2023-04-31`", 4, 14},
        ErrorRow{"a = 2023-11-31", "invalid date-time `2023-11-31`", 4, 14},
        ErrorRow{"a = 2023-12-32", "invalid date-time `2023-12-32`", 4, 14},
        ErrorRow{"a = 2023-13-01", "invalid date-time `2023-13-01`", 4, 14},
        ErrorRow{"a = 2023-00-10", "invalid date-time `2023-00-10`", 4, 14},
        ErrorRow{"a = 2023-01-00", "invalid date-time `2023-01-00`", 4, 14},
        ErrorRow{"a = 07:60", "invalid date-time `07:60`", 4, 9},
        ErrorRow{"a = 07:32:00Z", "invalid date-time `07:32:00Z`", 4, 13},
        ErrorRow{"a = 1979-05-27T07:32:00+24:00", "invalid date-time `1979-05-27T07:32:00+24:00`", 4, 29},
        // The text a message quotes ends on a character's boundary, and shows as a found string does:
        // a control or invisible character, a line break, as its escape.
        ErrorRow{"a = 1979-05-27T\u00e9", "invalid date-time `1979-05-27T\u00e9`", 4, 17},
        ErrorRow{"a = 1979-05-27T\u202e1", "invalid date-time `1979-05-27T\\u{202e}`", 4, 18},
        ErrorRow{"a = 1979-05-27T\n", "invalid date-time `1979-05-27T\\n`", 4, 16},
        ErrorRow{"a = 07:3\u00e9", "invalid date-time `07:3`", 4, 8},
        ErrorRow{"a = \"\\\x1b]0;t\x07\"", "invalid escape sequence `\\\\u{1b}`", 5, 7},
        ErrorRow{"a = \"\\\u202e\"", "invalid escape sequence `\\\\u{202e}`", 5, 9},
        ErrorRow{"a = \"\\\u00e9\"", "invalid escape sequence `\\\u00e9`", 5, 8},
        ErrorRow{"a = \"\\\nb = 1", "invalid escape sequence `\\\\n`", 5, 7},
        ErrorRow{"a = \"\\\r\n\"", "invalid escape sequence `\\\\r`", 5, 7},
        ErrorRow{"a = \"\\\t\"", "invalid escape sequence `\\\\t`", 5, 7},
        // A long word is shown by its two ends.
        ErrorRow{"a = 1" + std::string(3000, 'x'), "invalid number `1" + std::string(511, 'x') + "\u2026" + std::string(512, 'x') + "`", 4, 3005},
        ErrorRow{"a = 1979-05-27T0" + std::string(3000, '0'), "invalid date-time `1979-05-27T0" + std::string(500, '0') + "\u2026" + std::string(512, '0') + "`", 4, 3016},
        ErrorRow{"a = x" + std::string(1023, 'y'), "expected a value, found `x" + std::string(1023, 'y') + "`", 4, 1028}),
    [](const testing::TestParamInfo<ErrorRow>& info) { return row_name(info.index, info.param.text); });

// A duplicate key says where what it names was defined first (`first`, quoted by the text it
// spans) and the names of the keys from the root to it.
struct DuplicateRow {
    std::string text;
    std::string first;
    // Byte offset where first starts in text: in "[x]\na.b = 1\n[x.a]" the first a follows the
    // four bytes "[x]\n", so 4.
    std::size_t first_start;
    std::vector<std::string> keys;
};

class ReaderDuplicates : public testing::TestWithParam<DuplicateRow> {};

TEST_P(ReaderDuplicates, FirstDefinitionAndKeys) {
    const DuplicateRow& row = GetParam();
    const auto document = read_toml(row.text);
    ASSERT_FALSE(document) << row.text;
    const ParseError& error = document.error();
    // Asserted so that first and keys, which belong to a duplicate-key error, are only checked on
    // one.
    ASSERT_EQ(error.kind, ParseError::Kind::DuplicateKey) << error.message;
    EXPECT_EQ(error.first.start, row.first_start);
    // Checked before slicing so that end minus start cannot wrap around.
    ASSERT_LE(error.first.start, error.first.end);
    // The span must quote exactly the expected text of the first definition, such as "[a]" for a
    // header or just a for a key.
    EXPECT_EQ(std::string_view(row.text).substr(error.first.start, error.first.end - error.first.start), row.first);
    EXPECT_EQ(error.keys, row.keys);
}

INSTANTIATE_TEST_SUITE_P(
    Reader, ReaderDuplicates,
    testing::Values(
        // a value's key twice, at the root, under a header, in a dotted table
        DuplicateRow{"a = 1\na = 2", "a", 0, {"a"}},
        DuplicateRow{"[config]\noptimization_level = 1\noptimization_level = 2", "optimization_level", 9,
                     {"config", "optimization_level"}},
        DuplicateRow{"a.b = 1\n a . b = 2", "b", 2, {"a", "b"}},
        DuplicateRow{"[\"conf\\u0069g\"]\n'a b' = 1\n\"a b\" = 2", "'a b'", 16, {"config", "a b"}},
        // a dotted key or a header through a value
        DuplicateRow{"a = 1\na.b = 2", "a", 0, {"a"}},
        DuplicateRow{"a.b = 1\na.b.c = 2", "b", 2, {"a", "b"}},
        DuplicateRow{"x = [1]\n[x.y]", "x", 0, {"x"}},
        // a table defined twice: by headers, over a dotted or implicit table, as an array of tables
        DuplicateRow{"[a]\n[a]", "[a]", 0, {"a"}},
        DuplicateRow{"[ a . \"b\" ]\n[a.\"b\"]", "[ a . \"b\" ]", 0, {"a", "b"}},
        DuplicateRow{"a.b = 1\n[a]", "a", 0, {"a"}},
        DuplicateRow{"[x]\na.b = 1\n[x.a]", "a", 4, {"x", "a"}},
        DuplicateRow{"[a.b]\n[a]\nb.x = 1", "[a.b]", 0, {"a", "b"}},
        DuplicateRow{"[a.b.c]\n[a]\nb.d = 1\n[a.b]", "b", 3, {"a", "b"}},
        DuplicateRow{"[a.b]\n[[a]]", "a", 1, {"a"}},
        DuplicateRow{"[x]\n[[x]]", "[x]", 0, {"x"}},
        DuplicateRow{"[[x]]\n[x]", "[[x]]", 0, {"x"}},
        DuplicateRow{"x = [1]\n[[x]]", "x", 0, {"x"}},
        // an inline table, which nothing may extend: its key
        DuplicateRow{"a = {b = 1}\na.c = 2", "a", 0, {"a"}},
        DuplicateRow{"a = {}\n[a.b]", "a", 0, {"a"}},
        DuplicateRow{"a = {b = 1, b = 2}", "b", 5, {"a", "b"}},
        // keys inside the elements of an array of tables, the last one's too
        DuplicateRow{"[[t]]\nk = 1\nk = 2", "k", 6, {"t", "k"}},
        DuplicateRow{"[[t]]\n[[t]]\nk = 1\nk = 2", "k", 12, {"t", "k"}},
        DuplicateRow{"[[t]]\n[t.s]\n[t.s]", "[t.s]", 6, {"t", "s"}},
        DuplicateRow{"[[t]]\nv = 1\n[t.v.w]", "v", 6, {"t", "v"}},
        // inside inline tables still being read: through dotted keys and arrays
        DuplicateRow{"x = {a = {b = 1, b = 2}}", "b", 10, {"x", "a", "b"}},
        DuplicateRow{"x = {p.q = [{b = 1, 'b' = 2}]}", "b", 13, {"x", "p", "q", "b"}},
        DuplicateRow{"x = [[{a = 1}, {a = 1, a = 2}]]", "a", 16, {"x", "a"}},
        DuplicateRow{"[s]\nd.x = {k = {}, k.m = 2}", "k", 11, {"s", "d", "x", "k"}},
        DuplicateRow{"[[t]]\n[[t]]\ni = {a = 1, a = 2}", "a", 17, {"t", "i", "a"}}),
    [](const testing::TestParamInfo<DuplicateRow>& info) { return row_name(info.index, info.param.text); });

// The keys of a duplicate deep down are found in one walk over the tables, not one per level.
TEST(Reader, DuplicateDeepDownNamesEveryLevel) {
    constexpr std::size_t depth = 200'000;
    std::string dotted = "a";
    for (std::size_t i = 0; i < depth; ++i) dotted += ".a";
    std::string inline_tables = "x = ";
    for (std::size_t i = 0; i < depth; ++i) inline_tables += "{a = ";
    // The innermost table repeats b, then every level is closed by one of depth closing braces.
    inline_tables += "{b = 1, b = 2}" + std::string(depth, '}');
    // The header key has depth + 1 parts, so a key under it gives depth + 2 names and the repeated
    // header depth + 1; the inline form names x, depth a's and b, depth + 2.
    const std::pair<std::string, std::size_t> rows[] = {
        {"[" + dotted + "]\nk = 1\nk = 2", depth + 2},
        {"[" + dotted + "]\n[" + dotted + "]", depth + 1},
        {inline_tables, depth + 2},
    };
    for (const auto& [text, levels] : rows) {
        const auto document = read_toml(text);
        ASSERT_FALSE(document);
        EXPECT_EQ(document.error().kind, ParseError::Kind::DuplicateKey) << document.error().message;
        // keys holds every name from the root, so its size shows that no level was left out.
        EXPECT_EQ(document.error().keys.size(), levels);
    }
}

// No depth of nesting reaches the machine stack: each form loads or fails with a message.
TEST(Reader, DeepNestingNeverRecurses) {
    constexpr std::size_t depth = 200'000;
    const std::string arrays = "x = " + std::string(depth, '[') + std::string(depth, ']');
    const auto nested = tagged_json(arrays);
    ASSERT_TRUE(nested) << nested.error().message;
    // The output is {"x": , the brackets and }, six bytes before and one after, so depth 1 would
    // give {"x": []}, nine bytes.
    EXPECT_EQ(nested->size(), 7 + 2 * depth);

    std::string dotted = "a";
    for (std::size_t i = 0; i < depth; ++i) dotted += ".a";
    // The depth + 1 key parts must load both as one dotted key and as a header.
    EXPECT_TRUE(read_toml(dotted + " = 1"));
    EXPECT_TRUE(read_toml("[" + dotted + "]"));

    std::string tables = "x = ";
    for (std::size_t i = 0; i < depth; ++i) tables += "{a = ";
    tables += "1" + std::string(depth, '}');
    // Inline tables nested depth deep around a 1 must load too.
    EXPECT_TRUE(read_toml(tables));

    // A text of only opening brackets is no value but a header that never gets its key; it fails
    // with that message instead of nesting.
    const auto headers = read_toml(std::string(depth, '['));
    ASSERT_FALSE(headers);
    EXPECT_EQ(headers.error().message, "expected a key, found `[`");
}

// A tree that would outgrow its memory budget (ten bytes per byte of text, plus 32 MiB) is refused
// where the budget ran out, whatever its shape; a dense array of the same size is within it.
TEST(Reader, TreeBeyondItsBudgetIsRefusedWhereItRanOut) {
    // Two million repeats give texts of four to six million bytes; the dense one is 5 + 2 ×
    // 2,000,000 + 1 = 4,000,006 bytes, so its budget is 40,000,060 plus 33,554,432 bytes.
    constexpr std::size_t count = 2'000'000;
    std::string dotted, inline_tables = "x = ", empty_tables = "x = [", dense = "x = [";
    for (std::size_t i = 0; i < count; ++i) {
        dotted += "a.";
        inline_tables += "{a=";
        empty_tables += "{},";
        dense += "1,";
    }
    dotted += "a = 1";
    inline_tables += "1" + std::string(count, '}');
    empty_tables += "]";
    dense += "]";
    const std::string arrays = "x = " + std::string(count, '[') + std::string(count, ']');
    // The header form drops the dotted key's trailing " = 1", four bytes, leaving [a.a. … .a].
    for (const std::string& text : {dotted, "[" + dotted.substr(0, dotted.size() - 4) + "]", inline_tables, empty_tables, arrays}) {
        const auto document = read_toml(text);
        ASSERT_FALSE(document) << text.substr(0, 20);
        // Only the start of the message is fixed; the amount it names is not checked.
        EXPECT_TRUE(document.error().message.starts_with("document too large: reading it needs more than ")) << document.error().message;
        // The span must lie inside the text and past its first byte, so the refusal is placed
        // where reading stopped, not at the document's start.
        EXPECT_GT(document.error().span.start, 0u);
        EXPECT_LE(document.error().span.start, text.size());
    }
    // The dense array has as many elements as empty_tables, but integers, and must load under the
    // same budget.
    EXPECT_TRUE(read_toml(dense));
}

// Large tables find their keys through the hash index, duplicates included.
TEST(Reader, LargeTableFindsDuplicates) {
    std::string text;
    // Keys k0 to k999 at the root, one per line, each valued with its own number.
    for (int i = 0; i < 1000; ++i) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    const auto document = read_toml(text);
    ASSERT_TRUE(document);
    // find returns a pointer to the entry, null when absent; value() then gives the entry's node.
    ASSERT_NE(document->find(document->root(), "k999"), nullptr);
    EXPECT_EQ(document->integer(document->value(*document->find(document->root(), "k999"))), 999);
    // The same thousand keys under [t], followed by k500 again, must fail as a duplicate.
    const auto twice = read_toml("[t]\n" + text + "k500 = 1\n");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message, "duplicate key");
    EXPECT_EQ(twice.error().keys, (std::vector<std::string>{"t", "k500"}));
    // The first definition's offset counts the four bytes of "[t]\n" put before text.
    EXPECT_EQ(twice.error().first.start, 4 + text.find("k500 = "));
}

// Spans of keys and values, and strings without escapes pointing into the text.
TEST(Reader, SpansAndStringsInPlace) {
    // Byte offsets: [ at 0, sec at 1 to 3, the quoted "k" at 6 to 8, the quoted "v" at 12 to 14, w
    // at 16.
    const std::string text = "[sec]\n\"k\" = \"v\"\nw = \"e\\n\"";
    const auto document = read_toml(text);
    ASSERT_TRUE(document);
    // The root holds only the entry for [sec]; its key span starts after the bracket, at 1.
    const Entry& section = *document->entries(document->root()).begin();
    EXPECT_EQ(section.key_span().start, 1u);
    const Node& table = document->value(section);
    auto entries = document->entries(table);
    auto it = entries.begin();
    // A quoted key's span covers its quotes: 6 to 9 for "k".
    EXPECT_EQ(it->key_span().start, 6u);
    EXPECT_EQ(it->key_span().end, 9u);
    const Node& v = document->value(*it);
    // A string value's span covers its quotes as well, 12 to 15.
    EXPECT_EQ(v.span().start, 12u);
    EXPECT_EQ(v.span().end, 15u);
    // An escape-free string comes back as a view into the text itself, starting at v, byte 13,
    // with no copy.
    EXPECT_EQ(document->string(v).data(), text.data() + 13);
    ++it;
    // A string with an escape comes back decoded, its \n turned into a newline.
    EXPECT_EQ(document->string(document->value(*it)), "e\n");
}
