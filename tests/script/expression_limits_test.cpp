// The expression compiler's limits are the evaluator's: what it accepts at
// each limit runs, and the same records one step further (made by hand, as
// the compiler refuses to) fail where they run. Refusals past the limits
// return an error instead of overflowing the compiler's stack.
#include <string>

#include "script_test_support.h"

using namespace script_test;

namespace {

class ExpressionLimits : public ScriptFixture {};

std::string repeated(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Nine operands pending per bracket, one at each precedence level.
const std::string pile = "1||1&&1|1^1&1==1<1+1*(";

std::vector<uint8_t> around(uint8_t open_op, uint16_t id, const std::vector<uint8_t>& inner, uint8_t close_op) {
  std::vector<uint8_t> out;
  if (open_op == 'V') append_variable_reference(out, 'V', id);
  else append_integer_literal(out, 1);
  out.insert(out.end(), inner.begin(), inner.end());
  append_expression_record(out, close_op);
  return out;
}

bool runs(const std::vector<uint8_t>& b, int64_t& value) {
  value = eval_to_int(b.data(), static_cast<uint32_t>(b.size()));
  return !expression_state.failed;
}

}  // namespace

TEST_F(ExpressionLimits, TheCompilersLimitsAreTheEvaluators) {
  EXPECT_EQ(expression_value_stack_limit, value_stack_size);
  EXPECT_EQ(expression_index_level_limit, index_level_limit);
  EXPECT_EQ(expression_text_limit, string_slot_size - 1);
  EXPECT_LE(expression_nesting_limit, index_level_limit);
}

TEST_F(ExpressionLimits, AStackOfExactly1024ValuesRunsAndOneMoreFails) {
  // 113 brackets of nine pending operands, and seven more inside: 1024.
  const std::string full = repeated(pile, 113) + "1||1&&1|1^1&1==1" + repeated(")", 113);
  const expression_compile_result r = compile_expression(full, fixture_names());
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(measure_expression_stack(r.bytes)->values, 1024u);
  int64_t v = 0;
  EXPECT_TRUE(runs(r.bytes, v));
  EXPECT_EQ(v, 1);
  // One operand more: refused by the compiler, and the records fail in the player.
  const std::string over = repeated(pile, 113) + "1||1&&1|1^1&1==1<1" + repeated(")", 113);
  const expression_compile_result refused = compile_expression(over, fixture_names());
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.nested_too_deeply);
  EXPECT_EQ(refused.error, "expression nested too deeply");
  const std::vector<uint8_t> by_hand = around('1', 0, r.bytes, '+');
  ASSERT_EQ(measure_expression_stack(by_hand)->values, 1025u);
  EXPECT_FALSE(runs(by_hand, v));
}

TEST_F(ExpressionLimits, IndexListsNestTo128AndNoFurther) {
  // m has ten elements, all 0: m[m[...m[0]...]] is 0 at any depth.
  const std::string deepest = repeated("m[", 128) + "0" + repeated("]", 128);
  const expression_compile_result r = compile_expression(deepest, fixture_names());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(measure_expression_stack(r.bytes)->index_levels, 128u);
  int64_t v = -1;
  EXPECT_TRUE(runs(r.bytes, v));
  EXPECT_EQ(v, 0);
  const expression_compile_result refused =
      compile_expression("m[" + deepest + "]", fixture_names());
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.nested_too_deeply);
  const std::vector<uint8_t> by_hand = around('V', var_m, r.bytes, ')');
  EXPECT_EQ(measure_expression_stack(by_hand)->index_levels, 129u);
  EXPECT_FALSE(runs(by_hand, v));
}

TEST_F(ExpressionLimits, TextLiteralsHoldWhatATextSlotHolds) {
  const std::string longest(4095, 'k');
  EXPECT_EQ(text_of("\"" + longest + "\""), longest);
  const expression_compile_result refused = compile_expression("\"" + longest + "k\"", fixture_names());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "text literal of 4096 bytes: a text holds at most 4095");
  EXPECT_EQ(refused.position, 0u);
  // Escapes count as the bytes they give: 4095 line feeds are 4095 bytes.
  EXPECT_TRUE(compile_expression("\"" + repeated("\\n", 4095) + "\"", fixture_names()).ok);
  // Why: the player cuts a longer literal to its slot.
  std::vector<uint8_t> by_hand;
  append_text_literal(by_hand, longest + "k");
  char buffer[string_slot_size];
  const int n = eval_to_string(buffer, by_hand.data(), static_cast<uint32_t>(by_hand.size()));
  EXPECT_EQ(n, 4095);
}

TEST_F(ExpressionLimits, NestingPastTheLimitIsAnErrorNotACrash) {
  const struct {
    const char* what;
    std::string source;
    bool ok;
  } cases[] = {
      {"128 brackets", repeated("(", 128) + "n" + repeated(")", 128), true},
      {"129 brackets", repeated("(", 129) + "n" + repeated(")", 129), false},
      {"128 minuses", repeated("-", 127) + "-n", true},
      {"129 minuses", repeated("- ", 129) + "n", false},
      {"129 nots", repeated("!", 129) + "n", false},
      {"str in str", repeated("str(", 129) + "n" + repeated(")", 129), false},
      {"10,000 brackets", repeated("(", 10000) + "1" + repeated(")", 10000), false},
      {"200,000 minuses", repeated("- ", 200000) + "1", false},
      {"20,000 indexes", repeated("m[", 20000) + "0" + repeated("]", 20000), false},
      {"10,000 unclosed brackets", repeated("(", 10000), false},
      {"a long flat sum", repeated("1+", 100000) + "1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const expression_compile_result r = compile_expression(c.source, fixture_names());
    EXPECT_EQ(r.ok, c.ok) << r.error;
    if (!c.ok) {
      EXPECT_EQ(r.error, "expression nested too deeply");
    }
  }
}
