/*
 * Binds the running instruction's argument records to numbered slots before a command handler
 * reads them. For each record, the parameter id is mapped to its 1-based position in
 * command_arg_slots. Integer parameters are then evaluated, using a load-time decoded literal or
 * variable when one fits, and range-checked; text parameters are evaluated into per-position
 * buffers, and raw parameters keep a pointer into the expression pool. Handlers then read values
 * by parameter id through parameter_int and parameter_text, so binding must run for an instruction
 * first. The apply_assign_mode functions combine an old and a new integer by an assignment
 * operator with wrapping arithmetic.
 */
#include "script/argument_binding.h"

#include <cstring>
#include <new>
#include <string>

#include "core/error_report.h"
#include "resources/command_table.h"
#include "core/engine_config.h"
#include "script/expression.h"
#include "script/system_values.h"
#include "script/variable_store.h"

// The instruction being executed; bind reads its argument records and expression pool.
running_instruction_record running_instruction;
// For each parameter id, the 1-based position of its record in argument_slots, with 0 meaning the
// parameter was not given; bind clears it on every call.
uint8_t command_arg_slots[parameter_id_limit];
// Per-position values, indexed from 1. Text buffers are allocated on first use and kept for later
// instructions.
argument_slots_record argument_slots;

namespace {

// Bounds of the range-check codes 3..23 (by code; other entries unused).
constexpr int32_t range_min[29] = {0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0,
                                   0, 1, 128, 0, 1, 0, 1, 16, 128, 0, 0, 0, 0, 0};
// Pairs with range_min by code. For example, code 17 allows 128..1024, and code 3 allows 0..1. The
// values are compared as unsigned 32-bit numbers, so any negative value fails.
constexpr int32_t range_max[29] = {0,    0,    0,    1,    2,    3,    3,    4,    8,    8,
                                   15,   18,   256,  256,  512,  1024, 1024, 1024, 2048, 2048,
                                   8192, 8192, 8192, 8192, 0,    0,    0,    0,    0};

// Prefers the width the engine reports when that hook is installed, else the configured width;
// codes 26 and 27 are bounded by these two sizes.
int64_t main_logical_width() {
  return engine_facts.main_logical_width ? engine_facts.main_logical_width() : engine_config.main_width;
}
int64_t main_logical_height() {
  return engine_facts.main_logical_height ? engine_facts.main_logical_height() : engine_config.main_height;
}

// Bounds of a u32-compared code, or false for the codes tested otherwise.
bool u32_bounds(uint32_t code, int64_t& min, int64_t& max) {
  // Codes 3..23 take their bounds from the two tables.
  if (code >= 3 && code <= 23) {
    min = range_min[code];
    max = range_max[code];
    return true;
  }
  // Coordinates within the main area: with a logical width of 640, code 26 allows 0..639.
  if (code == 26 || code == 27) {
    min = 0;
    max = (code == 26 ? main_logical_width() : main_logical_height()) - 1;
    return true;
  }
  // Codes 0..2, 24, 25, 28 and any higher code have no table bounds; range_check_error handles the
  // named ones itself.
  return false;
}

// Keeps the low 32 bits, so -1 becomes 0xFFFFFFFF and fails every unsigned upper bound.
inline uint32_t low32(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }

// Tests and reports; 0 when the value passes.
int check_and_report(uint32_t code, int64_t value, const std::string& command, const std::string& parameter) {
  // The report's extra arguments depend on the error. A minimum error passes the lowest allowed
  // value (1 for code 2, else 0), a bounds error passes min and max, and 101210 passes the upper
  // limit 3 of code 28.
  int error = range_check_error(code, value);
  if (!error) return 0;
  switch (error) {
    case 101010:
      report_error_at_line_fmt(error, 1, command, parameter, value, static_cast<int64_t>(code == 2 ? 1 : 0));
      break;
    case 101000: {
      int64_t min = 0, max = 0;
      u32_bounds(code, min, max);
      report_error_at_line_fmt(error, 1, command, parameter, value, min, max);
      break;
    }
    case 101210: report_error_at_line_fmt(error, 1, command, parameter, value, int64_t{3}); break;
    default: report_error_at_line_fmt(error, 1, command, parameter, value); break;
  }
  return -1;
}

// A decoded integer argument in integer arithmetic, leaving the evaluator as
// the record walk would; false (nothing changed) for a variable that is
// missing or holds texts, which the record walk then handles and reports.
bool decoded_int(const decoded_argument& d, int64_t& out) {
  // A literal sets the evaluator's result as a plain value with no variable id.
  if (d.kind == 1) {
    out = d.value;
    set_integer_result_state(out, static_cast<double>(out), 0, 0, 0);
    return true;
  }
  if (d.kind != 2) return false;
  const variable_record* v = find_variable(d.id);
  if (!v) return false;
  // A declared variable with no elements reads as 0.
  const bool inside = v->element_count > 0;
  if (v->type == variable_type_int)
    out = inside ? v->int_values[0] : 0;
  else if (v->type == variable_type_real)
    out = saturate_to_int64(inside ? v->real_values[0] : 0.0);
  else
    return false;
  // Records the variable id and prefix as evaluating the name would, because bind copies these
  // fields into the slot afterwards.
  set_integer_result_state(out, static_cast<double>(out), d.id, 0, d.prefix);
  // A name alone, as the evaluator marks it: the save commands take it whole.
  expression_state.last_whole_array = reference_bare;
  return true;
}

// Fills argument_slots for the running instruction and stops at the first bad record with -1.
// call_form evaluates text arguments by expression instead of by value type.
int bind(int command_number, bool call_form) {
  // A copy of zeros compiles to a few vector stores, where a memset of this
  // size becomes a slow-starting string store.
  static const uint8_t no_slots[sizeof command_arg_slots] = {};
  std::memcpy(command_arg_slots, no_slots, sizeof command_arg_slots);
  const running_instruction_record& ri = running_instruction;
  // A command number outside the table yields null, which makes any argument record fail as
  // damaged code.
  const command_definition_record* command =
      command_number >= 0 && static_cast<size_t>(command_number) < command_table.commands.size()
          ? &command_table.commands[static_cast<size_t>(command_number)]
          : nullptr;
  static const std::string no_name;
  const std::string& command_name = command ? command->name : no_name;
  uint32_t count = ri.argument_count;
  // Positions run 1..limit-1 because position 0 means "not given"; records beyond that are
  // ignored.
  if (count >= argument_position_limit) count = argument_position_limit - 1;
  // Records are counted but there is no array to read them from.
  if (count && !ri.arguments) {
    report_error_at_line(900030, 1);
    return -1;
  }
  argument_slots_record& s = argument_slots;
  const decoded_argument* decoded = running_decoded_arguments();
  for (uint32_t i = 1; i <= count; ++i) {
    const argument_record& a = ri.arguments[i - 1];
    s.parameter_id[i] = a.parameter_id;
    s.value_type[i] = a.value_type;
    s.assignment_operator[i] = a.assignment_operator;
    s.length[i] = a.length;
    s.offset[i] = a.offset;
    // Clears the per-position results so nothing from the previous instruction survives.
    s.integer_value[i] = 0;
    s.variable_id[i] = 0;
    s.element_index[i] = 0;
    s.whole_array[i] = 0;
    s.prefix[i] = 0;
    // A parameter the command does not have, or an expression outside the
    // pool, is damaged code.
    if (a.parameter_id >= parameter_id_limit || !command || a.parameter_id >= command->parameters.size()) {
      report_error_at_line(900030, 1);
      return -1;
    }
    // A parameter given twice maps to its last record.
    command_arg_slots[a.parameter_id] = static_cast<uint8_t>(i);
    const command_parameter_record& p = command->parameters[a.parameter_id];
    const uint8_t* bytes = nullptr;
    // Sums in 64 bits so offset plus length cannot wrap. A zero-length record counts as in the
    // pool even when there is no pool.
    const bool in_pool =
        static_cast<uint64_t>(a.offset) + a.length <= ri.expression_pool_size && (ri.expression_pool || !a.length);
    if (p.kind == param_kind_integer || p.kind == param_kind_string) {
      if (!in_pool) {
        report_error_at_line(900030, 1);
        return -1;
      }
    }
    // A raw record is not evaluated here and may carry a jump target in its
    // length field (the loop's end): it gets no pointer when it does not lie
    // in the pool, and the handler that reads it checks it itself.
    if (in_pool) bytes = ri.expression_pool ? ri.expression_pool + a.offset : nullptr;
    if (p.kind == param_kind_integer) {
      int64_t v;
      // The shortcut applies only to value types 1 and 3 with a decoded form; otherwise, or when
      // decoded_int declines, the full evaluator runs.
      const decoded_argument* d = decoded ? &decoded[i - 1] : nullptr;
      if (!(d && d->kind && in_pool && (a.value_type == 1 || a.value_type == 3) && decoded_int(*d, v))) {
        v = eval_int_by_value_type(a.value_type, bytes, a.length);
        if (expression_state.failed) return -1;
      }
      s.integer_value[i] = v;
    } else if (p.kind == param_kind_string) {
      // Allocated once per position at string_slot_size and reused for later instructions.
      if (!s.string_value[i]) {
        s.string_value[i] = new (std::nothrow) char[string_slot_size];
        if (!s.string_value[i]) {
          report_error_at_line(100010, 1);
          return -1;
        }
        s.string_value[i][0] = 0;
      }
      int n = call_form ? eval_to_string(s.string_value[i], bytes, a.length)
                        : eval_string_by_value_type(a.value_type, s.string_value[i], bytes, a.length);
      if (n < 0) return -1;
      s.string_length[i] = static_cast<uint32_t>(n);
    } else {
      s.raw_pointer[i] = bytes;
      // Raw records skip the copy of evaluator state and the range check.
      continue;
    }
    // Keeps which variable and element the argument named, so a handler can write a result back to
    // it.
    s.variable_id[i] = expression_state.last_variable_id;
    s.element_index[i] = expression_state.last_element;
    s.whole_array[i] = expression_state.last_whole_array;
    s.prefix[i] = expression_state.last_prefix;
    // Only integer parameters write the value the check tests.
    if (p.kind == param_kind_integer &&
        check_and_report(p.range_check, s.integer_value[i], command_name, p.name) != 0)
      return -1;
  }
  return 0;
}

}  // namespace

