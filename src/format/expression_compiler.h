// Compiles readable infix expressions into the player's expression records
// (u8 operation, u16 little-endian payload length, payload; postfix order).
// Used by kxtool's script listings and by the tests. Syntax: docs/expressions.md.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Variable names (Shift-JIS) to variable ids.
using expression_names = std::map<std::string, uint32_t, std::less<>>;

struct expression_compile_result {
  bool ok = false;
  std::vector<uint8_t> bytes;
  std::string error;  // what went wrong, for the author
  size_t position = 0;  // byte offset of the error in the source
  // The error is expression_too_deep (the source need not be quoted with it).
  bool nested_too_deeply = false;
};

// What the player's evaluator holds: 1024 values on its stack at once, 128
// open index lists, texts of at most 4095 bytes.
constexpr size_t expression_value_stack_limit = 1024;
constexpr size_t expression_index_level_limit = 128;
constexpr size_t expression_text_limit = 4095;
// Brackets, index lists, str()/num() and unary operators nested in one
// another: the compiler refuses deeper sources before its own recursion (one
// level of C++ frames per step) could exhaust its stack. At most the
// evaluator's index-list limit, so index lists never nest deeper than it runs.
constexpr size_t expression_nesting_limit = 128;
inline constexpr const char* expression_too_deep = "expression nested too deeply";

// `source` is Shift-JIS (ASCII operators, double-byte characters allowed in
// names and text literals). Refused besides malformed sources: nesting above
// expression_nesting_limit, records that would need more of the evaluator's
// stack or index lists than it has (both expression_too_deep), and a text
// literal longer than expression_text_limit.
expression_compile_result compile_expression(std::string_view source, const expression_names& names);

// The most values the evaluator's stack holds at once while it runs the
// records, and the most index lists open at once; nothing for records cut
// short or popping more than they pushed.
struct expression_stack_need {
  size_t values = 0;
  size_t index_levels = 0;
};
std::optional<expression_stack_need> measure_expression_stack(const std::vector<uint8_t>& bytes);

// An integer literal as expressions read it (text without sign; `negative`
// for a leading '-'): decimal within int64, or "0x" with 1 to 16 hexadecimal
// digits taken as the 64-bit pattern. Nothing on a malformed or out-of-range
// text, with the reason in *why.
std::optional<int64_t> parse_integer_literal(std::string_view text, bool negative, const char** why = nullptr);

// Record builders, for writers and for tests that need exact or damaged bytes.
void append_expression_record(std::vector<uint8_t>& out, uint8_t op, const std::vector<uint8_t>& payload = {});
// The smallest of 'B', 'W', 'I', 'L' that holds the value.
void append_integer_literal(std::vector<uint8_t>& out, int64_t value);
void append_real_literal(std::vector<uint8_t>& out, double value);
// 'M' with a delimiter that does not occur in the text; backslashes escaped.
// False when the text cannot be encoded (too long, or no free delimiter).
bool append_text_literal(std::vector<uint8_t>& out, std::string_view text);
// 'H', 'V' or 'v' with a prefix byte (0, '`' or '#').
void append_variable_reference(std::vector<uint8_t>& out, uint8_t op, uint32_t id, uint8_t prefix = 0);
