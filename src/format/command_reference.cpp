#include "format/command_reference.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "format/command_reference_parts.h"

const char* const idle_subject = "Command numbers without an action";

const std::vector<command_doc>& command_reference() {
  static const std::vector<command_doc> all = [] {
    std::vector<command_doc> out;
    for (auto part : {command_docs_script, command_docs_layers, command_docs_windows, command_docs_pictures,
                      command_docs_sound, command_docs_save, command_docs_system})
      for (command_doc& d : part()) out.push_back(std::move(d));
    // Listed by subject in the order the subjects first appear, so a subject
    // split over two files still reads as one; the numbers without an action
    // close the list.
    std::vector<std::string> subjects;
    for (const command_doc& d : out)
      if (std::find(subjects.begin(), subjects.end(), d.subject) == subjects.end() && d.subject != idle_subject)
        subjects.emplace_back(d.subject);
    subjects.emplace_back(idle_subject);
    std::stable_sort(out.begin(), out.end(), [&](const command_doc& a, const command_doc& b) {
      return std::find(subjects.begin(), subjects.end(), a.subject) <
             std::find(subjects.begin(), subjects.end(), b.subject);
    });
    return out;
  }();
  return all;
}

const command_doc* find_command_doc(const std::string& name) {
  for (const command_doc& d : command_reference())
    if (strcasecmp(d.name, name.c_str()) == 0) return &d;
  return nullptr;
}

std::vector<std::string> command_reference_subjects() {
  std::vector<std::string> out;
  for (const command_doc& d : command_reference()) {
    bool seen = false;
    for (const std::string& s : out) seen = seen || s == d.subject;
    if (!seen) out.emplace_back(d.subject);
  }
  return out;
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// "i1..i16": the prefix and the two numbers; false for anything else.
bool numbered_group(std::string_view s, std::string& prefix, int& first, int& last) {
  const size_t dots = s.find("..");
  if (dots == std::string_view::npos) return false;
  std::string_view a = s.substr(0, dots), b = s.substr(dots + 2);
  size_t digits = a.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(a[digits - 1]))) --digits;
  if (digits == a.size() || b.substr(0, digits) != a.substr(0, digits)) return false;
  std::string_view nb = b.substr(digits);
  if (nb.empty() || !std::all_of(nb.begin(), nb.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return false;
  prefix = std::string(a.substr(0, digits));
  first = std::stoi(std::string(a.substr(digits)));
  last = std::stoi(std::string(nb));
  return first <= last;
}

// A cell of a Markdown table: one line, pipes escaped.
std::string cell(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '|') out += "\\|";
    else if (c == '\n') out += "<br>";
    else out += c;
  }
  return out.empty() ? "" : out;
}

// Plain text wrapped at `width` columns (counted in characters, not bytes),
// each line starting with `indent`.
std::string wrap(std::string_view text, size_t indent, size_t width = 78) {
  std::string out;
  const std::string pad(indent, ' ');
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view para = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    std::string line;
    size_t columns = 0;
    size_t i = 0;
    while (i < para.size()) {
      size_t sp = para.find(' ', i);
      std::string_view word = para.substr(i, sp == std::string_view::npos ? std::string_view::npos : sp - i);
      size_t chars = 0;
      for (char c : word) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      if (!line.empty() && indent + columns + 1 + chars > width) {
        out += pad + line + "\n";
        line.clear();
        columns = 0;
      }
      if (!line.empty()) {
        line += ' ';
        ++columns;
      }
      line += word;
      columns += chars;
      if (sp == std::string_view::npos) break;
      i = sp + 1;
    }
    out += pad + line + "\n";
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::vector<std::string> expand_parameter_names(const char* names) {
  std::vector<std::string> out;
  std::string_view rest(names);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view part = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (part.empty()) continue;
    std::string prefix;
    int first = 0, last = 0;
    if (numbered_group(part, prefix, first, last)) {
      for (int n = first; n <= last; ++n) out.push_back(prefix + std::to_string(n));
    } else {
      out.emplace_back(part);
    }
  }
  return out;
}

