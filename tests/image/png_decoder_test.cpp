// PNG reader: the PngSuite corpus against its text dumps (with the gamma the
// reader applies), interlaced twins, broken files, and files made in code.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <sstream>

#include "core/engine_state.h"
#include "image/decode_png.h"
#include "image/picture_loader.h"
#include "image_test_util.h"

namespace {

// The parts of an .sng dump the comparison needs.
struct sng_image {
  int width = 0, height = 0, bit_depth = 0;
  // Text after the word using; the test searches it for palette, color and alpha.
  std::string using_text;
  std::vector<uint8_t> palette;  // r, g, b per entry
  // Alpha per palette index, or the grey key, read as plain integers.
  std::vector<int> trns;
  std::vector<std::string> rows;  // hex digits of each row, blanks removed
};

// Walks the dump line by line; a line that starts with a known chunk name switches the current
// section, and every other line is read according to that section.
bool parse_sng(const std::string& text, sng_image& out) {
  std::istringstream in(text);
  std::string line, section;
  bool in_pixels = false;
  while (std::getline(in, line)) {
    if (line.find("IHDR") == 0 || line.find("PLTE") == 0 || line.find("tRNS") == 0 || line.find("IMAGE") == 0 ||
        line.find("gAMA") == 0) {
      // Only the first four characters are kept, so an IMAGE header becomes section IMAG.
      section = line.substr(0, 4);
      // Pixel reading is switched off at every section change and waits for its own pixels hex
      // line.
      in_pixels = false;
    }
    if (section == "IHDR") {
      // Each key is followed by its value, so atoi starts just past the key's length, 6 for
      // width:.
      if (auto p = line.find("width:"); p != std::string::npos) out.width = std::atoi(line.c_str() + p + 6);
      if (auto p = line.find("height:"); p != std::string::npos) out.height = std::atoi(line.c_str() + p + 7);
      if (auto p = line.find("bitdepth:"); p != std::string::npos) out.bit_depth = std::atoi(line.c_str() + p + 9);
      // Skips the word using and the one separator after it.
      if (auto p = line.find("using"); p != std::string::npos) out.using_text = line.substr(p + 6);
    } else if (section == "PLTE") {
      int r, g, b;
      // Palette lines have the form (r, g, b); lines that do not match, such as braces, are
      // ignored.
      if (std::sscanf(line.c_str(), " ( %d , %d , %d )", &r, &g, &b) == 3) {
        out.palette.push_back(static_cast<uint8_t>(r));
        out.palette.push_back(static_cast<uint8_t>(g));
        out.palette.push_back(static_cast<uint8_t>(b));
      }
    } else if (section == "tRNS") {
      std::string body = line;  // the chunk name has no digits
      // Every non-digit becomes a space, so the numbers read as one integer list whatever their
      // layout.
      for (char& c : body)
        if (!std::isdigit(static_cast<unsigned char>(c))) c = ' ';
      std::istringstream numbers(body);
      int v;
      while (numbers >> v) out.trns.push_back(v);
    } else if (section == "IMAG") {
      // Rows only start after the pixels hex line; that line itself is skipped.
      if (line.find("pixels hex") != std::string::npos) {
        in_pixels = true;
        continue;
      }
      // A line with a closing brace ends the rows.
      if (in_pixels && line.find('}') == std::string::npos) {
        std::string hex;
        for (char c : line)
          if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
        // Only hex digits are kept, so spacing inside a row does not matter.
        if (!hex.empty()) out.rows.push_back(hex);
      }
    }
  }
  // The dump counts as parsed only with a positive width and exactly one row per image line.
  return out.width > 0 && static_cast<int>(out.rows.size()) == out.height;
}

// File gamma of the PNG's gAMA chunk, 0 when it has none.
double png_file_gamma(const std::vector<uint8_t>& file) {
  // Chunks start after the 8-byte signature; each has 12 bytes of length, type and CRC around its
  // data, and the loop stops once a whole chunk header no longer fits.
  for (size_t i = 8; i + 12 <= file.size();) {
    const uint32_t length = (uint32_t{file[i]} << 24) | (file[i + 1] << 16) | (file[i + 2] << 8) | file[i + 3];
    // Only a gAMA chunk of exactly 4 data bytes counts.
    if (std::memcmp(&file[i + 4], "gAMA", 4) == 0 && length == 4) {
      const uint8_t* v = &file[i + 8];
      // The big-endian value is the gamma times 100000, so 45455 gives 0.45455.
      return ((uint32_t{v[0]} << 24) | (v[1] << 16) | (v[2] << 8) | v[3]) / 100000.0;
    }
    // Steps past the data; a length running past the end stops the loop at the next bounds test.
    i += 12 + length;
  }
  return 0;
}

// What a sample of the dump becomes: 8 bits, gamma-corrected for screen 2.2
// when the file carries a gAMA chunk far enough from 1/2.2.
double expected_sample(unsigned value, unsigned max, double file_gamma) {
  // Scales to 0..1 by the sample's maximum, 255 for 8 bits or 65535 for 16.
  double v = static_cast<double>(value) / max;
  // Correction for a 2.2 screen applies only when file gamma × 2.2 is more than 0.05 from 1;
  // 0.45455 gives 1.00001 and is left alone, while gamma 1.0 turns 0.5 into 0.5^(1/2.2) ≈ 0.730,
  // about 186 after scaling.
  if (file_gamma > 0 && std::fabs(file_gamma * 2.2 - 1) > 0.05) v = std::pow(v, 1 / (file_gamma * 2.2));
  return v * 255;
}

unsigned hex_value(const std::string& s, size_t at, size_t digits) {
  // Reads digits hex characters starting at at as one unsigned number.
  return static_cast<unsigned>(std::stoul(s.substr(at, digits), nullptr, 16));
}

}  // namespace

