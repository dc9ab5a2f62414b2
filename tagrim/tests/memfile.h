// An in-memory file for tests: a growable byte vector behind the client
// procedures, with optional memory mapping, and a handler that records
// every message.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tagrim/tagrim.h"

namespace tagrim_test {

// Lets tests run the library against a byte vector and look at the messages it gives.
// MemFile::open passes the object's own address as the client handle, and the static procedures
// cast it back and share data and pos, so the object must stay in place until TIFFClose. Reopening
// rewinds but keeps the bytes, so a file written through one handle can be read through the next.
// Messages swaps in recording handlers for its lifetime, with lists shared by all instances.
struct MemFile {
  std::vector<uint8_t> data;
  uint64_t pos = 0;
  bool allow_map = false;
  int closes = 0;

  static tsize_t read(thandle_t h, tdata_t buf, tsize_t n) {
    MemFile *m = static_cast<MemFile *>(h);
    if (n <= 0 || m->pos >= m->data.size()) return 0;
    size_t k = std::min<uint64_t>((uint64_t)n, m->data.size() - m->pos);
    std::memcpy(buf, m->data.data() + m->pos, k);
    m->pos += k;
    return (tsize_t)k;
  }
  static tsize_t write(thandle_t h, tdata_t buf, tsize_t n) {
    MemFile *m = static_cast<MemFile *>(h);
    if (n <= 0) return 0;
    // Writing after a seek past the end fills the gap with zero bytes; writing inside the data
    // overwrites in place.
    if (m->pos + n > m->data.size()) m->data.resize(m->pos + n);
    std::memcpy(m->data.data() + m->pos, buf, (size_t)n);
    m->pos += n;
    return n;
  }
  static toff_t seek(thandle_t h, toff_t off, int whence) {
    MemFile *m = static_cast<MemFile *>(h);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (int64_t)m->pos : (int64_t)m->data.size();
    // A relative offset can arrive as an unsigned value, so its low 32 bits are taken as signed:
    // 0xFFFFFFFC moves back 4 bytes. An absolute offset is used as it is.
    int64_t np = whence == SEEK_SET ? (int64_t)off : base + (int32_t)off;
    if (np < 0) return (toff_t)-1;
    m->pos = (uint64_t)np;
    return (toff_t)m->pos;
  }
  static int close(thandle_t h) {
    static_cast<MemFile *>(h)->closes++;
    return 0;
  }
  static toff_t size(thandle_t h) { return (toff_t) static_cast<MemFile *>(h)->data.size(); }
  static int map(thandle_t h, tdata_t *base, toff_t *sz) {
    MemFile *m = static_cast<MemFile *>(h);
    if (!m->allow_map) return 0;
    *base = m->data.data();
    *sz = (toff_t)m->data.size();
    return 1;
  }
  static void unmap(thandle_t, tdata_t, toff_t) {}

  TIFF *open(const char *mode, const char *name = "mem.tif") {
    pos = 0;
    return TIFFClientOpen(name, mode, this, read, write, seek, close, size, map, unmap);
  }
};

// Collects messages of the library while alive.
struct Messages {
  static std::vector<std::string> &errors() {
    static std::vector<std::string> v;
    return v;
  }
  static std::vector<std::string> &warnings() {
    static std::vector<std::string> v;
    return v;
  }
  static std::string format(const char *module, const char *fmt, va_list ap) {
    char buf[2048];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    return std::string(module ? module : "") + ": " + buf;
  }
  static void on_error(const char *module, const char *fmt, va_list ap) {
    errors().push_back(format(module, fmt, ap));
  }
  static void on_warning(const char *module, const char *fmt, va_list ap) {
    warnings().push_back(format(module, fmt, ap));
  }
  TIFFErrorHandler old_e, old_w;
  // The shared lists are emptied here, so a test sees just the messages given since. The
  // destructor puts the saved handlers back, so nested instances must end in reverse order.
  Messages() {
    errors().clear();
    warnings().clear();
    old_e = TIFFSetErrorHandler(on_error);
    old_w = TIFFSetWarningHandler(on_warning);
  }
  ~Messages() {
    TIFFSetErrorHandler(old_e);
    TIFFSetWarningHandler(old_w);
  }
  static bool any_error_contains(const std::string &s) {
    for (auto &e : errors())
      if (e.find(s) != std::string::npos) return true;
    return false;
  }
  static bool any_warning_contains(const std::string &s) {
    for (auto &e : warnings())
      if (e.find(s) != std::string::npos) return true;
    return false;
  }
};

}  // namespace tagrim_test
