// Entries of the statements, variables, tasks, math and text commands, and of
// the command numbers that do nothing.
#include "format/command_reference_parts.h"

namespace {

// Subject names passed as the second field of the entries below. Naming each one once keeps every
// entry of a group spelled the same, so entries meant to share a heading carry identical subject
// text.
const char* const control = "Control flow";
// Subject of the declaration and assignment entries and of `variable_info`, `array_util` and
// `system_values`.
const char* const variables = "Variables";
// Subject of `task`, `task_delete`, `task_query` and `script_list`.
const char* const tasks = "Tasks";
// Subject text "Math", used only by the `math` entry; the entries carry the text, not the
// variable's name.
const char* const math_text = "Math";
// Subject of `engine_options`, the last hand-written entry of the list.
const char* const engine = "Engine";

// The parameters every call and return carries: sixteen values of each kind.
std::vector<parameter_doc> value_slots(const char* which) {
  // Only the first character picks the wording. "call" starts with 'c' and gets the callee-side
  // arg_* texts; "return" does not, so it gets the caller-side ret_* texts. Any other word that
  // does not begin with 'c' would also get the return wording.
  const bool call = which[0] == 'c';
  // Returns three entries, not forty-eight: each name such as i1..i16 covers sixteen slots, and
  // the texts speak of slot n. The rule column stays empty. The default column says what the
  // receiving side reads for a slot that was not given. For example, `call f(1)` leaves
  // arg_given[2] at 0 and arg_int[2] at 0, while arg_given[1] is 1 and arg_int[1] is 1.
  return {
      {"i1..i16", "integer", "", call ? "arg_given[n] is 0 and arg_int[n] 0" : "ret_given[n] is 0 and ret_int[n] 0",
       call ? "Integer value n of the call; the callee reads it as arg_int[n]. In the listing you write the values "
              "in order, `call f(1, 2.5, \"x\")`: value n is an integer, a real or a text by its own kind."
            : "Integer value n; after the return the caller reads it as ret_int[n]."},
      {"r1..r16", "real", "", call ? "arg_real[n] is 0.0" : "ret_real[n] is 0.0",
       call ? "Real value n of the call (arg_real[n]); worked out in real arithmetic." : "Real value n (ret_real[n])."},
      {"s1..s16", "text", "", call ? "arg_text[n] is empty" : "ret_text[n] is empty",
       call ? "Text value n of the call (arg_text[n])." : "Text value n (ret_text[n])."},
  };
}

// Builds the single `levels` parameter used by `break`, `continue`, `loop_break` and
// `loop_continue`. Only the description, taken from `what`, differs between them; the rule, the
// integer type and the default of 1 are shared. It returns a one-element vector so the call can
// stand directly in an entry's parameter field.
std::vector<parameter_doc> levels(const char* what) {
  // The %s markers belong to the quoted player message and stay as literal text; nothing here
  // formats them. Read against the rule: with two `if` blocks open, `break 2` leaves both, `break
  // 3` is error 101300, and `break 0` or `break -1` does nothing. With no count written, the
  // default of 1 leaves only the innermost block.
  return {{"levels", "integer", "1 up to the open depth; more than are open: error 101300 \"[%s] without its [%s].\"; "
                                "0 or less does nothing",
           "1", what}};
}

}  // namespace