// Each PNG in the folder must decode to the pixels of its .sng dump after the correction
// expected_sample applies; at least 20 files are required, so an empty or partial folder fails.
TEST(PngDecoder, PngSuiteMatchesDumpsWithScreenGamma) {
  REQUIRE_TESTDATA(dir);
  const std::string folder = dir + "png/pngsuite/";
  const auto names = list_files(folder, ".png");
  ASSERT_GE(names.size(), 20u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto file = read_file_bytes(folder + name);
    // The dump shares the file's name with .sng in place of .png.
    std::string sng_name = name.substr(0, name.size() - 4) + ".sng";
    const auto sng_bytes = read_file_bytes(folder + sng_name);
    sng_image sng;
    ASSERT_TRUE(parse_sng(std::string(sng_bytes.begin(), sng_bytes.end()), sng));
    owned_picture pic;
    ASSERT_EQ(decode_png(file.data(), file.size(), name, pic.picture), 0);
    ASSERT_EQ(pic.picture.width, sng.width);
    ASSERT_EQ(pic.picture.height, sng.height);

    const bool palette = sng.using_text.find("palette") != std::string::npos;
    const bool alpha = sng.using_text.find("alpha") != std::string::npos;
    const bool colour = sng.using_text.find("color") != std::string::npos;
    // Palette rows hold one index per pixel; otherwise grey or colour gives 1 or 3 channels, plus
    // one for alpha.
    const int channels = palette ? 1 : (colour ? 3 : 1) + (alpha ? 1 : 0);
    // Only grey or colour with an alpha channel sets the flag; palette files never do, even with
    // tRNS.
    EXPECT_EQ(pic.picture.alpha_in_use, alpha && !palette ? 1 : 0);
    const double gamma = png_file_gamma(file);
    // Gamma-corrected files may differ by two levels of rounding, plain files by one.
    const double tolerance = gamma > 0 ? 2.0 : 1.0;
    int bad = 0;
    for (int y = 0; y < sng.height; ++y) {
      const std::string& row = sng.rows[y];
      // Digits per sample follow from the row length; a 16-bit RGBA row 32 pixels wide has 512
      // digits, 16 per pixel and 4 per sample, so max is 65535.
      const size_t digits_per_pixel = row.size() / sng.width;
      const size_t digits = digits_per_pixel / channels;
      const unsigned max = (1u << (4 * digits)) - 1;
      for (int x = 0; x < sng.width; ++x) {
        double r, g, b, a = 255;
        if (palette) {
          // Palette rows are the packed index bytes of the file's depth.
          const size_t bit = size_t(x) * sng.bit_depth;
          // Each byte is two hex digits, so the byte holding bit b starts at digit b / 8 × 2.
          const unsigned byte = hex_value(row, bit / 8 * 2, 2);
          // Indexes are packed from the high bit; at depth 2, pixel 5 sits at bit 10 in byte 1,
          // shifted right by 8 − 2 − 2 = 4 and masked with 3.
          const unsigned index = (byte >> (8 - sng.bit_depth - bit % 8)) & ((1u << sng.bit_depth) - 1);
          // Palette colours are 8-bit and get the same gamma as other samples.
          r = expected_sample(sng.palette[index * 3], 255, gamma);
          g = expected_sample(sng.palette[index * 3 + 1], 255, gamma);
          b = expected_sample(sng.palette[index * 3 + 2], 255, gamma);
          // Indexes past the tRNS list stay opaque; tRNS alpha is used as is, without gamma.
          if (index < sng.trns.size()) a = sng.trns[index];
        } else {
          std::vector<unsigned> s;
          // A pixel's samples follow one another, each digits characters wide.
          for (int c = 0; c < channels; ++c) s.push_back(hex_value(row, x * digits_per_pixel + c * digits, digits));
          r = expected_sample(s[0], max, gamma);
          g = colour ? expected_sample(s[1], max, gamma) : r;
          b = colour ? expected_sample(s[2], max, gamma) : r;
          // Alpha is scaled linearly and never gamma-corrected.
          if (alpha) a = s.back() * 255.0 / max;
        }
        const uint32_t p = pic.pixel(x, y);
        // The decoded pixel is 0xAARRGGBB, so its bytes from the low end are blue, green, red,
        // alpha.
        const double got[4] = {double(p & 255), double((p >> 8) & 255), double((p >> 16) & 255), double(p >> 24)};
        const double want[4] = {b, g, r, a};
        // Counts every channel that is off by more than the tolerance.
        for (int c = 0; c < 4; ++c) bad += std::fabs(got[c] - want[c]) > tolerance;
      }
    }
    EXPECT_EQ(bad, 0);
  }
}