// Returns 0 when the value passes, else the error code to report. Code 24 tests value + 1 in 32
// bits, so -1 through 0xFFFFFF pass and 0x1000000 fails. Code 25 tests only the low 32 bits. Code
// 28 allows 0..3, with separate errors below and above.
int range_check_error(uint32_t code, int64_t value) {
  switch (code) {
    case 1: return value >= 0 ? 0 : 101010;
    case 2: return value >= 1 ? 0 : 101010;
    case 24: return low32(static_cast<int64_t>(static_cast<uint64_t>(value) + 1)) <= 0x1000000u ? 0 : 101020;
    case 25: return low32(value) <= 0xFFFFFFu ? 0 : 101030;
    case 28:
      if (value < 0) return 101220;
      return value > 3 ? 101210 : 0;
    default: break;
  }
  int64_t min, max;
  // Codes without bounds always pass.
  if (!u32_bounds(code, min, max)) return 0;
  uint32_t v = low32(value);
  return (v < low32(min) || v > low32(max)) ? 101000 : 0;
}

int bind_command_arguments(int command_number) { return bind(command_number, false); }
int bind_call_arguments(int command_number) { return bind(command_number, true); }

// Returns the fallback when the parameter was not given in this instruction.
int64_t parameter_int(uint32_t parameter_id, int64_t fallback) {
  uint32_t pos = argument_position(parameter_id);
  return pos ? argument_slots.integer_value[pos] : fallback;
}

