/*
 * Assembles a text listing into a game's compiled files. A first pass (collect_names) registers
 * every declared variable, so code may use a name above its declaration. Then each line, with its
 * // comment stripped, is dispatched by its first word to a handler that emits instructions into
 * the current script. Compiled expressions are appended to the script's shared expression pool,
 * and each argument holds an offset and length into it. if, elseif, else, loop and end keep a
 * per-script stack of pending blocks and patch jump targets by instruction index once they are
 * known. Errors are collected with their line numbers instead of stopping the run, whole-listing
 * checks run after the last line, and write_files runs only when no error was recorded.
 */
#include "format/script_assembler.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <set>
#include <unordered_set>

#include "format/canonical_commands.h"
#include "format/expression_compiler.h"
#include "format/variable_image.h"
#include "platform/text_encoding.h"

namespace {

// Command numbers the assembler emits itself.
enum : uint8_t {
  // These numbers are indices into canonical_commands(). generic compares the index found in
  // command_numbers_ with op_text and op_text_value, and split_text_lines reads the parameters of
  // canonical_commands()[op_message_window]. Each value must therefore equal its command's
  // position in that table.
  op_else_if = 11,
  op_real = 24,
  op_goto = 32,
  op_call = 33,
  op_if = 34,
  op_else = 35,
  op_break = 36,
  op_continue = 37,
  op_end = 38,
  op_int = 40,
  op_let = 43,
  op_loop = 45,
  op_loop_break = 46,
  op_loop_continue = 47,
  op_loop_end = 48,
  op_return = 66,
  op_message_end = 68,
  op_string = 79,
  op_message_window = 85,
  op_wait = 91,
  op_text = 95,
  op_text_value = 99,
};

// These values are also passed on directly as an argument's value type (1 integer, 2 real, 3
// text). yielded_kind adds 0 for a kind it cannot tell, and the real-arithmetic value types 2 and
// 4 are chosen next to these.
enum value_kind : uint8_t { kind_int = 1, kind_real = 2, kind_text = 3 };

// These are the Shift-JIS lead-byte ranges. The byte after a lead byte is its second half and may
// equal '\', so every scanner below skips it rather than reading it as a sign.
bool is_lead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Strips only space, tab and carriage return. Stripping the carriage return makes lines split at
// '\n' from a CRLF listing come out clean.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Calls `visit(i)` for each single-byte character outside text literals,
// stepping over double-byte characters, literals and their escapes. Stops at
// the first position for which `visit` returns true and gives it, else npos.
template <class Visit>
size_t scan_unquoted(std::string_view s, Visit visit) {
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    // A lead byte and the byte after it are passed over together, inside or outside a literal, so
    // a second byte equal to '\' escapes nothing.
    if (is_lead(c)) {
      ++i;
      continue;
    }
    if (quoted) {
      // Inside a literal a backslash skips the next byte, so \" does not close it. An unclosed
      // literal covers the rest of the string, and nothing after its quote is visited.
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
      continue;
    }
    if (visit(i)) return i;
  }
  return std::string_view::npos;
}

// Splits `s` at top-level occurrences of `sep` (outside quotes and brackets).
std::vector<std::string_view> split_top(std::string_view s, char sep) {
  // depth counts '(' and '[' alike, so a comma inside f(a, b) or x[1, 2] does not split.
  std::vector<std::string_view> out;
  int depth = 0;
  size_t start = 0;
  scan_unquoted(s, [&](size_t i) {
    const char c = s[i];
    if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      --depth;
    } else if (c == sep && depth == 0) {
      out.push_back(trim(s.substr(start, i - start)));
      start = i + 1;
    }
    return false;
  });
  // The last piece is always pushed, so the result is never empty: "" gives one empty piece, and
  // "a,,b" gives a, an empty piece and b. Callers report empty pieces as empty values.
  out.push_back(trim(s.substr(start)));
  return out;
}

// Position of a top-level assignment operator and its operator number
// (0 "=", 1 "+=", 2 "-=", 3 "*=", 4 "/=", 5 "%=", 6 "&=", 7 "|=", 8 "^="), or npos.
size_t find_assignment(std::string_view s, uint8_t& op, size_t& op_length) {
  // Stops at the first '=' outside quotes and brackets; the tests below then decide whether that
  // '=' is part of an assignment at all.
  int depth = 0;
  const size_t i = scan_unquoted(s, [&](size_t j) {
    const char c = s[j];
    if (c == '(' || c == '[') ++depth;
    if (c == ')' || c == ']') --depth;
    return depth == 0 && c == '=';
  });
  if (i == std::string_view::npos) return i;
  // When that first '=' begins "==", the whole string counts as holding no assignment; the search
  // does not continue past it.
  if (i + 1 < s.size() && s[i + 1] == '=') return std::string_view::npos;  // "=="
  const char before = i > 0 ? s[i - 1] : 0;
  static const std::string_view ops = "+-*/%&|^";
  size_t k = ops.find(before);
  // Example: in "x += 1" the '=' is at 3 and the '+' before it is ops[0], so op is 1 and op_length
  // 2, and the returned position 2 is where the operator starts.
  if (i > 0 && k != std::string_view::npos) {
    // "&&=" and "||=" are not operators of the language; "<=", ">=", "!=" are comparisons.
    op = static_cast<uint8_t>(k + 1);
    op_length = 2;
    return i - 1;
  }
  if (before == '<' || before == '>' || before == '!') return std::string_view::npos;
  // This is a plain '='. At position 0 the target is empty, which let then refuses.
  op = 0;
  op_length = 1;
  return i;
}

