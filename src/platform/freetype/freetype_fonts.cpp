/*
 * Lists the font families a fontconfig configuration offers under Shift-JIS names, maps common
 * Windows Japanese face names onto installed Japanese families, and opens FreeType sizes that draw
 * one-bit Shift-JIS text into a bitmap by clearing bits where there is ink. The rasterizer loads
 * its configuration once and builds the face list. open_font then turns a listed name into a
 * family, asks fontconfig for a file (cached per family, known flag and bold), opens each (path,
 * index) face once, and adds a new FT_Size scaled so that ascent plus descent fills the cell. That
 * state lives in a shared_state that every font holds through a shared_ptr, and the methods lock
 * its mutex around FreeType and fontconfig work. Each font renders glyphs only when first asked
 * for them and keeps them in its own cache.
 */
#include "platform/freetype/freetype_fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>
#include <unordered_map>

#include "platform/text_encoding.h"

namespace freetype_detail {

// One face file opened once per rasterizer; opened fonts are sizes on it.
struct face_file {
  // Owned by the state and released in ~shared_state; fonts add sizes to it but never close it.
  FT_Face face = nullptr;
  bool japanese = false;  // fontconfig lists "ja" among its languages
  bool bold = false;      // the file itself is bold (no synthesis)
};

// A listed face name and the family that serves it.
struct listed_face {
  // Holds the Shift-JIS name, a byte that is 0 when the family covers Japanese and 1 otherwise,
  // and the pitch from pitch_of_spacing.
  font_face_info info;
  // The UTF-8 family handed to fontconfig; for an alias this is the installed family chosen for
  // it.
  std::string family_utf8;
};

// FreeType is not thread-safe per library: every call into it holds `mutex`.
// Opened fonts keep this alive, so they may outlive the rasterizer.
struct shared_state {
  std::mutex mutex;
  FT_Library library = nullptr;
  FcConfig* config = nullptr;
  // Set only after FreeType, the configuration and the face list are all in place; a failure
  // during loading leaves it false for good.
  bool ready = false;
  // Real families come first in byte order, then aliases, so a real family wins a lookup by name.
  std::vector<listed_face> faces;
  // Keyed by (path, face index). Fonts keep raw pointers to entries, which stay valid because
  // std::map nodes never move and entries are never erased.
  std::map<std::pair<std::string, int>, face_file> files;
  // fontconfig's answer per (family, known name, bold): matching costs more
  // than opening a size, and a changing cell reopens the font.
  struct match_result {
    bool ok = false;
    std::string file;
    int index = 0;
    bool japanese = false, bold = false;
  };
  // Failed matches are stored as well (ok false), so an unmatched name is not sent to fontconfig
  // again.
  std::map<std::tuple<std::string, bool, bool>, match_result> matches;
  // Glyph cache lookups summed over all fonts; they are atomic because they are read and reset
  // without the mutex.
  std::atomic<uint64_t> hits{0}, misses{0};

  // Fonts hold this state, so their sizes are already gone when it runs; faces are closed before
  // the library that owns them.
  ~shared_state() {
    for (auto& f : files)
      if (f.second.face) FT_Done_Face(f.second.face);
    if (library) FT_Done_FreeType(library);
    if (config) FcConfigDestroy(config);
  }
};

}  // namespace freetype_detail

using namespace freetype_detail;

