/*
 * Tests json::parse three ways: against the corpus under JSON_TEST_SUITE_DIR, against malformed
 * texts whose first error wording and position are pinned exactly, and against documents it must
 * accept and build into the expected tree. Every outcome goes through error_of, which turns a
 * parse into the marker "<accepted>" or the first message of its error chain, so one string
 * comparison covers success and failure alike. Corpus files are picked by name prefix: y_ must
 * parse, n_ must fail, and each i_ file must match its entry in a fixed table. The value tests
 * then read results through as_array, as_object, as_string, member and the variant data.
 */
#include "common/json_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace brimly::json {
namespace {

namespace fs = std::filesystem;

// Opens the file in binary mode so CR LF pairs, a byte order mark and invalid UTF-8 reach the
// parser byte for byte.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// On success, returns the "<accepted>" marker. On failure, returns only the front message of the
// chain, which holds the wording and the line and column.
std::string error_of(std::string_view text) {
    auto result = parse(text);
    if (result) return "<accepted>";
    return result.error().messages().front();
}

// Builds inputs such as 128 opening brackets or a megabyte string. A count of zero or less gives
// an empty string.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int k = 0; k < times; ++k) out.append(piece);
    return out;
}

// Sorting makes the files run in a fixed order whatever order the directory yields. If the
// directory cannot be opened, directory_iterator throws and the test fails with that exception.
std::vector<fs::path> suite_files(std::string_view prefix) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(JSON_TEST_SUITE_DIR)) {
        if (entry.path().filename().string().starts_with(prefix)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// --- Conformance corpus --------------------------------------------------------------------

TEST(JsonTestSuite, AcceptsEveryYFile) {
    const auto files = suite_files("y_");
    // An empty list means the corpus was not found. Asserting here keeps the loop below from
    // passing without checking anything.
    ASSERT_FALSE(files.empty()) << "no y_ files under " << JSON_TEST_SUITE_DIR;
    for (const auto& file : files) {
        EXPECT_EQ(error_of(read_bytes(file)), "<accepted>") << file.filename();
    }
}

TEST(JsonTestSuite, RejectsEveryNFile) {
    const auto files = suite_files("n_");
    ASSERT_FALSE(files.empty()) << "no n_ files under " << JSON_TEST_SUITE_DIR;
    for (const auto& file : files) {
        // Only rejection is checked here; the message an n_ file produces is not pinned.
        EXPECT_NE(error_of(read_bytes(file)), "<accepted>") << file.filename();
    }
}

// What the reader does with the files the standard leaves open (see docs/json-reader.md):
// numbers are accepted whenever they fit a double (underflow reads as zero), rejected when they
// overflow it; anything that is not well-formed UTF-8 or a valid surrogate pair is rejected, as is
// nesting past 127 levels and a byte order mark.
TEST(JsonTestSuite, ImplementationDefinedFilesBehaveAsDocumented) {
    // Maps each i_ file name to whether the parser must accept it, following the rules in the
    // comment above. For example, a very large integer is accepted because it still fits a double,
    // while a huge positive exponent is rejected as an overflow.
    const std::map<std::string, bool> accepted = {
        {"i_number_double_huge_neg_exp.json", true},
        {"i_number_huge_exp.json", false},
        {"i_number_neg_int_huge_exp.json", false},
        {"i_number_pos_double_huge_exp.json", false},
        {"i_number_real_neg_overflow.json", false},
        {"i_number_real_pos_overflow.json", false},
        {"i_number_real_underflow.json", true},
        {"i_number_too_big_neg_int.json", true},
        {"i_number_too_big_pos_int.json", true},
        {"i_number_very_big_negative_int.json", true},
        {"i_object_key_lone_2nd_surrogate.json", false},
        {"i_string_1st_surrogate_but_2nd_missing.json", false},
        {"i_string_1st_valid_surrogate_2nd_invalid.json", false},
        {"i_string_UTF-16LE_with_BOM.json", false},
        {"i_string_UTF-8_invalid_sequence.json", false},
        {"i_string_UTF8_surrogate_U+D800.json", false},
        {"i_string_incomplete_surrogate_and_escape_valid.json", false},
        {"i_string_incomplete_surrogate_pair.json", false},
        {"i_string_incomplete_surrogates_escape_valid.json", false},
        {"i_string_invalid_lonely_surrogate.json", false},
        {"i_string_invalid_surrogate.json", false},
        {"i_string_invalid_utf-8.json", false},
        {"i_string_inverted_surrogates_U+1D11E.json", false},
        {"i_string_iso_latin_1.json", false},
        {"i_string_lone_second_surrogate.json", false},
        {"i_string_lone_utf8_continuation_byte.json", false},
        {"i_string_not_in_unicode_range.json", false},
        {"i_string_overlong_sequence_2_bytes.json", false},
        {"i_string_overlong_sequence_6_bytes.json", false},
        {"i_string_overlong_sequence_6_bytes_null.json", false},
        {"i_string_truncated-utf-8.json", false},
        {"i_string_utf16BE_no_BOM.json", false},
        {"i_string_utf16LE_no_BOM.json", false},
        {"i_structure_500_nested_arrays.json", false},
        {"i_structure_UTF-8_BOM_empty_object.json", false},
    };
    const auto files = suite_files("i_");
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        const auto expected = accepted.find(name);
        // A corpus file missing from the table counts as a failure rather than being skipped. So
        // any new i_ file forces its expected outcome to be recorded here.
        if (expected == accepted.end()) {
            ADD_FAILURE() << name << " is missing from the table";
            continue;
        }
        const std::string error = error_of(read_bytes(file));
        // The comparison is on accepted versus rejected only; the error text is streamed just to
        // explain a mismatch.
        EXPECT_EQ(error == "<accepted>", expected->second) << name << ": " << error;
    }
}

// --- First error: wording and position -----------------------------------------------------

struct ErrorCase {
    // Labels the case in failure output.
    const char* name;
    // A std::string so inputs can carry NUL bytes, as in the "raw NUL" case built with an explicit
    // length.
    std::string text;
    // The complete expected first error, including line and column.
    std::string message;
};

// Four hundred nines exceed the largest double, about 1.8e308. With "[" at column 1, the digits
// fill columns 2 to 401, and the error falls on the last one.
std::string huge_integer() { return "[" + repeat("9", 400) + "]"; }

// Columns count bytes from 1, not characters. In "[\"é\", x]", the é takes two bytes, so x sits at
// column 8. A line feed reports as column 0 of the following line. Nesting cases are placed at the
// bracket of the 128th level. Each `{"a":` is five bytes, so the 128th brace is at 127 * 5 + 1 =
// 636. The vector is a function-local static, so the repeated strings are built once, on first
// use.
const std::vector<ErrorCase>& error_cases() {
    static const std::vector<ErrorCase> cases = {
        // End of input: the column of the line's last byte, 0 on an empty line.
        {"empty body", "", "EOF while parsing a value at line 1 column 0"},
        {"blank body", " \t\r\n  ", "EOF while parsing a value at line 2 column 2"},
        {"blank body ending in a line feed", "  \n", "EOF while parsing a value at line 2 column 0"},
        {"inside an array", "[1,2", "EOF while parsing a list at line 1 column 4"},
        {"after an opening bracket", "[", "EOF while parsing a list at line 1 column 1"},
        {"inside an object", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"before a colon", "{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"inside a string", "{\"a", "EOF while parsing a string at line 1 column 3"},
        {"after a backslash", "\"ab\\", "EOF while parsing a string at line 1 column 4"},
        {"inside a hex escape", "\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"after a leading surrogate", "\"\\uD83D", "EOF while parsing a string at line 1 column 7"},
        {"after a comma", "[1,", "EOF while parsing a value at line 1 column 3"},
        {"after a colon", "{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"inside a literal", "[nul", "EOF while parsing a value at line 1 column 4"},
        {"after a minus", "-", "EOF while parsing a value at line 1 column 1"},
        {"after a decimal point", "1.", "EOF while parsing a value at line 1 column 2"},
        {"after an exponent mark", "1e", "EOF while parsing a value at line 1 column 2"},
        {"after an exponent sign", "1e+", "EOF while parsing a value at line 1 column 3"},
        {"after CR LF", "[1,\r\n", "EOF while parsing a value at line 2 column 0"},
        {"after a lone CR", "[1,\r", "EOF while parsing a value at line 1 column 4"},
        {"after a two-byte character", "\"\xC3\xA9", "EOF while parsing a string at line 1 column 3"},

        // Punctuation: the byte looked at.
        {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"array without comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"array closed by a brace", "[1}", "expected `,` or `]` at line 1 column 3"},
        {"object without comma", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"object closed by a bracket", "{\"a\":1]", "expected `,` or `}` at line 1 column 7"},
        {"trailing comma in an array", "[1,]", "trailing comma at line 1 column 4"},
        {"trailing comma in an object", "{\"a\":1 , }", "trailing comma at line 1 column 10"},
        {"first key not a string", "{1:2}", "key must be a string at line 1 column 2"},
        {"later key not a string", "{\"a\":1,b:2}", "key must be a string at line 1 column 8"},
        {"leading comma", "[,1]", "expected value at line 1 column 2"},
        {"double comma", "[1,,2]", "expected value at line 1 column 4"},
        {"bracket mismatch", "[}", "expected value at line 1 column 2"},
        {"single quotes", "['a']", "expected value at line 1 column 2"},
        {"form feed is not a blank", "[\f]", "expected value at line 1 column 2"},
        {"byte order mark", "\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
        {"byte that is not JSON", "[\xFF]", "expected value at line 1 column 2"},
        {"text after the value", "[] x", "trailing characters at line 1 column 4"},
        {"second value", "{} {}", "trailing characters at line 1 column 4"},
        {"NUL after the value", std::string("[]\0", 3), "trailing characters at line 1 column 3"},

        // Literals: the offending byte, which has been read.
        {"misspelt true", "[tru]", "expected ident at line 1 column 5"},
        {"misspelt false", "fals3", "expected ident at line 1 column 5"},
        {"capitalised null", "[nULL]", "expected ident at line 1 column 3"},
        {"literal broken by a line feed", "{\n\"a\": tru\n}", "expected ident at line 3 column 0"},

        // Numbers.
        {"leading zero", "01", "invalid number at line 1 column 2"},
        {"negative leading zero", "[-012]", "invalid number at line 1 column 4"},
        {"minus alone in an array", "[-]", "invalid number at line 1 column 3"},
        {"minus before a blank", "- 1", "invalid number at line 1 column 2"},
        {"minus before a letter", "-Infinity", "invalid number at line 1 column 2"},
        {"no digit after the point", "[1.]", "invalid number at line 1 column 4"},
        {"exponent right after the point", "1.e5", "invalid number at line 1 column 3"},
        {"no digit in the exponent", "[1e]", "invalid number at line 1 column 4"},
        {"no digit after the exponent sign", "[1e-x]", "invalid number at line 1 column 5"},
        {"leading point", ".5", "expected value at line 1 column 1"},
        {"leading plus", "+1", "expected value at line 1 column 1"},
        {"hexadecimal", "0x1", "trailing characters at line 1 column 2"},
        {"too large", "1e400", "number out of range at line 1 column 5"},
        {"too large negative", "[-1e400]", "number out of range at line 1 column 7"},
        {"too large with fraction", "[1.5e308, 17976931348623159e292]", "number out of range at line 1 column 31"},
        {"huge integer", huge_integer(), "number out of range at line 1 column 401"},
        // An exponent past 32 bits stops at the digit that overflows it.
        {"exponent past 32 bits", "[1e99999999999]", "number out of range at line 1 column 13"},

        // Strings.
        {"unknown escape", "[\"\\x\"]", "invalid escape at line 1 column 4"},
        {"escaped single quote", "\"\\'\"", "invalid escape at line 1 column 3"},
        {"bad hex digit", "[\"\\u12G4\"]", "invalid escape at line 1 column 7"},
        {"raw tab", "[\"a\tb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
        {"raw NUL", std::string("\"\0\"", 3), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        // The line feed itself is the offending byte; it ends its line, so it reports as column 0.
        {"raw line feed", "[\"a\nb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"lone trailing surrogate", "[\"\\uDC00\"]", "lone leading surrogate in hex escape at line 1 column 8"},
        {"leading surrogate then a BMP escape", "[\"\\uD800\\u0041\"]", "lone leading surrogate in hex escape at line 1 column 14"},
        {"two leading surrogates", "\"\\uD800\\uD800\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"leading surrogate then a quote", "[\"\\uD800\"]", "unexpected end of hex escape at line 1 column 9"},
        {"leading surrogate then a letter", "\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"leading surrogate then another escape", "[\"\\uD800\\n\"]", "unexpected end of hex escape at line 1 column 10"},
        {"invalid UTF-8 in a string", "[\"a\xFF\"]", "invalid unicode code point at line 1 column 4"},
        {"overlong UTF-8 in a string", "\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
        {"UTF-8 surrogate in a string", "\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"truncated UTF-8 in a string", "\"ab\xE2\x82\"", "invalid unicode code point at line 1 column 4"},

        // Lines and columns across line ends and multi-byte characters.
        {"after CR LF line ends", "[\r\n1,\r\n2 x]", "expected `,` or `]` at line 3 column 3"},
        {"after LF line ends", "[\n1,\n\n  }", "expected value at line 4 column 3"},
        {"a CR alone does not end a line", "[]\r x", "trailing characters at line 1 column 5"},
        {"after a two-byte character", "[\"\xC3\xA9\", x]", "expected value at line 1 column 8"},
        {"after a three-byte character", "{\"\xE6\x97\xA5\" 1}", "expected `:` at line 1 column 8"},
        {"after a four-byte character", "[\"\xF0\x9F\x98\x80\"\n ,\"\xF0\x9F\x98\x80\" 1]",
         "expected `,` or `]` at line 2 column 10"},
        {"next line after a multi-byte character", "[\"\xC3\xA9\",\r\n  tru]", "expected ident at line 2 column 6"},

        // Nesting: the 128th level fails at its own bracket.
        {"128 nested arrays", repeat("[", 128) + repeat("]", 128), "recursion limit exceeded at line 1 column 128"},
        {"128 nested objects", repeat("{\"a\":", 128) + "1" + repeat("}", 128),
         "recursion limit exceeded at line 1 column 636"},
        {"128 mixed levels on a later line", "\n" + repeat("[{\"k\":", 64) + repeat("}]", 64),
         "recursion limit exceeded at line 2 column 380"},
        {"deep unclosed input", repeat("[", 100000), "recursion limit exceeded at line 1 column 128"},
    };
    return cases;
}

// A failing case is reported with its name, and the loop goes on, so one run shows every mismatch.
TEST(JsonErrors, FirstErrorIsWordedAndPlaced) {
    for (const auto& c : error_cases()) {
        EXPECT_EQ(error_of(c.text), c.message) << c.name;
    }
}

// A syntax error carries no extra context, so the chain holds exactly the one message pinned in
// error_cases.
TEST(JsonErrors, ErrorIsOneMessage) {
    auto result = parse("[1,]");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().messages().size(), 1u);
}

// --- Accepted documents --------------------------------------------------------------------

TEST(JsonValues, AcceptsBoundaryDocuments) {
    // The first two documents sit exactly at MAX_NESTING, one level short of the 128 that the
    // error cases reject. The third puts three sibling arrays, each MAX_NESTING - 1 deep, inside
    // one outer array. Every path then reaches the limit, and the total bracket count far exceeds
    // it. "0e99999999999" is accepted even though "1e99999999999" fails as out of range.
    const std::vector<std::string> documents = {
        repeat("[", MAX_NESTING) + repeat("]", MAX_NESTING),
        repeat("{\"a\":", MAX_NESTING) + "null" + repeat("}", MAX_NESTING),
        // Nesting is counted per path, not in total.
        "[" + repeat(repeat("[", MAX_NESTING - 1) + repeat("]", MAX_NESTING - 1) + ",", 3) + "0]",
        " \t\r\n[]\r\n\r\n",
        "1e-400",
        "0e99999999999",
        "[1e-99999999999, -0.0, 0E+0, 1.7976931348623157e308]",
        "\"\\u0000\"",
        "\"" + repeat("x", 1 << 20) + "\"",
        "[" + repeat("0,", 100000) + "0]",
    };
    // substr keeps the failure message short when the megabyte string or the 100001-element array
    // is the one that fails.
    for (const auto& text : documents) {
        EXPECT_EQ(error_of(text), "<accepted>") << text.substr(0, 60);
    }
}

TEST(JsonValues, BuildsTheTree) {
    // Blanks before and after the document are skipped; the result is an array holding one object.
    auto result = parse(R"( [ {"webSocketDebuggerUrl": "ws://127.0.0.1:9229/abc", "id": 7, "x": [true, false, null]} ] )");
    ASSERT_TRUE(result) << result.error().render();
    const Array* targets = result->as_array();
    ASSERT_NE(targets, nullptr);
    ASSERT_EQ(targets->size(), 1u);
    const Value& target = targets->front();
    ASSERT_NE(target.member("webSocketDebuggerUrl"), nullptr);
    EXPECT_EQ(*target.member("webSocketDebuggerUrl")->as_string(), "ws://127.0.0.1:9229/abc");
    // Numbers are held as double even when integral, so 7 reads back as 7.0.
    EXPECT_EQ(std::get<double>(target.member("id")->data), 7.0);
    // member matches names exactly; a name differing only in letter case finds nothing.
    EXPECT_EQ(target.member("webSocketdebuggerurl"), nullptr) << "names are case-sensitive";
    EXPECT_EQ(target.member("missing"), nullptr);
    // as_string on a non-string value gives nullptr rather than failing.
    EXPECT_EQ(targets->front().as_string(), nullptr);
    const Array* flags = target.member("x")->as_array();
    ASSERT_NE(flags, nullptr);
    ASSERT_EQ(flags->size(), 3u);
    EXPECT_EQ(std::get<bool>((*flags)[0].data), true);
    EXPECT_EQ(std::get<bool>((*flags)[1].data), false);
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>((*flags)[2].data));
}

// An object keeps every member in document order, duplicates included. The second "a" stays at
// index 2 with value 3, while member("a") returns the first one, with value 1.
TEST(JsonValues, DuplicateNamesKeepDocumentOrder) {
    auto result = parse(R"({"a": 1, "b": 2, "a": 3})");
    ASSERT_TRUE(result);
    const Object* members = result->as_object();
    ASSERT_NE(members, nullptr);
    ASSERT_EQ(members->size(), 3u);
    EXPECT_EQ((*members)[0].name, "a");
    EXPECT_EQ((*members)[1].name, "b");
    EXPECT_EQ((*members)[2].name, "a");
    EXPECT_EQ(std::get<double>((*members)[2].value.data), 3.0);
    EXPECT_EQ(std::get<double>(result->member("a")->data), 1.0) << "member() gives the first";
}

TEST(JsonValues, DecodesEscapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u65E5")", "A\xC3\xA9\xE6\x97\xA5"},
        {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},       // surrogate pair
        {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},       // highest code point
        {R"("a\u0000b")", std::string("a\0b", 3)},
        {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "caf\xC3\xA9 \xF0\x9F\x98\x80"},  // raw UTF-8 kept
    };
    for (const auto& [text, expected] : cases) {
        auto result = parse(text);
        ASSERT_TRUE(result) << text << ": " << result.error().render();
        ASSERT_NE(result->as_string(), nullptr) << text;
        EXPECT_EQ(*result->as_string(), expected) << text;
    }
}

TEST(JsonValues, ReadsNumbers) {
    // 18446744073709551616 is 2^64, one past the largest unsigned 64-bit value, and must still
    // read exactly as a double. 1e-400 underflows to zero rather than failing.
    // 4.9406564584124654e-324 is the smallest positive subnormal double and must not be flushed to
    // zero.
    const std::vector<std::pair<std::string, double>> cases = {
        {"0", 0.0},
        {"-12", -12.0},
        {"3.25", 3.25},
        {"-1.5E+2", -150.0},
        {"25e-1", 2.5},
        {"0.1", 0.1},
        {"18446744073709551616", 18446744073709551616.0},  // past 64 bits
        {"1e-400", 0.0},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"4.9406564584124654e-324", 4.9406564584124654e-324},
    };
    for (const auto& [text, expected] : cases) {
        auto result = parse(text);
        ASSERT_TRUE(result) << text << ": " << result.error().render();
        EXPECT_EQ(std::get<double>(result->data), expected) << text;
    }
    // -1e-400 also underflows, but the sign must survive as -0.0. EXPECT_EQ cannot tell -0.0 from
    // 0.0, hence the check on signbit.
    auto negative_zero = parse("-1e-400");
    ASSERT_TRUE(negative_zero);
    EXPECT_TRUE(std::signbit(std::get<double>(negative_zero->data)));
}

}  // namespace
}  // namespace brimly::json
