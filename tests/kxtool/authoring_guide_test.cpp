// The first game of docs/authoring.md, taken from the guide's own marked code
// blocks (```listing main.txt and ```input play.txt), released with
// `kxtool release` and played to its end by `kxtool run --input`: the frames
// show the pages turned, the menu choice taken and the loaded value, and the
// chime sounds once every four seconds.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/decode_png.h"
#include "support/file_text.h"
#include "support/shell_command.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string binary_dir = ZARVIK_BINARY_DIR;
const std::string kxtool = binary_dir + "/kxtool";

// `command` with its standard output and error together.
command_result run(const std::string& command) { return run_shell(command + " 2>&1"); }

std::string q(const std::string& s) { return shell_quoted(s); }

// Every fenced block whose info string is `info`, joined in order.
std::string guide_blocks(const std::string& guide, const std::string& info) {
  const std::string open = "```" + info + "\n";
  std::string out;
  for (size_t at = guide.find(open); at != std::string::npos; at = guide.find(open, at + 1)) {
    const size_t body = at + open.size();
    const size_t end = guide.find("\n```", body - 1);
    if (end == std::string::npos) break;
    out += guide.substr(body, end + 1 - body);
  }
  return out;
}

struct frame {
  picture_buffer p{};
  bool ok = false;
  explicit frame(const std::string& path) {
    const std::string bytes = file_text(path);
    ok = !bytes.empty() &&
         decode_png(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), path, p) == 0;
  }
  ~frame() { free_picture_buffer(p); }
  const uint8_t* at(int x, int y) const { return p.pixels + (static_cast<size_t>(y) * p.width + x) * 4; }
};

// The mean difference per channel between two frames over a rectangle.
double difference(const frame& a, const frame& b, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      for (int c = 0; c < 3; ++c) sum += std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c]));
  return sum / (3.0 * (x1 - x0) * (y1 - y0));
}

// Where a tone of `hz` starts in the first channel of a 16-bit PCM WAV, in
// seconds: 50 ms windows whose level at that frequency rises past a third
// of the loudest.
std::vector<double> tone_onsets(const std::string& wav, double hz) {
  std::vector<double> onsets;
  if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0) return onsets;
  auto u16 = [&](size_t o) { return uint32_t(uint8_t(wav[o])) | uint32_t(uint8_t(wav[o + 1])) << 8; };
  auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
  int channels = 0, rate = 0;
  size_t data = 0, data_size = 0;
  for (size_t o = 12; o + 8 <= wav.size();) {
    const uint32_t size = u32(o + 4);
    if (wav.compare(o, 4, "fmt ") == 0) channels = static_cast<int>(u16(o + 10)), rate = static_cast<int>(u32(o + 12));
    if (wav.compare(o, 4, "data") == 0) {
      data = o + 8;
      data_size = std::min<size_t>(size, wav.size() - data);
      break;
    }
    o += 8 + size + (size & 1);
  }
  if (!channels || !rate || !data) return onsets;
  const size_t frames = data_size / (2 * channels);
  const size_t window = static_cast<size_t>(rate) / 20;
  std::vector<double> level;
  for (size_t start = 0; start + window <= frames; start += window) {
    double re = 0, im = 0;
    for (size_t i = 0; i < window; ++i) {
      const int16_t s = static_cast<int16_t>(u16(data + (start + i) * 2 * channels));
      const double phase = 2 * M_PI * hz * static_cast<double>(i) / rate;
      re += s * std::cos(phase);
      im += s * std::sin(phase);
    }
    level.push_back(std::hypot(re, im) / window);
  }
  double loudest = 0;
  for (double l : level) loudest = std::max(loudest, l);
  for (size_t i = 1; i < level.size(); ++i)
    if (level[i] > loudest / 3 && level[i - 1] <= loudest / 3) onsets.push_back(static_cast<double>(i) / 20);
  return onsets;
}

bool run_takes_input() { return run(q(kxtool) + " run").output.find("--input") != std::string::npos; }

}  // namespace

