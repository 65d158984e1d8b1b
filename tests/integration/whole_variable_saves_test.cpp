// save_value and load_value given a variable by its name alone move the whole
// variable, as whole games run through the real start-up: arrays of every
// type and of one to eight dimensions come back whole, an element named by
// its index comes back alone, and arrays of another shape are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/headless_game.h"

namespace {

const char* const idle = "\n*idle\nwait 1\ngoto idle\n";

std::string first_error(const headless_game& g) { return g.errors().empty() ? "" : g.errors()[0].text_utf8; }

}  // namespace

TEST(WholeVariableSaves, ArraysSavedByNameComeBackWhole) {
  headless_game game(std::string(R"(
global int inv[3]
global int back[3]
global string words[2][3]
global string wback[2][3]
global real grid[2][2][2]
global real gback[2][2][2]
global int deep[2][1][1][1][1][1][1][2]
global int dback[2][1][1][1][1][1][1][2]
global int keep[3]
global int n = 0
global int nback = 0
*SYSTEM_START
inv[0] = 10
inv[1] = 20
inv[2] = 30
words[0][0] = "a"
words[0][1] = "bc"
words[1][2] = "日本"
grid[1][1][1] = 2.5
grid[0][0][1] = -1.25
deep[0][0][0][0][0][0][0][1] = 7
deep[1][0][0][0][0][0][0][0] = 8
n = 99
keep[0] = 1
keep[1] = 2
keep[2] = 3
save_value file="arr", val_id=1, variable=inv
save_value file="arr", val_id=2, variable=words
save_value file="arr", val_id=3, variable=grid
save_value file="arr", val_id=4, variable=deep
save_value file="arr", val_id=5, variable=inv[1]
save_value file="arr", val_id=6, variable=n
load_value file="arr", val_id=1, variable=back
load_value file="arr", val_id=2, variable=wback
load_value file="arr", val_id=3, variable=gback
load_value file="arr", val_id=4, variable=dback
load_value file="arr", val_id=5, variable=keep[2]
load_value file="arr", val_id=6, variable=nback
)") + idle);
  ASSERT_EQ(game.start(), 0);
  game.run_ticks(2);
  ASSERT_TRUE(game.errors().empty()) << first_error(game);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(game.int_value("back", i), 10 * (i + 1)) << i;
  const std::vector<std::string> words = {"a", "bc", "", "", "", "\x93\xfa\x96\x7b"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(game.text_value("wback", i), words[size_t(i)]) << i;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(game.real_value("gback", i), i == 7 ? 2.5 : i == 1 ? -1.25 : 0.0) << i;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(game.int_value("dback", i), i == 1 ? 7 : i == 2 ? 8 : 0) << i;
  // The element saved by index lands alone on the element named.
  EXPECT_EQ(game.int_value("keep", 0), 1);
  EXPECT_EQ(game.int_value("keep", 1), 2);
  EXPECT_EQ(game.int_value("keep", 2), 20);
  EXPECT_EQ(game.int_value("nback"), 99);
}

// A saved array loads only into a variable of the same shape: another
// dimension count is 108080 (so is an array into one element), another size
// 108090; the target keeps its values. A save of one element (what earlier
// builds wrote for an array named alone) still loads by the name alone, into
// the first element.
TEST(WholeVariableSaves, ShapesAreCheckedAndOneElementSavesStillLoad) {
  const struct {
    const char* declare;  // the target's declaration
    const char* save;     // what is saved from src (int src[3] = 4, 5, 6)
    const char* load;     // the load's variable
    int error;            // 0: loaded
    std::vector<int64_t> after;
  } cases[] = {
      {"int t[4]", "src", "t", 108090, {9, 9, 9, 9}},
      {"int t[3][1]", "src", "t", 108080, {9, 9, 9}},
      {"int t[3]", "src", "t[0]", 108080, {9, 9, 9}},
      {"int t", "src", "t", 108090, {9}},  // a plain variable has one dimension of 1
      {"int t[1][1]", "src", "t", 108080, {9}},
      {"int t[3]", "src", "t[]", 0, {4, 5, 6}},
      {"int t[3]", "src[]", "t", 0, {4, 5, 6}},
      {"int t[3]", "src[0]", "t", 0, {4, 9, 9}},
      {"int t[3]", "src[2]", "t[1]", 0, {9, 6, 9}},
      {"int t[3]", "src[0]", "t[]", 108080, {9, 9, 9}},
      // A plain variable saved by its name goes into an element as before.
      {"int t[3]", "one", "t[1]", 0, {9, 77, 9}},
      {"int t", "one", "t", 0, {77}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.declare) + " <- " + c.save + " as " + c.load);
    const std::string fill = c.after.size() == 1 ? "t = 9\n" : [&] {
      std::string f;
      const char* shape = std::string(c.declare).find("][1]") != std::string::npos ? "[0]" : "";
      for (size_t i = 0; i < c.after.size(); ++i) f += "t[" + std::to_string(i) + "]" + shape + " = 9\n";
      return f;
    }();
    headless_game game(std::string("global int src[3]\nglobal int one = 77\nglobal ") + c.declare +
                       "\n*SYSTEM_START\nsrc[0] = 4\nsrc[1] = 5\nsrc[2] = 6\n" + fill + "save_value file=\"s\", val_id=1, variable=" +
                       c.save + "\nload_value file=\"s\", val_id=1, variable=" + c.load + "\n" + idle);
    ASSERT_EQ(game.start(), 0);
    game.run_ticks(2);
    if (c.error) {
      ASSERT_FALSE(game.errors().empty());
      EXPECT_EQ(game.error_codes()[0], c.error);
    } else {
      EXPECT_TRUE(game.errors().empty()) << first_error(game);
    }
    for (size_t i = 0; i < c.after.size(); ++i) EXPECT_EQ(game.int_value("t", int64_t(i)), c.after[i]) << i;
  }
}

// Text arrays: another size of a dimension is 108090 and changes nothing.
TEST(WholeVariableSaves, TextArraysOfAnotherSizeAreRefused) {
  headless_game game(std::string(R"(
global string w[2][3]
global string v[3][2]
*SYSTEM_START
w[0][0] = "kept?"
v[0][0] = "mine"
save_value file="w", val_id=1, variable=w
load_value file="w", val_id=1, variable=v
)") + idle);
  ASSERT_EQ(game.start(), 0);
  game.run_ticks(2);
  ASSERT_FALSE(game.errors().empty());
  EXPECT_EQ(game.error_codes()[0], 108090);
  EXPECT_EQ(game.text_value("v", 0), "mine");
}
