// kxtool asm and the assembler behind it, case by case through both: how a
// listing file is read (UTF-8, Shift-JIS, a byte-order mark, neither), what
// cannot be meant and is refused with its line, what the player accepts but
// does nothing and is only warned about, and "\n" in a message text.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/pack_format.h"
#include "format/script_assembler.h"
#include "platform/text_encoding.h"
#include "support/file_text.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string binary_dir = ZARVIK_BINARY_DIR;

struct outcome {
  int status = -1;        // kxtool asm's exit status
  std::string said;       // its stderr
  assemble_result result; // the library's answer for the same bytes
};

// `bytes` as the file listing.txt, through kxtool asm (with `option`) and
// through assemble_listing_file with the matching encoding.
outcome assemble_both(const std::string& bytes, const std::string& option = "") {
  temp_folder dir;
  const std::string listing = dir.path() + "listing.txt";
  std::ofstream(listing, std::ios::binary) << bytes;
  const std::string command = "'" + binary_dir + "/kxtool' asm " + option + " '" + listing + "' '" + dir.path() +
                              "out' 2>'" + dir.path() + "said.txt'";
  const int status = std::system(command.c_str());
  outcome o;
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.said = file_text(dir.path() + "said.txt");
  assembler_options options;
  options.code_key = derive_code_file_key();
  const listing_encoding encoding = option == "--sjis"   ? listing_encoding::shift_jis
                                    : option == "--utf8" ? listing_encoding::utf8
                                                         : listing_encoding::detect;
  o.result = assemble_listing_file(bytes, encoding, options);
  return o;
}

const char* const header = "global int n = 0\nstring name\n*SYSTEM_START\n";  // the case is line 4

}  // namespace

