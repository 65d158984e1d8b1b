// Mistakes the player would run without a word (a text read as 0, a label
// no goto finds, a start that is not there) are refused by kxtool asm with
// the file, the line and what is wrong; one bad block line is one message;
// expressions nested past the player's evaluator are refused, not a crash
// of kxtool (asm, release and the development run alike); lines that only
// look like the mistakes still assemble; `real` before a value gives the
// value types the player reads as real arithmetic.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/headless_run.h"
#include "core/error_report.h"
#include "core/sjis.h"
#include "format/script_assembler.h"
#include "platform/headless/headless_platform.h"
#include "support/file_text.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string binary_dir = ZARVIK_BINARY_DIR;

struct tool_run {
  bool exited = false;  // ended by itself (no signal)
  int status = -1;
  std::string said;  // stderr
  bool wrote = false;
};

// `listing` as listing.txt through `kxtool asm` into a folder.
tool_run kxtool_asm(const std::string& listing) {
  temp_folder dir;
  std::ofstream(dir.path() + "listing.txt", std::ios::binary) << listing;
  const int status = std::system(("cd '" + dir.path() + "' && '" + binary_dir +
                                  "/kxtool' asm listing.txt out 2>said.txt >/dev/null")
                                     .c_str());
  tool_run r;
  r.exited = WIFEXITED(status);
  r.status = r.exited ? WEXITSTATUS(status) : -1;
  r.said = file_text(dir.path() + "said.txt");
  r.wrote = fs::exists(dir.path() + "out/kxbin/kxl.kbn");
  return r;
}

std::string repeated(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The three listings that overflowed the assembler's own stack, each with its
// deep line at line 3.
struct deep_listing {
  const char* what;
  std::string listing;
};
std::vector<deep_listing> deep_listings() {
  const std::string head = "global int a[4] = 0\n*SYSTEM_START\n";
  return {
      {"10,000 nested brackets", head + "a[0] = " + repeated("(", 10000) + "1" + repeated(")", 10000) + "\nreturn\n"},
      {"200,000 unary minuses", head + "a[0] = " + repeated("- ", 200000) + "1\nreturn\n"},
      {"20,000 nested indexes", head + "a[0] = " + repeated("a[", 20000) + "0" + repeated("]", 20000) + "\nreturn\n"},
  };
}

}  // namespace