namespace {

// The face names games ask for, served by installed Japanese families in
// this order of preference. Fixed-pitch names go to fixed-pitch families.
struct face_alias {
  const char* name;  // UTF-8
  // Tried in order; the first installed one that covers Japanese serves the name.
  std::vector<const char*> families;
};

// Function-local statics, built on the first call and returned by reference after that.
const std::vector<face_alias>& face_aliases() {
  static const std::vector<const char*> gothic = {"IPAGothic", "IPAゴシック", "Noto Sans Mono CJK JP",
                                                  "VL Gothic", "TakaoGothic", "IPAexGothic"};
  static const std::vector<const char*> pgothic = {"IPAPGothic", "IPA Pゴシック", "Noto Sans CJK JP",
                                                   "VL PGothic", "TakaoPGothic", "IPAexGothic", "IPAGothic"};
  static const std::vector<const char*> mincho = {"IPAMincho", "IPA明朝", "Noto Serif CJK JP", "TakaoMincho",
                                                  "IPAexMincho"};
  static const std::vector<const char*> pmincho = {"IPAPMincho", "IPA P明朝", "Noto Serif CJK JP",
                                                   "TakaoPMincho", "IPAexMincho", "IPAMincho"};
  static const std::vector<face_alias> table = {
      {"ＭＳ ゴシック", gothic},   {"ＭＳ Ｐゴシック", pgothic}, {"ＭＳ 明朝", mincho},
      {"ＭＳ Ｐ明朝", pmincho},    {"ＭＳ ＵＩ Gothic", pgothic}, {"標準ゴシック", gothic},
      {"標準明朝", mincho},        {"メイリオ", pgothic},        {"Meiryo", pgothic},
      {"Meiryo UI", pgothic},      {"游ゴシック", pgothic},      {"Yu Gothic", pgothic},
      {"游明朝", pmincho},         {"Yu Mincho", pmincho},       {"MS Gothic", gothic},
      {"MS PGothic", pgothic},     {"MS UI Gothic", pgothic},    {"MS Mincho", mincho},
      {"MS PMincho", pmincho},
  };
  return table;
}

// The name in Shift-JIS, or "" when Shift-JIS cannot hold it.
std::string sjis_name(const std::string& utf8) {
  // The name is kept only when converting it back gives the same UTF-8 text, so a name with a
  // character outside Shift-JIS yields "".
  std::string s = utf8_to_sjis(utf8);
  return sjis_to_utf8(s) == utf8 ? s : std::string();
}

// 1 for proportional, 0 for fixed, 255 for any spacing value not listed here.
uint8_t pitch_of_spacing(int spacing) {
  // Dual-width faces (full-width kanji, half-width Latin) count as fixed,
  // like their originals.
  switch (spacing) {
    case FC_PROPORTIONAL: return 1;
    case FC_MONO:
    case FC_DUAL:
    case FC_CHARCELL: return 0;
    default: return 255;
  }
}

bool covers_japanese(FcPattern* p) {
  FcLangSet* langs = nullptr;
  // Only an exact "ja" entry counts; FcLangDifferentTerritory is treated as no coverage.
  return FcPatternGetLangSet(p, FC_LANG, 0, &langs) == FcResultMatch && FcLangSetHasLang(langs, (const FcChar8*)"ja") == FcLangEqual;
}

// Families of the configuration, by name: Japanese when any of the family's
// files covers Japanese; pitch from the first file seen.
void build_face_list(shared_state& st) {
  // An empty pattern lists every font; the object set limits each result to the four properties
  // read below.
  FcPattern* all = FcPatternCreate();
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_SPACING, FC_LANG, FC_OUTLINE, nullptr);
  FcFontSet* set = FcFontList(st.config, all, os);
  FcObjectSetDestroy(os);
  FcPatternDestroy(all);
  struct family_facts {
    bool japanese = false;
    uint8_t pitch = 1;
  };
  std::map<std::string, family_facts> families;
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcPattern* p = set->fonts[i];
      FcBool outline = FcTrue;
      // Bitmap-only faces are skipped; a face that lacks the outline property keeps the default of
      // true and is listed.
      if (FcPatternGetBool(p, FC_OUTLINE, 0, &outline) == FcResultMatch && !outline) continue;  // bitmap faces
      int spacing = FC_PROPORTIONAL;
      // A face without a spacing value is treated as proportional.
      FcPatternGetInteger(p, FC_SPACING, 0, &spacing);
      bool ja = covers_japanese(p);
      FcChar8* fam = nullptr;
      // A face with several family names (for example localized ones) is recorded under each of
      // them.
      for (int k = 0; FcPatternGetString(p, FC_FAMILY, k, &fam) == FcResultMatch; ++k) {
        std::string name(reinterpret_cast<const char*>(fam));
        auto it = families.find(name);
        if (it == families.end()) {
          // The first file seen fixes the pitch; later files can only turn the Japanese flag on.
          families[name] = family_facts{ja, pitch_of_spacing(spacing)};
        } else {
          it->second.japanese = it->second.japanese || ja;
        }
      }
    }
    FcFontSetDestroy(set);
  }
  // std::map gives the byte order of the UTF-8 names: stable on every machine.
  for (const auto& [name, facts] : families) {
    // Families whose names Shift-JIS cannot hold are left out of the list.
    std::string s = sjis_name(name);
    if (s.empty()) continue;
    st.faces.push_back({font_face_info{s, static_cast<uint8_t>(facts.japanese ? 0 : 1), facts.pitch}, name});
  }
  // An alias is left out when a family of that exact name is installed, since that family already
  // appears in the list under its own name.
  for (const face_alias& a : face_aliases()) {
    if (families.count(a.name)) continue;  // the real face is installed
    for (const char* target : a.families) {
      auto it = families.find(target);
      // The target must be installed and cover Japanese; an alias with no such target is not
      // listed.
      if (it == families.end() || !it->second.japanese) continue;
      // An alias is always marked Japanese and takes its pitch from the family that serves it.
      st.faces.push_back({font_face_info{utf8_to_sjis(a.name), 0, it->second.pitch}, target});
      break;
    }
  }
}