// Edit distance with adjacent transpositions, without regard to case.
size_t edit_distance(std::string_view a, std::string_view b) {
  // Bytes are compared through tolower, so only ASCII letters fold; a double-byte character counts
  // as two bytes.
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  // d[i][j] is the cost of turning the first i bytes of a into the first j bytes of b; the table
  // holds every such prefix pair.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Swapping two neighbouring characters costs one step, so "lable" is 1 away from "label"
      // instead of 2.
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// "; did you mean a, b or c?" for up to three of `candidates` near `word`
// (a few typing slips away, or starting with it), nearest first; else "".
std::string did_you_mean(std::string_view word, const std::vector<std::string>& candidates) {
  // The allowed distance grows with the word: one slip up to 4 bytes, two up to 8, three beyond.
  const size_t limit = word.size() <= 4 ? 1 : word.size() <= 8 ? 2 : 3;
  std::vector<std::pair<size_t, std::string>> near;
  for (const std::string& c : candidates) {
    size_t d = edit_distance(word, c);
    // A word of three or more bytes that begins a candidate counts as exactly at the limit. For
    // example, "lay" still suggests "layer_path", but after every closer match.
    if (d > limit && word.size() >= 3 && c.compare(0, word.size(), word) == 0) d = limit;
    if (d <= limit) near.emplace_back(d, c);
  }
  // Sorting the pairs orders them by distance and then by name, so ties come out alphabetically.
  std::sort(near.begin(), near.end());
  if (near.size() > 3) near.resize(3);
  if (near.empty()) return {};
  std::string out = "; did you mean ";
  for (size_t i = 0; i < near.size(); ++i) {
    // Example: three names give "a, b or c", and two give "a or b".
    if (i > 0) out += i + 1 == near.size() ? " or " : ", ";
    out += near[i].second;
  }
  return out + "?";
}

// Walks compiled expression records: calls visit(op, payload, length) for
// each; false when the records are cut short.
template <class Visit>
bool each_record(const std::vector<uint8_t>& b, Visit visit) {
  size_t pos = 0;
  while (pos < b.size()) {
    if (b.size() - pos < 3) return false;
    // Each record is an op byte, a 16-bit little-endian payload length and the payload; the
    // pointer given to visit points at the payload.
    const size_t length = b[pos + 1] | static_cast<size_t>(b[pos + 2]) << 8;
    // A record whose payload runs past the end stops the walk with false, after the records before
    // it have already been visited.
    if (b.size() - pos - 3 < length) return false;
    visit(b[pos], b.data() + pos + 3, length);
    pos += 3 + length;
  }
  return true;
}

// The text of an 'M' record's payload: between the delimiters, backslashes
// undoubled, double-byte characters taken whole.
std::string literal_text(const uint8_t* payload, size_t length) {
  std::string out;
  // Bytes 0 and length - 1 are the delimiters and are left out, so a payload of under three bytes
  // gives an empty text.
  for (size_t i = 1; i + 1 < length; ++i) {
    const uint8_t c = payload[i];
    // A lead byte keeps its second byte only when that byte is not the closing delimiter. A
    // backslash likewise keeps the byte after it and drops itself, so a doubled backslash becomes
    // one.
    if (is_lead(c) && i + 2 < length) {
      out.push_back(static_cast<char>(c));
      out.push_back(static_cast<char>(payload[++i]));
    } else if (c == '\\' && i + 2 < length) {
      out.push_back(static_cast<char>(payload[++i]));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Whether a text literal of the records holds a line feed (written "\n").
bool holds_line_feed(const std::vector<uint8_t>& bytes) {
  bool found = false;
  each_record(bytes, [&](uint8_t op, const uint8_t* p, size_t n) {
    // each_record's false result for cut-short records is not checked here, so a line feed in any
    // record before the cut still counts.
    if (op == 'M' && literal_text(p, n).find('\n') != std::string::npos) found = true;
  });
  return found;
}

// Whether the records are one variable reference and nothing else: a name,
// an element (name[i]) or a whole array (name[]).
bool is_variable_reference(const std::vector<uint8_t>& bytes) {
  // records counts every record, depth tracks open 'V' index lists, and closed_at is the record
  // number at which the first of them closed.
  size_t records = 0, depth = 0, closed_at = 0;
  bool starts_with_reference = false;
  const bool whole = each_record(bytes, [&](uint8_t op, const uint8_t*, size_t) {
    ++records;
    if (records == 1) starts_with_reference = op == 'H' || op == 'v' || op == 'V';
    if (op == 'V') ++depth;
    if (op == ')' && depth > 0 && --depth == 0 && closed_at == 0) closed_at = records;
  });
  if (!whole || !starts_with_reference) return false;
  // A plain reference ('H' or 'v') must be the only record. An indexed one must end exactly where
  // its first index list closes, so an element followed by "+ 1" is refused because records follow
  // its ')'.
  if (bytes[0] != 'V') return records == 1;
  return closed_at == records;
}

// One open if or loop of a script. It stays on that script's block stack from its opening line
// until its end.
struct pending_block {
  bool is_loop = false;
  // Its opening line was refused: its elseif, else and end close it without a
  // word, so one mistake gets one message.
  bool broken = false;
  // The index of that instruction within the script. end_block writes the end index into its
  // argument 2 (for an if) or argument 1 (for a loop).
  uint32_t open_instruction = 0;         // the if or loop instruction
  // Refers to the if or to the latest elseif. set_false_target writes the next branch's index into
  // that instruction's argument 1 and resets this to -1.
  int32_t pending_false = -1;            // instruction whose false target waits for the next branch
  std::vector<uint32_t> else_jumps;      // (kept for the listing's checks)
  // Set by else; any later elseif or else in the same block is refused.
  bool seen_else = false;
  // The line of the opening statement, where "if without end" or "loop without end" is reported.
  uint32_t line = 0;
};

// A script under construction together with its still-open blocks. Its number is its index in
// scripts_.
struct script_in_progress {
  assembled_script script;
  std::vector<pending_block> blocks;
  uint32_t line = 0;  // its `script` line, or where its first code appeared
  bool refused_lines = false;  // a line of it was refused (and may be why it holds no code)
};

// Any kind other than int or real reads as "string".
const char* kind_word(uint8_t kind) { return kind == kind_int ? "int" : kind == kind_real ? "real" : "string"; }

// A source as an error message quotes it: long ones by their start, cut
// between characters.
std::string quoted_source(std::string_view source) {
  // Sources of up to shown + 20 = 80 bytes are quoted whole. Longer ones keep their first 60 bytes
  // (61 when a double-byte character straddles the cut) followed by the total, so a 200-byte
  // source ends in "... (200 bytes)".
  constexpr size_t shown = 60;
  if (source.size() <= shown + 20) return std::string(source);
  size_t end = 0;
  while (end < shown) end += is_lead(static_cast<uint8_t>(source[end])) ? 2 : 1;
  return std::string(source.substr(0, end)) + "... (" + std::to_string(source.size()) + " bytes)";
}

// Holds all the state of one assembly; nothing in it is reset between calls of run.
class assembler {
 public:
  explicit assembler(const assembler_options& o) : options_(o) {
    config_ = o.config;
    // System variable names are entered with their fixed ids and kinds before any declaration, so
    // a listing can read them without declaring them.
    for (const auto& [name, id] : listing_system_names()) {
      names_[name] = id;
      types_[id] = system_variable_type(id);
    }
    const auto& cmds = canonical_commands();
    // A command's number is its index in canonical_commands(); generic and warn_missing index that
    // table with it.
    for (size_t i = 0; i < cmds.size(); ++i) command_numbers_[cmds[i].name] = static_cast<uint8_t>(i);
    // This is a copy of the defaults. error statements replace or add entries here and leave the
    // shared default table unchanged.
    errors_texts_ = default_listing_error_texts();
  }

  assemble_result run(std::string_view listing) {
    // Names are declared anywhere in the listing and known everywhere: a first
    // pass collects the declarations so code may use a name above its line.
    collect_names(listing);
    uint32_t line_number = 0;
    size_t pos = 0;
    // The <= test also reads the piece after the last '\n'. A listing without a final line feed
    // has its last line read, and one ending in '\n' ends with an empty line that statement
    // ignores.
    while (pos <= listing.size()) {
      size_t end = listing.find('\n', pos);
      if (end == std::string_view::npos) end = listing.size();
      ++line_number;
      line_ = line_number;
      // line_ is set before dispatch, so every error, instruction and label made for this line
      // carries its number.
      statement(strip_comment(listing.substr(pos, end - pos)));
      pos = end + 1;
    }
    // Earlier scripts had their open blocks reported and cleared by check_closed at the next
    // script line, so this loop reaches what the last script left open. Broken blocks already had
    // their error.
    for (script_in_progress& s : scripts_)
      for (const pending_block& b : s.blocks)
        if (!b.broken) error_at(b.line, b.is_loop ? "loop without end" : "if without end");
    // This check runs only after every line, so a goto or call may name a label defined further
    // down.
    for (const auto& [label, line] : goto_targets_)
      if (!label_numbers_.count(label)) error_at(line, "unknown label " + label);
    // A script without instructions has nothing to run where a label or a
    // script-number jump would enter it.
    for (const script_in_progress& s : scripts_)
      if (s.script.code.instructions.empty() && !s.refused_lines)
        error_at(s.line, "script " + s.script.source_name + " holds no code: give it its lines or leave it out");
    // The player starts the game at this label and stops at once without it.
    if (!label_numbers_.count(start_label))
      error_at(1, std::string("no label ") + start_label + ": the game starts at *" + start_label +
                      ", and the player stops at once without it");
    assemble_result r;
    // The sort is stable by line. Messages raised at the end with an earlier line number move into
    // place, and messages of one line keep the order they were raised in.
    std::stable_sort(errors_.begin(), errors_.end(),
                     [](const assembler_diagnostic& a, const assembler_diagnostic& b) { return a.line < b.line; });
    // Errors, warnings, variable names and labels are returned even when the listing failed.
    r.errors = errors_;
    r.warnings = warnings_;
    r.variables = names_;
    r.labels = labels_;
    // Any error means no files are written at all.
    if (!errors_.empty()) return r;
    if (scripts_.empty()) new_script("main.txt");
    write_files(r);
    r.ok = true;
    return r;
  }

 private:
  // This is a reference, so the options given to the constructor must outlive the assembler, as
  // they do in assemble_listing, where both live for one call.
  const assembler_options& options_;
  compiled_engine_config config_;
  std::vector<compiled_error_text> errors_texts_;
  std::vector<assembler_diagnostic> errors_;
  std::vector<assembler_diagnostic> warnings_;
  std::vector<script_in_progress> scripts_;
  std::unordered_set<std::string> script_names_;  // lower case: a name's second script is refused
  // Only global declarations are entered here, with their first kind and line, so a later global
  // of another kind can name where the first one was.
  std::map<std::string, std::pair<uint8_t, uint32_t>, std::less<>> globals_;  // name -> kind, line of `global`
  expression_names names_;
  // Filled for system names by the constructor and for listing names by register_name, where each
  // later declaration overwrites the kind as its line is reached.
  std::map<uint32_t, uint8_t> types_;  // variable id -> kind
  std::set<uint32_t> ambiguous_;       // names declared with more than one kind
  std::map<std::string, uint8_t, std::less<>> command_numbers_;
  // Labels in definition order. label_numbers_ maps each name to its index here, and names are
  // unique across all scripts.
  std::vector<compiled_label_record> labels_;
  std::map<std::string, uint32_t, std::less<>> label_numbers_;
  // Each label named by goto or call, with its line, is checked in run once every label is known.
  // Targets written as expressions are not entered.
  std::vector<std::pair<std::string, uint32_t>> goto_targets_;
  // Initial-variable entries from global and static declarations; write_files appends them after
  // the system entries.
  std::vector<initial_variable_entry> image_;
  // Listing variables get ids from 1000 upward, in the order they are first declared. write_files
  // derives the variable count from this.
  uint32_t next_variable_ = 1000;
  uint32_t line_ = 0;
  static constexpr const char* start_label = "SYSTEM_START";

  // Used for errors of the line being read. error_at serves the messages raised after the pass,
  // which must not mark the last script as refused.
  void error(const std::string& message) {
    if (!scripts_.empty()) scripts_.back().refused_lines = true;
    error_at(line_, message);
  }
  void error_at(uint32_t line, const std::string& message) { errors_.push_back({line, message}); }

  static std::string_view strip_comment(std::string_view s) {
    // Cuts at the first "//" outside text literals, so a "//" inside a quoted text stays part of
    // it.
    const size_t at = scan_unquoted(s, [&](size_t i) { return s[i] == '/' && i + 1 < s.size() && s[i + 1] == '/'; });
    return trim(at == std::string_view::npos ? s : s.substr(0, at));
  }

  static std::pair<std::string_view, std::string_view> split_word(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    // The rest is trimmed, so "goto   start" gives "goto" and "start". A word ends only at a space
    // or tab, so "a=1" is one word.
    return {s.substr(0, i), trim(s.substr(i))};
  }

  script_in_progress& current() {
    // Code, labels and declarations that need a script before any script line go into a script
    // named main.txt created here. A later "script main.txt" is then refused as a second script,
    // whatever its letter case.
    if (scripts_.empty()) new_script("main.txt");
    return scripts_.back();
  }

  void new_script(std::string_view name) {
    script_in_progress s;
    // Numbers follow creation order, so a script's number is its index in scripts_.
    s.script.number = static_cast<uint32_t>(scripts_.size());
    s.script.source_name = std::string(name);
    s.line = line_;
    std::string key(name);
    // Names are stored lower-cased by lowercase_sjis, so names that differ only in letter case
    // count as the same script.
    lowercase_sjis(key);
    script_names_.insert(std::move(key));
    scripts_.push_back(std::move(s));
  }

  bool script_named(std::string_view name) const {
    std::string wanted(name);
    lowercase_sjis(wanted);
    return script_names_.count(wanted) != 0;
  }

  // The index the next emitted instruction will get. Jump targets, label positions and
  // pending_false all use such indices within one script.
  uint32_t here() { return static_cast<uint32_t>(current().script.code.instructions.size()); }

  // The returned reference stays valid only until the next emit, which may move the vector. Code
  // that emits more and then adds arguments looks the instruction up again by index.
  compiled_instruction& emit(uint8_t command, uint8_t flags = 0) {
    compiled_instruction ins;
    ins.command = command;
    ins.flags = flags;
    ins.source_line = line_;
    auto& v = current().script.code.instructions;
    v.push_back(std::move(ins));
    return v.back();
  }

  // An argument record holding an expression appended to the pool.
  void add_expression(compiled_instruction& ins, uint8_t parameter_id, uint8_t value_type,
                      const std::vector<uint8_t>& bytes, uint8_t op = 0) {
    // There is one pool per script. Every argument's bytes are appended at its end and found again
    // by offset and length.
    auto& pool = current().script.code.expression_pool;
    compiled_argument a;
    a.parameter_id = parameter_id;
    a.value_type = value_type;
    a.assignment_operator = op;
    a.offset = static_cast<uint32_t>(pool.size());
    a.length = static_cast<uint32_t>(bytes.size());
    pool.insert(pool.end(), bytes.begin(), bytes.end());
    ins.arguments.push_back(a);
  }
  // A record carrying a jump target in its length field.
  static void add_target(compiled_instruction& ins, uint8_t parameter_id, uint32_t target) {
    compiled_argument a;
    a.parameter_id = parameter_id;
    a.value_type = 1;
    // The target stays 0 until patched. end_block and set_false_target address it by its position
    // in arguments, so the order of the add_target calls fixes which target is argument 1 and
    // which is argument 2.
    a.length = target;
    ins.arguments.push_back(a);
  }

  std::optional<std::vector<uint8_t>> expression(std::string_view source) {
    expression_compile_result r = compile_expression(source, names_);
    if (!r.ok) {
      // That message stands alone; any other error gets the quoted source in front of it.
      if (r.nested_too_deeply)
        error(r.error);
      else
        error("expression \"" + quoted_source(source) + "\": " + r.error);
      return std::nullopt;
    }
    return r.bytes;
  }

  // A text where the player reads a number (a count, a condition) is read as
  // 0: refused, naming what the line wanted. True when refused.
  bool refuse_text(const std::vector<uint8_t>& bytes, const std::string& wanted, std::string_view source) {
    // Only an expression known to yield text is refused; one whose kind cannot be told (0) passes.
    if (yielded_kind(bytes) != kind_text) return false;
    error(wanted + ", not the text " + quoted_source(source));
    return true;
  }

  // "real EXPR": the value worked out in real arithmetic. `real` is a word of
  // the language unless the listing made it a variable's name.
  std::optional<std::string_view> real_prefixed(std::string_view value) const {
    auto [word, rest] = split_word(value);
    // "real" alone, or "real" after the listing declared a variable named real, is no prefix. For
    // example, "real a / 3" gives "a / 3", but after "int real" it stays an expression.
    if (word != "real" || rest.empty() || names_.count("real")) return std::nullopt;
    return rest;
  }
  std::optional<std::vector<uint8_t>> text_literal(std::string_view text) {
    std::vector<uint8_t> out;
    if (!append_text_literal(out, text)) {
      error("text cannot be written as a literal");
      return std::nullopt;
    }
    return out;
  }

  // The kind an expression yields: text when it holds a text literal, str()
  // or a text variable; else real with a real literal or variable; else integer.
  uint8_t infer_kind(std::string_view s) {
    // Works on the source text before it is compiled. Text decides the kind at once, a real value
    // raises an integer result to real, and unknown names change nothing.
    uint8_t kind = kind_int;
    for (size_t i = 0; i < s.size();) {
      const char c = s[i];
      if (is_lead(static_cast<uint8_t>(c))) {
        i += 2;
        continue;
      }
      // Any quote means a text literal, whatever surrounds it.
      if (c == '"') return kind_text;
      if (std::isdigit(static_cast<unsigned char>(c))) {
        size_t j = i;
        // In a 0x literal the letters e and E are digits, so "0x1E" stays an integer while "1e3"
        // and "2.5" make the kind real.
        bool hex = c == '0' && j + 1 < s.size() && (s[j + 1] == 'x' || s[j + 1] == 'X');
        while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.')) {
          if (!hex && (s[j] == '.' || s[j] == 'e' || s[j] == 'E')) kind = std::max<uint8_t>(kind, kind_real);
          ++j;
        }
        i = j;
        continue;
      }
      if (is_name_start(c) || c == '#' || c == '`') {
        size_t j = i + 1;
        while (j < s.size() && is_name_char(s[j])) ++j;
        // A leading '#' or '`' is not part of the name that is looked up.
        std::string_view name = s.substr(c == '#' || c == '`' ? i + 1 : i, j - (c == '#' || c == '`' ? i + 1 : i));
        size_t k = j;
        while (k < s.size() && s[k] == ' ') ++k;
        // "str(" makes the kind text even when str is not a known name; spaces between str and '('
        // are allowed.
        if (name == "str" && k < s.size() && s[k] == '(') return kind_text;
        if (auto it = names_.find(name); it != names_.end()) {
          auto t = types_.find(it->second);
          if (t != types_.end()) {
            if (t->second == kind_text) return kind_text;
            // max works because kind_int < kind_real; text has already returned above.
            kind = std::max(kind, t->second);
          }
        }
        i = j;
        continue;
      }
      ++i;
    }
    return kind;
  }

  // The kind a compiled expression yields, read from its records: kind_int,
  // kind_real, kind_text, or 0 when it cannot be told (a variable of
  // unknown or changing kind).
  uint8_t yielded_kind(const std::vector<uint8_t>& bytes) const {
    // A value on the evaluation stack: either its kind, or a marker left by 'V' holding the
    // variable id that the matching ')' resolves.
    struct entry {
      uint8_t kind;
      bool index_list;
      uint32_t id;
    };
    std::vector<entry> stack;
    // Becomes false when a pop finds no value or finds a marker, and then the whole answer is 0.
    bool sound = true;
    auto variable_kind = [&](uint32_t id) -> uint8_t {
      // A variable declared with two kinds, or one with no known kind, counts as unknown (0).
      if (ambiguous_.count(id)) return 0;
      auto t = types_.find(id);
      return t == types_.end() ? 0 : t->second;
    };
    auto pop = [&]() -> uint8_t {
      if (stack.empty() || stack.back().index_list) {
        sound = false;
        return 0;
      }
      const uint8_t k = stack.back().kind;
      stack.pop_back();
      return k;
    };
    auto number = [](uint8_t a, uint8_t b) -> uint8_t { return a == kind_real || b == kind_real ? kind_real : kind_int; };
    const bool whole = each_record(bytes, [&](uint8_t op, const uint8_t* p, size_t n) {
      // Variable records carry the id in payload bytes 1 and 2, low byte first; shorter payloads
      // give id 0.
      const uint32_t id = n >= 3 ? (p[1] | static_cast<uint32_t>(p[2]) << 8) : 0;
      switch (op) {
        case 'B': case 'W': case 'I': case 'L': stack.push_back({kind_int, false, 0}); break;
        case 'F': stack.push_back({kind_real, false, 0}); break;
        // str() takes one value and always gives text; 'i' likewise gives an integer whatever it
        // took.
        case 's': pop(); stack.push_back({kind_text, false, 0}); break;
        case 'M': stack.push_back({kind_text, false, 0}); break;
        case 'i': pop(); stack.push_back({kind_int, false, 0}); break;
        case 'H': case 'v': stack.push_back({variable_kind(id), false, 0}); break;
        // The index values pushed after this marker are popped by the matching ')', which leaves
        // the indexed variable's kind in the marker's place.
        case 'V': stack.push_back({0, true, id}); break;
        case ')': {
          while (!stack.empty() && !stack.back().index_list) stack.pop_back();
          if (stack.empty()) {
            sound = false;
            break;
          }
          stack.back() = {variable_kind(stack.back().id), false, 0};
          break;
        }
        // 'R' keeps a real operand real and turns anything else into an integer.
        case 'R': stack.push_back({number(pop(), 0), false, 0}); break;
        case '+': {
          const uint8_t b = pop(), a = pop();
          // + also joins texts. Any text operand makes text; otherwise an unknown operand makes
          // the sum unknown; otherwise real beats integer.
          const uint8_t k = a == kind_text || b == kind_text ? kind_text : (a == 0 || b == 0) ? 0 : number(a, b);
          stack.push_back({k, false, 0});
          break;
        }
        // Here an unknown operand does not carry through: number() treats it as an integer unless
        // the other side is real.
        case '-': case '*': case '/': case '%': case 'O': case '^': case 'A': {
          const uint8_t b = pop(), a = pop();
          stack.push_back({number(a, b), false, 0});
          break;
        }
        // Every other op is taken to pop two values and push an integer.
        default: {  // comparisons and logic give 1 or 0
          pop();
          pop();
          stack.push_back({kind_int, false, 0});
        }
      }
    });
    // The answer is 0 when the records are cut short, a pop failed, or anything other than exactly
    // one value remains.
    if (!whole || !sound || stack.size() != 1 || stack[0].index_list) return 0;
    return stack[0].kind;
  }

  // "int x", "real y" or "text z" before a value: the kind and the rest.
  std::pair<uint8_t, std::string_view> explicit_kind(std::string_view s) {
    // Example: "real 2" gives kind real and source "2". A lone "real" has no rest, so it is
    // inferred as a whole.
    auto [word, rest] = split_word(s);
    if (!rest.empty()) {
      if (word == "int") return {kind_int, rest};
      if (word == "real") return {kind_real, rest};
      if (word == "text") return {kind_text, rest};
    }
    // Without a leading kind word the whole text is inferred, and the source is returned
    // unchanged.
    return {infer_kind(s), s};
  }

  // ------------------------------------------------------------ declarations

  struct declaration {
    // sizes_source and value_source point into the line's text and are used while that line is
    // being handled.
    uint8_t kind = kind_int;
    std::string name;
    std::string_view sizes_source;  // "[3][4]" or empty
    std::string_view value_source;  // after '=' or empty
  };

  std::optional<declaration> parse_declaration(uint8_t kind, std::string_view rest) {
    declaration d;
    d.kind = kind;
    size_t i = 0;
    // A lead byte takes its second byte into the name, so double-byte names stay whole. The step
    // of 2 may pass the end of rest, hence the min() below.
    while (i < rest.size() && (is_name_char(rest[i]) || is_lead(static_cast<uint8_t>(rest[i])))) {
      i += is_lead(static_cast<uint8_t>(rest[i])) ? 2 : 1;
    }
    // The name must begin with a letter, '_' or a double-byte character, so "int 3x" is refused
    // here.
    if (i == 0 || !(is_name_start(rest[0]) || is_lead(static_cast<uint8_t>(rest[0])))) {
      error("declaration without a name");
      return std::nullopt;
    }
    d.name = std::string(rest.substr(0, std::min(i, rest.size())));
    std::string_view tail = trim(rest.substr(std::min(i, rest.size())));
    size_t eq = std::string_view::npos;
    int depth = 0;
    // The first '=' outside square brackets splits the sizes from the value, so "a[3][4] = 5"
    // gives name a, sizes "[3][4]" and value "5".
    for (size_t k = 0; k < tail.size(); ++k) {
      if (tail[k] == '[') ++depth;
      if (tail[k] == ']') --depth;
      if (tail[k] == '=' && depth == 0) {
        eq = k;
        break;
      }
    }
    d.sizes_source = trim(tail.substr(0, eq == std::string_view::npos ? tail.size() : eq));
    if (eq != std::string_view::npos) {
      d.value_source = trim(tail.substr(eq + 1));
      if (d.value_source.empty()) {
        error("the declaration of " + d.name + " has no value after '='");
        return std::nullopt;
      }
    }
    // Anything between the name and '=' must be sizes, so "int a b" is refused.
    if (!d.sizes_source.empty() && d.sizes_source.front() != '[') {
      error("unexpected text after the declared name");
      return std::nullopt;
    }
    return d;
  }

  // Reuses the id of a name seen before, system names included; a new name takes next_variable_.
  void register_name(const std::string& name, uint8_t kind) {
    auto it = names_.find(name);
    if (it != names_.end()) {
      types_[it->second] = kind;  // a later declaration may change its kind
      return;
    }
    names_[name] = next_variable_;
    types_[next_variable_] = kind;
    ++next_variable_;
  }

  // Sees every line wherever it stands, so a declaration inside an if, or below the name's first
  // use, still registers the name.
  void collect_names(std::string_view listing) {
    size_t pos = 0;
    while (pos <= listing.size()) {
      size_t end = listing.find('\n', pos);
      if (end == std::string_view::npos) end = listing.size();
      std::string_view s = strip_comment(listing.substr(pos, end - pos));
      pos = end + 1;
      auto [word, rest] = split_word(s);
      // "global int n" and "static real r" are read as "int n" and "real r".
      if (word == "global" || word == "static") std::tie(word, rest) = split_word(rest);
      uint8_t kind = word == "int" ? kind_int : word == "real" ? kind_real : word == "string" ? kind_text : 0;
      if (!kind) continue;
      size_t i = 0;
      while (i < rest.size() && (is_name_char(rest[i]) || is_lead(static_cast<uint8_t>(rest[i])))) ++i;
      if (i == 0) continue;
      // The first declaration of a name fixes its id and kind for this pass. A later one of
      // another kind marks it ambiguous (for example "int n" then "string n"), after which
      // yielded_kind treats n as unknown.
      auto known = names_.find(rest.substr(0, i));
      if (known == names_.end())
        register_name(std::string(rest.substr(0, i)), kind);
      else if (types_[known->second] != kind)
        ambiguous_.insert(known->second);
    }
  }

  // The sizes of a declaration as constants (for the image).
  std::optional<std::vector<uint32_t>> constant_sizes(std::string_view sizes) {
    // Accepts both "[3][4]" and "[3, 4]", giving {3, 4}; with no sizes the result is one dimension
    // of 1.
    std::vector<uint32_t> out;
    while (!sizes.empty()) {
      if (sizes.front() != '[') break;
      size_t close = sizes.find(']');
      if (close == std::string_view::npos) break;
      for (std::string_view part : split_top(sizes.substr(1, close - 1), ',')) {
        char* e = nullptr;
        std::string p(part);
        // Base 0 follows C: "0x10" is 16, and a leading 0 means octal, so "010" is 8.
        long long v = std::strtoll(p.c_str(), &e, 0);
        // The whole part must be a number from 1 to 0xFFFFFFFF. "[]" gives an empty part and is
        // refused.
        if (p.empty() || *e || v <= 0 || v > 0xFFFFFFFFll) {
          error("a size of a global declaration must be a positive integer");
          return std::nullopt;
        }
        out.push_back(static_cast<uint32_t>(v));
      }
      sizes = trim(sizes.substr(close + 1));
    }
    // Text after the last ']' that is not another '[', or a '[' never closed, ends the loop early
    // and lands here.
    if (!sizes.empty()) {
      error("malformed sizes");
      return std::nullopt;
    }
    if (out.empty()) out.push_back(1);
    return out;
  }

  // A global or static declaration becomes an entry of the initial-variable image instead of an
  // instruction. Its value must be a constant, except a text's value, which is kept as compiled
  // records.
  void image_declaration(uint8_t scope, uint8_t kind, std::string_view rest) {
    auto d = parse_declaration(kind, rest);
    if (!d) return;
    if (scope == image_scope_global) {
      // Both records would be applied at the start, the later one's type winning.
      auto [it, first] = globals_.try_emplace(d->name, kind, line_);
      // The same global declared twice with one kind is allowed and gives two entries.
      if (!first && it->second.first != kind)
        return error(d->name + " is declared global " + kind_word(it->second.first) + " on line " +
                     std::to_string(it->second.second) + " and global " + kind_word(kind) +
                     " here: a variable has one type");
    }
    if (kind == kind_text && real_prefixed(d->value_source))
      return error("a global string's value is worked out when the game starts, in integer arithmetic: set it "
                   "with a line instead (" + d->name + " = real ...)");
    // The name is registered before its sizes and value are read, so it has its id even when they
    // are refused.
    register_name(d->name, kind);
    auto sizes = constant_sizes(d->sizes_source);
    if (!sizes) return;
    initial_variable_entry e;
    e.scope = scope;
    // A declaration is no code: above the first `script` line it belongs to the
    // script that comes next (number 0) and opens no script of its own.
    e.script_number = static_cast<uint16_t>(scripts_.empty() ? 0 : scripts_.back().script.number);
    // Ids are 16 bits in the image; the check further down refuses a name whose id did not fit.
    e.variable_id = static_cast<uint16_t>(names_[d->name]);
    e.type = kind;
    e.dimensions = *sizes;
    std::string v(d->value_source);
    if (kind == kind_text) {
      // A text value is compiled as an expression; with no value the empty text literal "" is
      // used.
      auto bytes = expression(v.empty() ? std::string("\"\"") : v);
      if (!bytes) return;
      e.text_expression = *bytes;
    } else if (!v.empty()) {
      if (v[0] == '"')
        return error(std::string(kind == kind_int ? "int " : "real ") + d->name + " takes a number, not the text " + v);
      if (kind == kind_int) {
        // The same literal rules as in expressions: hexadecimal is the bit pattern.
        const bool negative = v[0] == '-';
        const char* why = nullptr;
        // The sign is removed here and passed as a flag, so "-5" is parsed as 5 with negative set.
        auto value = parse_integer_literal(std::string_view(v).substr(negative ? 1 : 0), negative, &why);
        if (!value) {
          error(std::string("the value of a global declaration must be an integer literal (") + why + ")");
          return;
        }
        e.int_value = *value;
      } else {
        char* end = nullptr;
        // strtod must consume the whole value, so "2.5x" is refused. With no value at all, e keeps
        // its default value fields.
        e.real_value = std::strtod(v.c_str(), &end);
        if (*end) {
          error("the value of a global declaration must be a number");
          return;
        }
      }
    }
    // Example: id 65536 is stored as 0 in the 16-bit field and no longer equals its name's id.
    if (e.variable_id != names_[d->name]) {
      error("too many variables");
      return;
    }
    image_.push_back(std::move(e));
  }

  // Unlike global and static, int, real and string compile to an instruction that runs where the
  // line stands.
  void run_declaration(uint8_t kind, std::string_view rest) {
    auto d = parse_declaration(kind, rest);
    if (!d) return;
    register_name(d->name, kind);
    // The target carries the sizes, or [1] when none are given, so "int n" declares n[1].
    std::string target = d->name + std::string(d->sizes_source);
    if (d->sizes_source.empty()) target += "[1]";
    auto t = expression(target);
    std::string value(d->value_source);
    // A missing value is 0 for numbers and "" for text.
    if (value.empty()) value = kind == kind_text ? "\"\"" : "0";
    // The declaring commands work the value out by its value type: "real" asks
    // for real arithmetic (2 for a number, 4 for a text).
    const std::optional<std::string_view> in_real = real_prefixed(value);
    if (in_real) value = std::string(*in_real);
    // The value is compiled only when the target compiled, so one bad line gives one message.
    auto v = t ? expression(value) : std::nullopt;
    if (!v) return;
    // Only a value known to be text is refused; values of unknown kind pass.
    if (kind != kind_text && yielded_kind(*v) == kind_text)
      return error(std::string(kind == kind_int ? "int " : "real ") + d->name + " takes a number, not the text " +
                   value);
    compiled_instruction& ins = emit(kind == kind_int ? op_int : kind == kind_real ? op_real : op_string);
    add_expression(ins, 0, 1, *t);
    // Example: "string s = real x / 3" compiles "x / 3" with value type 4. Without the prefix, the
    // kind itself is the value type.
    add_expression(ins, 1, in_real ? (kind == kind_text ? 4 : 2) : kind, *v);
  }

  // ------------------------------------------------------------ statements

  void statement(std::string_view s) {
    // Empty lines and comment-only lines arrive here empty.
    if (s.empty()) return;
    // "*name" is the short form of "label name".
    if (s.front() == '*') return label(trim(s.substr(1)));
    auto [word, rest] = split_word(s);
    if (word == "script") {
      // The blocks of the script being left are checked before the next script opens.
      if (!scripts_.empty()) check_closed();
      if (rest.empty()) return error("script without a name");
      // The player finds a script by its source name (task states, errors), so
      // two scripts of one name would make the second unreachable.
      if (script_named(rest)) return error("a second script named " + std::string(rest));
      return new_script(rest);
    }
    if (word == "config") return config(rest);
    if (word == "error") return error_text(rest);
    if (word == "label") return label(rest);
    if (word == "global" || word == "static") {
      auto [kind_word, decl] = split_word(rest);
      uint8_t kind = kind_word == "int" ? kind_int : kind_word == "real" ? kind_real : kind_word == "string" ? kind_text : 0;
      if (!kind) return error("global and static take int, real or string");
      return image_declaration(word == "global" ? image_scope_global : image_scope_script, kind, decl);
    }
    if (word == "int") return run_declaration(kind_int, rest);
    if (word == "real") return run_declaration(kind_real, rest);
    if (word == "string") return run_declaration(kind_text, rest);
    if (word == "if") return open_if(rest);
    if (word == "elseif") return else_if(rest);
    if (word == "else") return else_branch(rest);
    if (word == "end") return end_block(rest);
    if (word == "loop") return open_loop(rest);
    if (word == "break" || word == "continue" || word == "loop_break" || word == "loop_continue") {
      const uint8_t op = word == "break" ? op_break : word == "continue" ? op_continue
                         : word == "loop_break" ? op_loop_break : op_loop_continue;
      std::optional<std::vector<uint8_t>> n;
      if (!rest.empty()) {
        n = expression(rest);
        if (!n || refuse_text(*n, std::string(word) + " takes a number of levels", rest)) return;
      }
      compiled_instruction& ins = emit(op);
      if (n) add_expression(ins, 0, 1, *n);
      return;
    }
    if (word == "goto") return go_to(rest);
    if (word == "call") return call(rest);
    if (word == "return") return values(op_return, rest, true);
    // A wait line holding '=' is not this statement; it falls through to the command table and the
    // assignment checks below.
    if (word == "wait" && rest.find('=') == std::string_view::npos) return wait(rest);
    if (word == "message_end") {
      if (!rest.empty()) return error("message_end takes nothing");
      emit(op_message_end);
      return;
    }
    if (word == "let") return let(rest);
    // Example: in "text = 5" the text before the first '=' is just "text", so the line is an
    // assignment. In "text text="a"" it is "text text", so the line goes to generic.
    if (auto it = command_numbers_.find(word); it != command_numbers_.end() && !word.empty()) {
      uint8_t op = 0;
      size_t len = 0;
      // "name = value" where the name is also a command's: an assignment.
      size_t at = find_assignment(s, op, len);
      if (at == std::string_view::npos || trim(s.substr(0, at)) != word) return generic(it->second, rest);
    }
    // Reached when no branch above returned: the word is not a statement word, or it is a
    // command's name used as an assignment target.
    if (is_unknown_command(s, word)) {
      std::set<std::string> known(statement_words().begin(), statement_words().end());
      // Command names starting with "unused" are left out of the suggestions.
      for (const auto& [name, number] : command_numbers_)
        if (name.compare(0, 6, "unused") != 0) known.insert(name);
      return error("unknown command '" + std::string(word) + "'" +
                   did_you_mean(word, std::vector<std::string>(known.begin(), known.end())));
    }
    // Anything else is an assignment, or an unknown statement reported by let.
    return let(s);
  }

  // Used only to build suggestions; statement compares the words itself when dispatching.
  static const std::vector<std::string>& statement_words() {
    static const std::vector<std::string> words = {
        "script", "config", "error",      "label",         "global", "static", "int",    "real",
        "string", "if",     "elseif",     "else",          "end",    "loop",   "break",  "continue",
        "loop_break",       "loop_continue", "goto",       "call",   "return", "wait",   "message_end", "let"};
    return words;
  }

  // A line that starts with a plain name that is neither a variable nor the
  // target of an assignment ("layr path=..."): a command the table lacks.
  bool is_unknown_command(std::string_view s, std::string_view word) const {
    if (word.empty() || !is_name_start(word[0])) return false;
    for (char c : word)
      if (!is_name_char(c)) return false;
    // A declared variable at the start of a line is taken for an assignment even without '=', and
    // let then reports the line.
    if (names_.count(word)) return false;
    uint8_t op = 0;
    size_t len = 0;
    const size_t at = find_assignment(s, op, len);
    // A plain name with no '=' anywhere is taken for a command.
    if (at == std::string_view::npos) return true;
    const std::string_view target = trim(s.substr(0, at));
    // Example: "layr path=1" has target "layr path", which is neither layr nor layr[...], so it is
    // an unknown command. "score = 1" and "score[2] = 1" go on to let.
    return target != word && !(target.substr(0, word.size()) == word && trim(target.substr(word.size())).front() == '[');
  }

  // Reports the current script's unbroken open blocks at their opening lines, then clears the
  // stack so they are not reported again at the end of run.
  void check_closed() {
    for (const pending_block& b : current().blocks)
      if (!b.broken) error_at(b.line, b.is_loop ? "loop without end" : "if without end");
    current().blocks.clear();
  }

  void label(std::string_view name) {
    name = trim(name);
    // Names holding a space are refused.
    if (name.empty() || name.find(' ') != std::string_view::npos) return error("malformed label");
    // The colon would be part of the name, and `goto NAME` would not find it.
    // Kept under the name meant, so its gotos raise nothing more.
    if (name.back() == ':') {
      error("a label is written without a colon: *" + std::string(name.substr(0, name.size() - 1)) + ", not *" +
            std::string(name));
      name.remove_suffix(1);
      if (name.empty()) return;
    }
    if (name.size() > 255) return error("label longer than 255 bytes");
    // Label names are shared by all scripts, so a name may be defined only once in the whole
    // listing.
    if (label_numbers_.count(name)) return error("label " + std::string(name) + " defined twice");
    compiled_label_record l;
    l.name = std::string(name);
    // A label points at the next instruction index, so a label at the end of a script points past
    // its last instruction.
    l.position = here();
    l.script_number = static_cast<uint16_t>(current().script.number);
    uint8_t blocks = 0, loops = 0;
    // The depths count every open block, broken ones included.
    for (const pending_block& b : current().blocks) (b.is_loop ? loops : blocks) += 1;
    l.block_depth = blocks;
    l.loop_depth = loops;
    // label_numbers_ also serves the goto check and the start-label check in run.
    label_numbers_[l.name] = static_cast<uint32_t>(labels_.size());
    labels_.push_back(l);
  }

  // Sets one field of config_. A key may appear any number of times, and the last value wins.
  void config(std::string_view rest) {
    auto [key, value] = split_word(rest);
    std::string v(value);
    if (key.empty()) return error("config needs a key and a value: config title \"TEXT\", config size W H, ...");
    if (v.empty()) return error("config " + std::string(key) + " needs a value");
    // Numbers as C writes them (decimal, 0x hexadecimal); anything else is refused, not read as 0.
    // (The key by name: not every compiler lets a lambda take a structured binding.)
    const std::string key_name(key);
    auto parse = [&](std::string_view text, uint32_t& out) {
      std::string t(text);
      char* end = nullptr;
      errno = 0;
      // Base 0 accepts decimal, 0x hexadecimal and C's leading-0 octal, so "config size 0x280 480"
      // gives 640 by 480.
      const unsigned long long n = std::strtoull(t.c_str(), &end, 0);
      // strtoull would accept a minus sign and wrap the value, so a minus is refused first; errno
      // catches values beyond unsigned long long.
      if (t.empty() || t[0] == '-' || *end || errno || n > 0xFFFFFFFFull) {
        error("config " + key_name + " takes a number, not " + t);
        return false;
      }
      out = static_cast<uint32_t>(n);
      return true;
    };
    uint32_t n = 0;
    if (key == "title") {
      // Surrounding quotes are removed only when both are present; nothing inside is unescaped.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      config_.title = v;
    } else if (key == "size") {
      // The width is the value's first word and the height is the rest, so "640 480 x" fails on
      // the height "480 x".
      auto [w, h] = split_word(value);
      if (h.empty()) return error("config size needs a width and a height: config size W H");
      uint32_t width = 0, height = 0;
      if (!parse(w, width) || !parse(h, height)) return;
      config_.main_width = width;
      config_.main_height = height;
    } else if (key == "window_kind" || key == "debug" || key == "sound" || key == "frame_thread" ||
               key == "thick_frame" || key == "window_style" || key == "loose_first") {
      if (!parse(v, n)) return;
      if (key == "window_kind") config_.main_window_kind = n;
      if (key == "debug") config_.debug_switch = n;
      if (key == "sound") config_.sound_on = n;
      if (key == "frame_thread") config_.frame_thread_mode = n;
      if (key == "thick_frame") config_.keep_thick_frame = n;
      if (key == "window_style") config_.main_window_style = n;
      // This one key sets both loose-first fields.
      if (key == "loose_first") config_.release_loose_first = config_.dev_loose_first = n;
    } else {
      error("unknown config key " + std::string(key) +
            did_you_mean(key, {"title", "size", "window_kind", "debug", "sound", "frame_thread", "thick_frame",
                               "window_style", "loose_first"}));
    }
  }

  // Gives an error code its text. A code that already has an entry gets its text replaced; any
  // other code is added.
  void error_text(std::string_view rest) {
    auto [code, text] = split_word(rest);
    std::string t(text);
    char* end = nullptr;
    const std::string code_text(code);
    // Base 10 only, unlike config, and the code must fit in 32 signed bits.
    const long parsed = std::strtol(code_text.c_str(), &end, 10);
    if (code.empty() || *end || parsed < INT32_MIN || parsed > INT32_MAX)
      return error("error needs a code and a text: error CODE \"TEXT\"");
    if (t.empty()) return error("error " + code_text + " needs its text: error CODE \"TEXT\"");
    // Quotes are removed only when both ends carry one. "\n" is the only escape; any other
    // backslash is kept as written.
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    // "\n" in the listing is a line break of the message; read by characters,
    // so a double-byte character whose second byte is '\' stays whole.
    std::string unescaped;
    for (size_t i = 0; i < t.size(); ++i) {
      if (is_lead(static_cast<uint8_t>(t[i])) && i + 1 < t.size()) {
        unescaped += t[i];
        unescaped += t[++i];
      } else if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == 'n') {
        unescaped += '\n';
        ++i;
      } else {
        unescaped += t[i];
      }
    }
    int32_t c = static_cast<int32_t>(parsed);
    for (compiled_error_text& e : errors_texts_)
      if (e.code == c) {
        e.text = unescaped;
        return;
      }
    errors_texts_.push_back({c, unescaped});
  }

  // The condition of an if or elseif: nothing when the line is refused.
  std::optional<std::vector<uint8_t>> condition(const char* what, std::string_view cond) {
    if (real_prefixed(cond)) {
      error(std::string(what) + " tests its condition in integer arithmetic, whatever its values: compare reals "
            "into a real variable first (above = q > 2.2, then " + what + " above)");
      return std::nullopt;
    }
    auto e = expression(cond);
    if (!e || refuse_text(*e, std::string(what) + " takes a number as its condition (0 is false)", cond))
      return std::nullopt;
    return e;
  }

  // A refused opening line still pushes a block, so its end has something to pop and does not also
  // raise "end without if or loop".
  void open_broken_block(bool is_loop) {
    pending_block b;
    b.is_loop = is_loop;
    b.broken = true;
    b.line = line_;
    current().blocks.push_back(b);
  }

  void open_if(std::string_view cond) {
    // An empty condition is reported and replaced by "0", so the block still opens normally and
    // its end matches it.
    if (cond.empty()) error("if needs a condition"), cond = "0";
    auto e = condition("if", cond);
    if (!e) return open_broken_block(false);
    pending_block b;
    // The arguments are: 0 the condition, 1 the false target (set at the next elseif or else), and
    // 2 the end target (set by end); both targets start at 0.
    b.open_instruction = here();
    b.pending_false = static_cast<int32_t>(here());
    b.line = line_;
    compiled_instruction& ins = emit(op_if);
    add_expression(ins, 0, 1, *e);
    add_target(ins, 1, 0);
    add_target(ins, 2, 0);
    current().blocks.push_back(b);
  }

  // The block an elseif or else belongs to; nothing (after an error, or
  // silently for a block whose opening line was refused).
  pending_block* innermost_if(const char* what) {
    auto& blocks = current().blocks;
    // A refused if leaves a broken block on top; its elseif and else stop here without a message.
    if (!blocks.empty() && blocks.back().broken) return nullptr;
    if (blocks.empty() || blocks.back().is_loop) {
      error(std::string(what) + " without if");
      return nullptr;
    }
    if (blocks.back().seen_else) {
      error(std::string(what) + " after else");
      return nullptr;
    }
    return &blocks.back();
  }

  void set_false_target(pending_block& b, uint32_t target) {
    if (b.pending_false < 0) return;
    auto& ins = current().script.code.instructions[static_cast<size_t>(b.pending_false)];
    // Argument 1 of an if or elseif instruction is its false target.
    ins.arguments[1].length = target;
    b.pending_false = -1;
  }

  void else_if(std::string_view cond) {
    pending_block* b = innermost_if("elseif");
    if (!b) return;
    // As with if, an empty condition is reported and replaced by "0".
    if (cond.empty()) error("elseif needs a condition"), cond = "0";
    auto e = condition("elseif", cond);
    // A refused condition emits nothing and leaves the block as it was, so the next elseif or else
    // patches the earlier branch.
    if (!e) return;
    // The branch before ends by jumping to the block's end.
    emit(op_else);
    // The false target is the elseif instruction itself, not the op_else before it. Example: with
    // the if at 0 and its body at 1 and 2, op_else is at 3 and the elseif at 4, so the if's false
    // target is 4.
    set_false_target(*b, here());
    // From now on the elseif is the instruction waiting for the next branch.
    b->pending_false = static_cast<int32_t>(here());
    compiled_instruction& ins = emit(op_else_if);
    add_expression(ins, 0, 1, *e);
    add_target(ins, 1, 0);
  }

  void else_branch(std::string_view rest) {
    if (!rest.empty()) return error("else takes nothing (use elseif)");
    pending_block* b = innermost_if("else");
    if (!b) return;
    emit(op_else);
    // Here the false target is the first instruction after op_else, which is the start of the else
    // body.
    set_false_target(*b, here());
    b->seen_else = true;
  }

  void open_loop(std::string_view count) {
    // A loop without a count is compiled with the count -1.
    std::string c = count.empty() ? std::string("-1") : std::string(count);
    auto e = expression(c);
    if (!e || refuse_text(*e, "loop takes a number as its count", c)) return open_broken_block(true);
    pending_block b;
    b.is_loop = true;
    b.open_instruction = here();
    b.line = line_;
    compiled_instruction& ins = emit(op_loop);
    add_expression(ins, 0, 1, *e);
    // Argument 1 receives the index of op_loop_end when end is reached.
    add_target(ins, 1, 0);
    current().blocks.push_back(b);
  }

  void end_block(std::string_view rest) {
    if (!rest.empty()) return error("end takes nothing");
    auto& blocks = current().blocks;
    if (blocks.empty()) return error("end without if or loop");
    // The block is copied before pop_back destroys the stack's element.
    pending_block b = blocks.back();
    blocks.pop_back();
    if (b.broken) return;
    // The end target is the index of the op_loop_end or op_end emitted just below.
    const uint32_t at = here();
    auto& code = current().script.code.instructions;
    if (b.is_loop) {
      code[b.open_instruction].arguments[1].length = at;
      emit(op_loop_end);
      return;
    }
    // An if without else leaves its false target 0: the end index serves.
    b.pending_false = -1;
    code[b.open_instruction].arguments[2].length = at;
    emit(op_end);
  }

  void go_to(std::string_view rest) {
    if (rest.empty()) return error("goto without a label");
    // The instruction is emitted first. If the target is refused it stays without an argument, but
    // the error stops run before any file is written.
    compiled_instruction& ins = emit(op_goto);
    // A target in parentheses is an expression worked out when the goto runs, so it is not checked
    // against the labels.
    if (rest.front() == '(') {
      auto e = expression(rest);
      if (e) add_expression(ins, 0, 3, *e);
      return;
    }
    // Otherwise the whole rest is the label, kept as a text literal with value type 3.
    auto t = text_literal(rest);
    if (!t) return;
    goto_targets_.emplace_back(std::string(rest), line_);
    add_expression(ins, 0, 3, *t);
  }

  // call LABEL(values) or call (EXPR)(values).
  void call(std::string_view rest) {
    if (rest.empty()) return error("call without a label");
    std::string_view label_part, args;
    // For "call (EXPR)(values)", the label part runs to the ')' that closes the first '('. When no
    // such ')' exists, it takes the whole rest and args is empty.
    if (rest.front() == '(') {
      int depth = 0;
      size_t i = 0;
      for (; i < rest.size(); ++i) {
        if (rest[i] == '(') ++depth;
        if (rest[i] == ')' && --depth == 0) break;
      }
      label_part = rest.substr(0, i + 1);
      args = trim(rest.substr(std::min(i + 1, rest.size())));
    } else {
      // For "call NAME(values)", the name ends at '(' or a space.
      size_t i = 0;
      while (i < rest.size() && rest[i] != '(' && rest[i] != ' ') ++i;
      label_part = rest.substr(0, i);
      args = trim(rest.substr(i));
    }
    if (!args.empty()) {
      // The values must be wrapped in one pair of parentheses, as in "call sub(1, 2)"; "call sub
      // 1, 2" is refused.
      if (args.front() != '(' || args.back() != ')') return error("call arguments go in parentheses");
      args = trim(args.substr(1, args.size() - 2));
    }
    std::vector<uint8_t> label_bytes;
    if (label_part.front() == '(') {
      auto e = expression(label_part);
      if (!e) return;
      label_bytes = *e;
    } else {
      auto t = text_literal(label_part);
      if (!t) return;
      label_bytes = *t;
      goto_targets_.emplace_back(std::string(label_part), line_);
    }
    std::vector<std::string_view> parts;
    if (!args.empty()) parts = split_top(args, ',');
    // At most 16 values are taken, and the count goes into the instruction's flags.
    if (parts.size() > 16) return error("at most 16 values");
    compiled_instruction& ins = emit(op_call, static_cast<uint8_t>(parts.size()));
    add_expression(ins, 0, 3, label_bytes);
    add_values(current().script.code.instructions.back(), parts, false);
  }

  // Values 1..n: integer, real or text by kind. For a call: parameter i,
  // 16 + i, 32 + i; for a return: i - 1, i + 15, i + 31.
  void add_values(compiled_instruction& ins_ref, const std::vector<std::string_view>& parts, bool for_return) {
    // The instruction is found again by index, since a reference may not outlive an emit; no emit
    // happens in this loop.
    const size_t index = current().script.code.instructions.size() - 1;
    (void)ins_ref;
    for (size_t k = 0; k < parts.size(); ++k) {
      const uint32_t i = static_cast<uint32_t>(k + 1);
      if (parts[k].empty())
        return error("value " + std::to_string(i) + (for_return ? " of the return" : " of the call") +
                     " is empty (two commas, or a comma at an end)");
      auto [kind, source] = explicit_kind(parts[k]);
      auto e = expression(source);
      if (!e) return;
      // Example: call values 1, real 2.5 and "a" get ids 1, 18 and 35, and return values 1 and "x"
      // get ids 0 and 33.
      uint32_t id = for_return ? i - 1 : i;
      if (kind == kind_real) id += 16;
      if (kind == kind_text) id += 32;
      // The value type follows the kind: 1 for integer, 2 for real, 3 for text.
      add_expression(current().script.code.instructions[index], static_cast<uint8_t>(id),
                     kind == kind_real ? 2 : kind == kind_text ? 3 : 1, *e);
    }
  }

  // Used for return; the number of values becomes the instruction's flags.
  void values(uint8_t command, std::string_view rest, bool for_return) {
    std::vector<std::string_view> parts;
    if (!rest.empty()) parts = split_top(rest, ',');
    if (parts.size() > 16) return error("at most 16 values");
    compiled_instruction& ins = emit(command, static_cast<uint8_t>(parts.size()));
    add_values(ins, parts, for_return);
  }

  void wait(std::string_view rest) {
    std::string_view count = rest;
    // Parameter 0 holds a count of frames and parameter 1 a count of milliseconds. "wait 500ms"
    // and "wait x ms" wait 500 and x milliseconds, while "wait delay_ms" counts frames in
    // delay_ms.
    uint8_t id = 0;
    // "ms" ends the count unless it ends a name (wait delay_ms).
    if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "ms" &&
        (rest.size() == 2 || !(std::isalpha(static_cast<unsigned char>(rest[rest.size() - 3])) ||
                               rest[rest.size() - 3] == '_'))) {
      count = trim(rest.substr(0, rest.size() - 2));
      id = 1;
    }
    if (count.empty()) return error("wait needs a count: wait N (frames) or wait N ms");
    auto e = expression(count);
    if (!e || refuse_text(*e, id ? "wait takes a number of milliseconds" : "wait takes a number of frames", count))
      return;
    compiled_instruction& ins = emit(op_wait);
    add_expression(ins, id, 1, *e);
  }

  // Compiles "target op= value" into one let instruction, whose two arguments both carry the
  // operator number.
  void let(std::string_view s) {
    uint8_t op = 0;
    size_t len = 0;
    size_t at = find_assignment(s, op, len);
    if (at == std::string_view::npos) return error("unknown statement: " + std::string(s));
    std::string_view target = trim(s.substr(0, at));
    std::string_view value = trim(s.substr(at + len));
    if (target.empty() || value.empty()) return error("assignment needs a target and a value");
    // The kind of the target variable picks the arithmetic.
    uint8_t kind = kind_int;
    // The name is read after an optional '#' or '`' up to the first other sign, so "a[2]" looks up
    // a. An unknown name leaves the kind int.
    size_t i = (target.front() == '#' || target.front() == '`') ? 1 : 0;
    size_t j = i;
    while (j < target.size() && (is_name_char(target[j]) || is_lead(static_cast<uint8_t>(target[j])))) ++j;
    if (auto it = names_.find(target.substr(i, j - i)); it != names_.end()) {
      auto ty = types_.find(it->second);
      if (ty != types_.end()) kind = ty->second;
    }
    // "real" before the value: a text target takes its text made in real
    // arithmetic (value type 4, so str() shows the decimals); a real target
    // is real arithmetic anyway; an int target is worked out as an integer
    // whatever the value says, so the word would change nothing.
    uint8_t value_type = kind;
    if (const std::optional<std::string_view> in_real = real_prefixed(value)) {
      if (kind == kind_int)
        return error("real before the value of an int variable changes nothing: an int assignment is worked out "
                     "in integer arithmetic; assign to a real variable, or declare: int n = real ...");
      value = *in_real;
      value_type = kind == kind_text ? 4 : 2;
    }
    // The value is compiled only when the target compiled.
    auto t = expression(target);
    auto v = t ? expression(value) : std::nullopt;
    if (!v) return;
    compiled_instruction& ins = emit(op_let);
    // Example: "s += real a / 3" with a string s gives op 1, target value type 3, and value "a /
    // 3" with value type 4.
    add_expression(ins, 0, kind, *t, op);
    add_expression(ins, 1, value_type, *v, op);
  }

  // A text or number literal, where a parameter needs a variable.
  static bool is_literal(std::string_view v) {
    // Only the first sign is looked at: a quote or a digit, after an optional minus.
    if (!v.empty() && v.front() == '-') v.remove_prefix(1);
    return !v.empty() && (v.front() == '"' || (v.front() >= '0' && v.front() <= '9'));
  }

  // One checked argument of a command. Arguments are held until all of them on the line have
  // passed, so a refused line emits nothing.
  struct command_argument {
    uint8_t id = 0;
    uint8_t value_type = 1;
    uint8_t op = 0;
    std::vector<uint8_t> bytes;
  };

  // Parameters without which a command the player accepts does nothing: a
  // warning, not an error. Any one of `any_of` will do.
  struct needed_parameter {
    uint8_t command;
    std::vector<const char*> any_of;
    const char* why;
  };
  // Keyed by canonical_commands() index. A command may have several entries, and each is checked
  // and warned on by itself.
  static const std::vector<needed_parameter>& needed_parameters() {
    static const std::vector<needed_parameter> table = {
        {1, {"path"}, "path names the layer"},
        {2, {"path"}, "path names the layer it works on"},
        {3, {"path"}, "path names the layer to delete"},
        {4, {"output"}, "output is the variable that receives the answer"},
        {76, {"name"}, "name names the sound"},
        {77, {"name"}, "name names the sound to delete"},
        {95, {"text"}, "text is the text to show"},
        {99, {"value"}, "value is the value to show"},
        {20, {"exists", "size", "program"}, "one of them chooses the answer"},
        {20, {"output"}, "output is the variable that receives the answer"},
        {42, {"test"}, "test=1 runs the test"},
        {42, {"output"}, "output is the variable that receives the answer"},
        {53, {"show"}, "show=1 shows the menu"},
        {55, {"output"}, "output is the variable that receives the answer"},
    };
    return table;
  }

  // Warnings never stop the files from being written.
  void warning(const std::string& message) { warnings_.push_back({line_, message}); }

  void warn_missing(uint8_t number, const std::vector<bool>& given) {
    const compiled_command& c = canonical_commands()[number];
    for (const needed_parameter& n : needed_parameters()) {
      if (n.command != number) continue;
      bool any = false;
      std::string names;
      for (size_t k = 0; k < n.any_of.size(); ++k) {
        // A needed name that the command does not have never counts as given.
        for (size_t id = 0; id < c.parameters.size(); ++id)
          if (c.parameters[id].name == n.any_of[k] && given[id]) any = true;
        // Example: a missing group of three names reads "exists=, size= or program=".
        if (k > 0) names += k + 1 == n.any_of.size() ? " or " : ", ";
        names += std::string(n.any_of[k]) + "=";
      }
      if (!any) warning(c.name + " without " + names + " does nothing: " + n.why);
    }
  }

  std::vector<std::string> parameter_names(const compiled_command& c) const {
    std::vector<std::string> out;
    for (const compiled_parameter& q : c.parameters) out.push_back(q.name);
    return out;
  }

  // Compiles "command name=value, ..." against the command's parameter list from
  // canonical_commands().
  void generic(uint8_t number, std::string_view rest) {
    const compiled_command& c = canonical_commands()[number];
    std::vector<command_argument> arguments;
    // given is indexed by parameter position; it catches a parameter given twice and is passed to
    // warn_missing.
    std::vector<bool> given(c.parameters.size());
    for (std::string_view part : rest.empty() ? std::vector<std::string_view>{} : split_top(rest, ',')) {
      if (part.empty()) return error(c.name + ": an empty argument (two commas, or a comma at the end)");
      uint8_t op = 0;
      size_t len = 0;
      size_t at = find_assignment(part, op, len);
      // Only '=' and the compound operators numbered 1 to 4 (+=, -=, *=, /=) are allowed in
      // arguments; %= and the bitwise ones are refused.
      if (at == std::string_view::npos || op > 4) return error("argument \"" + std::string(part) + "\" needs name=value");
      std::string_view name = trim(part.substr(0, at));
      const std::string what = c.name + "'s parameter " + std::string(name);
      // The value may start with int, real or text to force its kind.
      auto [kind, source] = explicit_kind(trim(part.substr(at + len)));
      size_t id = 0;
      while (id < c.parameters.size() && c.parameters[id].name != name) ++id;
      if (id >= c.parameters.size())
        return error(c.name + " has no parameter " + std::string(name) + did_you_mean(name, parameter_names(c)));
      if (trim(source).empty()) return error(what + " has no value after '='");
      if (given[id]) return error(what + " is given twice");
      given[id] = true;
      const compiled_parameter& q = c.parameters[id];
      // A literal is refused before compiling, so the message can point to the quoting.
      if (q.takes_variable && is_literal(source))
        return error(what + " takes a variable, not \"" + std::string(source) +
                     "\": write the variable's name without quotes");
      auto e = expression(source);
      if (!e) return;
      // Only a name, an element or a whole array standing alone passes: "total" and "a[2]" do,
      // "a[2] + 1" does not.
      if (q.takes_variable && !is_variable_reference(*e))
        return error(what + " takes a variable, not the expression \"" + std::string(source) +
                     "\": name the variable (or its element) alone");
      // A variable alone may be where a command writes its answer (message_box's
      // text_output), so only a text the listing makes itself is refused.
      if (q.kind == 0 && !is_variable_reference(*e) && yielded_kind(*e) == kind_text)
        return error(what + " takes a number, not the text " + std::string(source));
      command_argument a;
      a.id = static_cast<uint8_t>(id);
      a.op = op;
      a.bytes = std::move(*e);
      // A parameter with q.kind 1 gets value type 3, or 4 when the value's kind is real. Other
      // parameters keep 1, unless the value is real (2) or, on a q.kind 2 parameter, text (3).
      if (q.kind == 1)
        a.value_type = kind == kind_real ? 4 : 3;
      else if (kind == kind_real)
        a.value_type = 2;
      else if (kind == kind_text && q.kind == 2)
        a.value_type = 3;  // a raw parameter is evaluated by its value's own kind
      arguments.push_back(std::move(a));
    }
    // Warnings come before the line-feed check, so a text holding a line feed still warns about
    // missing parameters.
    warn_missing(number, given);
    // arguments[0] is the first argument written on the line, whichever parameter it names.
    if ((number == op_text || number == op_text_value) && !arguments.empty() && holds_line_feed(arguments[0].bytes)) {
      // The message window breaks a line on a new-line step, not on a
      // character: "\n" in one text literal becomes that step.
      if (number == op_text && split_text_lines(arguments[0])) return;
      return error(std::string("\\n in a message text breaks a line only in a text of one literal: write ") +
                   "text text=\"first line\\nsecond line\", or message_window new_line=1 between two texts");
    }
    compiled_instruction& ins = emit(number);
    (void)ins;
    // The index is taken after emit and the reference is left unused, so the loop reaches the
    // instruction through the vector.
    const size_t index = current().script.code.instructions.size() - 1;
    for (const command_argument& a : arguments)
      add_expression(current().script.code.instructions[index], a.id, a.value_type, a.bytes, a.op);
  }

  // `text` with one literal holding line feeds: a text instruction for each
  // line and a new-line step (message_window new_line=1) between them, as
  // the author would write by hand. False when the value is no single literal.
  bool split_text_lines(const command_argument& a) {
    std::string text;
    size_t records = 0;
    each_record(a.bytes, [&](uint8_t op, const uint8_t* p, size_t n) {
      ++records;
      if (op == 'M') text = literal_text(p, n);
    });
    // Only a value made of exactly one text-literal record is split; anything else returns false,
    // and the caller reports an error.
    if (records != 1 || a.bytes.empty() || a.bytes[0] != 'M') return false;
    const std::vector<compiled_parameter>& window = canonical_commands()[op_message_window].parameters;
    uint8_t new_line_id = 0;
    while (new_line_id < window.size() && window[new_line_id].name != "new_line") ++new_line_id;
    size_t start = 0;
    while (true) {
      const size_t end = text.find('\n', start);
      const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // Example: "a\nb" gives text a, a new-line step and text b. An empty line between two line
      // feeds gives only its step, and a final line feed leaves a trailing step.
      if (!line.empty()) {
        std::vector<uint8_t> bytes;
        // error returns nothing, so the comma expression yields true and the caller stops without
        // a second message.
        if (!append_text_literal(bytes, line)) return error("text cannot be written as a literal"), true;
        compiled_instruction& ins = emit(op_text);
        add_expression(ins, a.id, a.value_type, bytes, a.op);
      }
      if (end == std::string::npos) return true;
      std::vector<uint8_t> one;
      append_integer_literal(one, 1);
      compiled_instruction& step = emit(op_message_window);
      add_expression(step, new_line_id, 1, one);
      start = end + 1;
    }
  }

  // ------------------------------------------------------------ output

  void write_files(assemble_result& r) {
    // Scripts are copied into the result in number order.
    for (script_in_progress& s : scripts_) r.scripts.push_back(s.script);
    r.files.push_back({"kxbin\\kxcfg.kbn", write_engine_config_file(config_)});
    r.files.push_back({"kxbin\\kxc.kbn", write_command_file(canonical_command_file())});
    compiled_variable_counts counts;
    // next_variable_ - 1 is the highest id used. The count is never below 999, which is the value
    // when the listing declares no variables, since ids start at 1000.
    counts.variable_count = std::max<uint32_t>(next_variable_ - 1, 999);
    r.files.push_back({"kxbin\\kxt.kbn", write_variable_count_file(counts)});
    std::vector<compiled_script_record> list;
    // Each entry carries its script number, as a compiled game does (command 81 reads it).
    for (const assembled_script& s : r.scripts) list.push_back({s.number, s.source_name, s.number});
    r.files.push_back({"kxbin\\kxt_list.kbn", write_script_list_file(list)});
    r.files.push_back({"kxbin\\kxl.kbn", write_label_file(labels_)});
    // The system entries come first, then the listing's global and static entries in the order
    // their lines were read.
    std::vector<initial_variable_entry> image = system_variable_entries();
    image.insert(image.end(), image_.begin(), image_.end());
    r.files.push_back({"kxbin\\kxv.kbn", write_variable_image(image)});
    r.files.push_back({"kxbin\\kxe.kbn", write_error_text_file(errors_texts_)});
    // One code file per script, each written with the key from the options.
    for (const assembled_script& s : r.scripts)
      r.files.push_back({code_file_name(s.number), write_code_file(s.code, options_.code_key)});
  }
};

}  // namespace

