/*
 * Compiles an infix expression into a byte string of postfix records, each an opcode byte, a
 * two-byte little-endian length and a payload. compile_expression runs the recursive-descent
 * parser, which descends from binary precedence levels to unary and primary forms. As each operand
 * or operator completes, the parser appends its record through the append_* helpers, so operators
 * always follow their operands. Parse errors are thrown as compile_error carrying a position and
 * are caught once at the top. measure_expression_stack then replays the records as a stack machine
 * and rejects sources whose pending values or open index lists exceed the evaluator's limits.
 */
#include "format/expression_compiler.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

// Parses decimal or 0x hexadecimal digits, with the sign given separately through negative, into
// an int64. On failure it returns nullopt and, when why is non-null, points it at a static
// message. Decimal values are range-checked against the sign. Hexadecimal gives the raw 64-bit
// pattern and then negates it, so "0xFF" with negative set gives -255.
std::optional<int64_t> parse_integer_literal(std::string_view text, bool negative, const char** why) {
  const char* dummy = nullptr;
  // Binding to a local dummy lets every failure path assign reason without first testing why for
  // null.
  const char*& reason = why ? *why : dummy;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    // Hexadecimal is the bit pattern: 0xFFFFFFFFFFFFFFFF is -1.
    std::string_view digits = text.substr(2);
    // Each "return reason = ..., std::nullopt" sets the message through the comma operator and
    // then returns the empty optional.
    if (digits.empty()) return reason = "hexadecimal literal without digits", std::nullopt;
    if (digits.size() > 16) return reason = "hexadecimal literal longer than 16 digits", std::nullopt;
    uint64_t v = 0;
    for (char c : digits) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return reason = "malformed number", std::nullopt;
      // OR-ing 0x20 lowercases A..F, so 'F' becomes 'f' and gives 15. Digit strings longer than 16
      // were refused above, so the shifts never lose bits.
      v = (v << 4) | static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    // Negation is done in unsigned arithmetic, which wraps. Both "0x8000000000000000" and its
    // negation therefore come out as INT64_MIN after the cast.
    return static_cast<int64_t>(negative ? 0 - v : v);
  }
  uint64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // An empty text passes the end-pointer test, because from_chars leaves ptr at data, which is
  // also the end; hence the explicit empty check. Trailing characters such as "12a" fail the
  // pointer test.
  if (text.empty() || r.ptr != text.data() + text.size()) return reason = "malformed number", std::nullopt;
  // The negative bound is 2^63, so 9223372036854775808 with negative set is accepted and becomes
  // INT64_MIN through 0 - v. Without negative, the same digits exceed INT64_MAX and are refused.
  // r.ec reports values above uint64.
  if (r.ec != std::errc() || v > (negative ? (uint64_t{1} << 63) : static_cast<uint64_t>(INT64_MAX)))
    return reason = "integer literal out of range", std::nullopt;
  return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

