// The game maker's reference of every command the listing language accepts:
// what it does and what each parameter means. It sits beside the command
// table (canonical_commands) and is the one source of `kxtool help` and
// docs/commands.md; a test holds the two tables together.
#pragma once
#include <string>
#include <vector>

struct parameter_doc {
  // One parameter name of the table, or a numbered group written "i1..i16"
  // (every name from the prefix's first to its last number).
  const char* names;
  // "integer", "real", "text", "switch" (0 off, any other value on),
  // "integer variable" (the variable itself, written by the command), ...
  const char* kind;
  // The values it takes and what happens outside them (error number and
  // text, clamped, ignored); empty when any value serves.
  const char* range;
  // What the command does when the parameter is not given.
  const char* absent;
  // What it does; for outputs, what they read back.
  const char* text;
};

// The subject of the command numbers that do nothing or end the game; it is
// listed last.
extern const char* const idle_subject;

struct command_doc {
  const char* name;     // the listing name, as in the command table
  const char* subject;  // the heading it is listed under ("Layers", "Sound", ...)
  const char* summary;  // one line
  const char* text;     // what it does, in full; may be empty
  std::vector<parameter_doc> parameters;
  const char* example;  // listing lines that assemble as they stand
};

// Every documented command, grouped by subject in the order of the subjects'
// first appearance.
const std::vector<command_doc>& command_reference();

// The one command named `name` (compared without case), or nullptr.
const command_doc* find_command_doc(const std::string& name);

// The subjects in reference order.
std::vector<std::string> command_reference_subjects();

// docs/commands.md, whole (Markdown).
std::string command_reference_markdown();

// One entry as `kxtool help COMMAND` prints it (plain text, UTF-8).
std::string command_reference_entry_text(const command_doc& doc);

// `kxtool help`: every command by subject, with its summary.
std::string command_reference_index_text();

// The parameter names a `names` field covers: "i1..i16" gives i1, i2, ...,
// i16; a single name gives itself; "a, b" gives a and b.
std::vector<std::string> expand_parameter_names(const char* names);

// Documented command names close to `name` (misspelt or a part of one), the
// closest first; at most `limit`.
std::vector<std::string> close_command_names(const std::string& name, size_t limit = 5);
