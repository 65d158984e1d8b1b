// The script assembler: a readable listing (one command per line, labels,
// if/elseif/else/end, loops, calls and returns, expressions in the expression
// language) assembled into every compiled file of a game under kxbin\.
// The language is described in docs/listing-language.md.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "format/compiled_files.h"
#include "format/expression_compiler.h"

struct assembled_file {
  std::string name;  // "kxbin\kxcfg.kbn", ...
  std::vector<uint8_t> bytes;
};

struct assembler_diagnostic {
  uint32_t line = 0;  // 1-based listing line
  std::string message;
};

struct assembler_options {
  // The key the code-file sections are scrambled with (the player's own).
  std::array<uint8_t, 4> code_key{};
  // Starting configuration; `config` lines of the listing change it.
  compiled_engine_config config;
};

struct assembled_script {
  uint32_t number = 0;
  std::string source_name;
  compiled_code_file code;
};

struct assemble_result {
  bool ok = false;
  std::vector<assembler_diagnostic> errors;
  // Lines the player accepts but that do nothing (a layer without its path):
  // reported, never fatal.
  std::vector<assembler_diagnostic> warnings;
  std::vector<assembled_file> files;     // every compiled file of the game
  std::vector<assembled_script> scripts; // the code before scrambling, by number
  expression_names variables;            // every name the listing could use
  std::vector<compiled_label_record> labels;  // in listing order
};

// `listing` is Shift-JIS text. On failure `errors` names each bad line and
// `files` is empty.
assemble_result assemble_listing(std::string_view listing, const assembler_options& options);

// How a listing file is read: `detect` takes valid UTF-8 as UTF-8 and
// anything else as Shift-JIS; the other two force one.
enum class listing_encoding { detect, utf8, shift_jis };

struct decoded_listing {
  bool ok = false;
  std::string text;  // Shift-JIS, without the byte-order mark
  listing_encoding encoding = listing_encoding::detect;  // what it was read as
  assembler_diagnostic error;  // the line and the byte when !ok
};

// A listing file's bytes as the assembler's Shift-JIS text. A UTF-8
// byte-order mark is skipped; a byte that starts no character of the
// encoding, or a UTF-8 character without a Shift-JIS form, is refused with
// its line and column.
decoded_listing decode_listing(std::string_view bytes, listing_encoding encoding = listing_encoding::detect);

// decode_listing, then assemble_listing: a decoding failure is the result's
// one error. Every tool that assembles a listing file goes through here.
assemble_result assemble_listing_file(std::string_view bytes, listing_encoding encoding,
                                      const assembler_options& options);

// Every error and warning of a result as the tools print them, in line
// order: "PATH:LINE: message" or "PATH:LINE: warning: message" (UTF-8).
std::vector<std::string> listing_diagnostic_lines(const assemble_result& result, const std::string& path);

// The names of the system variables the listing language knows.
const expression_names& listing_system_names();

// The error texts every assembled game carries (ASCII): one for each code the
// player can report, besides the player's built-in texts; `error` lines of a
// listing add or replace texts.
const std::vector<compiled_error_text>& default_listing_error_texts();