TEST(PngDecoder, InterlacedTwinsDecodeIdentically) {
  REQUIRE_TESTDATA(dir);
  // The grey interlaced twin alone carries gAMA 1.0, so it must come out as
  // its plain twin seen through screen gamma 2.2.
  const std::pair<const char*, const char*> twins[] = {{"benchRGB.png", "benchRGB-interlace.png"},
                                                       {"gray-gradient.png", "gray-gradient.interlaced.png"}};
  for (const auto& [plain_name, interlaced_name] : twins) {
    SCOPED_TRACE(plain_name);
    const auto plain = read_file_bytes(dir + "png/" + plain_name);
    const auto interlaced = read_file_bytes(dir + "png/" + interlaced_name);
    owned_picture a, b;
    ASSERT_EQ(decode_png(plain.data(), plain.size(), plain_name, a.picture), 0);
    ASSERT_EQ(decode_png(interlaced.data(), interlaced.size(), interlaced_name, b.picture), 0);
    // The plain twin must carry no gAMA, so its pixels are the uncorrected values.
    ASSERT_EQ(png_file_gamma(plain), 0);
    const double gamma = png_file_gamma(interlaced);
    // Without gAMA in the interlaced twin the two must be byte-identical.
    if (gamma == 0) {
      EXPECT_EQ(a.bytes(), b.bytes());
      continue;
    }
    // bytes() gives four bytes per pixel with alpha last, which the index test below relies on.
    auto pa = a.bytes(), pb = b.bytes();
    ASSERT_EQ(pa.size(), pb.size());
    int bad = 0;
    for (size_t i = 0; i < pa.size(); ++i) {
      // Alpha bytes must match as they are; colour bytes must equal the plain value run through
      // screen gamma, within one level.
      const double want = i % 4 == 3 ? pa[i] : expected_sample(pa[i], 255, gamma);
      bad += std::fabs(want - pb[i]) > 1;
    }
    EXPECT_EQ(bad, 0);
  }
}