// A new assembler is made for each call, so nothing carries over between listings.
assemble_result assemble_listing(std::string_view listing, const assembler_options& options) {
  assembler a(options);
  return a.run(listing);
}

// The fixed ids of the system variables; every assembler's constructor enters them into its names
// before the listing is read.
const expression_names& listing_system_names() {
  static const expression_names names = {
      {"local_time", 0}, {"clock", 1},       {"os_code", 2},     {"pi", 10},         {"debug_switch", 11},
      {"args", 12},      {"arg_count", 13},  {"files", 14},      {"file_count", 15}, {"loop_counter", 48},
      {"arg_int", 49},   {"arg_real", 51},   {"arg_text", 52},   {"arg_given", 53},  {"ret_int", 54},
      {"ret_real", 55},  {"ret_text", 56},   {"ret_given", 57},  {"task_int", 58},   {"task_real", 59},
      {"task_text", 60}, {"game_folder", 93}, {"version", 98},   {"frame_count", 99}, {"pass_count", 100},
      {"task_name", 115}, {"task_count", 116}, {"chr", 117},     {"layer_path", 118}, {"task_path", 120},
      {"menu_path", 121},
  };
  return names;
}

const std::vector<compiled_error_text>& default_listing_error_texts() {
  // Every code the player reports (the 15 with built-in texts aside), with
  // the arguments its reports pass, in their order.
  static const std::vector<compiled_error_text> texts = {
      {100010, "Out of memory."},
      {100030, "[%s] [%s] is not of a type this command reads."},
      {100070, "[%s] is not a BMP file."},
      {100080, "[%s]: the BMP pixel data lies outside the file."},
      {100090, "[%s]: compressed 4-bit and 8-bit BMP files are not supported."},
      {100091, "[%s]: the picture's width or height is out of range."},
      {100092, "[%s]: top-down BMP files are not supported."},
      {100200, "[%s]: the PNG file could not be decoded (damaged, cut short or not a PNG file)."},
      {100210, "[%s]: the JPEG file could not be decoded (damaged, cut short or not a JPEG file)."},
      {100215, "[%s]: the GIF file could not be decoded (damaged, cut short or not a GIF file)."},
      {100220, "[%s]: PSD pictures are not supported."},
      {100230, "The group [%s] does not exist."},
      {100240, "[%s] a new %s needs a %s."},
      {100235, "[%s] %s = [%s]: the group [%s] does not exist. %s takes a layer path (such as \"rule/wipe\"), not a picture file."},
      {100242, "[%s]: a name may not hold a space."},
      {100243, "[%s] a canvas needs both a width and a height."},
      {100260, "[%s] the new menu item [%s] has no caption."},
      {100270, "[%s] [%s] is not a menu group: give the path of an existing group, ending in \"/\" (such as \"choice/\")."},
      {100310, "The layer [%s] (%d x %d) and its mask layer [%s] (%d x %d) differ in size."},
      {101000, "[%s] %s = %d is outside %d..%d."},
      {101010, "[%s] %s = %d must be at least %d."},
      {101020, "[%s] %s = %d is not a colour or -1."},
      {101030, "[%s] %s = %d is not a colour."},
      {101100, "An array may hold at most %d elements."},
      {101110, "An array needs at least one element."},
      {101140, "The variable cannot be assigned this value or in this way."},
      {101150, "[%s] this system variable cannot be assigned."},
      {101210, "[%s] %s = %d is above %d."},
      {101220, "[%s] %s = %d is negative."},
      {101230, "[%s] the layer [%s] does not exist."},
      {101240, "[%s] %s = %d: only %d font faces are installed."},
      {101250, "[%s] no layer or menu [%s]."},
      {101280, "[%s] a group takes no picture file and shares no layer."},
      {101281, "[%s] %s takes no rectangle (x1, y1, x2, y2)."},
      {101282, "[%s] %s rotates the whole picture: give no rectangle (x1, y1, x2, y2)."},
      {101283, "[%s] %s works on the whole picture: give no rectangle (x1, y1, x2, y2)."},
      {101284, "[%s] %s works on the whole picture: give no rectangle (x1, y1, x2, y2)."},
      {101291, "[%s] a group cannot receive the picture."},
      {101292, "[%s] a sound group takes no file."},
      {101293, "[%s] [%s] names nothing."},
      {101295, "[%s] a pixel query needs both its x and y."},
      {101296, "[%s] %s needs a second layer."},
      {101297, "[%s] %s needs a second layer to exchange with."},
      {101298, "[%s] %s needs a second layer."},
      {101300, "[%s] without its [%s]."},
      {101310, "[%s] %s = %d cannot be used for the main window."},
      {101320, "[%s] a new sub window needs its title."},
      {101330, "[%s] %s = %d: the main window cannot be hidden."},
      {101400, "[%s] no task [%s]."},
      {101420, "[%s] the task [%s] cannot be deleted."},
      {101450, "[%s] %s: the text is empty."},
      {101510, "The movie file is not given."},
      {101520, "The movie [%s] cannot be played (damaged, or of a kind no installed decoder reads)."},
      {101600, "[%s] nested deeper than %d levels."},
      {102000, "The message text is full."},
      {102030, "A value for the message text is longer than 1024 bytes."},
      {102040, "The glyph cache failed."},
      {102100, "[%s] %s = [%s]: the save file cannot be opened."},
      {102110, "[%s] the save file holds no entry for %s."},
      {102120, "[%s] the saved value is not of the type [%s] declares."},
      {102130, "[%s] no script [%s]."},
      {102140, "[%s] [%s] cannot be written (error %d: %s)."},
      {102150, "[%s]: a save file name may not hold a folder separator."},
      {102160, "[%s]: a save file name may be at most 32 bytes long."},
      {102170, "[%s] %s = %d is already staged."},
      {102180, "[%s] %s = %d names neither a variable nor a layer."},
      {105000, "The compiled files are of another version."},
      {105210, "The display mode could not be changed."},
      {107010, "Array index out of range."},
      {108010, "Variable not declared."},
      {108030, "Not a save image (no KXSD mark)."},
      {108040, "The save image is of another version."},
      {108050, "A layer entry cannot be loaded without a layer path."},
      {108070, "The saved data is larger than 40,000,000 bytes."},
      {108080, "The saved dimension count differs from the variable's."},
      {108090, "A saved dimension size differs from the variable's."},
      {108100, "A variable entry cannot be loaded into a layer."},
      {108110, "The saved entry is not a layer picture."},
      {108120, "loop end without loop."},
      {108180, "Label [%s] not found."},
      {108200, "One text and one number are needed."},
      {108210, "The text is not a number."},
      {108220, "This needs text variables."},
      {108300, "[%s]: the script ran past its last line (%d) and has nothing more to run. A task ends with return; a loop goes back with goto."},
      {110200, "The sound request queue is full."},
      {120010, "The part starts beyond the end of the text."},
      {120020, "The part runs past the end of the text."},
      {120110, "The part to erase starts beyond the end of the text."},
      {120120, "The part to erase runs past the end of the text."},
      {160010, "Text and number mixed."},
      {900000, "Damaged task state."},
      {900010, "[internal] unknown message text command."},
      {900020, "[internal] no object path."},
      {900030, "Damaged expression."},
      {900050, "Unknown command."},
      {900070, "Damaged initial-variable image."},
      {901000, "Window title too long."},
      {901020, "Bad window size or frame-thread mode."},
      {901030, "Script number %d is outside the script list."},
  };
  // Returned by reference to a function-local static table; each assembler copies it before any
  // error statement changes a text.
  return texts;
}