// The file fontconfig picks for a family (or, for an unknown name, for
// Japanese text), with its index. False when nothing matches.
bool match_file_uncached(shared_state& st, const std::string& family_utf8, bool known, bool bold,
                         std::string& file, int& index, bool& japanese, bool& file_bold) {
  FcPattern* pat = FcPatternCreate();
  // An empty family puts no family constraint on the match.
  if (!family_utf8.empty()) FcPatternAddString(pat, FC_FAMILY, (const FcChar8*)family_utf8.c_str());
  // The glyph code asks for the Shift-JIS character set: an unknown name
  // falls back to a face that covers Japanese.
  if (!known) FcPatternAddString(pat, FC_LANG, (const FcChar8*)"ja");
  FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pat, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddBool(pat, FC_OUTLINE, FcTrue);
  // Both substitution passes must run before FcFontMatch, configuration first and then defaults,
  // or the pattern lacks the values matching needs.
  FcConfigSubstitute(st.config, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* m = FcFontMatch(st.config, pat, &result);
  FcPatternDestroy(pat);
  if (!m) return false;
  FcChar8* f = nullptr;
  bool ok = FcPatternGetString(m, FC_FILE, 0, &f) == FcResultMatch;
  if (ok) {
    file = reinterpret_cast<const char*>(f);
    index = 0;
    // The index stays 0 when the match carries none.
    FcPatternGetInteger(m, FC_INDEX, 0, &index);
    japanese = covers_japanese(m);
    int weight = FC_WEIGHT_REGULAR;
    FcPatternGetInteger(m, FC_WEIGHT, 0, &weight);
    // A matched weight of demibold or more marks the file as bold, so open_font does not embolden
    // it again.
    file_bold = weight >= FC_WEIGHT_DEMIBOLD;
  }
  FcPatternDestroy(m);
  return ok;
}

// Same results as match_file_uncached, served from st.matches; the caller must hold the mutex. The
// known flag is part of the key, because an unknown name also asks for Japanese coverage.
bool match_file(shared_state& st, const std::string& family_utf8, bool known, bool bold, std::string& file,
                int& index, bool& japanese, bool& file_bold) {
  auto key = std::make_tuple(family_utf8, known, bold);
  auto it = st.matches.find(key);
  if (it == st.matches.end()) {
    shared_state::match_result m;
    m.ok = match_file_uncached(st, family_utf8, known, bold, m.file, m.index, m.japanese, m.bold);
    // Stored whatever the outcome, including a failure.
    it = st.matches.emplace(key, m).first;
  }
  const shared_state::match_result& m = it->second;
  file = m.file;
  index = m.index;
  japanese = m.japanese;
  file_bold = m.bold;
  return m.ok;
}

// Returns the existing entry when the (file, index) pair is already open; the japanese and bold
// flags of the first opening then stay in force.
face_file* open_face_file(shared_state& st, const std::string& file, int index, bool japanese, bool bold) {
  auto key = std::make_pair(file, index);
  auto it = st.files.find(key);
  if (it != st.files.end()) return &it->second;
  FT_Face face = nullptr;
  // A failed open leaves no entry behind, so a later call tries again.
  if (FT_New_Face(st.library, file.c_str(), index, &face) != 0) return nullptr;
  // Glyphs are looked up by Unicode code point, so the Unicode charmap is selected.
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  face_file& ff = st.files[key];
  ff.face = face;
  ff.japanese = japanese;
  ff.bold = bold;
  return &ff;
}

// One rendered glyph, copied out of the FreeType slot so it survives later loads.
struct cached_glyph {
  int left = 0, top = 0;    // bitmap offset from the pen on the baseline
  int width = 0, rows = 0;  // bitmap size
  int pitch = 0;            // bytes per bitmap row
  // In whole pixels, rounded from FreeType's 26.6 advance.
  int advance = 0;
  // One bit per pixel, most significant bit first, top row first, pitch bytes per row.
  std::vector<uint8_t> bits;
};

// One face at one cell height. The size object belongs to the face file.
class FreeTypeFont final : public RasterFont {
 public:
  // Takes ownership of size; the shared state keeps the face file and library alive for as long as
  // the font exists.
  FreeTypeFont(std::shared_ptr<shared_state> st, face_file* ff, FT_Size size, int cell_height, int ascent,
               bool synth_bold)
      : st_(std::move(st)), ff_(ff), size_(size), cell_height_(cell_height), ascent_(ascent),
        synth_bold_(synth_bold) {}
  // FT_Done_Size calls into FreeType, so it needs the lock too.
  ~FreeTypeFont() override {
    std::lock_guard<std::mutex> g(st_->mutex);
    FT_Done_Size(size_);
  }

  int cell_height() const override { return cell_height_; }
  void set_plain_backslash(bool on) override { plain_backslash_ = on; }

  // y is the top of the cell; the pen starts at x and the return value is the total advance in
  // pixels. With width and height 0 nothing is drawn, but the advance is still computed.
  int draw_text(std::string_view sjis, int x, int y, uint8_t* bits, int stride_bytes, int width,
                int height) override {
    std::lock_guard<std::mutex> g(st_->mutex);
    int pen = x;
    for (size_t pos = 0; pos < sjis.size();) {
      size_t n = sjis_char_length(sjis, pos);
      // The yen mapping of 0x5C is asked for only when the face is Japanese and backslashes are
      // not plain.
      uint32_t code = sjis_char_to_unicode(reinterpret_cast<const uint8_t*>(sjis.data()) + pos, n,
                                           ff_->japanese && !plain_backslash_);
      pos += n;
      // Characters that map to 0 are skipped without advancing the pen.
      if (!code) continue;
      // Japanese faces give U+005C a yen sign too: a backslash is drawn
      // as their slash, mirrored.
      const cached_glyph& gl = code == 0x5C && plain_backslash_ && ff_->japanese ? backslash_glyph() : glyph(code);
      // bitmap_top is measured up from the baseline, and the baseline lies ascent_ below the cell
      // top.
      blit(gl, pen + gl.left, y + ascent_ - gl.top, bits, stride_bytes, width, height);
      pen += gl.advance;
    }
    return pen - x;
  }

 private:
  // Returns a reference into cache_, which stays valid only until the next miss that clears the
  // cache; draw_text uses each glyph before it looks up the next one.
  const cached_glyph& glyph(uint32_t code) {
    auto it = cache_.find(code);
    if (it != cache_.end()) {
      st_->hits.fetch_add(1, std::memory_order_relaxed);
      return it->second;
    }
    st_->misses.fetch_add(1, std::memory_order_relaxed);
    // The whole cache is dropped once it reaches 4096 entries.
    if (cache_.size() >= 4096) cache_.clear();  // a page of text needs far fewer
    // The entry is made before loading, so a glyph that fails to load or render stays cached as
    // empty with zero advance and is not tried again.
    cached_glyph& out = cache_[code];
    FT_Face face = ff_->face;
    // Fonts of different heights share one face, so this font's size must be made active before
    // each load.
    FT_Activate_Size(size_);
    FT_UInt index = FT_Get_Char_Index(face, code);
    if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_MONO) != 0) return out;
    FT_GlyphSlot slot = face->glyph;
    FT_Pos extra = 0;
    if (synth_bold_ && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      // Simulated bold widens strokes sideways and the advance with them.
      extra = std::max<FT_Pos>(64, (size_->metrics.y_ppem * 64 / 24) & ~63);
      FT_Outline_EmboldenXY(&slot->outline, extra, 0);
      slot->advance.x += extra;
    }
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return out;
    const FT_Bitmap& bm = slot->bitmap;
    out.left = slot->bitmap_left;
    out.top = slot->bitmap_top;
    out.width = static_cast<int>(bm.width);
    out.rows = static_cast<int>(bm.rows);
    // Rounds to the nearest pixel: an advance of 600 gives (600 + 32) >> 6 = 9.
    out.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    if (bm.pixel_mode == FT_PIXEL_MODE_MONO && bm.buffer && out.width > 0 && out.rows > 0) {
      // A negative pitch means the rows are stored bottom-up; they are copied so that row 0 is the
      // top.
      int pitch = bm.pitch < 0 ? -bm.pitch : bm.pitch;
      out.pitch = pitch;
      out.bits.resize(static_cast<size_t>(pitch) * out.rows);
      for (int r = 0; r < out.rows; ++r) {
        const uint8_t* src = bm.pitch < 0 ? bm.buffer + static_cast<size_t>(out.rows - 1 - r) * pitch
                                          : bm.buffer + static_cast<size_t>(r) * pitch;
        std::memcpy(out.bits.data() + static_cast<size_t>(r) * pitch, src, static_cast<size_t>(pitch));
      }
    } else {
      // A glyph with no mono bitmap, such as a space, keeps its advance but draws nothing.
      out.width = out.rows = 0;
    }
    return out;
  }

  // The slash mirrored within its advance, kept under a key past Unicode.
  const cached_glyph& backslash_glyph() {
    // One past the last Unicode code point, so this key never collides with a character.
    constexpr uint32_t key = 0x110000;
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    // A copy, because it is changed below and glyph() may clear the cache.
    cached_glyph mirrored = glyph('/');
    const std::vector<uint8_t> bits = mirrored.bits;
    std::fill(mirrored.bits.begin(), mirrored.bits.end(), uint8_t{0});
    for (int r = 0; r < mirrored.rows; ++r)
      for (int c = 0; c < mirrored.width; ++c) {
        const size_t row = static_cast<size_t>(r) * mirrored.pitch;
        // Column c moves to width - 1 - c: with width 5, column 0 goes to 4.
        if (bits[row + (c >> 3)] & (0x80 >> (c & 7))) {
          const int m = mirrored.width - 1 - c;
          mirrored.bits[row + (m >> 3)] |= static_cast<uint8_t>(0x80 >> (m & 7));
        }
      }
    // Mirrors the side bearings within the advance: advance 10, left 2, width 5 gives left 3.
    mirrored.left = mirrored.advance - (mirrored.left + mirrored.width);
    return cache_[key] = std::move(mirrored);
  }

  // Clears the destination bit of every glyph ink bit. Rows whose span lies
  // wholly inside the bitmap go a byte at a time; edge rows bit by bit.
  static void blit(const cached_glyph& gl, int gx, int gy, uint8_t* bits, int stride_bytes, int width, int height) {
    // The fast path needs the whole span inside both width and stride: gx 10 and width 12 end at
    // 22 and use bytes up to (22 + 7) / 8 = 3.
    const bool inside_x = gx >= 0 && gx + gl.width <= width && (gx + gl.width + 7) / 8 <= stride_bytes;
    const int shift = gx & 7;
    for (int r = 0; r < gl.rows; ++r) {
      int ty = gy + r;
      if (ty < 0 || ty >= height) continue;
      uint8_t* row = bits + static_cast<size_t>(ty) * stride_bytes;
      const uint8_t* src = gl.bits.data() + static_cast<size_t>(r) * gl.pitch;
      if (inside_x) {
        uint8_t* dst = row + (gx >> 3);
        const int n = (gl.width + 7) / 8;
        for (int k = 0; k < n; ++k) {
          uint8_t b = src[k];
          // Drops the padding bits past the width: width 12 keeps 0xFF00 >> 4 = 0x0FF0, or 0xF0 as
          // a byte.
          if (k == n - 1 && (gl.width & 7)) b &= static_cast<uint8_t>(0xFF00 >> (gl.width & 7));
          if (!b) continue;
          // Ink is a cleared bit, so the shifted glyph byte is inverted and ANDed in.
          dst[k] &= static_cast<uint8_t>(~(b >> shift));
          if (shift) {
            // Carries the low shift bits into the next byte. Padding was masked off, so this is
            // nonzero only when ink really reaches a byte inside the span.
            uint8_t spill = static_cast<uint8_t>(b << (8 - shift));
            if (spill) dst[k + 1] &= static_cast<uint8_t>(~spill);
          }
        }
        continue;
      }
      // On an edge row each column is checked on its own, so ink outside the bitmap is dropped.
      for (int c = 0; c < gl.width; ++c) {
        if (!(src[c >> 3] & (0x80 >> (c & 7)))) continue;
        int tx = gx + c;
        if (tx < 0 || tx >= width) continue;
        row[tx >> 3] &= static_cast<uint8_t>(~(0x80 >> (tx & 7)));
      }
    }
  }

  std::shared_ptr<shared_state> st_;
  // Points into st_->files and stays valid as long as st_ is held.
  face_file* ff_;
  FT_Size size_;
  int cell_height_;
  // Pixels from the cell top to the baseline.
  int ascent_;
  bool synth_bold_;
  bool plain_backslash_ = false;
  // Per font: the same code point gives different bitmaps at different sizes.
  std::unordered_map<uint32_t, cached_glyph> cache_;
};

