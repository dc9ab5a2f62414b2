// The error record and the number formatter.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "zyn/core/core_internal.h"
#include "zyn/zyn_core.h"

namespace {

// The formatter works on its own terms: a null string argument prints as "(null)", and the text
// after ZYN_ClearError() is empty, not null.
TEST(CoreError, StoresAndFormats) {
  ZYN_SetError("%s %d", static_cast<const char *>(nullptr), 5);
  EXPECT_STREQ(ZYN_GetError(), "(null) 5");
  ZYN_ClearError();
  EXPECT_STREQ(ZYN_GetError(), "");

  ZYN_SetError("Couldn't open %s", "file.bmp");
  EXPECT_STREQ(ZYN_GetError(), "Couldn't open file.bmp");
  ZYN_SetError("100%% of %u at %c, %x/%X/%o", 7u, 'q', 255u, 255u, 8u);
  EXPECT_STREQ(ZYN_GetError(), "100% of 7 at q, ff/FF/10");
  ZYN_SetError("%i%%", -3);
  EXPECT_STREQ(ZYN_GetError(), "-3%");
  ZYN_SetError("Warning: Can't set %d ms timer resolution", 10);
  EXPECT_STREQ(ZYN_GetError(), "Warning: Can't set 10 ms timer resolution");
  // %f drops trailing zeros, so 1.5 comes back as "1.5", where the C library would print
  // "1.500000".
  ZYN_SetError("%f and %f", 1.5, -0.25);
  EXPECT_STREQ(ZYN_GetError(), "1.5 and -0.25");
}

TEST(CoreError, CodeMessages) {
  // Codes without a message of their own, here 4 and -1, get the fallback text.
  const struct {
    int code;
    const char *text;
  } cases[] = {{ZYN_ERR_NOMEM, "Out of memory"},
               {ZYN_ERR_READ, "Error reading from datastream"},
               {ZYN_ERR_WRITE, "Error writing to datastream"},
               {ZYN_ERR_SEEK, "Error seeking in datastream"},
               {4, "Unknown ZYN error"},
               {-1, "Unknown ZYN error"}};
  for (const auto &c : cases) {
    ZYN_Error(c.code);
    EXPECT_STREQ(ZYN_GetError(), c.text);
  }
}

TEST(CoreError, FiveArgumentsAtMost) {
  ZYN_SetError("%d %d %d %d %d %d|", 1, 2, 3, 4, 5, 6);
  // The record is read directly because the text alone can't show whether the sixth argument was
  // stored or merely not printed.
  const ZYN_ErrorRecord *rec = zyn::core::current_error_record();
  EXPECT_EQ(rec->arg_count, 5);
  // The sixth conversion has no stored argument and prints nothing.
  EXPECT_STREQ(ZYN_GetError(), "1 2 3 4 5 |");
}

TEST(CoreError, LengthModifiersKeepArgumentsAligned) {
  // Each length takes an argument of its own size, so the text that follows
  // is still the text.
  ZYN_SetError("%ld %lld %I64d %lu %s", -7L, -8LL, static_cast<long long>(INT64_MIN),
               static_cast<unsigned long>(4000000000u), "tail");
  EXPECT_STREQ(ZYN_GetError(), "-7 -8 -9223372036854775808 4000000000 tail");
  ZYN_SetError("%zu %hd %s", static_cast<size_t>(123456789012ull), 12, "tail");
  EXPECT_STREQ(ZYN_GetError(), "123456789012 12 tail");
  ZYN_SetError("%lx %s", static_cast<unsigned long>(0xABCDu), "ok");
  EXPECT_STREQ(ZYN_GetError(), "abcd ok");
  // %g prints nothing, yet its double must still be taken from the argument list; otherwise %s
  // would read the wrong argument.
  ZYN_SetError("%g %s", 2.5, "after a float");
  EXPECT_STREQ(ZYN_GetError(), " after a float");
}

TEST(CoreError, LongTextsAreCut) {
  std::string fmt(200, 'f');
  std::string arg(300, 'a');
  ZYN_SetError(fmt.c_str());
  // The format and each string argument are cut separately, both to 127 characters.
  EXPECT_EQ(std::string(ZYN_GetError()), std::string(127, 'f'));
  ZYN_SetError("%s", arg.c_str());
  EXPECT_EQ(std::string(ZYN_GetError()), std::string(127, 'a'));
  // Many long arguments fill the 1024-character text and stop there.
  ZYN_SetError("%s%s%s%s%s%s%s%s%s", arg.c_str(), arg.c_str(), arg.c_str(), arg.c_str(), arg.c_str(),
               arg.c_str(), arg.c_str(), arg.c_str(), arg.c_str());
  // Nine strings are passed, but five are kept and each is cut to 127, so the text ends at 5 * 127
  // = 635 characters.
  EXPECT_EQ(strlen(ZYN_GetError()), 5u * 127u);
}

TEST(CoreError, PointerPrintsInFull) {
  // With 64-bit pointers the value is 0xAB12345678, so a formatter that prints just the low 32
  // bits fails.
  void *p = reinterpret_cast<void *>(static_cast<uintptr_t>(0x12345678u) | (sizeof(void *) > 4 ? (uintptr_t{0xAB} << 32) : 0));
  ZYN_SetError("at %p", p);
  char want[64];
  snprintf(want, sizeof want, "at %llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  EXPECT_STREQ(ZYN_GetError(), want);
}

// Even rounds overwrite the record with other text, so an odd round can't pass on what an earlier
// one left. A result of 1 means that the thread read back something other than its own message.
int error_worker(void *arg) {
  int id = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  char name[32];
  snprintf(name, sizeof name, "thread-%d", id);
  char want[96];
  snprintf(want, sizeof want, "worker %s step %d", name, id);
  for (int i = 0; i < 300; ++i) {
    if (i % 2)
      ZYN_SetError("worker %s step %d", name, id);
    else
      ZYN_SetError("%d %s", i, "noise");
    const char *got = ZYN_GetError();
    if (i % 2 && strcmp(got, want) != 0) return 1;
  }
  return 0;
}

TEST(CoreError, EachThreadHasItsOwnRecord) {
  // Set before the workers start and read after all have ended: their 12 * 300 messages must leave
  // this one alone.
  ZYN_SetError("main %d", 1);
  std::vector<ZYN_Thread *> threads;
  for (int i = 0; i < 12; ++i)
    threads.push_back(ZYN_CreateThread(error_worker, reinterpret_cast<void *>(static_cast<intptr_t>(i))));
  for (ZYN_Thread *t : threads) {
    ASSERT_NE(t, nullptr);
    // Starts at -1 so that a wait which doesn't deliver the thread's result fails the check.
    int status = -1;
    ZYN_WaitThread(t, &status);
    EXPECT_EQ(status, 0);
  }
  EXPECT_STREQ(ZYN_GetError(), "main 1");
}

// ---- the formatter ----

std::string fmt(const char *f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  int n = ZYN_vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  // Each use of this helper also checks the returned count, which is the number of characters
  // stored.
  EXPECT_EQ(n, static_cast<int>(strlen(buf)));
  return buf;
}

std::string libc(const char *f, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, f);
  vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

TEST(CoreFormat, AgreesWithLibcOnSharedConversions) {
  // The smallest int is written as a subtraction because 2147483648 doesn't fit an int, so
  // negating it would give a wider type.
  const int ints[] = {0, 1, -1, 42, -42, 2147483647, -2147483647 - 1, 65535};
  for (int v : ints) {
    EXPECT_EQ(fmt("%d|%i", v, v), libc("%d|%i", v, v));
    EXPECT_EQ(fmt("%u|%o|%x|%X", v, v, v, v), libc("%u|%o|%x|%X", v, v, v, v));
  }
  const long long wide[] = {0, -1, INT64_MIN, INT64_MAX, 1234567890123LL};
  for (long long v : wide) {
    EXPECT_EQ(fmt("%lld %llu %llx %llX %llo", v, v, v, v, v), libc("%lld %llu %llx %llX %llo", v, v, v, v, v));
    // Where long has 32 bits this cuts the larger values, but both formatters get the same l, so
    // the comparison still holds.
    long l = static_cast<long>(v);
    EXPECT_EQ(fmt("%ld %lu %lx", l, l, l), libc("%ld %lu %lx", l, l, l));
  }
  EXPECT_EQ(fmt("%c%c%%%s", 'a', 'b', "text"), libc("%c%c%%%s", 'a', 'b', "text"));
  // %I64d isn't standard C, so the result is compared with fixed text and not with the C
  // library's.
  EXPECT_EQ(fmt("%I64d", static_cast<long long>(-5)), "-5");
  EXPECT_EQ(fmt("%zu", static_cast<size_t>(99)), "99");
  EXPECT_EQ(fmt("%hd", 7), "7");
}

TEST(CoreFormat, WidthAndPrecisionAreSkipped) {
  // Flags, width and precision are read past without effect: no padding to five, no cut to three
  // letters, no rounding to two decimals.
  EXPECT_EQ(fmt("[%5d][%.3s][%08.2f]", 42, "abcdef", 1.5), "[42][abcdef][1.5]");
  // An unknown conversion prints nothing.
  EXPECT_EQ(fmt("a%qb", 1), "ab");
}

TEST(CoreFormat, Floats) {
  // Values are rounded to eight decimals and lose trailing zeros. 0.999999999 carries over to 1,
  // 1e-9 rounds to 0, negative zero loses its sign, and 1e19 lies beyond the signed 64-bit range.
  const struct {
    double v;
    const char *want;
  } cases[] = {{0.0, "0"},          {-0.0, "0"},          {1.0, "1"},
               {-2.5, "-2.5"},      {0.125, "0.125"},     {-0.25, "-0.25"},
               {0.3, "0.3"},        {3.1, "3.1"},         {100.75, "100.75"},
               {4294967296.5, "4294967296.5"},             {0.123456789, "0.12345679"},
               {0.999999999, "1"},  {1e-9, "0"},          {1e19, "10000000000000000000"}};
  for (const auto &c : cases) EXPECT_EQ(fmt("%f", c.v), c.want) << c.v;
  EXPECT_EQ(fmt("%f", 1.0 / 0.0), "inf");
  EXPECT_EQ(fmt("%f", -1.0 / 0.0), "-inf");
  EXPECT_EQ(fmt("%f", 0.0 / 0.0), "nan");
  std::string huge = fmt("%f", 1e300);
  // 1e300 has 301 digits and gets no decimal point. Digits past a double's precision depend on its
  // binary value, so just the length and the first digit are checked.
  EXPECT_EQ(huge.size(), 301u);
  EXPECT_EQ(huge[0], '1');
}

TEST(CoreFormat, TruncatesAndTerminates) {
  char buf[8];
  memset(buf, '#', sizeof buf);
  // Size 4 leaves room for three digits and the terminator. The result is 3, the count stored,
  // where C's snprintf would return 5.
  EXPECT_EQ(ZYN_snprintf(buf, 4, "%d", 12345), 3);
  EXPECT_STREQ(buf, "123");
  EXPECT_EQ(buf[4], '#');
  // Size 0 writes nothing, not even a terminator, so the "123" from before is still there.
  EXPECT_EQ(ZYN_snprintf(buf, 0, "%d", 12345), 0);
  EXPECT_EQ(buf[0], '1');
  EXPECT_EQ(ZYN_snprintf(buf, 1, "%s", "abc"), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ZYN_snprintf(buf, sizeof buf, "%s-%s", "abcd", "efgh"), 7);
  EXPECT_STREQ(buf, "abcd-ef");
  // The number is rounded to "0.12345679" first and cut afterwards; rounding to fit would have
  // given "0.12346".
  EXPECT_EQ(ZYN_snprintf(buf, sizeof buf, "%f", 0.123456789), 7);
  EXPECT_STREQ(buf, "0.12345");
  EXPECT_EQ(ZYN_snprintf(buf, 3, "%f", 12345.5), 2);
  EXPECT_STREQ(buf, "12");
}

}  // namespace