std::vector<std::string> close_command_names(const std::string& name, size_t limit) {
  const std::string wanted = lower(name);
  std::vector<std::pair<size_t, std::string>> scored;
  for (const command_doc& d : command_reference()) {
    const std::string n = lower(d.name);
    size_t score = edit_distance(wanted, n);
    const size_t allowed = std::max<size_t>(2, wanted.size() / 3);
    // A part of a name ("menu", "sound") is close to every name holding it.
    if (wanted.size() >= 3 && n.find(wanted) != std::string::npos) score = std::min<size_t>(score, 1);
    if (score <= allowed) scored.emplace_back(score, d.name);
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (const auto& [score, n] : scored) {
    if (out.size() == limit) break;
    out.push_back(n);
  }
  return out;
}

std::string command_reference_markdown() {
  std::string md;
  md += "# Command reference\n\n";
  md += "Every command the listing language accepts, by subject. This page is generated from the player's own\n"
        "reference (`src/format/command_docs_*.cpp`) by `kxtool docs docs/commands.md`; `kxtool help COMMAND`\n"
        "prints the same entry in a terminal. Do not edit it by hand.\n\n";
  md += "## How to read an entry\n\n";
  md += "A command is written as its name followed by `parameter=value` pairs separated by commas\n"
        "(`layer path=\"bg\", alpha=128`); control-flow statements (`if`, `loop`, `goto`, `call`, `let`, ...)\n"
        "have a syntax of their own, shown in their entries. The parameter table of an entry gives:\n\n";
  md += "- **kind**: *integer* (an integer expression), *real*, *text* (a text expression), *switch* (a\n"
        "  setting that is 0 for off and 1 for on, or, in a command that reads something back, the answer\n"
        "  you ask for: give it as `=1`), *variable* or *integer variable* (you name a variable, or an element\n"
        "  of one, and the command writes into it; the assembler refuses a literal there).\n";
  md += "- **range**: the values it takes and what happens outside them: an error (its number and text;\n"
        "  `%s`/`%d` stand for the command, parameter and value; every such error ends the game with the\n"
        "  error dialog), *clamped* (held at the nearest bound) or *ignored*. The dialog names the script and\n"
        "  line, except for the errors about files, packs and memory and those found while drawing, which\n"
        "  name only what failed: 100010 (out of memory), 104010 to 104150 (104060: a file that does not\n"
        "  exist), 106010, 100310 (a rule mask of another size), 102040, 105210 and 110200.\n"
        "  Integers given with `+=`, `-=`, `*=` or `/=` combine with the current value; where an entry says\n"
        "  *clamped*, `=` sets the value as given and only a combined result is held inside the range,\n"
        "  unless the entry says `=` is held too (`layer alpha`).\n";
  md += "- **absent**: what the command does when you leave the parameter out (`-`: it simply has no effect).\n";
  md += "- Names like `i1..i16` stand for the sixteen parameters `i1`, `i2`, ... `i16`.\n\n";
  md += "Every example assembles as it stands (a test assembles each one).\n\n";
  md += "## Index\n\n";
  for (const std::string& subject : command_reference_subjects()) {
    md += "**" + subject + "**: ";
    bool first = true;
    for (const command_doc& d : command_reference()) {
      if (d.subject != subject) continue;
      md += std::string(first ? "" : ", ") + "[`" + d.name + "`](#" + d.name + ")";
      first = false;
    }
    md += "\n\n";
  }
  for (const std::string& subject : command_reference_subjects()) {
    md += "## " + subject + "\n\n";
    for (const command_doc& d : command_reference()) {
      if (d.subject != subject) continue;
      md += std::string("<a id=\"") + d.name + "\"></a>\n\n### `" + d.name + "`\n\n";
      md += std::string(d.summary) + "\n\n";
      if (d.text && *d.text) md += std::string(d.text) + "\n\n";
      if (d.parameters.empty()) {
        md += "No parameters.\n\n";
      } else {
        md += "| parameter | kind | range | absent | what it does |\n|---|---|---|---|---|\n";
        for (const parameter_doc& p : d.parameters)
          md += "| `" + cell(p.names) + "` | " + cell(p.kind) + " | " + (*p.range ? cell(p.range) : "any") + " | " +
                (*p.absent ? cell(p.absent) : "-") + " | " + cell(p.text) + " |\n";
        md += "\n";
      }
      md += "```\n" + std::string(d.example);
      if (md.back() != '\n') md += '\n';
      md += "```\n\n";
    }
  }
  return md;
}

std::string command_reference_entry_text(const command_doc& doc) {
  std::string out = wrap(std::string(doc.name) + " - " + doc.summary + "  [" + doc.subject + "]", 0) + "\n";
  if (doc.text && *doc.text) out += wrap(doc.text, 0) + "\n";
  if (doc.parameters.empty()) {
    out += "No parameters.\n";
  } else {
    out += "Parameters:\n";
    for (const parameter_doc& p : doc.parameters) {
      out += wrap(std::string(p.names) + " (" + p.kind + ")", 2);
      if (p.text && *p.text) out += wrap(p.text, 6);
      if (p.range && *p.range) out += wrap(std::string("range: ") + p.range, 6);
      if (p.absent && *p.absent) out += wrap(std::string("absent: ") + p.absent, 6);
    }
  }
  out += "\nExample:\n";
  std::string_view ex(doc.example);
  while (!ex.empty()) {
    const size_t nl = ex.find('\n');
    out += "  " + std::string(ex.substr(0, nl)) + "\n";
    ex = nl == std::string_view::npos ? std::string_view() : ex.substr(nl + 1);
  }
  return out;
}

std::string command_reference_index_text() {
  std::string out = "Commands of the listing language, by subject (kxtool help COMMAND for one):\n";
  size_t widest = 0;
  for (const command_doc& d : command_reference()) widest = std::max(widest, std::string_view(d.name).size());
  for (const std::string& subject : command_reference_subjects()) {
    out += "\n" + subject + ":\n";
    for (const command_doc& d : command_reference())
      if (d.subject == subject)
        out += "  " + std::string(d.name) + std::string(widest + 2 - std::string_view(d.name).size(), ' ') +
               d.summary + "\n";
  }
  return out;
}

std::string wrap_reference_text(std::string_view text, size_t indent, size_t width) {
  return wrap(text, indent, width);
}
