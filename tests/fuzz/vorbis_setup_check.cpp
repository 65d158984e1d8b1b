// Hostile Vorbis setup headers, two ways:
// - the raw input as one setup packet behind a fixed identification and
//   comment header: whenever the check and libvorbis both take it, libvorbis
//   must also build its decoder from it (a failed build leaves the decoder
//   half set up, the crash the check exists to prevent), and audio packets
//   cut from the input then go through the whole synthesis;
// - the input as an Ogg image (every page checksum recomputed first, so
//   mutations reach the codebooks, floors, residues and mappings instead of
//   being dropped by libogg), opened and decoded by libvorbisfile as the
//   player does it.
#include <vorbis/codec.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ogg_pages.h"
#include "sound/ogg_memory.h"
#include "sound/vorbis_setup_check.h"

// libvorbis and libvorbisfile leak on some hostile headers they refuse; those
// are theirs, not findings here (the sound tests under ASan still see any
// missing ov_clear of ours).
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbis.so\nleak:libvorbisfile.so\n"; }

namespace {

ogg_packet packet(const uint8_t* bytes, size_t size, int number) {
  ogg_packet op{};
  op.packet = const_cast<uint8_t*>(bytes);
  op.bytes = static_cast<long>(size);
  op.b_o_s = number == 0;
  op.packetno = number;
  return op;
}

void setup_through_libvorbis(const uint8_t* data, size_t size, int channels) {
  if (check_vorbis_setup_packet(data, size, channels) != vorbis_setup_fault::none) return;
  // Identification: version 0, the channels, 44100 Hz, blocks of 256 and
  // 2048, framing bit.
  uint8_t id[30] = {1, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, static_cast<uint8_t>(channels), 0x44, 0xAC};
  id[28] = 0xB8;
  id[29] = 1;
  static const uint8_t comment[] = {3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::vector<uint8_t> setup(data, data + size);
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_info_init(&vi);
  vorbis_comment_init(&vc);
  ogg_packet a = packet(id, sizeof id, 0), b = packet(comment, sizeof comment, 1),
             c = packet(setup.data(), setup.size(), 2);
  if (vorbis_synthesis_headerin(&vi, &vc, &a) == 0 && vorbis_synthesis_headerin(&vi, &vc, &b) == 0 &&
      vorbis_synthesis_headerin(&vi, &vc, &c) == 0) {
    vorbis_dsp_state vd;
    if (vorbis_synthesis_init(&vd, &vi) != 0) __builtin_trap();  // the check let a broken setup through
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    // Audio packets: the input from a few offsets, with the audio bit clear.
    for (size_t start = 0; start < size && start < 64; start += 7) {
      std::vector<uint8_t> audio(data + start, data + size);
      audio[0] &= 0xFE;
      ogg_packet op = packet(audio.data(), audio.size(), 3);
      if (vorbis_synthesis(&vb, &op) == 0) {
        vorbis_synthesis_blockin(&vd, &vb);
        float** pcm;
        int samples = vorbis_synthesis_pcmout(&vd, &pcm);
        if (samples > 0) vorbis_synthesis_read(&vd, samples);
      }
    }
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
  }
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int channels : {1, 2, 6}) setup_through_libvorbis(data, size, channels);

  std::vector<uint8_t> image(data, data + size);
  fuzz_ogg::fix_page_checksums(image);
  ogg_memory_source src{image.data(), static_cast<int64_t>(image.size()), 0};
  OggVorbis_File vf;
  if (ogg_memory_open(&src, &vf) != 0) return 0;
  if (ov_seekable(&vf) && ov_streams(&vf) == 1 && ov_info(&vf, -1)) {
    double total = ov_time_total(&vf, -1);
    char pcm[4096];
    int bitstream = 0;
    for (int i = 0; i < 4096; ++i)
      if (ov_read(&vf, pcm, sizeof pcm, 0, 2, 1, &bitstream) <= 0) break;
    if (total > 0) ov_time_seek(&vf, total / 2);
    ov_read(&vf, pcm, sizeof pcm, 0, 2, 1, &bitstream);
  }
  ov_clear(&vf);
  return 0;
}
