// Reference entries: sounds and movies.
#include "format/command_reference_parts.h"

namespace {

// Builds the row for a query switch, whose only role is to pick which value a query writes. Its
// kind is "switch", its limit text is empty and its default column is "-", so only the name and
// the explanation differ from row to row.
parameter_doc answer(const char* name, const char* text) { return {name, "switch", "", "-", text}; }

// Returns the sound entry as one aggregate: name, category, summary, a description made of
// adjacent string literals, the parameter rows, and an example script whose lines are split by
// "\n" inside one literal.
command_doc sound() {
  // Each parameter row holds five texts in order: name, kind, limits or errors, what happens when
  // it is left out, and what it does. For example, start=500, loop_start=1000, loop_end=4000 and
  // loop_count=3 give a first pass from 500 to 4000 ms and two more from 1000 to 4000 ms. Every
  // quote meant for the reader is written in the source as a backslash and a quote.
  return {"sound", "Sound",
          "Create, load, play, fade, pause and set a named sound or sound group",
          "Sounds live in a tree of names, like layers: `name=\"bgm\"` is a sound, `name=\"voice/\"` (ending in "
          "\"/\") a group, `name=\"voice/a\"` a sound in it. A group's volume and enabled switch act on every sound "
          "below it. A sound is made by the first call that gives it a `file`; a call without `file` on a name "
          "that does not exist does nothing. The settings apply in this order: file, enabled, start, loop_start, "
          "loop_end, loop_count, pan, frequency, synchronise, volume, play, pause. A sound loops for ever unless "
          "`loop_count` says otherwise: give `loop_count=1` for a sound played once. WAV (PCM and the common "
          "compressed forms) and Ogg Vorbis are played; a file of another kind (a picture given by mistake) is error "
          "100030 \"[sound] [FILE] is not of a type this command reads.\", which ends the game. A path through a "
          "group that does not exist is error 100230. With sound turned "
          "off by the game (`config sound 0`) the command does nothing.",
          {{"name", "text (sound path)", "a group (\"name/\") given a `file`: error 101292", "required",
            "The sound or group."},
           {"enabled", "switch", "", "unchanged (starts 1)",
            "0 mutes the sound (or every sound of a group) and keeps it paused; 1 lets it sound."},
           {"file", "text (file name)",
            "a missing file loads nothing, without an error (`kxtool run` warns); a file that is not WAV or Ogg: "
            "error 100030",
            "the loaded file stays",
            "The WAV or Ogg file to load (found in the packs and the game folder). A playing sound is stopped and "
            "unloaded first."},
           {"play", "switch", "", "no change",
            "1 starts playing (fading in over `fade_time` to `volume` when both are given); any other value fades "
            "out over `fade_time` and stops."},
           {"pause", "switch", "", "no change", "1 pauses, any other value resumes."},
           {"fade_time", "integer (milliseconds)", "", "0 (at once)", "Length of the fade of `play`."},
           {"start", "integer (milliseconds)", "negative values play silence first", "0",
            "Where the first pass starts."},
           {"loop_start", "integer (milliseconds)", "at or past loop_end counts as 0", "0",
            "Where the second and later passes start."},
           {"loop_end", "integer (milliseconds)", "", "the end of the file", "Where every pass ends."},
           {"loop_count", "integer", "0 or more", "0 (loop for ever)",
            "How many passes to play: 1 plays once, 3 plays three passes (the first from `start`, the others from "
            "`loop_start`), 0 loops for ever."},
           {"volume", "integer", "0..256 (256 full; above plays at full)", "unchanged (starts 256)",
            "The volume; with `play` the level the fade reaches, else set at once. The scale is logarithmic: "
            "128 is about -12 dB."},
           {"pan", "integer", "0..512: else error 101000 \"[sound] pan = V is outside 0..512.\"", "unchanged (256)",
            "0 left, 256 centre, 512 right."},
           {"frequency", "integer", "0..512: else error 101000", "unchanged (256)",
            "Playback rate: 256 the file's own, 0 half, 512 one and a half times."},
           {"synchronise", "integer", "", "-", "Accepted and ignored."}},
          "sound name=\"bgm\", file=\"sound/music.ogg\", play=1, volume=200, fade_time=1000\n"
          "sound name=\"se\", file=\"sound/chime.wav\", loop_count=1, play=1\n"
          "sound name=\"bgm\", play=0, fade_time=2000"};
}

// Returns the sound_query entry. It is first made with an empty parameter list and the rows are
// filled in afterwards, which keeps the long run of answer rows apart from the description.
command_doc sound_query() {
  // By the description, the first of the seven state switches that is given wins. Only when none
  // of them is given does each other switch write in turn, so two of those switches overwrite each
  // other in output.
  command_doc d{"sound_query", "Sound", "Read a sound's state or settings into a variable",
                "The first of loaded, enabled, playing, paused, volume, pan and frequency given decides the value. "
                "Without any of them, each other switch given writes its value in turn (so give one). A name that "
                "does not exist reads 0 (or the empty text) and makes nothing; a path through a group that does "
                "not exist is error 100230 \"The group [NAME] does not exist.\".",
                {},
                "int busy = 0\n"
                "sound_query name=\"bgm\", playing=1, output=busy"};
  // Assigning the brace list replaces the empty row vector in one step, with name first and output
  // last. The rows made through answer differ only in their name and explanation.
  d.parameters = {
      {"name", "text (sound path)", "", "required", "The sound or group."},
      answer("loaded", "1 when a file was given, else 0."),
      answer("enabled", "The enabled switch."),
      answer("playing", "1 while the sound plays (fading in, playing or fading out), else 0."),
      answer("paused", "1 while paused by `pause=1`."),
      answer("volume", "The current volume (it moves during a fade)."),
      answer("pan", "The pan."),
      answer("frequency", "The frequency setting."),
      answer("file", "The file name (into a text variable)."),
      answer("codec", "1 Ogg Vorbis, 2 WAV."),
      answer("start", "The start position (ms)."),
      answer("loop_start", "The loop start (ms)."),
      answer("loop_end", "The loop end (ms)."),
      answer("loop_count", "The loop count given."),
      answer("passes", "Passes completed so far."),
      answer("position", "The play position in the current pass (ms); a text variable here is error 101140."),
      answer("length", "The file's length (ms)."),
      answer("channels", "Channels of the file."),
      answer("bits", "Bits per sample."),
      answer("rate", "Sample rate (Hz)."),
      answer("peak", "Peak level of the first channel now playing, -1 when not playing."),
      answer("peak2", "Peak level of the second channel."),
      answer("data_form", "0 PCM, 1 Ogg, 2 converted WAV."),
      {"output", "variable", "", "nothing is written", "Receives the value."},
  };
  return d;
}

}  // namespace