const char* parameter_text(uint32_t parameter_id) {
  uint32_t pos = argument_position(parameter_id);
  // Returns an empty text when the parameter was not given or its buffer was never allocated.
  if (!pos || !argument_slots.string_value[pos]) return "";
  return argument_slots.string_value[pos];
}

namespace {
// Negates through unsigned arithmetic when b is -1, so INT64_MIN / -1 stays INT64_MIN instead of
// overflowing.
inline int64_t wrap_div(int64_t a, int64_t b) {
  return b == -1 ? static_cast<int64_t>(0 - static_cast<uint64_t>(a)) : a / b;
}
}  // namespace

// Operators 0..4 are set, add, subtract, multiply and divide. Dividing by 0 keeps the old value,
// and an unknown operator leaves it unchanged.
int64_t apply_assign_mode(uint32_t op, int64_t old, int64_t x) {
  switch (op) {
    case 0: return x;
    case 1: return wrap_add(old, x);
    case 2: return wrap_sub(old, x);
    case 3: return wrap_mul(old, x);
    case 4: return x == 0 ? old : wrap_div(old, x);
    default: return old;
  }
}

// Add clamps only at max and subtract only at min, while multiply and divide clamp at both ends.
// For example, old 5 plus 10 with max 12 gives 12. A plain set stores x unclamped.
int64_t apply_assign_mode_clamped(uint32_t op, int64_t old, int64_t x, int64_t min, int64_t max) {
  int64_t v;
  switch (op) {
    case 0: return x;
    case 1:
      v = wrap_add(old, x);
      return v > max ? max : v;
    case 2:
      v = wrap_sub(old, x);
      return v < min ? min : v;
    case 3: v = wrap_mul(old, x); break;
    case 4:
      if (x == 0) return old;
      v = wrap_div(old, x);
      break;
    default: return old;
  }
  if (v > max) return max;
  if (v < min) return min;
  return v;
}

// Like the clamped form but with only a lower bound, which add and set do not apply.
int64_t apply_assign_mode_min(uint32_t op, int64_t old, int64_t x, int64_t min) {
  int64_t v;
  switch (op) {
    case 0: return x;
    case 1: return wrap_add(old, x);
    case 2: v = wrap_sub(old, x); break;
    case 3: v = wrap_mul(old, x); break;
    case 4:
      if (x == 0) return old;
      v = wrap_div(old, x);
      break;
    default: return old;
  }
  return v < min ? min : v;
}