namespace {

// Lead bytes of a two-byte character. Wherever text is scanned here, the byte after one of these
// is taken as its second half and never checked as a quote, backslash or delimiter.
bool is_lead_byte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// A name starts with an ASCII letter, an underscore or a two-byte character; digits may only
// follow (is_name_char). This is why parse_number refuses "12abc" instead of splitting it.
bool is_name_start(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || is_lead_byte(c); }
bool is_name_char(uint8_t c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// Carries a parse failure out of any depth of recursion to compile_expression. too_deep marks
// nesting-limit failures so the result can report them in nested_too_deeply.
struct compile_error {
  std::string text;
  size_t position;
  bool too_deep = false;
};

// Recursive-descent parser over one source string that appends records to out_ as it goes. pos_ is
// the single cursor every method advances, and a failing method reports wherever pos_ then stands.
class parser {
 public:
  parser(std::string_view src, const expression_names& names) : s_(src), names_(names) {}

  // An empty or whitespace-only source yields no records and no error. Text left over after one
  // full expression is refused, so "1 2" fails at the '2'.
  std::vector<uint8_t> run() {
    skip_space();
    if (pos_ < s_.size()) parse_binary(0);
    skip_space();
    if (pos_ < s_.size()) fail("unexpected '" + std::string(1, s_[pos_]) + "'");
    return std::move(out_);
  }

 private:
  std::string_view s_;
  const expression_names& names_;
  size_t pos_ = 0;
  // Bounds the recursion, and so the native call stack. Only nested changes this count.
  size_t depth_ = 0;  // brackets, index lists, conversions and unary operators open here
  std::vector<uint8_t> out_;

  // Every parse error goes through here and reports the current pos_. Callers that want the error
  // to point elsewhere move pos_ first.
  [[noreturn]] void fail(const std::string& what) { throw compile_error{what, pos_}; }

  // One more level of nesting for as long as it lives; refused past the limit
  // before the recursion goes deeper.
  struct nested {
    // The limit is checked in the constructor, before the caller recurses, so a deep run of
    // brackets stops at the limit instead of exhausting the stack. The destructor also runs during
    // unwinding, keeping depth_ right after a throw. Copying is deleted so one level can never be
    // released twice.
    explicit nested(parser& p) : p_(p) {
      if (++p_.depth_ > expression_nesting_limit) throw compile_error{expression_too_deep, p_.pos_, true};
    }
    ~nested() { --p_.depth_; }
    nested(const nested&) = delete;
    nested& operator=(const nested&) = delete;
    parser& p_;
  };

  // Skips spaces, tabs, CR and LF. Callers skip before each token, so whitespace may appear
  // between tokens but not inside one.
  void skip_space() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n')) ++pos_;
  }
  // Consumes the exact spelling only when it matches. A failed accept has still moved pos_ past
  // any leading whitespace.
  bool accept(std::string_view tok) {
    skip_space();
    if (s_.substr(pos_, tok.size()) == tok) {
      pos_ += tok.size();
      return true;
    }
    return false;
  }
  void expect(std::string_view tok) {
    if (!accept(tok)) fail("expected '" + std::string(tok) + "'");
  }

  // Binary operators by precedence level, lowest first. Longer spellings are
  // listed before their prefixes.
  struct binary_op {
    std::string_view spelling;
    uint8_t record;
    std::string_view not_followed_by;  // so '|' does not take the first half of '||'
  };
  // parse_binary(level_count) hands over to the unary forms, so the last list binds tightest:
  // "1|2&3" groups as 1|(2&3).
  static constexpr int level_count = 9;
  static const std::vector<binary_op>& level(int n) {
    // Each spelling maps to the record byte written after its operands. Within a level, "<=" and
    // ">=" come before '<' and '>', so "<=" is not read as '<' followed by '='.
    static const std::vector<binary_op> levels[level_count] = {
        {{"||", '|', ""}},
        {{"&&", '&', ""}},
        {{"|", 'O', "|"}},
        {{"^", '^', ""}},
        {{"&", 'A', "&"}},
        {{"==", '=', ""}, {"!=", '!', ""}},
        {{"<=", 'S', ""}, {">=", 'Z', ""}, {"<", '<', ""}, {">", '>', ""}},
        {{"+", '+', ""}, {"-", '-', ""}},
        {{"*", '*', ""}, {"/", '/', ""}, {"%", '%', ""}},
    };
    return levels[n];
  }

  // Tries the spellings of one level in list order at the current position and consumes the first
  // that fits. The returned pointer points into the static table, so it stays valid.
  const binary_op* match_operator(int n) {
    skip_space();
    for (const auto& op : level(n)) {
      if (s_.substr(pos_, op.spelling.size()) != op.spelling) continue;
      size_t after = pos_ + op.spelling.size();
      // Operands return upward through level 2 before level 0 looks at the input. For "a||b",
      // level 2 would therefore take '|' without this check; the same holds for '&' and "&&".
      if (!op.not_followed_by.empty() && s_.substr(after, op.not_followed_by.size()) == op.not_followed_by) continue;
      pos_ = after;
      return &op;
    }
    return nullptr;
  }

  // Precedence by recursion: each level parses an operand one level down, then takes its own
  // operators left to right, appending each operator's record after both operands. "8-3-2" becomes
  // 8 3 - 2 -, which is 3, and "1+2*3" becomes 1 2 3 * +.
  void parse_binary(int n) {
    if (n == level_count) {
      parse_unary();
      return;
    }
    parse_binary(n + 1);
    while (const binary_op* op = match_operator(n)) {
      parse_binary(n + 1);
      append_expression_record(out_, op->record);
    }
  }

  void parse_unary() {
    skip_space();
    // nested is created before the operand is read, so a long run of "- - -" counts toward the
    // nesting limit.
    if (accept("-")) {
      nested level(*this);
      skip_space();
      // A negative literal is one record (and -9223372036854775808 fits).
      if (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
        parse_number(true);
        return;
      }
      parse_unary();
      // Otherwise negation is an 'R' record after its operand: "-x" gives x R.
      append_expression_record(out_, 'R');
      return;
    }
    // Unary plus writes no record; it only takes a nesting level.
    if (accept("+")) {
      nested level(*this);
      parse_unary();
      return;
    }
    // '!' is compiled as a comparison with zero: "!x" becomes x 0 '=', the same records as "x ==
    // 0". A '!' followed by '=' is left to parse_primary, which reports it as unexpected.
    if (s_.substr(pos_, 1) == "!" && s_.substr(pos_, 2) != "!=") {
      nested level(*this);
      ++pos_;
      parse_unary();
      append_integer_literal(out_, 0);
      append_expression_record(out_, '=');
      return;
    }
    parse_primary();
  }

  void parse_number(bool negative) {
    size_t start = pos_;
    if (s_.substr(pos_, 2) == "0x" || s_.substr(pos_, 2) == "0X") {
      // start includes the "0x", so the loop below stops after 16 digits. If a 17th digit follows,
      // the next check refuses it before parse_integer_literal sees it.
      pos_ += 2;
      auto hex_digit = [&] { return pos_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[pos_])); };
      while (hex_digit() && pos_ - start < 18) ++pos_;
      if (hex_digit()) fail("hexadecimal literal longer than 16 digits");
      const char* why = nullptr;
      auto v = parse_integer_literal(s_.substr(start, pos_ - start), negative, &why);
      if (!v) fail(why);
      append_integer_literal(out_, *v);
      return;
    }
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    // Digits with a '.' or an exponent make a real: "1.", "1e5" and "2.5E-3" all take this path.
    // The exponent's sign is read only right after 'e'.
    bool real = false;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      real = true;
      ++pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      real = true;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    // A name character right after the number, as in "3x", is refused instead of being read as a
    // number followed by a name.
    if (pos_ < s_.size() && is_name_start(static_cast<uint8_t>(s_[pos_]))) fail("malformed number");
    std::string_view text = s_.substr(start, pos_ - start);
    if (real) {
      double d = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), d);
      // from_chars must consume the whole text, so "1e" (an exponent without digits) fails here.
      if (r.ec != std::errc() || r.ptr != text.data() + text.size()) fail("malformed real literal");
      // The sign is applied after parsing, so "-2.5" becomes one real record holding -2.5.
      append_real_literal(out_, negative ? -d : d);
      return;
    }
    const char* why = nullptr;
    auto v = parse_integer_literal(text, negative, &why);
    if (!v) fail(why);
    append_integer_literal(out_, *v);
  }

  void parse_text() {
    const size_t start = pos_;
    ++pos_;  // opening quote
    std::string text;
    while (true) {
      // Reaching the end before the closing quote fails with pos_ at the end of the source.
      if (pos_ >= s_.size()) fail("unclosed text literal");
      uint8_t c = static_cast<uint8_t>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        break;
      }
      // Two-byte characters are copied whole, so a second byte equal to '"' or '\\' neither ends
      // the literal nor starts an escape. A lead byte as the very last byte is taken as a single
      // byte, and the literal then fails as unclosed.
      if (is_lead_byte(c) && pos_ + 1 < s_.size()) {
        text.append(s_.substr(pos_, 2));
        pos_ += 2;
        continue;
      }
      if (c == '\\') {
        if (pos_ + 1 >= s_.size()) fail("unclosed text literal");
        char e = s_[pos_ + 1];
        if (e == 'n') text.push_back('\n');
        else if (e == 't') text.push_back('\t');
        else if (e == '\\' || e == '"') text.push_back(e);
        else fail("unknown escape");
        pos_ += 2;
        continue;
      }
      text.push_back(static_cast<char>(c));
      ++pos_;
    }
    // The evaluator's text slots hold 4095 bytes: a longer literal would be cut where it runs.
    if (text.size() > expression_text_limit) {
      // pos_ returns to the opening quote so the error points at the start of the literal, not its
      // end.
      pos_ = start;
      fail("text literal of " + std::to_string(text.size()) + " bytes: a text holds at most " +
           std::to_string(expression_text_limit));
    }
    // This fails only when no delimiter is free or the body is too long for one record.
    if (!append_text_literal(out_, text)) fail("text literal cannot be encoded");
  }

  // Consumes name characters, two bytes at a time after a lead byte. The caller has already
  // checked that the first character can start a name.
  std::string_view read_name() {
    size_t start = pos_;
    while (pos_ < s_.size()) {
      uint8_t c = static_cast<uint8_t>(s_[pos_]);
      if (!is_name_char(c)) break;
      pos_ += (is_lead_byte(c) && pos_ + 1 < s_.size()) ? 2 : 1;
    }
    return s_.substr(start, pos_ - start);
  }

  // Reads "@digits" or a known name and writes one of three records: 'H' for a plain variable, 'v'
  // for "x[]", or 'V' … ')' around index expressions. prefix is the '#' or '`' that came before
  // the name, or 0, which is stored as a space.
  void parse_variable(uint8_t prefix) {
    skip_space();
    uint32_t id;
    size_t at = pos_;
    if (accept("@")) {
      size_t start = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      auto r = std::from_chars(s_.data() + start, s_.data() + pos_, id);
      // An empty digit run makes from_chars fail, so a lone "@" gives "bad variable id". Ids above
      // 0xFFFF are refused because the record holds only two bytes.
      if (r.ec != std::errc() || id > 0xFFFF) fail("bad variable id");
    } else {
      if (pos_ >= s_.size() || !is_name_start(static_cast<uint8_t>(s_[pos_]))) fail("expected a variable name");
      std::string_view name = read_name();
      auto it = names_.find(name);
      if (it == names_.end()) {
        // Rewinds to the start of the name so the error points there.
        pos_ = at;
        fail("unknown variable '" + std::string(name) + "'");
      }
      id = it->second;
      if (id > 0xFFFF) fail("variable id above 65535");
    }
    if (!accept("[")) {
      append_variable_reference(out_, 'H', id, prefix);
      return;
    }
    if (accept("]")) {
      append_variable_reference(out_, 'v', id, prefix);
      return;
    }
    // The whole index list takes one nesting level, however many indexes it holds.
    nested level(*this);
    append_variable_reference(out_, 'V', id, prefix);
    // Commas and further bracket pairs both continue the same list, so "x[1,2]" and "x[1][2]" give
    // the same records: V, 1, 2, ')'. No record is written for the separators.
    while (true) {
      parse_binary(0);
      if (accept(",")) continue;
      expect("]");
      if (accept("[")) continue;
      break;
    }
    append_expression_record(out_, ')');
  }

  void parse_primary() {
    skip_space();
    if (pos_ >= s_.size()) fail("expected a value");
    uint8_t c = static_cast<uint8_t>(s_[pos_]);
    if (c == '(') {
      nested level(*this);
      ++pos_;
      parse_binary(0);
      expect(")");
      return;
    }
    if (c >= '0' && c <= '9') {
      parse_number(false);
      return;
    }
    if (c == '"') {
      parse_text();
      return;
    }
    // '#' and '`' are consumed and passed on as the prefix. '@' is left in place, because
    // parse_variable reads it as the start of a numeric id.
    if (c == '#' || c == '`') {
      ++pos_;
      parse_variable(c);
      return;
    }
    if (c == '@') {
      parse_variable(0);
      return;
    }
    if (is_name_start(c)) {
      size_t at = pos_;
      std::string_view name = read_name();
      skip_space();
      // A name followed by '(' is a call only for str and num, which write 's' or 'i' after their
      // operand. Any other name, or str or num without '(', is rewound and read as a variable.
      bool call = pos_ < s_.size() && s_[pos_] == '(';
      if (call && (name == "str" || name == "num")) {
        nested level(*this);
        ++pos_;
        parse_binary(0);
        expect(")");
        append_expression_record(out_, name == "str" ? 's' : 'i');
        return;
      }
      pos_ = at;
      parse_variable(0);
      return;
    }
    fail("unexpected '" + std::string(1, static_cast<char>(c)) + "'");
  }
};

}  // namespace

