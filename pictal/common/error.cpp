// The error manager: default operations and the message table.
#include <stdio.h>
#include <stdlib.h>

#include "pictal/common/internal.h"

namespace pictal {

// The position of an entry is its message code, so the order must match the Msg enum, and
// appending an entry means raising M_LAST_CODE too, or the composer treats the new code as
// unknown. Conversions take 32-bit integers, except that a text may have one "%s" as its sole
// conversion. The closing nullptr sits at index 126, one past M_LAST_CODE.
const char *const message_table[] = {
    "Bogus message code %d", /* 0 */
    "Sorry, there are legal restrictions on arithmetic coding", /* 1 */
    "ALIGN_TYPE is wrong, please fix", /* 2 */
    "MAX_ALLOC_CHUNK is wrong, please fix", /* 3 */
    "Bogus buffer control mode", /* 4 */
    "Invalid component ID %d in SOS", /* 5 */
    "Invalid crop request", /* 6 */
    "DCT coefficient out of range", /* 7 */
    "IDCT output block size %d not supported", /* 8 */
    "Component index %d: mismatching sampling ratio %d:%d, %d:%d, %c", /* 9 */
    "Bogus Huffman table definition", /* 10 */
    "Bogus input colorspace", /* 11 */
    "Bogus JPEG colorspace", /* 12 */
    "Bogus marker length", /* 13 */
    "Wrong JPEG library version: library is %d, caller expects %d", /* 14 */
    "Sampling factors too large for interleaved scan", /* 15 */
    "Invalid memory pool code %d", /* 16 */
    "Unsupported JPEG data precision %d", /* 17 */
    "Invalid progressive parameters Ss=%d Se=%d Ah=%d Al=%d", /* 18 */
    "Invalid progressive parameters at scan script entry %d", /* 19 */
    "Bogus sampling factors", /* 20 */
    "Invalid scan script at entry %d", /* 21 */
    "Improper call to JPEG library in state %d", /* 22 */
    "JPEG parameter struct mismatch: library thinks size is %u, caller expects %u", /* 23 */
    "Bogus virtual array access", /* 24 */
    "Buffer passed to JPEG library is too small", /* 25 */
    "Suspension not allowed here", /* 26 */
    "CCIR601 sampling not implemented yet", /* 27 */
    "Too many color components: %d, max %d", /* 28 */
    "Unsupported color conversion request", /* 29 */
    "Bogus DAC index %d", /* 30 */
    "Bogus DAC value 0x%x", /* 31 */
    "Bogus DHT index %d", /* 32 */
    "Bogus DQT index %d", /* 33 */
    "Empty JPEG image (DNL not supported)", /* 34 */
    "Read from EMS failed", /* 35 */
    "Write to EMS failed", /* 36 */
    "Didn't expect more than one scan", /* 37 */
    "Input file read error", /* 38 */
    "Output file write error --- out of disk space?", /* 39 */
    "Fractional sampling not implemented yet", /* 40 */
    "Huffman code size table overflow", /* 41 */
    "Missing Huffman code table entry", /* 42 */
    "Maximum supported image dimension is %u pixels", /* 43 */
    "Empty input file", /* 44 */
    "Premature end of input file", /* 45 */
    "Cannot transcode due to multiple use of quantization table %d", /* 46 */
    "Scan script does not transmit all data", /* 47 */
    "Invalid color quantization mode change", /* 48 */
    "Not implemented yet", /* 49 */
    "Requested feature was omitted at compile time", /* 50 */
    "Backing store not supported", /* 51 */
    "Huffman table 0x%02x was not defined", /* 52 */
    "JPEG datastream contains no image", /* 53 */
    "Quantization table 0x%02x was not defined", /* 54 */
    "Not a JPEG file: starts with 0x%02x 0x%02x", /* 55 */
    "Insufficient memory (case %d)", /* 56 */
    "Cannot quantize more than %d color components", /* 57 */
    "Cannot quantize to fewer than %d colors", /* 58 */
    "Cannot quantize to more than %d colors", /* 59 */
    "Invalid JPEG file structure: two SOF markers", /* 60 */
    "Invalid JPEG file structure: missing SOS marker", /* 61 */
    "Unsupported JPEG process: SOF type 0x%02x", /* 62 */
    "Invalid JPEG file structure: two SOI markers", /* 63 */
    "Invalid JPEG file structure: SOS before SOF", /* 64 */
    "Failed to create temporary file %s", /* 65 */
    "Read failed on temporary file", /* 66 */
    "Seek failed on temporary file", /* 67 */
    "Write failed on temporary file --- out of disk space?", /* 68 */
    "Application transferred too few scanlines", /* 69 */
    "Unsupported marker type 0x%02x", /* 70 */
    "Virtual array controller messed up", /* 71 */
    "Image too wide for this implementation", /* 72 */
    "Read from XMS failed", /* 73 */
    "Write to XMS failed", /* 74 */
    "pictal JPEG codec, library version 62", /* 75 */
    "Part of the zyn multimedia run-time stack", /* 76 */
    "Caution: quantization tables are too coarse for baseline JPEG", /* 77 */
    "Adobe APP14 marker: version %d, flags 0x%04x 0x%04x, transform %d", /* 78 */
    "Unknown APP0 marker (not JFIF), length %u", /* 79 */
    "Unknown APP14 marker (not Adobe), length %u", /* 80 */
    "Define Arithmetic Table 0x%02x: 0x%02x", /* 81 */
    "Define Huffman Table 0x%02x", /* 82 */
    "Define Quantization Table %d  precision %d", /* 83 */
    "Define Restart Interval %u", /* 84 */
    "Freed EMS handle %u", /* 85 */
    "Obtained EMS handle %u", /* 86 */
    "End Of Image", /* 87 */
    "        %3d %3d %3d %3d %3d %3d %3d %3d", /* 88 */
    "JFIF APP0 marker: version %d.%02d, density %dx%d  %d", /* 89 */
    "Warning: thumbnail image size does not match data length %u", /* 90 */
    "JFIF extension marker: type 0x%02x, length %u", /* 91 */
    "    with %d x %d thumbnail image", /* 92 */
    "Miscellaneous marker 0x%02x, length %u", /* 93 */
    "Unexpected marker 0x%02x", /* 94 */
    "        %4u %4u %4u %4u %4u %4u %4u %4u", /* 95 */
    "Quantizing to %d = %d*%d*%d colors", /* 96 */
    "Quantizing to %d colors", /* 97 */
    "Selected %d colors for quantization", /* 98 */
    "At marker 0x%02x, recovery action %d", /* 99 */
    "RST%d", /* 100 */
    "Smoothing not supported with nonstandard sampling ratios", /* 101 */
    "Start Of Frame 0x%02x: width=%u, height=%u, components=%d", /* 102 */
    "    Component %d: %dhx%dv q=%d", /* 103 */
    "Start of Image", /* 104 */
    "Start Of Scan: %d components", /* 105 */
    "    Component %d: dc=%d ac=%d", /* 106 */
    "  Ss=%d, Se=%d, Ah=%d, Al=%d", /* 107 */
    "Closed temporary file %s", /* 108 */
    "Opened temporary file %s", /* 109 */
    "JFIF extension marker: JPEG-compressed thumbnail image, length %u", /* 110 */
    "JFIF extension marker: palette thumbnail image, length %u", /* 111 */
    "JFIF extension marker: RGB thumbnail image, length %u", /* 112 */
    "Unrecognized component IDs %d %d %d, assuming YCbCr", /* 113 */
    "Freed XMS handle %u", /* 114 */
    "Obtained XMS handle %u", /* 115 */
    "Unknown Adobe color transform code %d", /* 116 */
    "Inconsistent progression sequence for component %d coefficient %d", /* 117 */
    "Corrupt JPEG data: %u extraneous bytes before marker 0x%02x", /* 118 */
    "Corrupt JPEG data: premature end of data segment", /* 119 */
    "Corrupt JPEG data: bad Huffman code", /* 120 */
    "Warning: unknown JFIF revision number %d.%02d", /* 121 */
    "Premature end of JPEG file", /* 122 */
    "Corrupt JPEG data: found marker 0x%02x instead of RST%d", /* 123 */
    "Invalid SOS parameters for sequential JPEG", /* 124 */
    "Application transferred too many scanlines", /* 125 */
    nullptr};

namespace {

// Formatting goes through the compose_message pointer, so an application can replace the wording
// or the output separately. A replacement composer must stay within JPEG_MSG_LENGTH bytes,
// terminator included.
void std_write_message(jpeg_common *obj) {
  char buffer[JPEG_MSG_LENGTH];
  obj->error_manager->compose_message(obj, buffer);
  fprintf(stderr, "%s\n", buffer);
}

// The message is written before jpeg_destroy, while the object is still intact. Ending in exit
// keeps the rule that on_fatal does not return; a program that wants to survive errors installs
// its own handler, usually one that leaves by longjmp.
void std_on_fatal(jpeg_common *obj) {
  obj->error_manager->write_message(obj);
  jpeg_destroy(obj);
  exit(1);
}

void std_on_message(jpeg_common *obj, int32_t level) {
  jpeg_error_manager *err = obj->error_manager;
  if (level < 0) {
    // The count is tested before it is raised, so the first warning finds 0 and is printed. With
    // verbosity 0, three warnings on one image give one line of output and a warning_count of 3;
    // verbosity 3 or more prints them all.
    if (err->warning_count == 0 || err->verbosity >= 3) err->write_message(obj);
    err->warning_count++;
  } else if (err->verbosity >= level) {
    // Traces leave warning_count alone. At the default verbosity 0 a level 0 trace is printed and
    // a level 1 trace is dropped.
    err->write_message(obj);
  }
}

void std_compose_message(jpeg_common *obj, char *buffer) {
  jpeg_error_manager *err = obj->error_manager;
  int32_t code = err->message_code;
  const char *text = nullptr;
  // Code 0 is excluded here because it is the fallback text, not a message to raise. The built-in
  // range is tried first, so it wins where an add-on range overlaps it. With first_addon_code
  // 1000, code 1003 selects addon_table[3].
  if (code > 0 && code <= err->last_message_code && err->message_table) {
    text = err->message_table[code];
  } else if (err->addon_table && code >= err->first_addon_code &&
             code <= err->last_addon_code) {
    text = err->addon_table[code - err->first_addon_code];
  }
  // Reached for a code outside both ranges and for a null table entry. The code replaces the first
  // parameter so that the fallback's "%d" prints it: 200 with the default tables gives "Bogus
  // message code 200". The text comes from the library's own table, even if err->message_table
  // points elsewhere.
  if (!text) {
    err->message_params.i[0] = code;
    text = message_table[0];
  }
  // A "%s" as the first conversion takes the text parameter.
  bool is_text = false;
  // The scan stops at the first percent sign, so later conversions don't affect the choice.
  // "Opened temporary file %s" takes the text branch, while "RST%d" and texts without any
  // conversion take the integer branch.
  for (const char *p = text; *p; p++) {
    if (*p == '%') {
      is_text = p[1] == 's';
      break;
    }
  }
  if (is_text) {
    char param[JPEG_MSG_PARAM_TEXT];
    memcpy(param, err->message_params.s, sizeof param);
    // Forcing the last byte to zero bounds the "%s" even when the parameter was filled without a
    // terminator.
    param[sizeof param - 1] = 0;
    snprintf(buffer, JPEG_MSG_LENGTH, text, param);
  } else {
    const int32_t *p = err->message_params.i;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
    // All eight integers are passed whatever the text uses, since printf ignores surplus
    // arguments; T_RST with a first parameter of 3 gives "RST3". The format is chosen at run time,
    // hence the silenced compiler warning. Longer results are cut to fit the buffer.
    snprintf(buffer, JPEG_MSG_LENGTH, text, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  }
}

// Resetting the count lets the next warning be printed again. Handlers, verbosity and tables keep
// their settings.
void std_clear(jpeg_common *obj) {
  obj->error_manager->warning_count = 0;
  obj->error_manager->message_code = 0;
}

// Slots from n upward are zeroed, so no value from an earlier message can show up in this one:
// fail passes n = 6, which leaves slots 6 and 7 at 0. p is read only below n.
void set_params(jpeg_error_manager *err, int32_t code, const int32_t *p, int n) {
  err->message_code = code;
  for (int i = 0; i < 8; i++) err->message_params.i[i] = i < n ? p[i] : 0;
}

}  // namespace

void fail(void *o, int32_t code, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
          int32_t p6) {
  jpeg_common *obj = common(o);
  const int32_t p[6] = {p1, p2, p3, p4, p5, p6};
  // The handler receives nothing but the object, so code and parameters must be stored before it
  // is called.
  set_params(obj->error_manager, code, p, 6);
  obj->error_manager->on_fatal(obj);
  abort();  // on_fatal must not return
}

void fail_text(void *o, int32_t code, const char *text) {
  jpeg_common *obj = common(o);
  jpeg_error_manager *err = obj->error_manager;
  err->message_code = code;
  // A null text becomes an empty string and a long one is truncated. Copying through "%s" keeps
  // percent signs in the text, such as in a file name, from being read as conversions.
  snprintf(err->message_params.s, JPEG_MSG_PARAM_TEXT, "%s", text ? text : "");
  err->on_fatal(obj);
  // Callers are compiled on the promise of [[noreturn]], so a handler that comes back must end the
  // process here instead of running on.
  abort();
}

// Unlike fail, this returns to the caller, which must be able to carry on with the damaged data.
// Level -1 selects the counting branch of std_on_message.
void warn(void *o, int32_t code, int32_t p1, int32_t p2, int32_t p3, int32_t p4) {
  jpeg_common *obj = common(o);
  const int32_t p[4] = {p1, p2, p3, p4};
  set_params(obj->error_manager, code, p, 4);
  obj->error_manager->on_message(obj, -1);
}

void trace(void *o, int32_t level, int32_t code, int32_t p1, int32_t p2, int32_t p3, int32_t p4,
           int32_t p5, int32_t p6, int32_t p7, int32_t p8) {
  jpeg_common *obj = common(o);
  const int32_t p[8] = {p1, p2, p3, p4, p5, p6, p7, p8};
  // The message is stored before the level is checked, so even a trace that is not printed
  // replaces the previous message_code and parameters. Text is composed only if the handler
  // decides to write it.
  set_params(obj->error_manager, code, p, 8);
  obj->error_manager->on_message(obj, level);
}

}  // namespace pictal

// Fills a record owned by the caller and returns the same pointer, so the call can be assigned
// straight to error_manager. Custom handlers and add-on tables must be set afterwards, because
// this overwrites them. It has to run before anything that may raise a message, since fail, warn
// and trace use the record without a null check.
extern "C" jpeg_error_manager *jpeg_std_error(jpeg_error_manager *err) {
  err->on_fatal = pictal::std_on_fatal;
  err->on_message = pictal::std_on_message;
  err->write_message = pictal::std_write_message;
  err->compose_message = pictal::std_compose_message;
  err->clear = pictal::std_clear;
  err->verbosity = 0;
  err->warning_count = 0;
  err->message_code = 0;
  err->message_table = pictal::message_table;
  err->last_message_code = pictal::M_LAST_CODE;
  // The null table switches add-on messages off, although the range 0 to 0 would match code 0. An
  // application with its own messages sets the table and both bounds together.
  err->addon_table = nullptr;
  err->first_addon_code = 0;
  err->last_addon_code = 0;
  return err;
}
