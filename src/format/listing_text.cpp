// Reading a listing file: which encoding it is in, and the Shift-JIS text the
// assembler takes. kxtool asm and the development run's compiler both come
// here, so one file reads alike whichever way it is assembled.
#include <algorithm>
#include <cstdio>

#include "format/script_assembler.h"
#include "platform/text_encoding.h"

namespace {

// Length of the well-formed UTF-8 character at `pos` (no overlongs,
// surrogates or values past U+10FFFF), or 0.
size_t utf8_char_length(std::string_view s, size_t pos) {
  const uint8_t c = static_cast<uint8_t>(s[pos]);
  if (c < 0x80) return 1;
  size_t extra;
  uint32_t v;
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1, v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2, v = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3, v = c & 0x07;
  } else {
    return 0;
  }
  if (s.size() - pos <= extra) return 0;
  for (size_t k = 1; k <= extra; ++k) {
    const uint8_t t = static_cast<uint8_t>(s[pos + k]);
    if ((t & 0xC0) != 0x80) return 0;
    v = v << 6 | (t & 0x3F);
  }
  if ((extra == 2 && (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))) || (extra == 3 && (v < 0x10000 || v > 0x10FFFF)))
    return 0;
  return extra + 1;
}

// Length of the Shift-JIS character at `pos`: single bytes are ASCII and the
// half-width katakana 0xA1..0xDF; a lead byte needs a trail byte 0x40..0x7E
// or 0x80..0xFC. 0 for a byte that starts no character.
size_t sjis_char_length_strict(std::string_view s, size_t pos) {
  const uint8_t c = static_cast<uint8_t>(s[pos]);
  if (c < 0x80 || (c >= 0xA1 && c <= 0xDF)) return 1;
  if (!is_sjis_lead(c) || pos + 1 >= s.size()) return 0;
  const uint8_t t = static_cast<uint8_t>(s[pos + 1]);
  return (t >= 0x40 && t <= 0xFC && t != 0x7F) ? 2 : 0;
}

// Offset of the first byte that does not read in the encoding, or npos.
template <class Step>
size_t first_bad_byte(std::string_view s, Step step) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = step(s, i);
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

// 1-based line and byte column of an offset.
void place_of(std::string_view s, size_t offset, uint32_t& line, size_t& column) {
  line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i)
    if (s[i] == '\n') ++line, line_start = i + 1;
  column = offset - line_start + 1;
}

decoded_listing refuse_byte(std::string_view s, size_t at, const char* what) {
  decoded_listing out;
  size_t column = 0;
  place_of(s, at, out.error.line, column);
  char text[160];
  std::snprintf(text, sizeof text, "byte 0x%02X at column %zu is %s", static_cast<uint8_t>(s[at]), column, what);
  out.error.message = text;
  return out;
}

// UTF-8 to Shift-JIS; a character that has no Shift-JIS form is refused
// (the conversion would silently make it '?').
decoded_listing from_utf8(std::string_view s) {
  decoded_listing out;
  out.encoding = listing_encoding::utf8;
  out.text = utf8_to_sjis(s);
  auto questions = [](std::string_view t) {
    size_t n = 0;
    for (char c : t) n += c == '?';
    return n;
  };
  if (questions(out.text) == questions(s)) {
    out.ok = true;
    return out;
  }
  bool quoted = false, comment = false;
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8_char_length(s, i);
    // What a comment holds is never read: it may keep any character.
    const char c = s[i];
    if (c == '\n') {
      quoted = comment = false;
    } else if (!comment && c == '"') {
      quoted = !quoted;
    } else if (quoted && c == '\\' && i + 1 < s.size()) {
      i += 2;
      continue;
    } else if (!quoted && c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      comment = true;
    }
    if (!comment && n > 1 && utf8_to_sjis(s.substr(i, n)).find('?') != std::string::npos) {
      decoded_listing bad;
      size_t column = 0;
      place_of(s, i, bad.error.line, column);
      uint32_t v = static_cast<uint8_t>(s[i]) & (0xFF >> (n + 1));
      for (size_t k = 1; k < n; ++k) v = v << 6 | (static_cast<uint8_t>(s[i + k]) & 0x3F);
      char text[160];
      std::snprintf(text, sizeof text, "character U+%04X at column %zu has no Shift-JIS form", v, column);
      bad.error.message = text;
      return bad;
    }
    i += n ? n : 1;
  }
  out.ok = true;  // the text's own '?' only
  return out;
}

}  // namespace

decoded_listing decode_listing(std::string_view bytes, listing_encoding encoding) {
  // A byte-order mark is no part of the text, whatever the file is read as.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  const size_t utf8_bad = first_bad_byte(bytes, utf8_char_length);
  if (encoding == listing_encoding::utf8 ||
      (encoding == listing_encoding::detect && utf8_bad == std::string_view::npos)) {
    if (utf8_bad != std::string_view::npos) return refuse_byte(bytes, utf8_bad, "not UTF-8");
    return from_utf8(bytes);
  }
  const size_t sjis_bad = first_bad_byte(bytes, sjis_char_length_strict);
  if (sjis_bad != std::string_view::npos) {
    if (encoding == listing_encoding::shift_jis) return refuse_byte(bytes, sjis_bad, "not Shift-JIS");
    // Neither: the reading that went further is likely the one meant, so its
    // first bad byte is the one to name.
    return refuse_byte(bytes, std::max(utf8_bad, sjis_bad), "neither UTF-8 nor Shift-JIS");
  }
  decoded_listing out;
  out.ok = true;
  out.encoding = listing_encoding::shift_jis;
  out.text = std::string(bytes);
  return out;
}

assemble_result assemble_listing_file(std::string_view bytes, listing_encoding encoding,
                                      const assembler_options& options) {
  decoded_listing text = decode_listing(bytes, encoding);
  if (!text.ok) {
    assemble_result r;
    r.errors.push_back(text.error);
    return r;
  }
  return assemble_listing(text.text, options);
}

std::vector<std::string> listing_diagnostic_lines(const assemble_result& result, const std::string& path) {
  std::vector<std::pair<uint32_t, std::string>> lines;
  for (const assembler_diagnostic& d : result.errors) lines.emplace_back(d.line, sjis_to_utf8(d.message));
  for (const assembler_diagnostic& d : result.warnings) lines.emplace_back(d.line, "warning: " + sjis_to_utf8(d.message));
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (const auto& [line, message] : lines) out.push_back(path + ":" + std::to_string(line) + ": " + message);
  return out;
}