// Each of exactly five broken files must fail, set quit_flag and keep the 2 × 3 buffer already in
// place, its size included.
TEST(PngDecoder, BrokenFilesFailAndLeaveThePictureAlone) {
  REQUIRE_TESTDATA(dir);
  const auto names = list_files(dir + "png/invalid/", ".png");
  ASSERT_EQ(names.size(), 5u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto file = read_file_bytes(dir + "png/invalid/" + name);
    owned_picture pic;
    ASSERT_EQ(alloc_picture_buffer(pic.picture, 2, 3, "old"), 0);
    uint8_t* old = pic.picture.pixels;
    quit_flag = 0;
    EXPECT_NE(decode_png(file.data(), file.size(), name, pic.picture), 0);
    EXPECT_EQ(quit_flag.load(), 1);
    EXPECT_EQ(pic.picture.pixels, old);
    EXPECT_EQ(pic.picture.width, 2);
    EXPECT_EQ(pic.picture.height, 3);
  }
}

namespace {

// Every PNG colour type and depth made from one pattern, plain and
// interlaced; the interlaced twin must decode to the same pixels.
struct made_png {
  // Colour type and depth of one case; palette holds r, g, b triples and trns the tRNS body, both
  // empty when unused.
  int color_type, bit_depth;
  std::vector<uint8_t> palette, trns;
};

// Builds packed rows at the given depth, laid out as PNG stores samples, all from one formula.
std::vector<uint8_t> pattern_rows(int width, int height, int color_type, int bit_depth) {
  const int channels = color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_PALETTE ? 1
                       : color_type == PNG_COLOR_TYPE_GRAY_ALPHA                                ? 2
                       : color_type == PNG_COLOR_TYPE_RGB                                       ? 3
                                                                                                : 4;
  // Row bytes round the bit count up; 13 pixels of 1-bit grey take 13 bits, so 2 bytes.
  const size_t stride = (size_t(width) * channels * bit_depth + 7) / 8;
  std::vector<uint8_t> rows(stride * height, 0);
  // Largest sample of the depth: 1 for 1 bit, 65535 for 16.
  const unsigned max = (1u << bit_depth) - 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        // Sample c of pixel (x, y) is (7x + 13y + 29c) mod (max + 1); channel 0 of pixel (1, 2)
        // gives 33.
        unsigned v = (x * 7 + y * 13 + c * 29) % (max + 1);
        // Palette indexes are cut further to stay inside the palettes the tests pass: 2 entries at
        // depth 1, 4 at depth 2 and 5 otherwise.
        if (color_type == PNG_COLOR_TYPE_PALETTE) v %= bit_depth == 2 ? 4 : bit_depth == 1 ? 2 : 5;
        const size_t bit = (size_t(x) * channels + c) * bit_depth;
        uint8_t* row = &rows[stride * y];
        // 16-bit samples are stored big-endian.
        if (bit_depth == 16) {
          row[bit / 8] = static_cast<uint8_t>(v >> 8);
          row[bit / 8 + 1] = static_cast<uint8_t>(v);
        } else if (bit_depth == 8) {
          row[bit / 8] = static_cast<uint8_t>(v);
        } else {
          // Sub-byte samples fill each byte from its high bit; the row starts zeroed, so OR places
          // them.
          row[bit / 8] |= static_cast<uint8_t>(v << (8 - bit_depth - bit % 8));
        }
      }
    }
  }
  return rows;
}

}  // namespace

