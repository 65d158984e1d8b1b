// Missing pictures, sounds and movies: no error for the player (a missing
// picture shows as a transparent dot), but an author wants to hear of them.
// A development run writes one warning line per missing file on stderr, with
// the place of the script that named it; a release run says nothing.
#pragma once
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

enum class missing_asset_kind : uint8_t { picture, sound, movie };

struct asset_warnings_record {
  // Set by start-up for a development run: warnings go to stderr.
  bool to_stderr = false;
  // Kind and name of every file warned about, so a loop that names the same
  // missing file every frame warns once.
  std::set<std::string> warned;
  std::mutex lock;
};
extern asset_warnings_record asset_warnings;

// When set, takes every warning line instead of stderr, in any run (kxtool
// run, tests); null by default.
extern void (*asset_warning_listener)(const std::string& line_utf8);

// The warning line (UTF-8, no line end) for a file the script named as
// `name_sjis`: `main.txt:12: warning: picture "cg/bg.png" not found`, or
// without the place when no script runs.
std::string missing_asset_line(missing_asset_kind kind, std::string_view name_sjis);

// Writes the line for a missing file once per run (nothing in a release run).
void warn_missing_asset(missing_asset_kind kind, std::string_view name_sjis);

// Forgets what was warned about and the stderr switch (a new run).
void reset_asset_warnings();
