// Reference entries: save and load.
#include "format/command_reference_parts.h"

namespace {

// Rule text for the `file` parameter, shared by `save_value` and `load_value` so both entries
// state the same name limits and error numbers. It fills the rule column, the third field of a
// parameter entry, which sits after the name and type and before the default and the description.
const char* k_file_rule =
    "at most 32 bytes and no folder separator: else error 102160 or 102150; \".sd\" is added unless it ends so";

}  // namespace

// Builds the save-and-load entries on each call and returns them by value, in the order
// save_value, load_value, staged_clear. Each entry's fields run: command name, subject, one-line
// summary, longer details, parameter list, example listing.
std::vector<command_doc> command_docs_save() {
  std::vector<command_doc> out;
  // The `val_id` range here stops at 1023, while `slot=99999` stages under 1024. That extra number
  // is why the load entry below accepts 1..1024. The example gives `file` and `val_id` together,
  // so one call stages value 1 and writes it.
  out.push_back(
      {"save_value", "Save and load",
       "Stage a value under a number, and write the staged values to a save file or a memory slot",
       "Saving takes two steps. A call with `val_id` and a `variable` (or a `layer`) stages that value under its "
       "number 1..1023. A call with `file` (or `slot`) writes every staged value there and forgets them; both can "
       "be one call. A file that exists keeps its other values: only the numbers staged are replaced. Save files "
       "go to the save folder (chosen in `kxsfs.dat`; the game folder's `save` folder unless the settings program "
       "picked a per-user folder) and are replaced whole, never left half written. Memory slots 0..499 live until "
       "the player ends; `slot=99999` stages all 500 of them, to be written into a file as value 1024.",
       {{"file", "text (save file name)", k_file_rule, "nothing is written (unless `slot`)",
         "The save file, e.g. \"save01\" for save01.sd."},
        {"slot", "integer", "0..499, or 99999: else error 101000", "no memory slot",
         "Write the staged values to this memory slot instead of a file; 99999 stages the image of all memory "
         "slots as value 1024 and does nothing else."},
        {"val_id", "integer", "1..1023: else error 101000; a number already staged is error 102170", "nothing staged",
         "The number under which the value is stored; the load names it again."},
        {"variable", "variable", "needed with `val_id` unless `layer` is given: else error 102180", "-",
         "The variable to stage: `score` stages the whole variable (every element), `names[2]` one element."},
        {"layer", "text (layer path)", "must exist: else error 101250", "-",
         "Stage the layer's picture instead of a variable."}},
       "global int score = 0\n"
       "save_value file=\"save01\", val_id=1, variable=score"});
  // The example repeats the `save_value` line before the load so that value 1 exists in save01
  // when the load runs. Without it, the listing would hit the missing-file or missing-number error
  // that its own rules describe (102100 or 102110).
  out.push_back(
      {"load_value", "Save and load", "Load one value back from a save file or a memory slot",
       "The value is stored into `variable` (or its picture into `layer`). The saved value must have the "
       "variable's type (error 102120) and, for a whole variable, the same dimensions (errors 108080, 108090). "
       "Value 1024 of a file restores all 500 memory slots.",
       {{"file", "text (save file name)", k_file_rule,
         "needed unless `slot`: error 102100", "The save file to read; missing: error 102100."},
        {"slot", "integer", "0..499: else error 101000; a slot never written: error 108030", "read a file",
         "Read from this memory slot instead."},
        {"val_id", "integer", "1..1024: else error 101000; a number the file does not hold: error 102110",
         "required (error 102110)", "The number the value was saved under."},
        {"variable", "variable", "needed unless `layer` (or value 1024): else error 102180", "-",
         "Receives the value: the whole variable, or from the element named on."},
        {"layer", "text (layer path)", "must exist: else error 101250", "-",
         "Receives a saved picture; the layer keeps its other settings."}},
       "global int score = 0\n"
       "save_value file=\"save01\", val_id=1, variable=score\n"
       "load_value file=\"save01\", val_id=1, variable=score"});
  // Takes no parameters, so its list is empty and its example is the bare command name.
  out.push_back({"staged_clear", "Save and load", "Forget every staged value without writing it",
                 "After it, any number can be staged again.", {}, "staged_clear"});
  return out;
}