// Double-byte characters through the system's CP932 table, once each.
uint32_t double_byte_to_unicode(uint8_t lead, uint8_t trail) {
  // Filled one entry at a time on demand; 0xFFFFFFFF marks a pair not yet converted, and the mutex
  // guards the table across fonts.
  static std::vector<uint32_t> table(65536, 0xFFFFFFFFu);
  static std::mutex table_mutex;
  uint16_t key = static_cast<uint16_t>(lead << 8 | trail);
  std::lock_guard<std::mutex> g(table_mutex);
  uint32_t& slot = table[key];
  if (slot != 0xFFFFFFFFu) return slot;
  char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  std::string u = sjis_to_utf8(std::string_view(in, 2));
  uint32_t cp = 0;
  const auto* b = reinterpret_cast<const uint8_t*>(u.data());
  // Decodes a single UTF-8 sequence of 2 to 4 bytes: E3 81 82 gives 3 << 12 | 1 << 6 | 2 = 0x3042.
  // Any other result stays 0.
  if (u.size() == 2 && (b[0] & 0xE0) == 0xC0)
    cp = static_cast<uint32_t>((b[0] & 0x1F) << 6 | (b[1] & 0x3F));
  else if (u.size() == 3 && (b[0] & 0xF0) == 0xE0)
    cp = static_cast<uint32_t>((b[0] & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F));
  else if (u.size() == 4 && (b[0] & 0xF8) == 0xF0)
    cp = static_cast<uint32_t>((b[0] & 0x07) << 18 | (b[1] & 0x3F) << 12 | (b[2] & 0x3F) << 6 | (b[3] & 0x3F));
  slot = cp;  // a character the table lacks ("?" or more) draws nothing
  return cp;
}

}  // namespace