// Every colour type and depth, encoded plain and interlaced, must decode to identical bytes, with
// spot checks of known pixels.
TEST(PngDecoder, EveryTypeAndDepthPlainAndInterlacedAgree) {
  const made_png cases[] = {
      {PNG_COLOR_TYPE_GRAY, 1, {}, {}},         {PNG_COLOR_TYPE_GRAY, 2, {}, {}},
      {PNG_COLOR_TYPE_GRAY, 4, {}, {}},         {PNG_COLOR_TYPE_GRAY, 8, {}, {}},
      {PNG_COLOR_TYPE_GRAY, 16, {}, {}},        {PNG_COLOR_TYPE_GRAY, 8, {}, {20}},
      {PNG_COLOR_TYPE_RGB, 8, {}, {}},          {PNG_COLOR_TYPE_RGB, 16, {}, {}},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 8, {}, {}},   {PNG_COLOR_TYPE_GRAY_ALPHA, 16, {}, {}},
      {PNG_COLOR_TYPE_RGB_ALPHA, 8, {}, {}},    {PNG_COLOR_TYPE_RGB_ALPHA, 16, {}, {}},
      {PNG_COLOR_TYPE_PALETTE, 1, {10, 20, 30, 40, 50, 60}, {}},
      {PNG_COLOR_TYPE_PALETTE, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {0, 128}},
      {PNG_COLOR_TYPE_PALETTE, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {0, 255}},
      {PNG_COLOR_TYPE_PALETTE, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.color_type << " depth " << c.bit_depth);
    // At 13 × 11, sub-byte rows end partway through a byte and the interlace passes differ in
    // size.
    const int w = 13, h = 11;
    const auto rows = pattern_rows(w, h, c.color_type, c.bit_depth);
    const auto plain = encode_png(w, h, c.color_type, c.bit_depth, false, rows, c.palette, c.trns);
    const auto interlaced = encode_png(w, h, c.color_type, c.bit_depth, true, rows, c.palette, c.trns);
    ASSERT_FALSE(plain.empty());
    owned_picture a, b;
    ASSERT_EQ(decode_png(plain.data(), plain.size(), "plain.png", a.picture), 0);
    ASSERT_EQ(decode_png(interlaced.data(), interlaced.size(), "interlaced.png", b.picture), 0);
    EXPECT_EQ(a.bytes(), b.bytes());
    const bool alpha = c.color_type == PNG_COLOR_TYPE_GRAY_ALPHA || c.color_type == PNG_COLOR_TYPE_RGB_ALPHA;
    // Only grey+alpha and RGBA set the flag; a grey tRNS key or palette tRNS does not.
    EXPECT_EQ(a.picture.alpha_in_use, alpha ? 1 : 0);
    if (c.color_type == PNG_COLOR_TYPE_RGB && c.bit_depth == 8) {
      // Pixel (1, 2): samples 7+26+0, 7+26+29, 7+26+58 -> R, G, B; stored B, G, R, 255.
      EXPECT_EQ(a.pixel(1, 2), 0xFF000000u | (33u << 16) | (62u << 8) | 91u);
    }
    if (c.color_type == PNG_COLOR_TYPE_GRAY && c.bit_depth == 8 && c.trns.empty()) {
      EXPECT_EQ(a.pixel(1, 2), 0xFF212121u);  // opaque grey 33
    }
    // With key 20, pixel (1, 1) has 7 + 13 = 20, so at least one keyed pixel exists and each such
    // pixel must be fully transparent.
    if (c.color_type == PNG_COLOR_TYPE_GRAY && !c.trns.empty()) {
      // Grey 20 is the transparent key.
      bool seen = false;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if ((a.pixel(x, y) & 0xFF) == 20) {
            EXPECT_EQ(a.pixel(x, y) >> 24, 0u);
            seen = true;
          }
      EXPECT_TRUE(seen);
    }
    if (c.color_type == PNG_COLOR_TYPE_PALETTE && c.bit_depth == 4) {
      // Index 0 is transparent through tRNS, yet the flag stays 0.
      EXPECT_EQ(a.pixel(0, 0), 0x00010203u);
      EXPECT_EQ(a.picture.alpha_in_use, 0);
    }
    if (c.color_type == PNG_COLOR_TYPE_RGB_ALPHA && c.bit_depth == 16) {
      // 16-bit samples keep their high byte.
      const unsigned r = (1 * 7 + 2 * 13) % 65536, a16 = (1 * 7 + 2 * 13 + 3 * 29) % 65536;
      EXPECT_EQ(a.pixel(1, 2) >> 24, a16 >> 8);
      EXPECT_EQ((a.pixel(1, 2) >> 16) & 255, r >> 8);
    }
  }
}

