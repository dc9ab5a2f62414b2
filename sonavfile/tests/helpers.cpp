#include "helpers.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#define STB_VORBIS_NO_PUSHDATA_API
#define STB_VORBIS_NO_STDIO
#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wall"
#  pragma GCC diagnostic ignored "-Wextra"
#  pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#  pragma GCC diagnostic ignored "-Wunused-value"
#endif
#include "/usr/include/stb/stb_vorbis.h"
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif

namespace sonavfile_test {

namespace {

size_t mem_read(void *buf, size_t size, size_t count, void *src) {
  auto *m = static_cast<MemSource *>(src);
  int64_t want = static_cast<int64_t>(size * count);
  int64_t left = static_cast<int64_t>(m->data->size()) - m->pos;
  int64_t n = std::max<int64_t>(0, std::min(want, left));
  if (n > 0) std::memcpy(buf, m->data->data() + m->pos, static_cast<size_t>(n));
  m->pos += n;
  m->bytes_read += n;
  return size ? static_cast<size_t>(n) / size : 0;
}

int32_t mem_seek(void *src, int64_t off, int32_t whence) {
  auto *m = static_cast<MemSource *>(src);
  if (!m->seekable) return -1;
  int64_t base = whence == 0 ? 0 : whence == 1 ? m->pos : static_cast<int64_t>(m->data->size());
  int64_t p = base + off;
  if (p < 0 || p > static_cast<int64_t>(m->data->size())) return -1;
  m->pos = p;
  return 0;
}

int32_t mem_close(void *src) {
  static_cast<MemSource *>(src)->closes++;
  return 0;
}

int32_t mem_tell(void *src) { return static_cast<int32_t>(static_cast<MemSource *>(src)->pos); }

}  // namespace

ov_io_callbacks mem_callbacks(bool seekable) {
  ov_io_callbacks cb{mem_read, seekable ? mem_seek : nullptr, mem_close, mem_tell};
  return cb;
}

Bytes read_media(const std::string &name) {
  std::ifstream in(std::string(ZYN_MEDIA_DIR) + "/vorbis/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> media_files() {
  std::vector<std::string> out;
  std::filesystem::path dir = std::filesystem::path(ZYN_MEDIA_DIR) / "vorbis";
  if (!std::filesystem::exists(dir)) return out;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".oga" || e.path().extension() == ".ogg")
      out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<int16_t> decode_all(ov_file *vf, std::vector<int> *links, int chunk) {
  std::vector<int16_t> out;
  std::vector<char> buf(static_cast<size_t>(chunk));
  for (;;) {
    int link = -1;
    int32_t n = ov_read(vf, buf.data(), chunk, 0, 2, 1, &link);
    if (n == VB_ERR_GAP) continue;
    if (n <= 0) break;
    size_t words = static_cast<size_t>(n) / 2;
    size_t at = out.size();
    out.resize(at + words);
    std::memcpy(out.data() + at, buf.data(), static_cast<size_t>(n));
    if (links) {
      vorbis_info *vi = ov_info(vf, -1);
      for (size_t k = 0; k < words / static_cast<size_t>(vi->channels); ++k) links->push_back(link);
    }
  }
  return out;
}

bool stb_decode(const Bytes &file, std::vector<int16_t> &pcm, int &channels, int &rate) {
  short *out = nullptr;
  int n = stb_vorbis_decode_memory(file.data(), static_cast<int>(file.size()), &channels, &rate, &out);
  if (n < 0 || !out) return false;
  pcm.assign(out, out + static_cast<size_t>(n) * static_cast<size_t>(channels));
  std::free(out);
  return true;
}

}  // namespace sonavfile_test