TEST(AsmRefusals, SilentMistakesAreRefusedWithFileLineAndWhatIsWrong) {
  const std::string long_text = std::string(4096, 'x');
  const struct {
    std::string listing;
    std::vector<std::string> said;  // every line kxtool prints, in order
  } cases[] = {
      {"config title \"T\"\nwait 1\n",
       {"listing.txt:1: no label SYSTEM_START: the game starts at *SYSTEM_START, and the player stops at once "
        "without it"}},
      {"", {"listing.txt:1: no label SYSTEM_START: the game starts at *SYSTEM_START, and the player stops at once "
            "without it"}},
      {"*SYSTEM_START\nwait 1\nscript b.txt\nscript c.txt\n*c\nreturn\nscript d.txt\n",
       {"listing.txt:3: script b.txt holds no code: give it its lines or leave it out",
        "listing.txt:7: script d.txt holds no code: give it its lines or leave it out"}},
      {"*SYSTEM_START\nloop \"3\"\n  wait 1\nend\n",
       {"listing.txt:2: loop takes a number as its count, not the text \"3\""}},
      {"*SYSTEM_START\nif \"abc\"\n  wait 1\nelse\n  wait 2\nend\n",
       {"listing.txt:2: if takes a number as its condition (0 is false), not the text \"abc\""}},
      {"global int n = 0\n*SYSTEM_START\nif n\nelseif str(n)\nend\nwait 1\n",
       {"listing.txt:4: elseif takes a number as its condition (0 is false), not the text str(n)"}},
      {"global string s = \"2\"\n*SYSTEM_START\nloop s\nend\nwait 1\n",
       {"listing.txt:3: loop takes a number as its count, not the text s"}},
      {"*SYSTEM_START\nwait \"5\"\n", {"listing.txt:2: wait takes a number of frames, not the text \"5\""}},
      {"*SYSTEM_START\nwait \"5\" ms\n", {"listing.txt:2: wait takes a number of milliseconds, not the text \"5\""}},
      {"*SYSTEM_START\nloop 2\n  loop_break \"1\"\nend\n",
       {"listing.txt:3: loop_break takes a number of levels, not the text \"1\""}},
      // The label keeps the name meant: its goto raises nothing more.
      {"*SYSTEM_START\nwait 1\ngoto lbl\n*lbl:\nreturn\n",
       {"listing.txt:4: a label is written without a colon: *lbl, not *lbl:"}},
      {"*SYSTEM_START\nlabel next:\nreturn\n", {"listing.txt:2: a label is written without a colon: *next, not *next:"}},
      {"global int x = 0\nscript main.txt\n*SYSTEM_START\nwait 1\nglobal real x = 1.5\n",
       {"listing.txt:5: x is declared global int on line 1 and global real here: a variable has one type"}},
      {"*SYSTEM_START\nstring s = \"" + long_text + "\"\n",
       {"listing.txt:2: expression \"\"" + std::string(59, 'x') + "... (4098 bytes)\": text literal of 4096 bytes: "
        "a text holds at most 4095"}},
      // A bad if or loop line is the block's one message: its elseif, else
      // and end say nothing more (the lines inside are still read).
      {"global int f = 0\n*SYSTEM_START\nif f = 3\n  wait 1\nelseif f\nelse\n  f = 2\nend\nreturn\n",
       {"listing.txt:3: expression \"f = 3\": unexpected '='"}},
      {"*SYSTEM_START\nloop \"3\"\n  loop \"4\"\n  end\nend\nif\nend\nreturn\n",
       {"listing.txt:2: loop takes a number as its count, not the text \"3\"",
        "listing.txt:3: loop takes a number as its count, not the text \"4\"", "listing.txt:6: if needs a condition"}},
      {"*SYSTEM_START\nif nosuch\n  wait 1\n  bogus_line\nend\nreturn\n",
       {"listing.txt:2: expression \"nosuch\": unknown variable 'nosuch'",
        "listing.txt:4: unknown command 'bogus_line'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listing.substr(0, 120));
    const tool_run r = kxtool_asm(c.listing);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.wrote);
    std::string expected;
    for (const std::string& line : c.said) expected += line + "\n";
    EXPECT_EQ(r.said, expected);
  }
}

// Lines next to the mistakes above that mean what they say still assemble.
TEST(AsmRefusals, LinesThatOnlyLookLikeTheMistakesAssemble) {
  const std::string longest_text = std::string(4095, 'x');
  const std::string listings[] = {
      "global string s = \"3\"\nglobal int n = 3\n*SYSTEM_START\nif s == \"3\"\nend\nloop num(s)\nend\n"
      "wait n\nwait n ms\nloop n\n  loop_break 1\nend\nreturn\n",
      "*SYSTEM_START\ngoto lbl\n*lbl\nreturn\n",
      "global int x = 0\nglobal int x = 2\n*SYSTEM_START\nint x = 3\nreturn\n",  // one type, declared again
      "*SYSTEM_START\nstring s = \"" + longest_text + "\"\nreturn\n",
      // 128 nested brackets: as deep as the player's index lists go.
      "global int a[4] = 0\n*SYSTEM_START\na[0] = " + repeated("(", 127) + "a[1]" + repeated(")", 127) + "\nreturn\n",
      "script first.txt\n*SYSTEM_START\nreturn\nscript second.txt\n*second\nreturn\n",
  };
  for (const std::string& listing : listings) {
    SCOPED_TRACE(listing.substr(0, 120));
    const tool_run r = kxtool_asm(listing);
    EXPECT_EQ(r.status, 0) << r.said;
    EXPECT_EQ(r.said, "");
    EXPECT_TRUE(r.wrote);
  }
}

TEST(AsmRefusals, DeepExpressionsAreRefusedNotACrash) {
  for (const deep_listing& d : deep_listings()) {
    SCOPED_TRACE(d.what);
    const tool_run r = kxtool_asm(d.listing);
    EXPECT_TRUE(r.exited) << "kxtool asm ended by a signal";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.said, "listing.txt:3: expression nested too deeply\n");

    // kxtool release reads the game folder's main.txt the same way.
    temp_folder game, out;
    game.write("main.txt", d.listing);
    const int status = std::system(("'" + binary_dir + "/kxtool' release '" + game.path() + "' '" + out.path() +
                                    "rel' >'" + out.path() + "said.txt' 2>&1")
                                       .c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "kxtool release ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string said = file_text(out.path() + "said.txt");
    EXPECT_NE(said.find("main.txt:3: expression nested too deeply\n"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(out.path() + "rel/game.kpf"));
  }
}

// A development run starts kxtool as the game's compiler: the player's error
// dialog quotes its message and points at the line, as for any mistake.
// (One start per test: the engine is one per process.)
void expect_development_run_refusal(const std::string& listing, int line, const std::string& message) {
  temp_folder game;
  fs::create_directories(game.path() + "system/ZIVer");
  fs::create_symlink(binary_dir + "/kxtool", game.path() + "system/ZIVer/ZIVer");
  game.write("main.txt", listing);
  std::unique_ptr<HeadlessPlatform> host;
  testing::internal::CaptureStderr();
  const int r = start_headless_game(host, game.path(), 0, binary_dir + "/");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(r, 0);
  EXPECT_NE(said.find(message), std::string::npos) << said;
  ASSERT_TRUE(host);
  const auto boxes = host->ui.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  const std::string shown = sjis_to_utf8(boxes[0].text);
  EXPECT_NE(shown.find("[場所]\n" + std::to_string(line) + " 行目\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find(message), std::string::npos) << shown;
}

TEST(AsmRefusals, TheDevelopmentRunShowsTheCompilersRefusalOfADeepExpression) {
  expect_development_run_refusal(deep_listings()[0].listing, 3, "main.txt:3: expression nested too deeply");
}

TEST(AsmRefusals, TheDevelopmentRunShowsTheCompilersRefusalOfATextCount) {
  expect_development_run_refusal("*SYSTEM_START\nwait \"5\"\n", 2,
                                 "main.txt:2: wait takes a number of frames, not the text \"5\"");
}

TEST(AsmRefusals, TheDevelopmentRunShowsTheCompilersRefusalOfAMissingStart) {
  expect_development_run_refusal("config title \"T\"\n", 1, "main.txt:1: no label SYSTEM_START");
}

// `real` before a value: a text made in real arithmetic is value type 4, a
// number 2; where the player would ignore it, the line is refused. Without
// the word nothing changes.
TEST(AsmRefusals, RealBeforeAValuePicksRealArithmetic) {
  const std::string head = "global real q = 2.5\nglobal string s = \"\"\nglobal int n = 0\n*SYSTEM_START\n";
  const struct {
    const char* line;
    uint8_t command;
    uint8_t value_type;  // of the value record (the second)
  } accepted[] = {
      {"s = real str(q)", 43, 4},
      {"s += real \" q=\" + str(q)", 43, 4},
      {"s = str(q)", 43, 3},
      {"q = real n / 4", 43, 2},
      {"string t = real str(q)", 79, 4},
      {"string t = str(q)", 79, 3},
      {"int k = real q * 10", 40, 2},
      {"int k = q * 10", 40, 1},
      {"real z = real q", 24, 2},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.line);
    const assemble_result r = assemble_listing(head + c.line + "\nreturn\n", assembler_options{});
    ASSERT_TRUE(r.ok) << r.errors[0].message;
    const compiled_instruction& ins = r.scripts[0].code.instructions.at(0);
    EXPECT_EQ(ins.command, c.command);
    ASSERT_EQ(ins.arguments.size(), 2u);
    EXPECT_EQ(ins.arguments[1].value_type, c.value_type);
  }
  const struct {
    const char* line;
    const char* message;
  } refused[] = {
      {"n = real q * 10", "real before the value of an int variable changes nothing"},
      {"if real q > 2.2\nend", "if tests its condition in integer arithmetic, whatever its values"},
      {"global string g = real str(q)", "a global string's value is worked out when the game starts"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.line);
    const assemble_result r = assemble_listing(head + c.line + "\nreturn\n", assembler_options{});
    ASSERT_FALSE(r.ok);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].line, 5u);
    EXPECT_EQ(r.errors[0].message.rfind(c.message, 0), 0u) << r.errors[0].message;
  }
  // A variable the listing named `real` keeps its meaning.
  const assemble_result named =
      assemble_listing("global int real = 2\nglobal int n = 0\n*SYSTEM_START\nn = real + 1\nreturn\n", {});
  EXPECT_TRUE(named.ok) << named.errors[0].message;
}