TEST(PngDecoder, PaletteExpansionMatchesLibpngIncludingGamma) {
  // Palette files are expanded by the reader itself; libpng's own expansion
  // (with the same gamma) must give the same colours.
  const std::vector<uint8_t> palette = noise_bytes(3 * 16, 7);
  // Only the first four indexes get tRNS alpha; pattern indexes go up to 4, so index 4 stays
  // opaque.
  const std::vector<uint8_t> trns = {0, 40, 255, 128};
  const auto rows = pattern_rows(16, 9, PNG_COLOR_TYPE_PALETTE, 8);
  // The same palette file is made with each gamma argument to encode_png, and libpng below applies
  // whatever gAMA the result carries.
  for (double gamma : {0.0, 1.0, 0.45455, 0.7}) {
    SCOPED_TRACE(gamma);
    const auto file = encode_png(16, 9, PNG_COLOR_TYPE_PALETTE, 8, false, rows, palette, trns, gamma);
    owned_picture ours;
    ASSERT_EQ(decode_png(file.data(), file.size(), "p.png", ours.picture), 0);

    std::vector<uint8_t> expected;
    {
      png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
      png_infop info = png_create_info_struct(png);
      struct reader_state {
        const std::vector<uint8_t>* f;
        size_t at;
      } rs{&file, 0};
      // libpng reads through this callback, which copies the next n bytes of the in-memory file
      // and advances the offset.
      png_set_read_fn(png, &rs, [](png_structp p, png_bytep out, png_size_t n) {
        auto* s = static_cast<reader_state*>(png_get_io_ptr(p));
        std::memcpy(out, s->f->data() + s->at, n);
        s->at += n;
      });
      png_read_info(png, info);
      // libpng expands the palette to RGB and tRNS to alpha, orders colour bytes blue, green, red,
      // and adds an opaque filler where no alpha is present, giving four bytes per pixel like the
      // reader's output.
      png_set_expand(png);
      png_set_bgr(png);
      png_set_filler(png, 0xff, PNG_FILLER_AFTER);
      double g = 0;
      // Gamma is set only when the file has gAMA; the screen value is 2.2 as a float widened to
      // double, not exactly 2.2.
      if (png_get_gAMA(png, info, &g)) png_set_gamma(png, static_cast<double>(2.2f), g);
      png_read_update_info(png, info);
      expected.resize(16 * 9 * 4);
      // Each output row is 16 pixels × 4 bytes = 64 bytes.
      for (int y = 0; y < 9; ++y) png_read_row(png, expected.data() + y * 64, nullptr);
      png_destroy_read_struct(&png, &info, nullptr);
    }
    // The reader's bytes must equal libpng's exactly, gamma included.
    EXPECT_EQ(ours.bytes(), expected);
  }
}

