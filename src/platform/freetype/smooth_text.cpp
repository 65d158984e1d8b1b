/*
 * Builds the player's smooth dialog text on top of a one-bit RasterFont. open asks for the face at
 * four times the cell height with plain backslashes. measure runs draw_text on a bitmap of zero
 * size just to get the advance. render draws into a one-bit buffer that starts fully set, then
 * turns the cleared bits of each block into alpha. draw merges a rendered text into an image by
 * keeping the larger alpha, and wrap_sjis_text breaks lines greedily using measured character
 * widths.
 */
#include "platform/freetype/smooth_text.h"

#include <algorithm>

#include "platform/text_encoding.h"

namespace {
constexpr int scale = 4;  // the glyphs are rasterised at four times the cell
}

bool SmoothTextFont::open(FontRasterizer& rasterizer, const std::string& face_sjis, int cell_height, bool bold) {
  // Replaces any earlier font; when opening fails, cell_ falls back to 0.
  font_ = rasterizer.open_font(face_sjis, cell_height * scale, bold);
  if (font_) font_->set_plain_backslash(true);  // paths in the player's texts
  cell_ = font_ ? cell_height : 0;
  return font_ != nullptr;
}

int SmoothTextFont::measure(std::string_view sjis) {
  if (!font_ || sjis.empty()) return 0;
  uint8_t dummy = 0xFF;
  // Width and height 0 make the blit skip every row, so dummy is never written. The advance is
  // rounded up: 37 big pixels give 10.
  const int advance = font_->draw_text(sjis, 0, 0, &dummy, 1, 0, 0);
  return (advance + scale - 1) / scale;
}

smooth_text_image SmoothTextFont::render(std::string_view sjis) {
  smooth_text_image out;
  if (!font_) return out;
  out.width = measure(sjis);
  out.height = cell_;
  out.alpha.assign(static_cast<size_t>(out.width) * out.height, 0);
  if (out.width == 0) return out;
  const int big_w = out.width * scale, big_h = out.height * scale, stride = (big_w + 7) / 8;
  std::vector<uint8_t> bits(static_cast<size_t>(stride) * big_h, 0xFF);  // paper; ink clears bits
  font_->draw_text(sjis, 0, 0, bits.data(), stride, big_w, big_h);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      int coverage = 0;
      for (int r = 0; r < scale; ++r) {
        const uint8_t* row = bits.data() + static_cast<size_t>(y * scale + r) * stride;
        for (int c = 0; c < scale; ++c) {
          const int bx = x * scale + c;
          // A cleared bit is ink, so each one adds to coverage: 8 gives alpha 144, and 16 gives
          // 288, which is clamped to 255.
          if (!(row[bx >> 3] & (0x80 >> (bx & 7)))) ++coverage;
        }
      }
      out.alpha[static_cast<size_t>(y) * out.width + x] = static_cast<uint8_t>(std::min(18 * coverage, 255));
    }
  return out;
}

void SmoothTextFont::draw(std::string_view sjis, int x, int y, smooth_text_image& into) {
  const smooth_text_image text = render(sjis);
  for (int r = 0; r < text.height; ++r) {
    const int ty = y + r;
    if (ty < 0 || ty >= into.height) continue;
    for (int c = 0; c < text.width; ++c) {
      const int tx = x + c;
      if (tx < 0 || tx >= into.width) continue;
      uint8_t& d = into.alpha[static_cast<size_t>(ty) * into.width + tx];
      d = std::max(d, text.alpha[static_cast<size_t>(r) * text.width + c]);
    }
  }
}

std::vector<std::string> wrap_sjis_text(SmoothTextFont& font, std::string_view sjis, int max_width) {
  std::vector<std::string> lines;
  std::string line;
  int width = 0;
  for (size_t pos = 0; pos < sjis.size();) {
    const size_t n = sjis_char_length(sjis, pos);
    const std::string_view ch = sjis.substr(pos, n);
    pos += n;
    if (ch == "\r") continue;
    if (ch == "\n") {
      lines.push_back(std::move(line));
      line.clear();
      width = 0;
      continue;
    }
    const int w = font.measure(ch);
    // A character is always placed on an empty line, even one wider than max_width.
    if (!line.empty() && width + w > max_width) {
      lines.push_back(std::move(line));
      line.clear();
      width = 0;
    }
    line.append(ch);
    width += w;
  }
  // The last line is always added, so empty text gives one empty line and text ending in LF gives
  // an empty line at the end.
  lines.push_back(std::move(line));
  return lines;
}