// Builds the entries of this group in one braced list, in source order: control flow, variables,
// tasks, math, engine. It then appends entries for the command numbers that have no action of
// their own, generated from name lists. A fresh vector is built on each call and returned by
// value. The examples are worked through in their own texts. For instance, the `let` listing takes
// hp from 10 to 7, then to 14, and leaves msg as "HP 14". The `call` listing leaves doubled at 42,
// since the label returns arg_int[1] * 2 with 21 passed.
std::vector<command_doc> command_docs_script() {
  // Entry fields: name, subject, summary, details, parameter list, example listing. Parameter
  // fields: name or name range, type, rule, default when absent, description; an empty rule or
  // default means the entry states none. Jump-target parameters are listed even though the
  // assembler writes them. Traced from the `loop` rule: `loop 3` runs the body with loop_counter
  // 1, 2, 3, so its example leaves total at 6; `loop 0` skips the body; `loop -2` runs it once;
  // `loop -1` or a bare `loop` runs until `loop_break`.
  std::vector<command_doc> out = {
      // ------------------------------------------------------------ control flow
      {"if", control, "run lines only when a condition holds",
       "Written `if CONDITION` ... `end`, with any number of `elseif CONDITION` branches and one `else` branch "
       "between. The condition is an integer expression: 0 is false, anything else true. Blocks nest 63 deep "
       "(deeper: error 101600 \"[%s] nested deeper than %d levels.\"). The assembler fills the jump targets; you "
       "never write them.",
       {{"condition", "integer", "", "", "The expression after `if`."},
        {"false_target", "jump target (written by the assembler)", "", "", "Where a false condition goes: the next "
                                                                           "`elseif` or `else`, else the `end`."},
        {"end_target", "jump target (written by the assembler)", "", "", "The block's `end`."}},
       "int score = 7\nif score >= 10\n  score = 10\nelseif score > 5\n  score += 1\nelse\n  score = 0\nend"},
      {"elseif", control, "test another condition of an `if` block",
       "Written `elseif CONDITION` inside an `if` block, before its `else`. Tested only when no branch above it was "
       "taken. Outside an `if`: the assembler refuses it (and the player reports 101300).",
       {{"condition", "integer", "", "an `elseif` without a condition does nothing", "The expression after "
                                                                                     "`elseif`; 0 is false."},
        {"false_target", "jump target (written by the assembler)", "", "", "Where a false condition goes."}},
       "int n = 2\nif n == 1\n  n = 10\nelseif n == 2\n  n = 20\nend"},
      {"else", control, "the branch of an `if` block taken when no condition held",
       "Written `else` alone on its line. The assembler also places this instruction at the end of every branch, so "
       "a taken branch jumps to the block's `end`.",
       {},
       "int n = 0\nif n > 0\n  n = 1\nelse\n  n = -1\nend"},
      {"end", control, "close the innermost `if` or `loop`",
       "Written `end`. It closes whichever of `if` and `loop` was opened last; a loop's `end` is the `loop_end` "
       "instruction. Without an open block the assembler refuses it.",
       {},
       "int n = 0\nif n == 0\n  n = 1\nend"},
      {"break", control, "leave enclosing `if` blocks",
       "Written `break` or `break N`: goes on after the `end` of the N-th enclosing `if` block (1: the innermost). "
       "To leave a loop use `loop_break`.",
       levels("How many `if` blocks to leave."),
       "int n = 5\nif n > 0\n  if n > 3\n    break 2\n  end\n  n = 0\nend"},
      {"continue", control, "test an enclosing `if` block's condition again",
       "Written `continue` or `continue N`: runs the `if` line of the N-th enclosing block again, so the block "
       "repeats while its condition holds.",
       levels("Which enclosing `if` to test again (1: the innermost)."),
       "int n = 0\nif n < 3\n  n += 1\n  continue\nend"},
      {"loop", control, "repeat lines a number of times, or for ever",
       "Written `loop COUNT` ... `end`, or `loop` ... `end` for a loop without end (leave it with `loop_break`). "
       "`loop_counter` reads 1 in the first pass, 2 in the second, ... Loops nest 63 deep (deeper: error 101600).",
       {{"count", "integer", "COUNT > 0 runs the body COUNT times; 0 not at all; -1 for ever; any other negative "
                             "count once",
         "-1 (for ever)", "How many times the body runs."},
        {"end_target", "jump target (written by the assembler)", "", "", "The loop's `end`."}},
       "int total = 0\nloop 3\n  total += loop_counter\nend"},
      {"loop_end", control, "the end of a loop body (written `end`)",
       "The assembler writes this instruction for the `end` that closes a `loop`: it counts the pass and goes back "
       "to the body's first line, or on after the loop when the count is reached. Without an open loop: error "
       "108120 \"loop end without loop.\".",
       {},
       "loop 2\n  wait 1\nend"},
      {"loop_break", control, "leave enclosing loops",
       "Written `loop_break` or `loop_break N`: goes on after the `end` of the N-th enclosing loop.",
       levels("How many loops to leave."),
       "int n = 0\nloop\n  n += 1\n  if n == 10\n    loop_break\n  end\nend"},
      {"loop_continue", control, "start the next pass of an enclosing loop",
       "Written `loop_continue` or `loop_continue N`: skips the rest of the body of the N-th enclosing loop; the "
       "loop counts the pass and goes on (or ends when its count is reached).",
       levels("Which enclosing loop goes on with its next pass (1: the innermost)."),
       "int odd = 0\nloop 10\n  if loop_counter % 2 == 0\n    loop_continue\n  end\n  odd += 1\nend"},
      {"goto", control, "jump to a label",
       "Written `goto LABEL` or `goto (EXPRESSION)` with a text expression naming the label. Labels are written "
       "`*NAME` and are known in every script of the game. The `if` and loop depths become those at the label.",
       {{"label", "label name", "a label of the game; unknown: the assembler refuses a written name, and a name "
                                "worked out at run time that names nothing gives error 108180 \"Label [%s] not "
                                "found.\"",
         "", "Where to go on."}},
       "goto skip\nwait 1\n*skip\nwait 2"},
      {"call", control, "run the lines at a label and come back",
       "Written `call LABEL(V1, V2, ...)` with up to 16 values, or `call (EXPRESSION)(...)`. The lines at the label "
       "read the values as `arg_int[n]`, `arg_real[n]`, `arg_text[n]` (`arg_given[n]` is 1 when value n was given) "
       "and end with `return`. Write `int`, `real` or `text` before a value to choose its kind: `call f(real 2)`. "
       "Calls nest 63 deep (deeper: error 101600). The `if` and loop depths are not restored by `return`: do not "
       "return from inside an open block.",
       [] {
         // The `call` parameter list is the label followed by the value slots. A braced list
         // cannot splice in the vector that `value_slots` returns, so an immediately invoked
         // lambda builds the list, and its result becomes the entry's parameter field. The label's
         // rule points back to `goto` but repeats error 108180, so the entry reads on its own.
         std::vector<parameter_doc> p = {{"label", "label name", "as for `goto` (error 108180 for a name that names "
                                                                 "nothing at run time)",
                                          "", "The label to call."}};
         // Appends the three slot entries after the label in the order value_slots gives them
         // (integers, reals, texts). The documented order is therefore label, i1..i16, r1..r16,
         // s1..s16. Each entry is copied into `p` by push_back, and the temporary vector from
         // value_slots lives until the loop ends.
         for (parameter_doc& d : value_slots("call")) p.push_back(d);
         return p;
       }(),
       "int doubled = 0\ncall twice(21)\ndoubled = ret_int[1]\ngoto done\n*twice\nreturn arg_int[1] * 2\n*done"},
      {"return", control, "go back to the line after the `call`",
       "Written `return` or `return V1, V2, ...` with up to 16 values; the caller reads them as `ret_int[n]`, "
       "`ret_real[n]`, `ret_text[n]` (`ret_given[n]` is 1 when value n was given). A `return` with no call to "
       "return from ends the task that runs it; in the SYSTEM task that is error 101300.",
       value_slots("return"),
       "call pair\ngoto done\n*pair\nreturn 1, \"two\"\n*done"},
      {"wait", control, "let frames or milliseconds pass before the next line",
       "Written `wait N` (frames) or `wait N ms` (milliseconds), or `wait frames=N` / `wait milliseconds=N`. The "
       "task sleeps; other tasks and the screen go on. `wait 1` lets the next frame come.",
       {{"frames", "integer", "", "0: no frame wait", "Frames to wait; 0 goes on at once."},
        {"milliseconds", "integer", "", "0: no time wait",
         "Milliseconds to wait, used when `frames` is 0 or absent; 0 goes on at once."}},
       "wait 30\nwait 500 ms"},
      {"label_exists", control, "whether a label of that name exists",
       "Writes 1 into `output` when the game has a label named `name`, else 0. Nothing happens unless `test` is "
       "given.",
       {{"name", "text", "", "empty name: 0", "The label name, without `*`."},
        {"output", "integer variable (or real)", "an element outside the variable: nothing is written", "",
         "Receives 1 or 0."},
        {"test", "switch", "", "nothing is looked up or written", "Give it (any value) to run the test."}},
       "int found = 0\nlabel_exists name=\"chapter2\", output=found, test=1\n*chapter2"},
      // ------------------------------------------------------------ variables
      {"int", variables, "declare an integer variable or array",
       "Written `int NAME = VALUE`, `int NAME[3][4] = VALUE` (up to 8 sizes, any expressions). Runs when the line "
       "is reached: declaring again resets every element. `global int` and `static int` declare at game start or "
       "when the script is first loaded instead (sizes and value must then be literals). An array holds at most "
       "4,000,000 elements (more: error 101100 \"An array may hold at most %d elements.\"; a size of 0: error "
       "101110). A variable used before it is declared: error 108010 \"Variable not declared.\".",
       {{"declaration", "the variable with its sizes", "each size 1 or more", "one element",
         "The name and sizes written after `int`."},
        {"value", "integer", "", "0", "Every element starts with this value."}},
       "int score = 0\nint board[8][8] = -1"},
      {"real", variables, "declare a real (floating-point) variable or array",
       "Written `real NAME = VALUE` or `real NAME[SIZES] = VALUE`; otherwise as `int`.",
       {{"declaration", "the variable with its sizes", "each size 1 or more", "one element",
         "The name and sizes written after `real`."},
        {"value", "real", "", "0.0", "Every element starts with this value."}},
       "real speed = 1.5\nreal table[10] = 0.0"},
      {"string", variables, "declare a text variable or array",
       "Written `string NAME = VALUE` or `string NAME[SIZES] = VALUE`; otherwise as `int`. A text holds at most "
       "4095 bytes.",
       {{"declaration", "the variable with its sizes", "each size 1 or more", "one element",
         "The name and sizes written after `string`."},
        {"value", "text", "", "the empty text", "Every element starts with this value."}},
       "string name = \"Aoi\"\nstring lines[3] = \"\""},
      {"let", variables, "assign a value to a variable element",
       "Written `TARGET = VALUE`, or with `+=`, `-=`, `*=`, `/=`, `%=`, `&=`, `|=`, `^=`; `let` in front is "
       "optional. The target's kind chooses the arithmetic: an integer target computes in integers, a real one in "
       "reals; a text target computes in integers unless `real` stands before the value (`s = real str(q)` gives \"2.500000\"). A text target takes `=` and `+=` (appending; a result of 4096 bytes or more leaves the text as it "
       "was); other operators: error 101140. `/=` and `%=` by 0 leave the value as it was (inside an expression a "
       "division by 0 gives 0). System variables cannot be assigned, except the "
       "few docs/system-values.md marks writable (`kxtool help values`; others: error 101150 \"[%s] this system variable cannot "
       "be assigned.\").",
       {{"target", "variable element", "an index outside the array: nothing is written", "",
         "The variable (or array element) that receives the value."},
        {"value", "integer, real or text (the target's kind)", "a text into a number or a number into a text: "
                                                               "error 101140",
         "", "The expression after the operator."}},
       "int hp = 10\nstring msg = \"HP \"\nhp -= 3\nlet hp *= 2\nmsg += str(hp)"},
      {"variable_info", variables, "read the type, sizes or length of a variable, or search an array",
       "Writes one answer about `variable` into `output`: the first of `type`, `wide_first`, `dimensions`, "
       "`size1`..`size8`, `length`, `search`, `smallest` that is given decides.",
       {{"variable", "variable", "", "", "The variable (or the element, for `wide_first` and `length`) asked about."},
        {"output", "integer variable", "", "", "Receives the answer."},
        {"type", "switch", "", "", "1 integer, 2 real, 3 text."},
        {"wide_first", "switch", "an empty text: error 101450 \"[%s] %s: the text is empty.\"", "",
         "2 when the text element starts with a double-byte (Japanese) character, else 1."},
        {"dimensions", "switch", "", "", "The number of dimensions (1..8)."},
        {"size1..size8", "switch", "", "", "The size of dimension 1..8."},
        {"length", "switch", "not a text: error 108220 \"This needs text variables.\"", "",
         "The number of characters of the text element (a double-byte character counts once)."},
        {"search", "switch", "", "",
         "The index of the first element, from `from` on, equal to `int_value`, `real_value` or `text_value` (by "
         "the variable's type); -1 when none."},
        {"smallest", "switch", "text arrays only (else error 108220)", "",
         "The index of the first smallest text (byte order) between `from` and `to`."},
        {"int_value", "integer", "", "0", "What `search` looks for in an integer array."},
        {"real_value", "real", "", "0.0", "What `search` looks for in a real array."},
        {"text_value", "text", "", "the empty text", "What `search` looks for in a text array."},
        {"from", "integer", "", "0", "First index of `search` and `smallest`."},
        {"to", "integer", "", "the last element", "Last index of `smallest` (included)."}},
       "string names[3] = \"\"\nint where = 0\nnames[1] = \"Mio\"\nvariable_info variable=names[], output=where, "
       "search=1, text_value=\"Mio\""},
      {"array_util", variables, "cut, convert or change case of a text, or resize, insert into or delete from an array",
       "Works on the element `source` and writes the result to `destination` (or back into `source`). The first "
       "of `convert`, `substring`, `erase` that is given decides; otherwise every given width or case switch "
       "applies in the order listed (to_wide, to_narrow, upper_ascii, upper, lower_ascii, lower: `to_wide` with "
       "`lower_ascii` turns \"Ab\" into \"Ａｂ\"), and then `resize`, `insert`, `delete`. Character positions count Shift-JIS "
       "characters, so a Japanese character counts once. The array operations need a one-dimensional array; on "
       "another variable a message box says so and the command does nothing more.",
       {{"source", "variable", "", "", "The text or number (or the array) to work on."},
        {"destination", "variable", "", "`source` itself", "Receives the result."},
        {"erase", "switch", "texts only (else error 108220)", "",
         "Removes `count` characters from `start` (start beyond the text: error 120110; running past its end: "
         "error 120120)."},
        {"substring", "switch", "texts only (else error 108220)", "",
         "Takes `count` characters from `start` (start beyond the text: error 120010 \"The part starts beyond the "
         "end of the text.\"; running past its end: error 120020)."},
        {"start", "integer", "", "the first character", "First character, counted from 1 (0 also means the first)."},
        {"count", "integer", "", "0: the empty part", "Number of characters."},
        {"convert", "switch", "one text and one number, else error 108200; a text that is no number: error 108210",
         "", "Number to text (decimal; a real as 1.500000) or text to number (`0x` for hexadecimal)."},
        {"to_wide", "switch", "texts only", "", "Single-byte characters to their double-byte forms (A to Ａ)."},
        {"to_narrow", "switch", "texts only", "", "Double-byte characters to single-byte forms where they exist."},
        {"upper_ascii", "switch", "texts only", "", "Upper-cases a..z; Japanese characters stay."},
        {"upper", "switch", "texts only", "", "Upper-cases letters, wide (double-byte) letters too."},
        {"lower_ascii", "switch", "texts only", "", "Lower-cases A..Z."},
        {"lower", "switch", "texts only", "", "Lower-cases letters, wide letters too."},
        {"resize", "integer", "a new size of 0 or less: a message box, nothing changes", "",
         "New size of a one-dimensional array (`resize+=2` grows it by two); new elements are 0, 0.0 or empty."},
        {"insert", "integer", "", "", "Inserts an empty element at this index; the last element drops off."},
        {"delete", "integer", "", "", "Removes the element at this index; the last element becomes empty."}},
       "string word = \"Hello world\"\nstring part = \"\"\nint list[4] = 0\narray_util source=word, "
       "destination=part, substring=1, start=1, count=5\narray_util source=list[], resize+=2"},
      {"system_values", variables, "work out four placement values from two arrays",
       "A fixed computation for placing sprites by scroll, zoom and origin values: it reads integer elements 1, 2 "
       "and 4..7 of `integers` and real elements 3..30 of `reals`, and writes real elements 31..34 of `reals` "
       "(x, y and the two scale factors). When integer element 7 is not 0: element 31 = R13 - R18 * R16 / 100, "
       "32 = R14 - R19 * R17 / 100, 33 = R16, 34 = R17. Elements beyond an array read 0; give `reals` at least 35 "
       "elements.",
       {{"integers", "integer variable (the array)", "", "", "The integer inputs."},
        {"reals", "real variable (the array)", "", "", "The real inputs and, in elements 31..34, the results."}},
       "int setup[8] = 0\nreal place[35] = 0.0\nsystem_values integers=setup[], reals=place[]"},
      // ------------------------------------------------------------ tasks
      {"task", tasks, "start a task at a label, or change a task",
       "A task runs its own lines beside the others, each frame. With `label` the task is created when it does "
       "not exist and starts at the label with its values cleared; without it the command changes an existing "
       "task. Tasks with a higher priority run first in each frame. Task values are read with `task_int[n]`, "
       "`task_real[n]`, `task_text[n]`; the running task's name with `task_name`.",
       {{"name", "text", "a name that names no task without `label`: error 101400 \"[%s] no task [%s].\"",
         "the running task", "The task's name (a path in the task tree)."},
        {"run_a", "switch", "", "unchanged (1 for a new task)",
         "0 stops the task (its waits stand still), 1 lets it run; it runs only while `run_a` and `run_b` are both "
         "on."},
        {"run_b", "switch", "", "unchanged (1 for a new task)", "The second run switch."},
        {"priority", "integer", "`-=`, `*=`, `/=` results below 1 become 1", "unchanged (1 for a new task)",
         "Run order: higher first; equal priorities run the last placed first."},
        {"i1..i10", "integer", "", "0 when `label` is given", "Task integer values 1..10 (`task_int[n]`)."},
        {"r1..r10", "integer (stored as real)", "", "0.0 when `label` is given",
         "Task real values 1..10 (`task_real[n]`); only whole numbers can be given."},
        {"reserved24..reserved33, reserved36", "integer", "", "", "Not read."},
        {"label", "text", "an unknown label: error 108180", "the task keeps its place",
         "Where the task starts."},
        {"state", "text", "a text not made by `task_query state=1`: error 900000; its script gone: error 102130",
         "", "A task state written by `task_query`: restores the task's place and open blocks, calls and loops."},
        {"rerun", "switch", "",
         "a task placed after the running one in this frame's order (a lower priority) still runs in this frame; "
         "one placed before it (a higher priority) first runs in the next frame",
         "After the frame's run of the tasks, run every task once more in the same frame, so the task starts at "
         "once whatever its priority. Every other task runs again too, and its frame waits count again: a task "
         "that is in `wait 1` goes on in that second run."}},
       "task name=\"blink\", label=\"blink_loop\", priority=5, i1=30\ngoto done\n*blink_loop\nwait task_int[1]\ngoto "
       "blink_loop\n*done"},
      {"task_delete", tasks, "end a task",
       "Ends the named task (or the running one). The running task stops at once; another one is simply gone.",
       {{"name", "text", "\"SYSTEM\": error 101420 \"[%s] the task [%s] cannot be deleted.\"; no such task: error "
                         "101400",
         "the running task (the SYSTEM task: error 101420)", "The task to end."}},
       "task name=\"timer\", label=\"tick\"\ntask_delete name=\"timer\"\ngoto done\n*tick\nwait 1\ngoto tick\n*done"},
      {"task_query", tasks, "read a task's state into a variable",
       "Writes one value about a task into `output`: the first given switch in the order `exists`, `run_a`, "
       "`run_b`, `priority`, `script_name`, `caller_name`, `line`, `call_line`, `mark1`, `mark2`, `block_depth`, "
       "`call_depth`, `loop_depth`, `caller_number`, `state` decides; with none of them, the script number. A task "
       "that does not exist gives 0, 0.0 or the empty text; a path through a group that does not exist is error "
       "100230 \"The group [NAME] does not exist.\".",
       {{"name", "text", "", "the running task", "The task asked about."},
        {"output", "variable", "", "", "Receives the answer."},
        {"exists", "switch", "a text output: error 101140", "", "1 when the task exists."},
        {"run_a", "switch", "", "", "The first run switch."},
        {"run_b", "switch", "", "", "The second run switch."},
        {"priority", "switch", "", "", "The priority."},
        {"script_name", "switch", "", "", "The source name of the script it runs (text)."},
        {"script_number", "switch", "", "", "The number of the script it runs (also the answer when no switch "
                                            "is given)."},
        {"line", "switch", "", "", "The listing line it stands on."},
        {"caller_name", "switch", "", "", "Inside a call: the script name the outermost call returns to (text)."},
        {"caller_number", "switch", "", "", "Inside a call: that script's number."},
        {"call_line", "switch", "", "", "Inside a call: the line of the outermost call."},
        {"mark1", "switch", "", "", "First word of the mark of the task's last `message_end`."},
        {"mark2", "switch", "", "", "Second word of that mark."},
        {"reserved14, reserved15", "switch", "", "", "Not read."},
        {"block_depth", "switch", "", "", "Open `if` blocks."},
        {"call_depth", "switch", "", "", "Open calls."},
        {"loop_depth", "switch", "", "", "Open loops."},
        {"state", "switch", "", "",
         "The task's state as a text (place, open blocks, calls and loops) for `task state=...`; save it to resume "
         "the task later."}},
       "int depth = 0\nstring where = \"\"\ntask_query output=depth, loop_depth=1\ntask_query output=where, "
       "state=1"},
      {"script_list", tasks, "count the scripts or read their names and numbers",
       "The game's scripts are numbered in listing order (each `script NAME` line opens one). Entries count "
       "from 1.",
       {{"name", "switch", "", "", "The source name of entry `index` (text; empty when out of range)."},
        {"count", "switch", "", "", "The number of scripts (decides over the other two)."},
        {"number", "switch", "", "", "The script number of entry `index` (0 when out of range)."},
        {"index", "integer", "", "0 (out of range)", "The entry, from 1."},
        {"output", "variable", "", "", "Receives the answer; with none of the switches, 0."}},
       "int scripts = 0\nstring first = \"\"\nscript_list count=1, output=scripts\nscript_list name=1, index=1, "
       "output=first"},
      // ------------------------------------------------------------ math
      {"math", math_text, "sine, square root, power, random numbers, CRC-32 and more",
       "Computes one function of `x` (and `y`) into `output`. The first given function switch in the order sin, "
       "cos, tan, asin, acos, sinh, cosh, tanh, atan, atan2, sqrt, abs, exp, log, log10, pow, random, crc32 "
       "decides; with none nothing happens. Angles are in radians (`pi` is a system variable). Results are reals "
       "except `random` and `crc32`; an integer output receives the real cut to a whole number.",
       {{"output", "variable (integer or real)", "", "", "Receives the result."},
        {"x", "integer or real", "", "", "The operand (a real literal or variable makes it real)."},
        {"y", "integer or real", "", "", "Second operand of `atan2`, `pow` and `random`."},
        {"text", "text", "", "the empty text", "The text whose CRC-32 `crc32` computes."},
        {"sin, asin, sinh, cos, acos, cosh, tan, atan, tanh", "switch", "", "",
         "The trigonometric and hyperbolic functions of x."},
        {"atan2", "switch", "", "", "The arc tangent of x / y, in the quadrant their signs give (atan2(x, y))."},
        {"sqrt, exp, log, log10", "switch", "", "", "Square root, e to the x, natural and base-10 logarithm."},
        {"abs", "switch", "", "", "Absolute value: an integer for an integer x, a real for a real x."},
        {"pow", "switch", "", "", "x to the power y."},
        {"random", "switch", "", "", "A random integer from x to y, both included (swapped when y < x)."},
        {"crc32", "switch", "", "", "The CRC-32 of `text` (0x352441C2 for \"abc\")."}},
       "int dice = 0\nreal root = 0.0\nmath output=dice, random=1, x=1, y=6\nmath output=root, sqrt=1, x=2.0"},
      // ------------------------------------------------------------ engine
      {"engine_options", engine, "switch engine options",
       "Each option is a byte that starts at 1. Option 1 decides what the `layer` command does with a layer "
       "that does not exist and that it is not asked to create: 1 reports error 101230 \"[%s] the layer [%s] does "
       "not exist.\", 0 ignores the command silently. Options 2..97 can be set but change nothing today.",
       {{"reserved0..reserved2", "integer", "", "", "Not read."},
        {"option1..option97", "integer", "the low 8 bits are kept (256 gives 0)", "the option keeps its value",
         "Option n."}},
       "engine_options option1=0"},
  };

  // Command numbers without an action of their own.
  for (const char* name : {"nop", "nop9", "nop41", "nop64", "nop67", "nop69", "nop70", "nop71"})
    out.push_back({name, idle_subject, "does nothing", "The line is skipped; it takes no parameters.", {}, name});
  // These numbered entries also take no parameters and share the subject of the nop entries just
  // above; only their details wording differs. Each one's example is its own name, so the listing
  // is just that single line.
  for (const char* name : {"args14", "args63", "args75", "args88"})
    out.push_back({name, idle_subject, "does nothing", "Takes no parameters and does nothing.", {}, name});
  // Unlike the other idle numbers, these three evaluate eight values before dropping them. The
  // entry therefore lists p0..p7 as one grouped integer parameter with no rule or default, and the
  // details note that a mistake inside a value is still reported.
  for (const char* name : {"args56", "args57", "args58"})
    out.push_back({name, idle_subject, "works out its values and does nothing else",
                   "The values are computed (so a mistake in them is still reported) and then dropped.",
                   {{"p0..p7", "integer", "", "", "Computed and dropped."}},
                   name});
  // Free numbers end the game when run, so the example holds a listing comment instead of the
  // name. Copying that example runs nothing. All seventeen names get the same summary, details and
  // empty parameter list, differing only in their name.
  for (const char* name : {"unused15", "unused16", "unused17", "unused18", "unused28", "unused29", "unused30",
                           "unused31", "unused49", "unused72", "unused100", "unused101", "unused102", "unused104",
                           "unused105", "unused106", "unused107"})
    out.push_back({name, idle_subject, "a free command number: ends the game",
                   "Running it ends the game with error 900050 \"Unknown command.\". Never write it.",
                   {},
                   "// never written: it ends the game with error 900050"});
  // Returns the entries in the order built: the hand-written ones first, then the nop entries, the
  // args entries without values, the args entries with values, and finally the unused numbers.
  return out;
}
