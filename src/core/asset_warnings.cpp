/*
 * Turns a missing picture, sound or movie into a single warning line. The line goes to the
 * listener if one is set, otherwise to stderr. Each kind and name is written once until
 * reset_asset_warnings.
 */
#include "core/asset_warnings.h"

#include <cstdio>
#include <optional>

#include "core/error_report.h"
#include "platform/text_encoding.h"

asset_warnings_record asset_warnings;
void (*asset_warning_listener)(const std::string& line_utf8) = nullptr;

namespace {

const char* kind_word(missing_asset_kind kind) {
  switch (kind) {
    case missing_asset_kind::picture: return "picture";
    case missing_asset_kind::sound: return "sound";
    case missing_asset_kind::movie: return "movie";
  }
  return "file";
}

}  // namespace

std::string missing_asset_line(missing_asset_kind kind, std::string_view name_sjis) {
  std::string line;
  std::optional<script_place> place;
  if (current_script_place) place = current_script_place();
  if (place) line = sjis_to_utf8(place->file_name) + ":" + std::to_string(place->line) + ": ";
  line += "warning: ";
  line += kind_word(kind);
  line += " \"" + sjis_to_utf8(name_sjis) + "\" not found";
  return line;
}

void warn_missing_asset(missing_asset_kind kind, std::string_view name_sjis) {
  asset_warnings_record& w = asset_warnings;
  std::lock_guard<std::mutex> g(w.lock);
  // With no listener and stderr off, nothing is recorded either, so turning stderr on later still
  // warns about names seen before.
  if (!asset_warning_listener && !w.to_stderr) return;
  // The kind byte leads the key, so the same name missing as a picture and as a sound warns twice.
  std::string key(1, static_cast<char>(kind));
  key.append(name_sjis);
  if (!w.warned.insert(key).second) return;
  const std::string line = missing_asset_line(kind, name_sjis);
  // The lock is held while the listener runs, so a listener that warns again would block on the
  // same non-recursive mutex.
  if (asset_warning_listener) {
    asset_warning_listener(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
}

void reset_asset_warnings() {
  asset_warnings_record& w = asset_warnings;
  std::lock_guard<std::mutex> g(w.lock);
  w.to_stderr = false;
  w.warned.clear();
}