TEST(PngDecoder, PaletteIndexPastThePaletteFails) {
  // The palette below has 9 bytes, so three entries, and index 3 is past it.
  std::vector<uint8_t> rows = {0, 1, 2, 3};
  const auto file = encode_png(4, 1, PNG_COLOR_TYPE_PALETTE, 8, false, rows, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  owned_picture pic;
  EXPECT_NE(decode_png(file.data(), file.size(), "p.png", pic.picture), 0);
  EXPECT_EQ(pic.picture.pixels, nullptr);
  // With index 3 replaced by 2 the same file must load.
  rows[3] = 2;
  const auto good = encode_png(4, 1, PNG_COLOR_TYPE_PALETTE, 8, false, rows, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(decode_png(good.data(), good.size(), "p.png", pic.picture), 0);
}

TEST(PngDecoder, SizeLimitIs8192EachWay) {
  std::vector<uint8_t> row(8193, 0x55);
  // One 8193-byte buffer serves as pixel data for the wide, the tall and the 8192-wide file alike.
  const auto wide = encode_png(8193, 1, PNG_COLOR_TYPE_GRAY, 8, false, row);
  const auto tall = encode_png(1, 8193, PNG_COLOR_TYPE_GRAY, 8, false, row);
  const auto edge = encode_png(8192, 1, PNG_COLOR_TYPE_GRAY, 8, false, row);
  owned_picture pic;
  quit_flag = 0;
  EXPECT_NE(decode_png(wide.data(), wide.size(), "wide.png", pic.picture), 0);
  EXPECT_EQ(quit_flag.load(), 1);
  EXPECT_NE(decode_png(tall.data(), tall.size(), "tall.png", pic.picture), 0);
  // Neither failure leaves a pixel buffer in the fresh picture.
  EXPECT_EQ(pic.picture.pixels, nullptr);
  EXPECT_EQ(decode_png(edge.data(), edge.size(), "edge.png", pic.picture), 0);
  EXPECT_EQ(pic.picture.width, 8192);
}

TEST(PngDecoder, TransparentPixelsAreNormalisedByTheLoader) {
  // Red at alpha 0, then opaque blue.
  const std::vector<uint8_t> rgba = {255, 0, 0, 0, 0, 0, 255, 255};
  const auto file = encode_png(2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, rgba);
  owned_picture pic;
  // Through decode_picture_bytes, the fully transparent red pixel becomes transparent_pixel_value.
  ASSERT_EQ(decode_picture_bytes(picture_type_png, file.data(), file.size(), "a.png", pic.picture), 0);
  EXPECT_EQ(pic.pixel(0, 0), transparent_pixel_value);
  // Opaque blue as 0xAARRGGBB is 0xFF0000FF.
  EXPECT_EQ(pic.pixel(1, 0), 0xFF0000FFu);
  EXPECT_EQ(pic.picture.alpha_in_use, 1);
}

TEST(PngDecoder, TruncationsAndFlipsNeverCrash) {
  // An interlaced RGBA file and a 4-bit palette file with 5 entries from 15 noise bytes are both
  // hammered.
  const auto rows = pattern_rows(9, 7, PNG_COLOR_TYPE_RGB_ALPHA, 8);
  const auto file = encode_png(9, 7, PNG_COLOR_TYPE_RGB_ALPHA, 8, true, rows);
  const auto palette_rows = pattern_rows(9, 7, PNG_COLOR_TYPE_PALETTE, 4);
  const auto palette_file = encode_png(9, 7, PNG_COLOR_TYPE_PALETTE, 4, false, palette_rows, noise_bytes(15, 3));
  for (const auto* f : {&file, &palette_file}) {
    // Each failing variant must leave no pixel buffer in its fresh picture.
    const int ok = hammer_decoder(*f, 1, [](const std::vector<uint8_t>& bytes) {
      owned_picture pic;
      const int status = decode_png(bytes.data(), bytes.size(), "h.png", pic.picture);
      if (status != 0) {
        EXPECT_EQ(pic.picture.pixels, nullptr);
      }
      return status;
    });
    (void)ok;  // every chunk is CRC-checked, so nearly every change fails
  }
}

namespace {

// Writes one PNG chunk: the big-endian claimed length, which may differ from the data size, the
// type, the data and a zlib CRC over type and data, so the CRC holds whatever length is claimed.
std::vector<uint8_t> png_chunk(const char* type, const std::vector<uint8_t>& data, uint32_t claimed_length) {
  std::vector<uint8_t> out = {uint8_t(claimed_length >> 24), uint8_t(claimed_length >> 16), uint8_t(claimed_length >> 8),
                              uint8_t(claimed_length)};
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(crc >> shift));
  return out;
}

// `file` with `chunk` put right behind its IHDR chunk (8 + 25 bytes in).
std::vector<uint8_t> with_chunk_after_header(std::vector<uint8_t> file, const std::vector<uint8_t>& chunk) {
  // The 25 bytes are IHDR's 4 length, 4 type, 13 data and 4 CRC bytes, so the new chunk lands
  // before any image data.
  file.insert(file.begin() + 33, chunk.begin(), chunk.end());
  return file;
}

std::vector<uint8_t> deflated(const std::vector<uint8_t>& bytes) {
  // compressBound gives room for the worst case; the vector is then shrunk to the size compress
  // writes back.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<uint8_t> out(size);
  compress(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()));
  out.resize(size);
  return out;
}

}  // namespace

