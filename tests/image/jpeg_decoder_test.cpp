// JPEG reader: the corpus against djpeg, greyscale, CMYK, cut files (which
// must end, not loop), and hostile bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "core/engine_state.h"
#include "image/decode_jpeg.h"
#include "image/picture_loader.h"
#include "image_test_util.h"
#include "support/temp_folder.h"

namespace {

// Reads a binary PPM/PGM file.
bool read_pnm(const std::string& path, int& width, int& height, int& channels, std::vector<uint8_t>& samples) {
  // Works on the whole file in memory and takes the raster as one byte per sample, so success
  // means exactly width × height × channels bytes follow the header.
  const auto file = read_file_bytes(path);
  // Header: P5/P6, width, height, maxval, one blank.
  if (file.size() < 3 || file[0] != 'P') return false;
  // Any magic digit other than '6' counts as one channel, so P5 gives greyscale.
  channels = file[1] == '6' ? 3 : 1;
  size_t at = 2;
  int values[3];
  // Reads width, height and maxval in that order, skipping whitespace before each; a missing
  // number leaves 0.
  for (int& v : values) {
    while (at < file.size() && std::isspace(file[at])) ++at;
    v = 0;
    while (at < file.size() && std::isdigit(file[at])) v = v * 10 + (file[at++] - '0');
  }
  // Skips the single whitespace byte that ends the header; without this the separator would be
  // read as the first sample and the size check would be one byte off.
  ++at;
  width = values[0];
  height = values[1];
  // A header that ran to the end of the file leaves at one past the size, which would put the
  // iterator below out of range.
  if (at > file.size()) return false;
  samples.assign(file.begin() + static_cast<long>(at), file.end());
  // For example a 4 × 2 P6 image must leave exactly 24 bytes after the header.
  return samples.size() == size_t(width) * height * channels;
}

// Decodes with djpeg (libjpeg-turbo's own tool); false when the tool is
// missing or fails.
bool djpeg_reference(const std::string& jpeg_path, int& width, int& height, int& channels,
                     std::vector<uint8_t>& samples) {
  // djpeg writes its PNM into this temporary folder, and read_pnm loads it back from there.
  temp_folder tmp;
  const std::string out = tmp.path() + "ref.pnm";
  // Both paths are single-quoted for the shell so spaces survive, and djpeg's error output is
  // discarded; -pnm writes P6 for colour input and P5 for grey.
  const std::string command = "djpeg -pnm -outfile '" + out + "' '" + jpeg_path + "' 2>/dev/null";
  // Any nonzero exit status, including a missing tool, reports failure.
  if (std::system(command.c_str()) != 0) return false;
  return read_pnm(out, width, height, channels, samples);
}

// command -v exits 0 only when the shell finds djpeg, which lets the corpus test skip instead of
// failing.
bool have_djpeg() { return std::system("command -v djpeg >/dev/null 2>&1") == 0; }

}  // namespace

// Every listed file, the truncated progressive one included, must decode successfully and match
// djpeg to the last bit.
TEST(JpegDecoder, CorpusMatchesDjpegExactly) {
  REQUIRE_TESTDATA(dir);
  if (!have_djpeg()) GTEST_SKIP() << "djpeg (libjpeg-turbo-progs) is not installed";
  for (const char* name : {"video-001.jpeg", "video-001.progressive.jpeg", "video-001.q50.420.jpeg",
                           "video-001.q50.444.jpeg", "video-005.gray.jpeg", "video-001.progressive.truncated.jpeg"}) {
    SCOPED_TRACE(name);
    const std::string path = dir + "jpeg/" + name;
    const auto file = read_file_bytes(path);
    int w = 0, h = 0, channels = 0;
    std::vector<uint8_t> ref;
    // djpeg must succeed on every listed file; a failure here stops this file rather than skipping
    // the test.
    ASSERT_TRUE(djpeg_reference(path, w, h, channels, ref));
    owned_picture pic;
    ASSERT_EQ(decode_jpeg(file.data(), file.size(), name, pic.picture), 0);
    ASSERT_EQ(pic.picture.width, w);
    ASSERT_EQ(pic.picture.height, h);
    // Decoded JPEGs never mark alpha as used.
    EXPECT_EQ(pic.picture.alpha_in_use, 0);
    int bad = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The reference is packed rows of one or three bytes per pixel, so pixel (x, y) starts at
        // (y·w + x)·channels.
        const uint8_t* s = &ref[(size_t(y) * w + x) * channels];
        // Builds the expected opaque 0xAARRGGBB value; a grey sample is copied into all three
        // colour bytes, so grey 0x40 becomes 0xFF404040.
        const uint32_t want = channels == 3 ? 0xFF000000u | (s[0] << 16) | (s[1] << 8) | s[2]
                                            : 0xFF000000u | (s[0] << 16) | (s[0] << 8) | s[0];
        bad += pic.pixel(x, y) != want;
      }
    // Every pixel must match exactly; bad only gathers the misses into one failure.
    EXPECT_EQ(bad, 0);
  }
}