// Either returns the records with ok set, or returns an error text and position with bytes never
// assigned; the parser's exceptions never leave this function. nested_too_deeply is set both by
// the parser's nesting limit and by the stack measure below.
expression_compile_result compile_expression(std::string_view source, const expression_names& names) {
  expression_compile_result result;
  try {
    parser p(source, names);
    result.bytes = p.run();
  } catch (const compile_error& e) {
    result.error = e.text;
    result.position = e.position;
    result.nested_too_deeply = e.too_deep;
    return result;
  }
  // Within the nesting limit a source can still pile up more pending values
  // (an operand waiting at each precedence level of each bracket) than the
  // player's stack holds: it would fail where it runs, so it fails here.
  const std::optional<expression_stack_need> need = measure_expression_stack(result.bytes);
  // The limits are checked only when the measure succeeds. Position 0 is reported because the
  // excess belongs to the whole expression, not to one token.
  if (need && (need->values > expression_value_stack_limit || need->index_levels > expression_index_level_limit)) {
    result.bytes.clear();
    result.error = expression_too_deep;
    result.position = 0;
    result.nested_too_deeply = true;
    return result;
  }
  result.ok = true;
  return result;
}

// Replays the records as a stack. Literals and plain variables push one value; 'V' pushes a
// placeholder and opens an index list, which ')' closes; unary records keep the depth; binary
// records pop one. Returns nullopt for a truncated record or an underflow. For "a[1,2]+b": V opens
// at 0 (depth 1), the two indexes reach 3, ')' drops to 1, b makes 2, and '+' leaves 1. values is
// then 3 and index_levels 1.
std::optional<expression_stack_need> measure_expression_stack(const std::vector<uint8_t>& b) {
  expression_stack_need need;
  size_t depth = 0;
  std::vector<size_t> open;  // the depth of each open index list's placeholder
  size_t pos = 0;
  while (pos < b.size()) {
    if (b.size() - pos < 3) return std::nullopt;
    // The two-byte little-endian length, as written by append_expression_record.
    const size_t length = b[pos + 1] | static_cast<size_t>(b[pos + 2]) << 8;
    if (b.size() - pos - 3 < length) return std::nullopt;
    const uint8_t op = b[pos];
    pos += 3 + length;
    switch (op) {
      case 'M': case 'H': case 'v': case 'B': case 'W': case 'I': case 'L': case 'F':
        ++depth;
        break;
      case 'V':
        open.push_back(depth++);
        need.index_levels = std::max(need.index_levels, open.size());
        break;
      case ')':
        if (open.empty()) return std::nullopt;
        depth = open.back() + 1;  // the element replaces the placeholder and the indexes
        open.pop_back();
        break;
      case 'R': case 's': case 'i':
        if (depth == 0) return std::nullopt;
        break;
      // A ',' record takes no value. The parser writes none, but this case keeps one from being
      // counted as a binary operator.
      case ',':
        break;
      default:  // the binary operators
        // Every opcode not listed above is treated as a binary operator, which needs two values
        // and leaves one.
        if (depth < 2) return std::nullopt;
        --depth;
    }
    need.values = std::max(need.values, depth);
  }
  return need;
}