TEST(PngDecoder, ChunkClaimingTwoGigabytesFailsWithinTheLibraryBudget) {
  const auto file = read_file_bytes(std::string(ZARVIK_SOURCE_DIR) +
                                    "/tests/data/fuzz-findings/decode_png/text-chunk-claims-2GB.png");
  // The size check makes sure the expected stored file was read.
  ASSERT_EQ(file.size(), 1142u);
  owned_picture pic;
  quit_flag = 0;
  EXPECT_NE(decode_png(file.data(), file.size(), "claims.png", pic.picture), 0);
  // The stored file must fail to decode and set quit_flag.
  EXPECT_EQ(quit_flag.load(), 1);  // refused as a broken file (100200)
  EXPECT_EQ(pic.picture.pixels, nullptr);
  // The figures are read right after this decode, so they describe it.
  const png_memory_figures figures = last_png_memory_figures();
  EXPECT_GT(figures.peak_bytes, 0u);
  EXPECT_LE(figures.peak_bytes, figures.limit_bytes);
  // 17 << 20 is 17 MiB and 1 << 20 below is 1 MiB.
  EXPECT_LE(figures.limit_bytes, size_t{17} << 20);
  EXPECT_LT(figures.peak_bytes, size_t{1} << 20);
}

TEST(PngDecoder, ChunksThePlayerDoesNotReadAreSkippedWithoutBuffers) {
  // Each case: a valid 64 x 4 RGBA picture with one large chunk behind its
  // header. The pixels must come out as without it, and libpng must never
  // hold the chunk (it would take over 2 MiB).
  std::vector<uint8_t> rows(64 * 4 * 4);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 7);
  const auto plain = encode_png(64, 4, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, rows);
  // 3 MiB of text; the keyword and its NUL, 8 bytes by sizeof, are copied over the start.
  std::vector<uint8_t> text(3 << 20, 'a');
  const char keyword[] = "Comment";
  std::memcpy(text.data(), keyword, sizeof keyword);  // keyword, NUL, text
  std::vector<uint8_t> ztxt(keyword, keyword + sizeof keyword);
  ztxt.push_back(0);  // compression method
  // 200 MiB of spaces deflate to a small stream, so the zTXt chunk is small in the file but huge
  // once inflated.
  const auto bomb = deflated(std::vector<uint8_t>(size_t{200} << 20, ' '));
  ztxt.insert(ztxt.end(), bomb.begin(), bomb.end());
  // The prIv and eXIf cases carry 3 MiB of plain bytes each.
  std::vector<uint8_t> private_data(3 << 20, 0x5a);
  const struct {
    const char* type;
    const std::vector<uint8_t>* data;
  } cases[] = {{"tEXt", &text}, {"zTXt", &ztxt}, {"prIv", &private_data}, {"eXIf", &private_data}};
  owned_picture want;
  // The picture decoded without any extra chunk is the reference for every case.
  ASSERT_EQ(decode_png(plain.data(), plain.size(), "plain.png", want.picture), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The chunk claims its true length, so the file stays well formed.
    const auto file = with_chunk_after_header(plain, png_chunk(c.type, *c.data, static_cast<uint32_t>(c.data->size())));
    owned_picture got;
    quit_flag = 0;
    ASSERT_EQ(decode_png(file.data(), file.size(), "chunk.png", got.picture), 0);
    // quit_flag staying 0 shows the chunk was not treated as an error.
    EXPECT_EQ(quit_flag.load(), 0);
    EXPECT_EQ(got.bytes(), want.bytes());
    // A peak under 1 MiB shows neither the 3 MiB bodies nor the inflated text were buffered.
    EXPECT_LT(last_png_memory_figures().peak_bytes, size_t{1} << 20);
  }
}

TEST(PngDecoder, WidePicturesStayInsideTheLibraryBudget) {
  // The widest picture with the widest samples and interlacing needs the
  // largest rows libpng keeps; it must decode, within its limit.
  const int width = max_decoded_picture_side;
  // 16-bit RGBA takes 8 bytes per pixel, so two rows need width × 8 × 2 bytes.
  std::vector<uint8_t> rows(size_t(width) * 8 * 2, 0x31);
  const auto file = encode_png(width, 2, PNG_COLOR_TYPE_RGB_ALPHA, 16, true, rows);
  owned_picture pic;
  quit_flag = 0;
  ASSERT_EQ(decode_png(file.data(), file.size(), "wide.png", pic.picture), 0);
  const png_memory_figures figures = last_png_memory_figures();
  EXPECT_LE(figures.peak_bytes, figures.limit_bytes);
  // A peak above one row of pixels, width × 8 bytes, shows the row buffers were counted.
  EXPECT_GT(figures.peak_bytes, size_t(width) * 8);  // the row buffers are counted
}
