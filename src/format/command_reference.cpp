#include "format/command_reference.h"

#include <strings.h>

#include "format/command_reference_parts.h"

const std::vector<command_doc>& command_reference() {
  static const std::vector<command_doc> all = [] {
    std::vector<command_doc> out;
    for (auto part : {command_docs_script, command_docs_layers, command_docs_windows, command_docs_pictures,
                      command_docs_sound, command_docs_save, command_docs_system})
      for (command_doc& d : part()) out.push_back(std::move(d));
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

std::string command_reference_markdown() { return {}; }

std::string command_reference_entry_text(const command_doc&) { return {}; }