// Writes the opcode, the payload length as two little-endian bytes, then the payload. The length
// field keeps only 16 bits, so callers must keep payloads under 65536 bytes.
void append_expression_record(std::vector<uint8_t>& out, uint8_t op, const std::vector<uint8_t>& payload) {
  out.push_back(op);
  out.push_back(static_cast<uint8_t>(payload.size()));
  out.push_back(static_cast<uint8_t>(payload.size() >> 8));
  out.insert(out.end(), payload.begin(), payload.end());
}

// Uses the narrowest signed width that holds the value, low byte first. 100 gives 'B' 64; 200
// gives 'W' C8 00; -1 gives 'B' FF; 70000 gives 'I'.
void append_integer_literal(std::vector<uint8_t>& out, int64_t value) {
  uint8_t op;
  int bytes;
  if (value >= INT8_MIN && value <= INT8_MAX) op = 'B', bytes = 1;
  else if (value >= INT16_MIN && value <= INT16_MAX) op = 'W', bytes = 2;
  else if (value >= INT32_MIN && value <= INT32_MAX) op = 'I', bytes = 4;
  else op = 'L', bytes = 8;
  std::vector<uint8_t> payload;
  uint64_t bits = static_cast<uint64_t>(value);
  for (int i = 0; i < bytes; ++i) payload.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  append_expression_record(out, op, payload);
}