// Returns 0 for empty input and for single bytes outside ASCII and the half-width range.
// Half-width bytes map in order: 0xB1 gives 0xFF61 + 0x10 = 0xFF71.
uint32_t sjis_char_to_unicode(const uint8_t* bytes, size_t length, bool japanese_face) {
  if (length == 0) return 0;
  uint8_t b = bytes[0];
  if (length >= 2 && is_sjis_lead(b)) return double_byte_to_unicode(b, bytes[1]);
  if (b == 0x5C && japanese_face) return 0x00A5;  // yen sign, as Japanese faces show it
  if (b < 0x80) return b;
  if (b >= 0xA1 && b <= 0xDF) return 0xFF61u + (b - 0xA1u);  // half-width katakana
  return 0;
}

// Nothing is loaded here; the first call that needs fonts does the loading.
FreeTypeFontRasterizer::FreeTypeFontRasterizer(config_source source, std::string config)
    : source_(source), config_(std::move(config)), state_(std::make_shared<shared_state>()) {}

FreeTypeFontRasterizer::~FreeTypeFontRasterizer() = default;

void FreeTypeFontRasterizer::ensure_loaded() {
  // call_once runs the load a single time even with concurrent callers; a failure is not retried
  // and ready stays false.
  std::call_once(loaded_, [this] {
    shared_state& st = *state_;
    std::lock_guard<std::mutex> g(st.mutex);
    if (FT_Init_FreeType(&st.library) != 0) {
      // Kept null so the state's destructor does not release it.
      st.library = nullptr;
      return;
    }
    // The system source loads the default configuration; the others start from an empty
    // configuration filled from the file path or the text held in config_.
    if (source_ == config_source::system) {
      st.config = FcInitLoadConfigAndFonts();
    } else {
      st.config = FcConfigCreate();
      bool ok = st.config != nullptr;
      if (ok && source_ == config_source::file)
        ok = FcConfigParseAndLoad(st.config, (const FcChar8*)config_.c_str(), FcTrue);
      if (ok && source_ == config_source::text)
        ok = FcConfigParseAndLoadFromMemory(st.config, (const FcChar8*)config_.c_str(), FcTrue);
      if (ok) ok = FcConfigBuildFonts(st.config);
      // A configuration that failed to load or build is dropped, which leaves the rasterizer not
      // ready.
      if (!ok && st.config) {
        FcConfigDestroy(st.config);
        st.config = nullptr;
      }
    }
    if (!st.config) return;
    build_face_list(st);
    st.ready = true;
  });
}

