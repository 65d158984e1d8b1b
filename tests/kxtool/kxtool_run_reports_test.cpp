// kxtool run tells an author what a game names that is missing and where a
// mistake is: one warning line per missing picture, sound or movie in the
// form editors jump to, and the sound thread's failures, info.txt's lines
// and script errors printed with their file and line, the exit status saying
// whether the game ended on an error. (The headless harness's tables cover
// every report; these are the ways kxtool prints them.)
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/kxtool_stderr.h"
#include "support/png_output.h"
#include "support/temp_folder.h"

namespace {

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(KxtoolRunReports, MissingFilesDamagedFilesAndScriptMistakes) {
  const struct {
    const char* name;
    const char* body;  // from line 3, after "script main.txt" and "*SYSTEM_START"
    int status;
    std::vector<std::string> said;  // each once in stderr
  } cases[] = {
      {"missing files",
       "layer path=\"bg\", file=\"cg/bg.png\", priority=1\n"
       "sound name=\"s\", file=\"sound/rain\", play=1\n"
       "movie_play file=\"movie/op.mpg\", play=1\n"
       "*i\nlayer path=\"bg\", file=\"cg/bg.png\"\nwait 1\ngoto i\n",
       0,
       {"main.txt:3: warning: picture \"cg/bg.png\" not found\n", "main.txt:4: warning: sound \"sound/rain\" not found\n",
        "main.txt:5: warning: movie \"movie/op.mpg\" not found\n"}},
      {"a damaged sound", "wait 1\nsound name=\"s\", file=\"sound/bad.ogg\", play=1\n*i\nwait 1\ngoto i\n", 1,
       {"sound error 1030: エラー番号：1030\n\nmain.txt 4 行目\n[sound\\bad.ogg]\n"}},
      {"a damaged movie (no error: the game goes on)",
       "wait 1\nmovie_play file=\"movie/bad.mpg\", play=1\n*i\nwait 1\ngoto i\n", 0,
       {"info.txt: movie [movie\\bad.mpg] (main.txt line 4): ", "[場所]\n4 行目\n",
        "The movie [movie\\bad.mpg] cannot be played"}},
      // A picture given to `sound` is no sound: the run ends naming it.
      {"a picture given as a sound", "sound name=\"s\", file=\"cg/title.png\", play=1\n*i\nwait 1\ngoto i\n", 1,
       {"error 100030:", "[場所]\n3 行目\n", "[sound] [cg\\title.png] is not of a type this command reads."}},
      {"a script that runs off its end", "wait 1\n", 1,
       {"error 108300:", "[場所]\n3 行目\n", "[main.txt]: the script ran past its last line (3)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_folder dir;
    dir.write("main.txt", std::string("script main.txt\n*SYSTEM_START\n") + c.body);
    dir.write("game/sound/bad.ogg", std::string(300, 'A'));
    dir.write("game/movie/bad.mpg", std::string("not a movie at all"));
    // A real picture: the name finds it, its type is no sound's.
    dir.write("game/cg/title.png", std::string());
    const uint8_t pixels[16] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
    ASSERT_TRUE(write_bgra_png(dir.path() + "/game/cg/title.png", pixels, 2, 2, true));
    std::string err;
    ASSERT_EQ(kxtool_keeping_stderr("asm '" + dir.path() + "/main.txt' '" + dir.path() + "/game/game.kpf'", err, dir), 0)
        << err;
    EXPECT_EQ(kxtool_keeping_stderr("run '" + dir.path() + "/game' --frames 10 --out '" + dir.path() + "/out'", err, dir),
              c.status)
        << err;
    for (const std::string& s : c.said) EXPECT_EQ(count_of(err, s), 1u) << s << "\nin:\n" << err;
    // Only the missing files are warned about.
    EXPECT_EQ(count_of(err, "warning:"), std::string(c.name) == "missing files" ? c.said.size() : 0u) << err;
  }
}
