// Baseline or progressive JPEG of RGB (components 3) or grey (1) samples, in
// memory through libjpeg. Header-only so benchmarks can use it as well.
#pragma once
#include <cstdint>
#include <cstdio>  // before jpeglib.h, which needs FILE
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

inline std::vector<uint8_t> encode_jpeg(int width, int height, int components, const std::vector<uint8_t>& samples,
                                        bool progressive, int quality = 90) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(samples.data()) + size_t(cinfo.next_scanline) * width * components;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

// `file` with the size in its frame header replaced (the scans stay those of
// the real picture, so the file claims far more than it holds).
inline std::vector<uint8_t> jpeg_claiming_size(std::vector<uint8_t> file, int width, int height) {
  for (size_t at = 2; at + 9 <= file.size(); ++at) {
    if (file[at] == 0xFF && file[at + 1] >= 0xC0 && file[at + 1] <= 0xC2) {
      file[at + 5] = static_cast<uint8_t>(height >> 8), file[at + 6] = static_cast<uint8_t>(height);
      file[at + 7] = static_cast<uint8_t>(width >> 8), file[at + 8] = static_cast<uint8_t>(width);
      break;
    }
  }
  return file;
}

// `file` (progressive) with its first scan, marker to the next marker,
// written `extra` more times after itself.
inline std::vector<uint8_t> jpeg_with_repeated_first_scan(const std::vector<uint8_t>& file, int extra) {
  size_t start = 0;
  for (size_t at = 2; at + 1 < file.size(); ++at)
    if (file[at] == 0xFF && file[at + 1] == 0xDA) {
      start = at;
      break;
    }
  size_t end = start + 2;
  while (end + 1 < file.size() && !(file[end] == 0xFF && file[end + 1] != 0 && (file[end + 1] < 0xD0 || file[end + 1] > 0xD7)))
    ++end;
  std::vector<uint8_t> out(file.begin(), file.begin() + static_cast<long>(end));
  for (int i = 0; i < extra; ++i) out.insert(out.end(), file.begin() + static_cast<long>(start), file.begin() + static_cast<long>(end));
  out.insert(out.end(), file.begin() + static_cast<long>(end), file.end());
  return out;
}