TEST(AuthoringGuide, TheFirstGamePlaysToItsEndFromItsRelease) {
  for (const char* p : {"zarvik", "RIRud.so", "zarvik-settings"})
    if (!fs::exists(binary_dir + "/" + p)) GTEST_SKIP() << "the player is not built";
  const std::string guide = file_text(std::string(ZARVIK_SOURCE_DIR) + "/docs/authoring.md");
  const std::string listing = guide_blocks(guide, "listing main.txt");
  const std::string input = guide_blocks(guide, "input play.txt");
  ASSERT_NE(listing.find("*SYSTEM_START"), std::string::npos) << "no marked listing in the guide";
  ASSERT_NE(input.find("click"), std::string::npos) << "no marked input file in the guide";

  // The game folder as the guide makes it: the demo's pictures and sounds,
  // and the build's opening movie when ffmpeg made one.
  temp_folder game, release, tried, out;
  ASSERT_EQ(run(q(kxtool) + " pictures " + q(game.path())).status, 0);
  ASSERT_EQ(run(q(kxtool) + " sounds " + q(game.path())).status, 0);
  const std::string movie = binary_dir + "/demo/movie/opening.mpg";
  if (fs::exists(movie)) {
    fs::create_directories(game.path() + "movie");
    fs::copy_file(movie, game.path() + "movie/opening.mpg");
  }
  game.write("main.txt", listing);

  const command_result built = run(q(kxtool) + " release " + q(game.path()) + " " + q(release.path()));
  ASSERT_EQ(built.status, 0) << built.output;
  EXPECT_EQ(built.output.find("warning"), std::string::npos) << built.output;

  if (!run_takes_input())
    GTEST_SKIP() << "kxtool run has no --input option yet: the guide's game is released but not played";
  out.write("play.txt", input);
  // As the guide says: the run is made on a copy, so the folder that ships
  // gets none of the saves and logs the run writes.
  fs::copy(release.path(), tried.path() + "try", fs::copy_options::recursive);
  const command_result played =
      run(q(kxtool) + " run " + q(tried.path() + "try") + " --frames 1800 --every 10 --out " +
          q(out.path() + "frames") + " --audio " + q(out.path() + "sound.wav") + " --input " +
          q(out.path() + "play.txt"));
  ASSERT_EQ(played.status, 0) << played.output;
  EXPECT_TRUE(tried.exists("try/save")) << "the guide's game saves";
  for (const char* written : {"save", "info.txt", "user_data"}) EXPECT_FALSE(release.exists(written)) << written;
  // The last click ends the game (its `quit`).
  const size_t closed = played.output.find("the game closed at frame ");
  ASSERT_NE(closed, std::string::npos) << played.output;
  const long last = std::atol(played.output.c_str() + closed + 25);
  EXPECT_GE(last, 1500);
  EXPECT_LT(last, 1520);

  auto at = [&](int n) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05d.png", n);
    return out.path() + "frames/" + name;
  };
  const frame page1(at(590)), page2(at(890)), chosen(at(1290)), last_page(at(1490));
  ASSERT_TRUE(page1.ok && page2.ok && chosen.ok && last_page.ok);
  ASSERT_EQ(page1.p.width * 1000 + page1.p.height, 640480);
  // The message layer (50, 378, 540x80): each click turns to a new page.
  int ink = 0;
  for (int y = 378; y < 458; ++y)
    for (int x = 50; x < 590; ++x) ink += page1.at(x, y)[1] > 200;
  EXPECT_GT(ink, 300) << "no text on the first page";
  EXPECT_GT(difference(page1, page2, 50, 378, 590, 458), 2.0) << "the second page";
  EXPECT_GT(difference(page2, chosen, 50, 378, 590, 458), 2.0) << "the page of the loaded value";
  EXPECT_GT(difference(chosen, last_page, 50, 378, 590, 458), 2.0) << "the last page";
  // The first item (the hill) was chosen: its panel (220, 100, 200x140) shows
  // where the sea's square (230, 80, 180x180) would not reach, and not the
  // square's own rows below the panel.
  EXPECT_GT(difference(page2, chosen, 411, 110, 419, 230), 10.0) << "the hill's panel";
  EXPECT_LT(difference(page2, chosen, 240, 242, 400, 258), 1.0) << "the sea's square";
  // The loaded value 100 puts the ball (96x96) at x = 200, not at x = 0.
  EXPECT_GT(difference(page2, chosen, 210, 50, 286, 98), 10.0) << "the ball at the loaded value";
  EXPECT_LT(difference(page2, chosen, 10, 50, 86, 98), 1.0) << "no ball at x = 0";

  // The chime (two tones, the upper one 1318.5 Hz, not in the music) once
  // every four seconds, never looping in between.
  const std::vector<double> onsets = tone_onsets(file_text(out.path() + "sound.wav"), 1318.5);
  ASSERT_GE(onsets.size(), 4u);
  for (size_t i = 1; i < onsets.size(); ++i) EXPECT_NEAR(onsets[i] - onsets[i - 1], 4.0, 0.1) << i;
}

