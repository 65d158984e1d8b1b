// The reference's entries, one function per subject file (command_docs_*.cpp).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "format/command_reference.h"

std::vector<command_doc> command_docs_script();    // control flow, variables, tasks, math, text, engine options
std::vector<command_doc> command_docs_layers();    // layers, message window, fonts
std::vector<command_doc> command_docs_windows();   // windows, quit, frame rate and run settings, system values
std::vector<command_doc> command_docs_pictures();  // picture command, image sets
std::vector<command_doc> command_docs_sound();     // sounds and movies
std::vector<command_doc> command_docs_save();      // save and load
std::vector<command_doc> command_docs_system();    // files, dialogs, clipboard, menus, cursor, tray, registry, system call

// Plain text wrapped at `width` columns (characters, not bytes), each line
// starting with `indent` spaces: the terminal form of every reference entry.
std::string wrap_reference_text(std::string_view text, size_t indent, size_t width = 78);