bool FreeTypeFontRasterizer::ready() {
  ensure_loaded();
  return state_->ready;
}

// Copies the names under the lock; the list is empty when loading failed.
std::vector<font_face_info> FreeTypeFontRasterizer::list_faces() {
  ensure_loaded();
  std::vector<font_face_info> out;
  std::lock_guard<std::mutex> g(state_->mutex);
  for (const listed_face& f : state_->faces) out.push_back(f.info);
  return out;
}

namespace {
// The family behind a listed name; unknown names pass through converted.
std::string family_for(const shared_state& st, const std::string& face_sjis, bool& known) {
  for (const listed_face& f : st.faces)
    if (f.info.name == face_sjis) {
      known = true;
      return f.family_utf8;
    }
  known = false;
  return sjis_to_utf8(face_sjis);
}
}  // namespace

// Gives "path:index" for the file open_font would use, or "" when not ready or nothing matches; it
// shares the match cache.
std::string FreeTypeFontRasterizer::resolve_file(const std::string& face_sjis, bool bold) {
  ensure_loaded();
  shared_state& st = *state_;
  std::lock_guard<std::mutex> g(st.mutex);
  if (!st.ready) return {};
  bool known = false, ja = false, file_bold = false;
  std::string family = family_for(st, face_sjis, known), file;
  int index = 0;
  if (!match_file(st, family, known, bold, file, index, ja, file_bold)) return {};
  return file + ":" + std::to_string(index);
}

