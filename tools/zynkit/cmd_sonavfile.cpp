// Ogg Vorbis file commands: `zynkit decode IN.ogg OUT.wav` writes 16-bit PCM
// WAV of every link; the per-link listing used by `zynkit info`.
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <string>
#include <vector>

#include "sonavfile/sonavfile.h"
#include "zynkit.h"

namespace zynkit {

// Returns string literals, so the text stays valid after ov_clear and needs no freeing. Codes not
// listed become plain "error".
const char *ov_error_text(int32_t code) {
  switch (code) {
    case VB_ERR_FAIL: return "cannot open";
    case VB_ERR_END: return "unexpected end of data";
    case VB_ERR_GAP: return "data missing";
    case VB_ERR_READ: return "read error";
    case VB_ERR_STATE: return "internal inconsistency";
    case VB_ERR_UNSUPPORTED: return "unsupported";
    case VB_ERR_ARGUMENT: return "invalid argument or unusable file";
    case VB_ERR_NOT_VORBIS: return "not an Ogg Vorbis file";
    case VB_ERR_HEADER: return "bad or missing Vorbis header";
    case VB_ERR_VERSION: return "unsupported Vorbis version";
    case VB_ERR_NOT_AUDIO: return "not an audio packet";
    case VB_ERR_PACKET: return "corrupt packet";
    case VB_ERR_LINK: return "a link cannot be decoded";
    case VB_ERR_NO_SEEK: return "source cannot seek";
    default: return "error";
  }
}

// Returns false, with nothing printed, when the file does not open as Ogg Vorbis. A link that
// cannot be decoded gets a line saying so and does not change the result. Sample counts and times
// appear only for seekable sources, since the full length is not known otherwise.
bool print_vorbis_links(const char *path, FILE *out) {
  ov_file vf;
  if (ov_fopen(path, &vf) != 0) return false;
  int32_t links = ov_streams(&vf);
  if (ov_seekable(&vf)) {
    std::fprintf(out, "  Vorbis: %" PRId32 " link%s, %" PRId64 " samples, %.3f s\n", links,
                 links == 1 ? "" : "s", ov_pcm_total(&vf, -1), ov_time_total(&vf, -1));
  }
  for (int32_t i = 0; i < links; ++i) {
    vorbis_info *vi = ov_info(&vf, i);
    vorbis_comment *vc = ov_comment(&vf, i);
    std::fprintf(out, "  link %" PRId32 ": serial 0x%08" PRIx32, i,
                 static_cast<uint32_t>(ov_serialnumber(&vf, i)));
    if (!vi || vi->rate <= 0) {
      std::fprintf(out, ", cannot be decoded (headers or length unreadable)\n");
      continue;
    }
    std::fprintf(out, ", %" PRId32 " Hz, %" PRId32 " channel%s", vi->rate, vi->channels,
                 vi->channels == 1 ? "" : "s");
    if (ov_seekable(&vf))
      std::fprintf(out, ", %" PRId64 " samples (%.3f s)", ov_pcm_total(&vf, i), ov_time_total(&vf, i));
    // Rounded to the nearest thousand: 127600 prints as 128. The sum is done in 64 bits so that
    // adding 500 cannot overflow. A value of 0 or less is left out.
    int32_t br = ov_bitrate(&vf, i);
    if (br > 0) std::fprintf(out, ", %" PRId64 " kbit/s", (static_cast<int64_t>(br) + 500) / 1000);
    if (vc && vc->vendor) std::fprintf(out, ", vendor \"%s\"", vc->vendor);
    std::fputc('\n', out);
    if (vc)
      for (int32_t k = 0; k < vc->entry_count; ++k) std::fprintf(out, "    %s\n", vc->entries[k]);
  }
  ov_clear(&vf);
  return true;
}

namespace {

// Writes the low byte first whatever the host's byte order, and drops the bits above 16. put32
// builds on it: 0x00012345 is stored as 45 23 01 00.
void put16(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char *p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

// Whether a 16-bit PCM WAV header can describe this stream: the byte rate
// and block alignment have to fit their 32- and 16-bit fields.
bool wav_fits(int channels, int rate) {
  if (channels <= 0 || rate <= 0) return false;
  // Two bytes per sample: 32767 channels give 65534 and still fit, 32768 give 65536 and do not.
  // The products are 64-bit, so the comparison sees the true value.
  const uint64_t block = static_cast<uint64_t>(channels) * 2;
  return block <= 0xFFFF && static_cast<uint64_t>(rate) * block <= 0xFFFFFFFFull;
}

// Only for streams wav_fits() accepts.
void wav_header(unsigned char *h, int channels, int rate, uint64_t data_bytes) {
  std::memcpy(h, "RIFF", 4);
  // The RIFF size counts everything after its own first 8 bytes: 44 - 8 = 36 bytes of header plus
  // the data. run_decode must keep this sum within 32 bits, because the cast would cut it
  // silently.
  put32(h + 4, static_cast<uint32_t>(36 + data_bytes));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  // A 16-byte format chunk with tag 1, plain PCM. The byte rate further down is rate * channels *
  // 2, so 176400 for stereo at 44100 Hz.
  put32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, static_cast<uint32_t>(channels));
  put32(h + 24, static_cast<uint32_t>(rate));
  put32(h + 28, static_cast<uint32_t>(static_cast<uint64_t>(rate) * static_cast<uint64_t>(channels) * 2));
  put16(h + 32, static_cast<uint32_t>(channels * 2));
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, static_cast<uint32_t>(data_bytes));
}

const char kDecodeUsage[] =
    "usage: zynkit decode [--link N] IN.ogg OUT.wav\n"
    "\n"
    "Decodes every link of an Ogg Vorbis file to one 16-bit PCM WAV file. Links\n"
    "with another channel count are mixed to the first link's channels; links\n"
    "with another sample rate cannot share one WAV file: pick one with --link N.\n";

int run_decode(int argc, char **argv) {
  // -1 stands for every link. It also passes the range test against links below, which rejects a
  // number equal to the link count because links are numbered from 0.
  int32_t only = -1;
  std::vector<const char *> files;
  for (int i = 1; i < argc; ++i) {
    if (is_help(argv[i])) {
      std::fputs(kDecodeUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--link") == 0 && i + 1 < argc) {
      char *end;
      long v = std::strtol(argv[++i], &end, 10);
      if (*end || v < 0 || v > INT32_MAX) return fail("bad link number '%s'", argv[i]);
      only = static_cast<int32_t>(v);
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2) {
    fail("decode: %s (see 'zynkit help decode')",
         files.size() < 2 ? "missing arguments" : "IN and OUT expected");
    std::fputs(kDecodeUsage, stderr);
    return 2;
  }
  const char *in = files[0], *outpath = files[1];
  {
    // Writing over the input would destroy it before it is read.
    std::error_code ec;
    // With an error code the call returns false instead of throwing when OUT does not exist yet,
    // which is the normal case.
    if (std::filesystem::equivalent(in, outpath, ec))
      return fail("'%s' and '%s' are the same file; decode to another", in, outpath);
  }
  ov_file vf;
  int32_t rc = ov_fopen(in, &vf);
  // This code alone means the file could not be opened, so errno says why; the others describe the
  // contents. Once the open has succeeded, every way out has to call ov_clear.
  if (rc == VB_ERR_FAIL) return fail("cannot open '%s': %s", in, std::strerror(errno));
  if (rc) return fail("'%s': %s", in, ov_error_text(rc));

  int32_t links = ov_streams(&vf);
  bool seekable = ov_seekable(&vf) != 0;
  if (only >= links) {
    ov_clear(&vf);
    return fail("'%s' has %" PRId32 " link%s", in, links, links == 1 ? "" : "s");
  }
  const int32_t first_link = only >= 0 ? only : 0;
  vorbis_info *first = ov_info(&vf, first_link);
  if (!first || first->channels <= 0 || first->rate <= 0) {
    ov_clear(&vf);
    return fail("'%s': link %" PRId32 " cannot be decoded (headers or length unreadable)", in,
                first_link);
  }
  // Copied out because first points into vf. These two values fix the output format for the whole
  // run.
  int channels = first->channels, rate = first->rate;
  if (!wav_fits(channels, rate)) {
    ov_clear(&vf);
    return fail("'%s': %d channels at %d Hz do not fit a 16-bit WAV header", in, channels, rate);
  }
  // Refuses mixed rates before any output is created. Without seeking, later links are not known
  // yet, so the loop below tests the rate of each block instead.
  if (seekable && only < 0) {
    for (int32_t i = 1; i < links; ++i) {
      vorbis_info *vi = ov_info(&vf, i);
      if (vi && vi->rate > 0 && vi->rate != rate) {
        // Saved before ov_clear, which releases what vi points to.
        int32_t other = vi->rate;
        ov_clear(&vf);
        return fail("links of '%s' differ in sample rate (%d Hz, link %" PRId32 " %" PRId32
                    " Hz); decode one with --link N",
                    in, rate, i, other);
      }
    }
  }
  uint64_t total = 0;
  if (seekable) {
    if (only >= 0) {
      int64_t start = 0;
      // A link starts where the earlier ones end: with links of 1000, 2000 and 3000 samples,
      // --link 2 seeks to 3000.
      for (int32_t i = 0; i < only; ++i) start += ov_pcm_total(&vf, i);
      rc = ov_pcm_seek(&vf, start);
      if (rc) {
        ov_clear(&vf);
        return fail("'%s': cannot seek to link %" PRId32 ": %s", in, only, ov_error_text(rc));
      }
      total = static_cast<uint64_t>(ov_pcm_total(&vf, only));
    } else {
      total = static_cast<uint64_t>(ov_pcm_total(&vf, -1));
    }
  }

  // Decode to a file beside OUT, renamed over it only once all went well: a
  // failed decode leaves OUT as it was.
  std::string temp;
  FILE *out = create_beside(outpath, temp);
  if (!out) {
    ov_clear(&vf);
    return fail("cannot create a file beside '%s': %s", outpath, std::strerror(errno));
  }
  unsigned char header[44];
  // Holds the place of the 44 header bytes, as the data length is not known yet. The real header
  // is written over it after decoding.
  wav_header(header, channels, rate, 0);
  bool ok = std::fwrite(header, 1, sizeof header, out) == sizeof header;

  Progress progress("decoding", total);
  std::vector<char> pcm(65536);
  std::vector<int16_t> mixed;
  uint64_t frames = 0, holes = 0;
  int error = 0;
  while (ok) {
    int32_t link = 0;
    int32_t n = ov_read(&vf, pcm.data(), static_cast<int32_t>(pcm.size()), 0, 2, 1, &link);
    if (n == VB_ERR_GAP) {
      // Gaps do not fail the decode; they are counted and mentioned in the final line.
      ++holes;
      continue;
    }
    if (n < 0) {
      error = n;
      break;
    }
    if (n == 0) break;
    // Reading runs on from the chosen link into the next one. The first block from there ends the
    // loop and is not written.
    if (only >= 0 && link != only) break;
    // Asks for the current link, the one this block came from, as its channel count may differ
    // from the output's.
    vorbis_info *vi = ov_info(&vf, -1);
    if (!vi || vi->channels <= 0 || vi->rate != rate) {
      error = VB_ERR_ARGUMENT;
      break;
    }
    const int16_t *src = reinterpret_cast<const int16_t *>(pcm.data());
    // From bytes to frames: 12288 bytes of six channels are 12288 / 2 / 6 = 1024.
    size_t count = static_cast<size_t>(n) / 2 / static_cast<size_t>(vi->channels);
    if (vi->channels != channels) {
      // Mix to the output's channel count: average down, repeat up.
      mixed.assign(count * static_cast<size_t>(channels), 0);
      for (size_t f = 0; f < count; ++f) {
        for (int c = 0; c < channels; ++c) {
          // Output channel c averages source channels c, c + channels and so on. From six to two,
          // the first output is (0 + 2 + 4) / 3 and the second (1 + 3 + 5) / 3, by channel number.
          // The sum is 32-bit because several 16-bit samples can exceed 16 bits.
          int32_t acc = 0, k = 0;
          for (int s = c; s < vi->channels; s += channels, ++k) acc += src[f * static_cast<size_t>(vi->channels) + static_cast<size_t>(s)];
          // No source channel fell to this output, so one is repeated, and k becomes 1 to keep the
          // division valid. From mono to stereo, output 1 takes source 1 % 1 = 0.
          if (k == 0) acc = src[f * static_cast<size_t>(vi->channels) + static_cast<size_t>(c % vi->channels)], k = 1;
          mixed[f * static_cast<size_t>(channels) + static_cast<size_t>(c)] = static_cast<int16_t>(acc / k);
        }
      }
      src = mixed.data();
    }
    // WAV data is little-endian; our words are in host order.
    size_t words = count * static_cast<size_t>(channels);
    std::vector<unsigned char> le(words * 2);
    for (size_t w = 0; w < words; ++w) put16(&le[2 * w], static_cast<uint16_t>(src[w]));
    ok = std::fwrite(le.data(), 1, le.size(), out) == le.size();
    frames += count;
    progress.update(seekable ? frames : 0);
  }
  progress.finish();
  ov_clear(&vf);

  uint64_t data_bytes = frames * static_cast<uint64_t>(channels) * 2;
  // The limit is 4294967259 bytes, which leaves room for the 36 added in the RIFF size. Tested
  // before the header is built, since its fields would cut a larger number.
  if (ok && data_bytes > 0xFFFFFFFFull - 36) {
    std::fclose(out);
    std::remove(temp.c_str());
    return fail("'%s' decodes to more than a WAV file can hold", in);
  }
  wav_header(header, channels, rate, data_bytes);
  ok = ok && std::fseek(out, 0, SEEK_SET) == 0 && std::fwrite(header, 1, sizeof header, out) == sizeof header;
  // fclose stands first so that it runs even after an earlier failure. Its result counts, as
  // buffered data may fail to be written only now.
  ok = (std::fclose(out) == 0) && ok;
  if (!ok) {
    std::remove(temp.c_str());
    return fail("cannot write '%s'", temp.c_str());
  }
  // A decode error part of the way through discards the samples already written, so OUT never
  // receives a shortened file.
  if (error) {
    std::remove(temp.c_str());
    return fail("'%s': %s after %" PRIu64 " samples", in, ov_error_text(error), frames);
  }
  std::error_code ec;
  // The temporary file was closed above, so the complete contents are in it before it takes OUT's
  // name.
  std::filesystem::rename(temp, outpath, ec);
  if (ec) {
    std::remove(temp.c_str());
    return fail("cannot replace '%s': %s", outpath, ec.message().c_str());
  }
  std::printf("%s: %" PRIu64 " samples, %d channel%s, %d Hz", outpath, frames, channels,
              channels == 1 ? "" : "s", rate);
  if (holes) std::printf(", %" PRIu64 " gap%s in the data", holes, holes == 1 ? "" : "s");
  std::printf("\n");
  return 0;
}

Register decode_cmd(Command{"decode", "decode an Ogg Vorbis file to 16-bit WAV", kDecodeUsage,
                            run_decode});

}  // namespace
}  // namespace zynkit