// The guide's package list for a player's machine covers the Debian package
// of every library the shipped programs are linked with.
TEST(AuthoringGuide, ThePackageListCoversTheShippedProgramsLibraries) {
  if (run("command -v dpkg && command -v ldd && command -v objdump").status != 0)
    GTEST_SKIP() << "dpkg, ldd or objdump is missing";
  const std::string guide = file_text(std::string(ZARVIK_SOURCE_DIR) + "/docs/authoring.md");
  const size_t from = guide.find("sudo apt install");
  ASSERT_NE(from, std::string::npos);
  std::string list = guide.substr(from, guide.find("```", from) - from) + " ";
  for (char& c : list)
    if (c == '\n' || c == '\\') c = ' ';
  int checked = 0;
  for (const char* program : {"zarvik", "zarvik-settings", "RIRud.so"}) {
    const std::string path = binary_dir + "/" + program;
    if (!fs::exists(path)) GTEST_SKIP() << program << " is not built";
    // The libraries it names itself (NEEDED; a test build's sanitizer
    // run-times aside), found where the loader finds them, then their
    // packages in one dpkg query.
    const command_result r = run(
        "b=" + q(path) + "; l=$(ldd \"$b\"); for n in $(objdump -p \"$b\" | awk '/NEEDED/ {print $2}' | grep -v -E '^lib[a-z]*san\\.'); do "
        "echo \"$l\" | awk -v n=\"$n\" '$1 == n {print $3}'; done | while read -r p; do readlink -f \"$p\"; "
        "echo \"$p\"; done | xargs dpkg -S 2>/dev/null | cut -d: -f1 | sort -u; true");
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream packages(r.output);
    for (std::string package; packages >> package;) {
      ++checked;
      EXPECT_NE(list.find(" " + package + " "), std::string::npos) << program << " needs " << package;
    }
  }
  EXPECT_GT(checked, 10);
}

// The demo's chime, as its README promises: once every four seconds, not
// looping in between (a sound loops unless loop_count=1).
TEST(AuthoringGuide, TheDemosChimeSoundsOnceEveryFourSeconds) {
  const std::string built = binary_dir + "/demo/demo.kpf";
  if (!fs::exists(built)) GTEST_SKIP() << "the demo pack is not built";
  temp_folder game;  // the pack alone: the opening movie beside the build's copy is left out
  fs::copy_file(built, game.path() + "demo.kpf");
  const command_result r = run(q(kxtool) + " run " + q(game.path() + "demo.kpf") + " --frames 1500 --every 1500 --out " +
                               q(game.path() + "frames") + " --audio " + q(game.path() + "sound.wav"));
  ASSERT_EQ(r.status, 0) << r.output;
  const std::vector<double> onsets = tone_onsets(file_text(game.path() + "sound.wav"), 1318.5);
  ASSERT_GE(onsets.size(), 5u);
  for (size_t i = 1; i < onsets.size(); ++i) EXPECT_NEAR(onsets[i] - onsets[i - 1], 4.0, 0.1) << i;
}

// The guide's input example (```listing input.txt, ```input input-play.txt)
// reads clicks by press counts, Enter, the wheel, a held key and the mouse,
// and ends on Escape, showing what it read as the guide says it does.
TEST(AuthoringGuide, TheInputExampleReadsWhatItsInputFilePlays) {
  const std::string guide = file_text(std::string(ZARVIK_SOURCE_DIR) + "/docs/authoring.md");
  const std::string listing = guide_blocks(guide, "listing input.txt");
  const std::string input = guide_blocks(guide, "input input-play.txt");
  ASSERT_NE(listing.find("*SYSTEM_START"), std::string::npos) << "no input example in the guide";
  ASSERT_NE(input.find("Escape"), std::string::npos) << "no input file for the example in the guide";
  const std::string shown = "clicks 3, Enter 1, wheel 2, space 10 frames, mouse 200 150";
  std::string prose = guide;
  for (char& c : prose)
    if (c == '\n') c = ' ';
  EXPECT_NE(prose.find("\"" + shown + "\""), std::string::npos) << "the guide no longer says what the example shows";

  temp_folder dir;
  dir.write("input.txt", listing);
  dir.write("input-play.txt", input);
  const command_result built = run(q(kxtool) + " asm " + q(dir.path() + "input.txt") + " " + q(dir.path() + "input.kpf"));
  ASSERT_EQ(built.status, 0) << built.output;
  const command_result played = run(q(kxtool) + " run " + q(dir.path() + "input.kpf") + " --frames 200 --every 200 --out " +
                                    q(dir.path() + "frames") + " --input " + q(dir.path() + "input-play.txt"));
  EXPECT_EQ(played.status, 0) << played.output;
  EXPECT_NE(played.output.find("script message box [input]: " + shown + " -> OK"), std::string::npos) << played.output;
  EXPECT_NE(played.output.find("the game closed at frame 100"), std::string::npos) << played.output;
}