TEST(JpegDecoder, CorpusMatchesReferencePngsClosely) {
  REQUIRE_TESTDATA(dir);
  // Other decoders made these references: allow a few levels.
  const std::pair<const char*, const char*> pairs[] = {{"video-001.jpeg", "video-001.png"},
                                                       {"video-005.gray.jpeg", "video-005.gray.png"},
                                                       {"video-001.progressive.truncated.jpeg",
                                                        "video-001.progressive.truncated.png"}};
  for (const auto& [jpeg_name, png_name] : pairs) {
    SCOPED_TRACE(jpeg_name);
    const auto file = read_file_bytes(dir + "jpeg/" + jpeg_name);
    int w, h;
    std::vector<uint8_t> rgba;
    // The reference has four bytes per pixel, RGBA; its alpha is not compared.
    ASSERT_TRUE(reference_decode_rgba(read_file_bytes(dir + "jpeg/" + png_name), w, h, rgba));
    owned_picture pic;
    ASSERT_EQ(decode_jpeg(file.data(), file.size(), jpeg_name, pic.picture), 0);
    ASSERT_EQ(pic.picture.width, w);
    ASSERT_EQ(pic.picture.height, h);
    double total = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t p = pic.pixel(x, y);
        const uint8_t* r = &rgba[(size_t(y) * w + x) * 4];
        // Takes red, green and blue from bits 16–23, 8–15 and 0–7 of the decoded pixel and their
        // distances from the reference.
        const int d[3] = {std::abs(int((p >> 16) & 255) - r[0]), std::abs(int((p >> 8) & 255) - r[1]),
                          std::abs(int(p & 255) - r[2])};
        for (int v : d) total += v;
        // Every decoded pixel must be fully opaque.
        EXPECT_EQ(p >> 24, 255u);
      }
    // Mean absolute difference over all w·h·3 colour samples must stay below 3; a 100 × 100
    // picture may sum to at most just under 90000.
    EXPECT_LT(total / (double(w) * h * 3), 3.0);
  }
}

// CMYK input is checked against ImageMagick's sRGB conversion, with a tighter bound of one level
// of mean error.
TEST(JpegDecoder, CmykFileMatchesImageMagicksConversion) {
  REQUIRE_TESTDATA(dir);
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick convert is not installed";
  const std::string path = dir + "jpeg/video-001.cmyk.jpeg";
  temp_folder tmp;
  const std::string out = tmp.path() + "ref.ppm";
  // The reference PPM comes from convert; a nonzero exit stops the test.
  ASSERT_EQ(std::system(("convert '" + path + "' -colorspace sRGB '" + out + "' 2>/dev/null").c_str()), 0);
  int w = 0, h = 0, channels = 0;
  std::vector<uint8_t> ref;
  ASSERT_TRUE(read_pnm(out, w, h, channels, ref));
  // The conversion must give a P6 file, so the reference has three bytes per pixel.
  ASSERT_EQ(channels, 3);
  const auto file = read_file_bytes(path);
  owned_picture pic;
  ASSERT_EQ(decode_jpeg(file.data(), file.size(), "cmyk.jpg", pic.picture), 0);
  ASSERT_EQ(pic.picture.width, w);
  double total = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t p = pic.pixel(x, y);
      const uint8_t* r = &ref[(size_t(y) * w + x) * 3];
      total += std::abs(int((p >> 16) & 255) - r[0]) + std::abs(int((p >> 8) & 255) - r[1]) +
               std::abs(int(p & 255) - r[2]);
    }
  EXPECT_LT(total / (double(w) * h * 3), 1.0);
}

TEST(JpegDecoder, GreyFileLoadsAsOpaqueGrey) {
  // A 24 × 16 ramp whose values wrap at 256 because i * 3 is truncated to a byte; index 86 gives
  // 258, stored as 2.
  std::vector<uint8_t> grey(24 * 16);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i * 3);
  // One channel gives a greyscale JPEG, encoded non-progressive.
  const auto file = encode_jpeg(24, 16, 1, grey, false, 100);
  owned_picture pic;
  ASSERT_EQ(decode_jpeg(file.data(), file.size(), "g.jpg", pic.picture), 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) {
      const uint32_t p = pic.pixel(x, y);
      // Only the shape is checked, opaque with R = G = B; the lossy ramp values themselves are not
      // compared.
      ASSERT_EQ(p >> 24, 255u);
      ASSERT_EQ(p & 255, (p >> 8) & 255);
      ASSERT_EQ(p & 255, (p >> 16) & 255);
    }
}

// Baseline and progressive encodings of the same noise at the same quality must decode to
// byte-identical pictures.
TEST(JpegDecoder, BaselineAndProgressiveTwinsAgree) {
  const auto rgb = noise_bytes(40 * 24 * 3, 11);
  const auto baseline = encode_jpeg(40, 24, 3, rgb, false, 95);
  const auto progressive = encode_jpeg(40, 24, 3, rgb, true, 95);
  owned_picture a, b;
  ASSERT_EQ(decode_jpeg(baseline.data(), baseline.size(), "a.jpg", a.picture), 0);
  ASSERT_EQ(decode_jpeg(progressive.data(), progressive.size(), "b.jpg", b.picture), 0);
  EXPECT_EQ(a.bytes(), b.bytes());
}