std::unique_ptr<RasterFont> FreeTypeFontRasterizer::open_font(const std::string& face_sjis, int cell_height,
                                                              bool bold) {
  ensure_loaded();
  shared_state& st = *state_;
  // Checked before locking; the upper bound also limits the size math below.
  if (cell_height < 1 || cell_height > 4096) return nullptr;
  std::lock_guard<std::mutex> g(st.mutex);
  if (!st.ready) return nullptr;
  bool known = false, ja = false, file_bold = false;
  std::string family = family_for(st, face_sjis, known), file;
  int index = 0;
  if (!match_file(st, family, known, bold, file, index, ja, file_bold)) return nullptr;
  face_file* ff = open_face_file(st, file, index, ja, file_bold);
  // Sizing needs outlines, so bitmap-only faces are refused.
  if (!ff || !FT_IS_SCALABLE(ff->face)) return nullptr;
  FT_Face face = ff->face;
  // The cell height is the face's Windows ascent + descent, as a positive
  // height asks of the original font mapper; the em follows from it.
  long ascent_units = face->ascender, cell_units = face->ascender - face->descender;
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
      os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    ascent_units = os2->usWinAscent;
    cell_units = os2->usWinAscent + os2->usWinDescent;
  }
  // Falls back to the em when the metrics give no height.
  if (cell_units <= 0) cell_units = face->units_per_EM;
  FT_Size size = nullptr;
  if (FT_New_Size(face, &size) != 0) return nullptr;
  // FT_Request_Size sets the face's active size, so the new size must be active first.
  FT_Activate_Size(size);
  FT_Size_RequestRec req{};
  req.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
  req.width = 0;
  // The em in 26.6 pixels that makes cell_units fill cell_height, rounded: cell 16, em 1000 and
  // cell_units 1100 give (1024000 + 550) / 1100 = 931.
  req.height = static_cast<FT_Long>((static_cast<int64_t>(cell_height) * face->units_per_EM * 64 + cell_units / 2) /
                                    cell_units);
  // At least one pixel.
  if (req.height < 64) req.height = 64;
  if (FT_Request_Size(face, &req) != 0) {
    FT_Done_Size(size);
    return nullptr;
  }
  // Rounded the same way: ascent 880 of 1100 at cell 16 gives (14080 + 550) / 1100 = 13.
  int ascent = static_cast<int>((static_cast<int64_t>(ascent_units) * cell_height + cell_units / 2) / cell_units);
  // Bold is synthesized only when it was asked for and the matched file is not bold already.
  return std::make_unique<FreeTypeFont>(state_, ff, size, cell_height, ascent, bold && !file_bold);
}

// Totals since the last reset, over every font of this rasterizer.
FreeTypeFontRasterizer::glyph_cache_counters FreeTypeFontRasterizer::counters() const {
  return {state_->hits.load(), state_->misses.load()};
}

void FreeTypeFontRasterizer::reset_counters() {
  state_->hits = 0;
  state_->misses = 0;
}

// A fontconfig document naming two font directories and the cache directories, in the form the
// text source takes.
std::string FreeTypeFontRasterizer::ipa_fonts_config_text() {
  return "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
         "<fontconfig>\n"
         "  <dir>/usr/share/fonts/opentype/ipafont-gothic</dir>\n"
         "  <dir>/usr/share/fonts/opentype/ipafont-mincho</dir>\n"
         "  <cachedir>/var/cache/fontconfig</cachedir>\n"
         "  <cachedir prefix=\"xdg\">fontconfig</cachedir>\n"
         "</fontconfig>\n";
}