TEST(KxtoolAsm, MistakesAreRefusedWithTheirLineAndWhatIsWrong) {
  const struct {
    const char* line;
    const char* message;
  } cases[] = {
      {"layer path=\"a\", x=", "layer's parameter x has no value after '='"},
      {"layer path=\"a\", x=10, x=20", "layer's parameter x is given twice"},
      {"layer path=\"a\", x=\"ten\"", "layer's parameter x takes a number, not the text \"ten\""},
      {"layer path=\"a\", x=str(n) + \"0\"", "takes a number, not the text str(n) + \"0\""},
      {"layer path=\"a\",", "layer: an empty argument"},
      {"layer_info path=\"a\", exists=1, output=3", "parameter output takes a variable, not \"3\""},
      {"layer_info path=\"a\", exists=1, output=\"n\"", "parameter output takes a variable"},
      {"layer_info path=\"a\", exists=1, output=n+1", "takes a variable, not the expression \"n+1\""},
      {"int k = \"abc\"", "int k takes a number, not the text \"abc\""},
      {"real r = name", "real r takes a number, not the text name"},
      {"int k =", "the declaration of k has no value after '='"},
      {"wait", "wait needs a count: wait N (frames) or wait N ms"},
      {"wait ms", "wait needs a count"},
      {"goto", "goto without a label"},
      {"call", "call without a label"},
      {"call f(1,,2)", "value 2 of the call is empty"},
      {"if\nend", "if needs a condition"},
      {"message_end now", "message_end takes nothing"},
      {"config size 640", "config size needs a width and a height"},
      {"config size 640 4B0", "config size takes a number, not 4B0"},
      {"config debg 1", "unknown config key debg; did you mean debug?"},
      {"error 100230", "error 100230 needs its text"},
      {"layr path=\"x\"", "unknown command 'layr'; did you mean layer?"},
      {"sond name=\"a\", play=1", "unknown command 'sond'; did you mean sound?"},
      {"movie file=\"a.mpg\"", "unknown command 'movie'; did you mean movie_play, movie_status or movie_stop?"},
      {"layer pth=\"a\"", "layer has no parameter pth; did you mean path?"},
      {"text_value value=\"a\\nb\"", "\\n in a message text breaks a line only in a text of one literal"},
      {"text text=name + \"\\n\"", "message_window new_line=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    outcome o = assemble_both(std::string(header) + c.line + "\nwait 1\n*f\nreturn\n");
    EXPECT_EQ(o.status, 1);
    const size_t at = o.said.find("listing.txt:4: ");
    EXPECT_NE(at, std::string::npos) << o.said;
    EXPECT_NE(o.said.find(c.message, at), std::string::npos) << o.said;
    ASSERT_FALSE(o.result.ok);
    ASSERT_FALSE(o.result.errors.empty());
    EXPECT_EQ(o.result.errors[0].line, 4u);
    EXPECT_NE(o.result.errors[0].message.find(c.message), std::string::npos) << o.result.errors[0].message;
  }
}

// Lines the player accepts and runs without effect: a warning on stderr,
// the files written and exit status 0.
TEST(KxtoolAsm, CommandsThatWouldDoNothingAreWarnedAbout) {
  const struct {
    const char* line;
    const char* warning;  // nullptr: no warning
  } cases[] = {
      {"layer file=\"cg/bg.png\", priority=1", "layer without path= does nothing: path names the layer"},
      {"cg swirl=1, value=3", "cg without path= does nothing"},
      {"layer_delete", "layer_delete without path= does nothing"},
      {"layer_info path=\"a\", exists=1", "layer_info without output= does nothing"},
      {"sound file=\"a.wav\", play=1", "sound without name= does nothing"},
      {"sound_delete", "sound_delete without name= does nothing"},
      {"text", "text without text= does nothing"},
      {"text_value", "text_value without value= does nothing"},
      {"file_exists file=\"a.txt\", output=n", "file_exists without exists=, size= or program= does nothing"},
      {"label_exists name=\"a\", output=n", "label_exists without test= does nothing"},
      {"popup_menu path=\"m/\"", "popup_menu without show= does nothing"},
      {"menu_get path=\"m/a\", exists=1", "menu_get without output= does nothing"},
      {"layer path=\"a\", file=\"cg/bg.png\", priority=1", nullptr},
      {"file_exists file=\"a.txt\", exists=1, output=n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    outcome o = assemble_both(std::string(header) + c.line + "\nwait 1\n");
    EXPECT_EQ(o.status, 0) << o.said;
    ASSERT_TRUE(o.result.ok);
    if (!c.warning) {
      EXPECT_EQ(o.said, "");
      EXPECT_TRUE(o.result.warnings.empty());
      continue;
    }
    EXPECT_NE(o.said.find("listing.txt:4: warning: " + std::string(c.warning)), std::string::npos) << o.said;
    ASSERT_EQ(o.result.warnings.size(), 1u);
    EXPECT_EQ(o.result.warnings[0].line, 4u);
    EXPECT_NE(o.result.warnings[0].message.find(c.warning), std::string::npos) << o.result.warnings[0].message;
  }
}

TEST(KxtoolAsm, ListingFilesReadAlikeInEveryEncoding) {
  // ソ, 表 and ― end in the byte 0x5C, the backslash, in Shift-JIS.
  const std::string utf8 = "config title \"ソ表―\"\n*SYSTEM_START\ntext text=\"ソ表―\\\\\"\nerror 100230 \"表n\"\nwait 1\n";
  const std::string sjis = utf8_to_sjis(utf8);
  const struct {
    std::string bytes;
    const char* option;
    int status;
    uint32_t line;
    const char* message;  // nullptr: assembles to the same files as `utf8`
  } cases[] = {
      {utf8, "", 0, 0, nullptr},
      {"\xEF\xBB\xBF" + utf8, "", 0, 0, nullptr},
      {sjis, "", 0, 0, nullptr},
      {sjis, "--sjis", 0, 0, nullptr},
      {"\xEF\xBB\xBF" + utf8, "--utf8", 0, 0, nullptr},
      {"\xEF\xBB\xBF" + sjis, "--sjis", 0, 0, nullptr},
      {sjis, "--utf8", 1, 1, "byte 0x83 at column 15 is not UTF-8"},
      // UTF-8 stops at é, Shift-JIS reads further (é and A make a character): its bad byte is named.
      {"*SYSTEM_START\nwait 1\n// caf\xE9\x41 \x80\n", "", 1, 3, "byte 0x80 at column 10 is neither UTF-8 nor Shift-JIS"},
      {"*SYSTEM_START\nwait 1 // \x81\n", "", 1, 2, "byte 0x81 at column 11 is neither UTF-8 nor Shift-JIS"},
      {"*SYSTEM_START\n\xFF\n", "--sjis", 1, 2, "byte 0xFF at column 1 is not Shift-JIS"},
      {"*SYSTEM_START\ntext text=\"\xF0\x9F\x98\x80\"\n", "", 1, 2, "character U+1F600 at column 12 has no Shift-JIS form"},
      {"*SYSTEM_START\nwait 1 // caf\xC3\xA9 \xF0\x9F\x98\x80\n", "", 0, 0, nullptr},  // comments keep any character
  };
  assembler_options options;
  options.code_key = derive_code_file_key();
  const assemble_result reference = assemble_listing(sjis, options);
  ASSERT_TRUE(reference.ok);
  for (size_t k = 0; k < std::size(cases); ++k) {
    const auto& c = cases[k];
    SCOPED_TRACE(k);
    outcome o = assemble_both(c.bytes, c.option);
    EXPECT_EQ(o.status, c.status) << o.said;
    if (c.message) {
      EXPECT_NE(o.said.find("listing.txt:" + std::to_string(c.line) + ": " + c.message), std::string::npos) << o.said;
      ASSERT_EQ(o.result.errors.size(), 1u);
      EXPECT_EQ(o.result.errors[0].line, c.line);
      EXPECT_EQ(o.result.errors[0].message, c.message);
      continue;
    }
    ASSERT_TRUE(o.result.ok) << o.result.errors[0].message;
    if (k == std::size(cases) - 1) continue;
    ASSERT_EQ(o.result.files.size(), reference.files.size());
    for (size_t i = 0; i < reference.files.size(); ++i) EXPECT_EQ(o.result.files[i].bytes, reference.files[i].bytes);
  }
  // The error text keeps 表 whole: its second byte is no escape.
  bool found = false;
  std::vector<compiled_error_text> texts;
  const assembled_file& kxe = reference.files[6];
  ASSERT_EQ(parse_error_text_file(kxe.bytes.data(), kxe.bytes.size(), texts), compiled_ok);
  for (const compiled_error_text& t : texts) found = found || (t.code == 100230 && t.text == utf8_to_sjis("表n"));
  EXPECT_TRUE(found);
}

// The demo's listing in Shift-JIS, UTF-8 and UTF-8 with a byte-order mark:
// kxtool asm writes byte-identical compiled files for all three.
TEST(KxtoolAsm, TheDemoInThreeEncodingsGivesIdenticalFiles) {
  const std::string utf8 = file_text(std::string(ZARVIK_SOURCE_DIR) + "/demo/main.txt");
  ASSERT_FALSE(utf8.empty());
  temp_folder dir;
  const std::pair<const char*, std::string> forms[] = {
      {"utf8", utf8}, {"bom", "\xEF\xBB\xBF" + utf8}, {"sjis", utf8_to_sjis(utf8)}};
  for (const auto& [name, bytes] : forms) {
    std::ofstream(dir.path() + name + ".txt", std::ios::binary) << bytes;
    const std::string command = "'" + binary_dir + "/kxtool' asm '" + dir.path() + name + ".txt' '" + dir.path() +
                                name + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << name;
  }
  size_t compared = 0;
  for (const auto& entry : fs::directory_iterator(dir.path() + "utf8/kxbin")) {
    const std::string file = entry.path().filename().string();
    SCOPED_TRACE(file);
    const std::string expected = file_text(entry.path().string());
    EXPECT_EQ(file_text(dir.path() + "bom/kxbin/" + file), expected);
    EXPECT_EQ(file_text(dir.path() + "sjis/kxbin/" + file), expected);
    ++compared;
  }
  EXPECT_EQ(compared, 8u);  // seven game files and the one script
}

// "\n" inside one text literal of `text` becomes the message window's
// new-line step between the lines, as message_window new_line=1 writes it.
TEST(KxtoolAsm, LineFeedInAMessageTextIsANewLineStep) {
  const struct {
    const char* line;
    std::vector<uint8_t> commands;
  } cases[] = {
      {"text text=\"one\\ntwo\"", {95, 85, 95}},
      {"text text=\"one\\n\\nthree\\n\"", {95, 85, 85, 95, 85}},
      {"text text=\"one\\\\ntwo\"", {95}},  // an escaped backslash, then n
      {"text text=\"one two\"", {95}},
  };
  assembler_options options;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    assemble_result r = assemble_listing(std::string("*SYSTEM_START\n") + c.line + "\n", options);
    ASSERT_TRUE(r.ok) << r.errors[0].message;
    std::vector<uint8_t> commands;
    for (const compiled_instruction& i : r.scripts[0].code.instructions) {
      commands.push_back(i.command);
      EXPECT_EQ(i.source_line, 2u);
      ASSERT_EQ(i.arguments.size(), 1u);
      if (i.command == 85) {
        EXPECT_EQ(i.arguments[0].parameter_id, 11);  // new_line
      }
    }
    EXPECT_EQ(commands, c.commands);
  }
  // The same instructions as the lines written out by hand.
  assemble_result split = assemble_listing("*SYSTEM_START\ntext text=\"one\\ntwo\"\n", options);
  assemble_result by_hand =
      assemble_listing("*SYSTEM_START\ntext text=\"one\"\nmessage_window new_line=1\ntext text=\"two\"\n", options);
  ASSERT_TRUE(split.ok && by_hand.ok);
  EXPECT_EQ(split.scripts[0].code.expression_pool, by_hand.scripts[0].code.expression_pool);
}
