// The shared MIME database reader on small databases of the test's own, in
// the files' own layouts, and on the machine's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/mime_types.h"

namespace {

// One magic rule line: [indent]>offset=LEN(2, big-endian)value[&mask][~word][+range]\n
std::string rule(int indent, int offset, const std::string& value, const std::string& mask = "", int word = 0,
                 int range = 0) {
  // The indent digit is left out when it is 0; rule(1, 4, "CD") gives "1>4=", the length bytes 0
  // and 2, then "CD\n".
  std::string r = (indent ? std::to_string(indent) : std::string()) + ">" + std::to_string(offset) + "=";
  // The length is written in two bytes, high byte first: a size of 2 gives 0x00 then 0x02.
  r += static_cast<char>(value.size() >> 8);
  r += static_cast<char>(value.size() & 0xff);
  r += value;
  if (!mask.empty()) r += "&" + mask;
  if (word) r += "~" + std::to_string(word);
  if (range) r += "+" + std::to_string(range);
  return r + "\n";
}

std::string magic_file(const std::vector<std::pair<std::string, std::string>>& sections) {
  // The header holds a zero byte, so its 12-byte length is given explicitly.
  std::string out("MIME-Magic\0\n", 12);
  for (const auto& [head, rules] : sections) out += "[" + head + "]\n" + rules;
  return out;
}

// The explicit length keeps embedded zero bytes such as "\x70\x00", which a plain C string would
// cut short.
std::string bytes(const char* s, size_t n) { return std::string(s, n); }

}  // namespace

TEST(MimeTypes, GlobsChooseTheHeaviestThenTheLongestPatternInAnyCaseUnlessMarked) {
  MimeDatabase db;
  // Lines read weight:type:pattern, with an optional ":cs" for a case-sensitive match; the comment
  // line and "broken line" must be passed over without losing the other entries.
  db.add_globs("# comment\n50:text/plain:*.txt\n50:text/x-readme:readme*\n"
               "60:application/x-special:*.tar.txt\n50:text/x-long:*.note.txt\n"
               "50:text/x-cs:*.C:cs\n50:text/x-gone:__NOGLOBS__\nbroken line\n");
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"a.txt", "text/plain"},          {"A.TXT", "text/plain"},
      {"x.note.txt", "text/x-long"},    // same weight, longer pattern
      {"x.tar.txt", "application/x-special"},  // heavier
      {"README", "text/x-readme"},      {"code.C", "text/x-cs"},
      {"code.c", ""},                   // case-sensitive glob
      {"a.vbs", ""},                    {"__NOGLOBS__", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(db.type_by_name(c.name), c.type) << c.name;
}

TEST(MimeTypes, MagicRulesNestMaskRangeAndSwapWordsAndThePriorityDecides) {
  MimeDatabase db;
  // Masked case: 0x7f & 0xf0 = 0x70 matches the first byte and mask 0x00 accepts any second byte,
  // while 0x5f & 0xf0 = 0x50 fails; ranged case: "ZZ" at 4 lies in starts 2..5, but at 6 it does
  // not.
  db.add_magic(magic_file({
      {"80:image/x-high", rule(0, 0, "HI")},
      // "AB" at 0, and below it "CD" at 4 or "EF" at 6.
      {"50:application/x-nested", rule(0, 0, "AB") + rule(1, 4, "CD") + rule(1, 6, "EF")},
      {"50:text/x-masked", rule(0, 0, bytes("\x70\x00", 2), bytes("\xf0\x00", 2))},
      {"50:text/x-ranged", rule(0, 2, "ZZ", "", 0, 4)},
      // A 16-bit number 0x1234 stored big-endian: the file holds 34 12.
      {"50:audio/x-word", rule(0, 0, bytes("\x12\x34", 2), "", 2)},
      {"40:image/x-low", rule(0, 0, "HI")},
  }));
  const struct {
    std::string content;
    const char* type;
  } cases[] = {
      {"HI there", "image/x-high"},     // both match: the higher priority wins
      {"AB..CD", "application/x-nested"},
      {"AB....EF", "application/x-nested"},
      {"AB..XX..", ""},                  // the parent alone is not enough
      {"XX..CD", ""},
      {bytes("\x7f\x01", 2), "text/x-masked"},
      {bytes("\x5f\x01", 2), ""},
      {"....ZZ", "text/x-ranged"},       // offsets 2..5
      {"......ZZ", ""},
      {bytes("\x34\x12", 2), "audio/x-word"},
      {"A", ""},                          // shorter than every rule
  };
  for (const auto& c : cases)
    EXPECT_EQ(db.type_by_content(reinterpret_cast<const uint8_t*>(c.content.data()), c.content.size()), c.type)
        << c.content;
  // The furthest byte any rule reads: "EF" at 6 plus 2 bytes gives 8, beyond the ranged rule's 5 +
  // 2 = 7.
  EXPECT_EQ(db.magic_extent(), 8u);  // "EF" at 6
}

TEST(MimeTypes, ADamagedMagicFileKeepsWhatCameBeforeTheDamage) {
  MimeDatabase db;
  std::string magic = magic_file({{"50:text/x-first", rule(0, 0, "OK")}});
  // A length of 0xffff runs past the end of the data; the section before it must still be kept.
  magic += "[50:text/x-second]\n>0=\xff\xff";  // a length past the end
  db.add_magic(magic);
  // Input without the header must not clear what was loaded before.
  db.add_magic("not a magic file");
  EXPECT_EQ(db.type_by_content(reinterpret_cast<const uint8_t*>("OK"), 2), "text/x-first");
}

TEST(MimeTypes, TheMachinesDatabaseKnowsDocumentsAndLaunchers) {
  const MimeDatabase& db = shared_mime_database();
  // Machines without the shared database are skipped.
  if (db.empty()) GTEST_SKIP() << "no shared MIME database (shared-mime-info)";
  // The upper-case extension still resolves, because globs match in any case unless they are
  // marked ":cs".
  EXPECT_EQ(db.type_by_name("manual.HTML"), "text/html");
  EXPECT_EQ(db.type_by_name("readme.txt"), "text/plain");
  EXPECT_EQ(db.type_by_name("a.desktop"), "application/x-desktop");
  EXPECT_EQ(db.type_by_name("a.jnlp"), "application/x-java-jnlp-file");
  const std::string entry = "[Desktop Entry]\nExec=sh\n";
  EXPECT_EQ(db.type_by_content(reinterpret_cast<const uint8_t*>(entry.data()), entry.size()),
            "application/x-desktop");
  const std::string pdf = "%PDF-1.4\n";
  EXPECT_EQ(db.type_by_content(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()), "application/pdf");
}
