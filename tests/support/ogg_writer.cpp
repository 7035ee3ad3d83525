/*
 * Turns 16-bit samples into an Ogg Vorbis file in memory and back. EncodeOgg feeds the samples to
 * libvorbis in blocks, gathers the packets into Ogg pages and appends each page to the result.
 * DecodeOgg goes the other way through callbacks that share the read position in an OggMemory.
 * MendOggChecksums works on the finished bytes, and Ramp supplies samples.
 */
#include "support/ogg_writer.h"

#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

namespace tovrik::test {

std::vector<uint8_t> EncodeOgg(const OggSound& s) {
  std::vector<uint8_t> out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, s.channels, s.rate, s.quality) != 0) {
    vorbis_info_clear(&vi);
    return out;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  for (const std::string& c : s.comments) vorbis_comment_add(&vc, c.c_str());
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 12345);
  ogg_page og;
  ogg_packet op;
  auto writePage = [&] { out.insert(out.end(), og.header, og.header + og.header_len),
                         out.insert(out.end(), og.body, og.body + og.body_len); };
  {
    // The three header packets must come first. The flush ends their last page early, because
    // Vorbis audio has to begin on a fresh page.
    ogg_packet h, hc, hb;
    vorbis_analysis_headerout(&vd, &vc, &h, &hc, &hb);
    ogg_stream_packetin(&os, &h);
    ogg_stream_packetin(&os, &hc);
    ogg_stream_packetin(&os, &hb);
    while (ogg_stream_flush(&os, &og)) writePage();
  }
  const size_t frames = s.samples.size() / size_t(s.channels);
  size_t at = 0;
  for (;;) {
    // The pass with n = 0 tells libvorbis that the sound has ended, which releases the blocks it
    // held back. So 2500 frames take passes of 1024, 1024, 452 and 0.
    const size_t n = std::min<size_t>(1024, frames - at);
    if (n == 0) {
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buf = vorbis_analysis_buffer(&vd, int(n));
      for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < s.channels; ++c)
          buf[c][i] = float(s.samples[(at + i) * size_t(s.channels) + size_t(c)]) / 32768.0f;
      vorbis_analysis_wrote(&vd, int(n));
      at += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      // No packet is asked for here (null), since packets come out of the bitrate manager below.
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) writePage();
      }
    }
    if (n == 0) break;
  }
  while (ogg_stream_flush(&os, &og)) writePage();
  // vorbis_info goes last because the encoder state refers to it.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

namespace {
size_t MemRead(void* p, size_t size, size_t count, void* src) {
  auto* m = static_cast<OggMemory*>(src);
  // A read near the end is cut short: asked for 4 items of 4 bytes with 10 bytes left, it copies
  // 10 and returns 2. MemSeek keeps pos within the data, so the subtraction cannot wrap.
  const size_t n = std::min(size * count, m->data->size() - m->pos);
  std::memcpy(p, m->data->data() + m->pos, n);
  m->pos += n;
  return size ? n / size : 0;
}
int MemSeek(void* src, ogg_int64_t off, int whence) {
  auto* m = static_cast<OggMemory*>(src);
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_END ? int64_t(m->data->size()) : int64_t(m->pos);
  const int64_t t = base + off;
  if (t < 0 || t > int64_t(m->data->size())) return -1;
  m->pos = size_t(t);
  return 0;
}
long MemTell(void* src) { return long(static_cast<OggMemory*>(src)->pos); }
}  // namespace

// There is no close callback: the bytes stay with the caller.
ov_callbacks OggMemoryCallbacks() { return ov_callbacks{MemRead, MemSeek, nullptr, MemTell}; }

std::vector<int16_t> DecodeOgg(const std::vector<uint8_t>& file, int* channels, int* rate) {
  std::vector<int16_t> out;
  OggMemory m{&file, 0};
  OggVorbis_File vf;
  if (ov_open_callbacks(&m, &vf, nullptr, 0, OggMemoryCallbacks()) < 0) return out;
  vorbis_info* vi = ov_info(&vf, -1);
  if (channels) *channels = vi->channels;
  if (rate) *rate = int(vi->rate);
  char buf[8192];
  for (;;) {
    // Asks for little-endian, 16-bit, signed samples. An error ends the loop just as the end of
    // the file does, and what was decoded before it is kept.
    const long got = ov_read(&vf, buf, sizeof(buf), 0, 2, 1, nullptr);
    if (got <= 0) break;
    const size_t old = out.size();
    out.resize(old + size_t(got) / 2);
    std::memcpy(out.data() + old, buf, size_t(got) / 2 * 2);
  }
  ov_clear(&vf);
  return out;
}

void MendOggChecksums(std::vector<uint8_t>& b) {
  size_t at = 0;
  while (at + 27 <= b.size()) {
    if (std::memcmp(&b[at], "OggS", 4) != 0) {
      ++at;
      continue;
    }
    // Byte 26 counts the segment table's entries, whose sum is the body's size. Entries of 255 and
    // 45 make a body of 300, so the next page starts 27 + 2 + 300 = 329 bytes on. A page cut off
    // by the end of the data is left as it is.
    const size_t segments = b[at + 26];
    if (at + 27 + segments > b.size()) break;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += b[at + 27 + i];
    const size_t header = 27 + segments;
    if (at + header + body > b.size()) break;
    ogg_page page{&b[at], long(header), &b[at + header], long(body)};
    ogg_page_checksum_set(&page);
    at += header + body;
  }
}

std::vector<int16_t> Ramp(size_t frames, int channels, int period, int amplitude) {
  std::vector<int16_t> s(frames * size_t(channels));
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      // Each channel runs a third of a period ahead of the one before. With the defaults channel 1
      // starts at phase 66, which is -12000 + 24000 * 66 / 200 = -4080.
      const int phase = int((i + size_t(c) * size_t(period) / 3) % size_t(period));
      s[i * size_t(channels) + size_t(c)] = int16_t(-amplitude + 2 * amplitude * phase / period);
    }
  return s;
}

}  // namespace tovrik::test