// Collects six entries in push_back order: sound, sound_delete, sound_query, movie_play,
// movie_stop and movie_status. The long entries come from the helpers above, and the short ones
// are written inline as aggregates of the same shape.
std::vector<command_doc> command_docs_sound() {
  std::vector<command_doc> out;
  out.push_back(sound());
  // The only row is name. A name ending in "/" addresses a group, so the example removes the voice
  // group and each sound in it.
  out.push_back({"sound_delete", "Sound", "Stop and delete a sound, or a group with everything in it",
                 "Each sound is stopped before it goes. A name that does not exist does nothing.",
                 {{"name", "text (sound path)", "", "required", "The sound, or a group (\"name/\")."}},
                 "sound_delete name=\"voice/\""});
  out.push_back(sound_query());
  // x, y, width and height fall back to 0, 0 and the window's size only on a call that gives file.
  // A later call without file keeps the earlier rectangle. The example plays at 256, the top of
  // the 0..256 volume scale.
  out.push_back({"movie_play", "Movies", "Play a movie in a rectangle of the main window",
                 "One movie plays at a time, over the game's picture; drawing pauses while it plays. Movies are "
                 "loose files in the game folder, never packed. Watch `movie_status playing=1` to know when it "
                 "ended.",
                 {{"file", "text (file name in the game folder)", "a file that cannot be opened is ignored", "-",
                   "The movie (MPEG-1/2, AVI, MP4, WebM...). x and y not given become 0, width and height the "
                   "window's size."},
                  {"play", "switch", "", "no change", "1 plays, 0 stops."},
                  {"x", "integer", "", "unchanged (0 with `file`)", "Left of the rectangle in game pixels."},
                  {"y", "integer", "", "unchanged (0 with `file`)", "Top of the rectangle."},
                  {"width", "integer", "", "the window's width with `file`", "Width of the rectangle."},
                  {"height", "integer", "", "the window's height with `file`", "Height of the rectangle."},
                  {"volume", "integer", "0..256 (256 full)", "unchanged (starts 256)", "The movie's sound volume; applies at once, also while it plays."}},
                 "movie_play file=\"movie/opening.mpg\", play=1, volume=256"});
  // movie_stop takes no parameters, so its row list is an empty brace pair and its example is the
  // bare command name.
  out.push_back({"movie_stop", "Movies", "Stop and close the movie",
                 "Forgets the file and sets the volume back to 256.", {}, "movie_stop"});
  // Two kinds of rows are mixed here. The answer switches pick a state value, while file, given
  // instead of a switch, reads a file's MPEG kind: an MPEG-2 file gives 2, a file of another kind
  // 255, and a missing one 0.
  out.push_back({"movie_status", "Movies", "Read the movie's state, or the MPEG kind of a file",
                 "The first switch given chooses the value.",
                 {answer("playing", "1 while the movie plays, 0 when it ended or was stopped."),
                  answer("x", "Left of the rectangle."), answer("y", "Top of the rectangle."),
                  answer("width", "Width of the rectangle."), answer("height", "Height of the rectangle."),
                  answer("volume", "The volume."),
                  {"file", "text (file name in the game folder)", "", "-",
                   "Instead of a switch: 1 for an MPEG-1 file, 2 for MPEG-2, 255 for other files, 0 when missing."},
                  {"output", "variable", "", "nothing is written", "Receives the value."}},
                 "int playing = 0\n"
                 "movie_status playing=1, output=playing"});
  return out;
}