// A picture 8193 pixels wide is over the decoder's width limit, which decode_jpeg reports as -3.
TEST(JpegDecoder, SizeLimitAndFailuresLeaveThePictureAlone) {
  std::vector<uint8_t> row(8193 * 3, 100);
  const auto wide = encode_jpeg(8193, 1, 3, row, false);
  owned_picture pic;
  // A 1 × 1 buffer is put in place first so each failing call can be checked to leave it
  // untouched.
  ASSERT_EQ(alloc_picture_buffer(pic.picture, 1, 1, "old"), 0);
  uint8_t* old = pic.picture.pixels;
  // quit_flag is cleared so the check below sees only what this decode sets.
  quit_flag = 0;
  EXPECT_EQ(decode_jpeg(wide.data(), wide.size(), "wide.jpg", pic.picture), -3);
  EXPECT_EQ(quit_flag.load(), 1);
  // These seven bytes must fail with -2, and so must an empty input given as a null pointer.
  const std::vector<uint8_t> junk = {0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3};
  EXPECT_EQ(decode_jpeg(junk.data(), junk.size(), "junk.jpg", pic.picture), -2);
  EXPECT_EQ(decode_jpeg(nullptr, 0, "empty.jpg", pic.picture), -2);
  // None of the three failures replaced the 1 × 1 buffer.
  EXPECT_EQ(pic.picture.pixels, old);
  // Through the loader a JPEG failure is reported as well.
  quit_flag = 0;
  // decode_picture_bytes reports the same JPEG failure as -1 and sets quit_flag.
  EXPECT_EQ(decode_picture_bytes(picture_type_jpeg, junk.data(), junk.size(), "junk.jpg", pic.picture), -1);
  EXPECT_EQ(quit_flag.load(), 1);
}

TEST(JpegDecoder, EveryCutEndsAndFlipsNeverCrash) {
  // A cut file used to be fed again and again; with the end marker each cut
  // ends, decoding what it has or failing.
  const auto rgb = noise_bytes(32 * 16 * 3, 5);
  for (bool progressive : {false, true}) {
    // Quality 80 encodings of 32 × 16 noise, baseline and progressive in turn.
    const auto file = encode_jpeg(32, 16, 3, rgb, progressive, 80);
    // The second argument to hammer_decoder differs between the two modes; the lambda is called on
    // each byte variant it produces and hands back the decoder's status.
    hammer_decoder(file, progressive ? 1 : 2, [](const std::vector<uint8_t>& bytes) {
      owned_picture pic;
      const int status = decode_jpeg(bytes.data(), bytes.size(), "h.jpg", pic.picture);
      if (status != 0) {
        // A failed decode into a fresh picture must leave it with no pixel buffer.
        EXPECT_EQ(pic.picture.pixels, nullptr);
      }
      return status;
    });
  }
}

// Files whose few bytes would make libjpeg hold far more than their picture:
// a progressive frame claiming a huge size (its whole-image coefficient
// buffer), and endless scans. They fail; real files of the same kinds load.
TEST(JpegDecoder, ProgressiveClaimsPastTheWorkingMemoryFail) {
  const std::vector<uint8_t> rgb(64 * 64 * 3, 77);
  // One flat 64 × 64 picture, encoded both ways, is the base for the doctored files.
  const auto progressive = encode_jpeg(64, 64, 3, rgb, true, 90);
  const auto baseline = encode_jpeg(64, 64, 3, rgb, false, 90);
  // 2048 × 1024 × 3 = 6291456 bytes of flat colour for a real progressive picture of that size.
  const std::vector<uint8_t> big_rgb(size_t{2048} * 1024 * 3, 120);
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    bool loads;
  } cases[] = {
      {"progressive claiming 8192 x 8192", jpeg_claiming_size(progressive, 8192, 8192), false},
      {"progressive claiming 6000 x 6000", jpeg_claiming_size(progressive, 6000, 6000), false},
      {"1100 more scans", jpeg_with_repeated_first_scan(progressive, 1100), false},
      {"900 more scans", jpeg_with_repeated_first_scan(progressive, 900), true},
      {"progressive 2048 x 1024", encode_jpeg(2048, 1024, 3, big_rgb, true, 90), true},
      {"baseline claiming 2048 x 2048", jpeg_claiming_size(baseline, 2048, 2048), true},  // no coefficient buffer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    owned_picture pic;
    quit_flag = 0;
    // Each case must load exactly when loads is true: 900 extra scans pass while 1100 fail, and
    // the baseline header claiming 2048 × 2048 still loads.
    EXPECT_EQ(decode_jpeg(c.file.data(), c.file.size(), "x.jpg", pic.picture) == 0, c.loads);
    // A pixel buffer exists only after a successful load.
    EXPECT_EQ(pic.picture.pixels != nullptr, c.loads);
  }
}