// Stores the double's 8-byte bit pattern, low byte first, as an 'F' record.
void append_real_literal(std::vector<uint8_t>& out, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  std::vector<uint8_t> payload;
  for (int i = 0; i < 8; ++i) payload.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  append_expression_record(out, 'F', payload);
}

// Writes an 'M' record: a delimiter, the text with each backslash doubled, then the delimiter
// again. The delimiter is the first preferred character absent from the text, else any absent
// ASCII 1..127 except backslash; text holding '"' but not '\'' is therefore delimited by '\''.
// Returns false if a lead byte ends the text, no delimiter is free, or the payload would exceed
// 0xFFFF.
bool append_text_literal(std::vector<uint8_t>& out, std::string_view text) {
  // Single-byte characters in use (trail bytes are never read as delimiters).
  bool used[128] = {};
  std::vector<uint8_t> body;
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    if (is_lead_byte(c)) {
      if (i + 1 >= text.size()) return false;  // a lead byte without its second byte
      body.push_back(c);
      body.push_back(static_cast<uint8_t>(text[++i]));
      continue;
    }
    // Only single bytes below 128 can clash with a delimiter. Bytes of 128 and above that are not
    // lead bytes are copied but not tracked, since no delimiter is chosen from them.
    if (c < 128) used[c] = true;
    if (c == '\\') body.push_back('\\');
    body.push_back(c);
  }
  static const char preferred[] = "\"'|`#$~^";
  int delimiter = -1;
  for (const char* p = preferred; *p; ++p)
    if (!used[static_cast<uint8_t>(*p)]) {
      delimiter = static_cast<uint8_t>(*p);
      break;
    }
  for (int c = 1; delimiter < 0 && c < 128; ++c)
    if (!used[c] && c != '\\') delimiter = c;
  if (delimiter < 0 || body.size() + 2 > 0xFFFF) return false;
  std::vector<uint8_t> payload;
  payload.reserve(body.size() + 2);
  payload.push_back(static_cast<uint8_t>(delimiter));
  payload.insert(payload.end(), body.begin(), body.end());
  payload.push_back(static_cast<uint8_t>(delimiter));
  append_expression_record(out, 'M', payload);
  return true;
}

// Writes prefix, or a space when it is 0, then the id as two little-endian bytes. Higher bits of
// id are dropped, which is why the parser refuses ids above 0xFFFF.
void append_variable_reference(std::vector<uint8_t>& out, uint8_t op, uint32_t id, uint8_t prefix) {
  append_expression_record(out, op,
                           {static_cast<uint8_t>(prefix ? prefix : ' '), static_cast<uint8_t>(id),
                            static_cast<uint8_t>(id >> 8)});
}
