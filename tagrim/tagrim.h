#ifndef TAGRIM_TAGRIM_H
#define TAGRIM_TAGRIM_H

/* tagrim: reading and writing TIFF files. A TIFF handle opens a file, a
   descriptor or client procedures; it gives the directories and their tags,
   reads and writes strips, tiles and scanlines through the compression
   schemes (none, LZW, PackBits, Deflate, the fax schemes, JPEG, the
   log-luminance and PixarLog schemes, NeXT and ThunderScan), reads any image
   it understands as RGBA, and prints directories. Calls return 1 or 0 (-1
   from reads and writes) and report through replaceable error and warning
   handlers.

   Example: examples/write_images.c writes a TIFF; examples/show_image.c reads one as RGBA. */

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

#if defined(_WIN32)
#  if defined(TAGRIM_BUILD)
/* Used while the library itself is being built as a DLL. */
#    define TAGRIM_EXPORT __declspec(dllexport)
#  elif defined(ZYN_NO_DLLIMPORT)
#    define TAGRIM_EXPORT
#  else
/* The default for client code on Windows. A client that links the library statically must define
   ZYN_NO_DLLIMPORT, or it will look for DLL import symbols. */
#    define TAGRIM_EXPORT __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
/* Keeps the public functions exported even when the library is built with hidden visibility as the
   default. */
#  define TAGRIM_EXPORT __attribute__((visibility("default")))
#else
#  define TAGRIM_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Basic types ------------------------------------------------------- */

typedef struct tiff TIFF;

/* Being signed leaves room for -1 but limits a size to 0x7FFFFFFF bytes; the size functions report
   anything larger and return 0. */
typedef int32_t tsize_t;   /* byte counts, -1 for "as much as there is" */
typedef uint32_t toff_t;   /* file offsets (32-bit files only) */
/* With separate planes the number runs on through the planes, so it identifies both the rows and
   the sample. */
typedef uint32_t tstrip_t; /* strip number */
typedef uint32_t ttile_t;  /* tile number */
typedef uint16_t tsample_t;
typedef uint16_t tdir_t;
typedef void *tdata_t;
/* The client's own file handle. It is handed back as the first argument of the client procedures
   and is not interpreted by their types. */
typedef void *thandle_t;

#define TIFF_VERSION 42
/* BigTIFF uses 64-bit offsets, which neither toff_t nor the header below can hold. */
#define TIFF_BIGTIFF_VERSION 43
/* Both bytes of this mark and of the next are equal, so they compare correctly before the file's
   byte order is known. */
#define TIFF_BIGENDIAN 0x4d4d
#define TIFF_LITTLEENDIAN 0x4949
/* These two bytes differ, so a comparison with this mark depends on the order in which they were
   loaded. */
#define MDI_LITTLEENDIAN 0x5045

/* The 8-byte file header, held in host order. */
typedef struct {
  /* The members take 2 + 2 + 4 bytes with no padding, so the struct has the same layout as the
     header in the file. Keep their order and widths. */
  uint16_t magic;
  uint16_t version;
  /* Counted from the start of the file; it leads to the first directory, and each directory then
     gives the offset of the next. */
  uint32_t first_dir_offset;
} TIFFHeader;

/* Field types of directory entries. */
typedef int TIFFDataType;
/* These numbers also index the 14-entry shift and mask tables that extract values held inside
   directory entries, so a new type needs a new entry in each table. */
#define TIFF_NOTYPE 0
#define TIFF_BYTE 1
#define TIFF_ASCII 2
#define TIFF_SHORT 3
#define TIFF_LONG 4
/* Two 32-bit integers, numerator then denominator. At 8 bytes it cannot fit in the 4-byte value
   field of an entry, which then holds an offset. */
#define TIFF_RATIONAL 5
#define TIFF_SBYTE 6
#define TIFF_UNDEFINED 7
#define TIFF_SSHORT 8
#define TIFF_SLONG 9
#define TIFF_SRATIONAL 10
#define TIFF_FLOAT 11
#define TIFF_DOUBLE 12
/* A 32-bit directory offset, stored like a LONG. As the highest type number it sets the size of
   the type tables. */
#define TIFF_IFD 13

/* ---- Client procedures and handlers ---------------------------------- */

typedef tsize_t (*TIFFReadWriteProc)(thandle_t, tdata_t, tsize_t);
/* The last argument is the origin, as for the C library's seek functions; the result is the
   resulting position. */
typedef toff_t (*TIFFSeekProc)(thandle_t, toff_t, int);
typedef int (*TIFFCloseProc)(thandle_t);
typedef toff_t (*TIFFSizeProc)(thandle_t);
/* Passes the mapped address and its length back through the two pointers; the unmap procedure
   takes the same pair. */
typedef int (*TIFFMapFileProc)(thandle_t, tdata_t *, toff_t *);
typedef void (*TIFFUnmapFileProc)(thandle_t, tdata_t, toff_t);

/* Receives the format and its arguments unexpanded, so the handler does the formatting and must
   use the va_list no more than once without copying it. */
typedef void (*TIFFErrorHandler)(const char *module, const char *fmt, va_list ap);
/* Also receives the client handle, which lets one handler tell open files apart. The geometry
   functions pass the handle's client data here and its file name as the module. */
typedef void (*TIFFErrorHandlerExt)(thandle_t client, const char *module, const char *fmt,
                                    va_list ap);

/* ---- Tag dictionary ----------------------------------------------------- */

#define TIFF_VARIABLE (-1)  /* count taken from the data */
/* The special counts are negative so that they cannot be confused with a real number of values. */
#define TIFF_SPP (-2)       /* one value per sample */
#define TIFF_VARIABLE2 (-3) /* variable, with a 32-bit count */

#define FIELD_IGNORE 0
/* A tag with this bit has no bit of its own; its value is kept in a general list and not in a
   dedicated directory member. */
#define FIELD_CUSTOM 65
#define FIELD_CODEC 66 /* first bit available to codecs */
/* Bits 66 to 127 leave 62 for codecs, and the whole range of 128 fills four 32-bit words. */
#define FIELD_LAST 127

/* One row of a tag table. Such tables are given to TIFFMergeFieldInfo to teach a handle new tags,
   or to TIFFReadCustomDirectory to describe a private directory. */
typedef struct {
  /* Tags in a file are 16 bits wide; the wider type makes room for pseudo-tags such as
     TIFFTAG_FAXMODE at 65536, which no file entry can carry. */
  uint32_t tag;            /* tag number; above 0xFFFF: pseudo-tag */
  int16_t read_count;      /* values read, or TIFF_VARIABLE/TIFF_SPP/TIFF_VARIABLE2 */
  int16_t write_count;     /* values written, same conventions */
  TIFFDataType type;       /* TIFF_NOTYPE accepts any type */
  uint16_t set_bit;        /* field bit, FIELD_CUSTOM or FIELD_IGNORE */
  unsigned char changeable;   /* may be set once image data has been written */
  /* When set, the variable arguments hold a count before the data pointer. Callers must match
     this, since the compiler cannot check it. */
  unsigned char count_passed; /* set/get pass the value count explicitly */
  char *name;
} TIFFFieldInfo;

typedef int (*TIFFVSetMethod)(TIFF *, uint32_t, va_list);
typedef int (*TIFFVGetMethod)(TIFF *, uint32_t, va_list);
typedef void (*TIFFPrintMethod)(TIFF *, FILE *, long);

/* The handle's current tag functions. Code that adds tags customarily saves the old pointers,
   installs its own and passes unknown tags on to the saved ones; otherwise the standard tags stop
   working. */
typedef struct {
  TIFFVSetMethod vsetfield;
  TIFFVGetMethod vgetfield;
  TIFFPrintMethod printdir;
} TIFFTagMethods;

/* Called with a handle so that an application can add its tags to it. TIFFSetTagExtender returns
   the previous one, which a new extender should call in turn. */
typedef void (*TIFFExtendProc)(TIFF *);

/* ---- Codecs ------------------------------------------------------------- */

typedef int (*TIFFInitMethod)(TIFF *, int scheme);

typedef struct {
  char *name;
  uint16_t scheme;
  TIFFInitMethod init;
} TIFFCodec;

/* ---- Tags and their values -------------------------------------------- */

#define TIFFTAG_SUBFILETYPE 254
#define FILETYPE_REDUCEDIMAGE 0x1
#define FILETYPE_PAGE 0x2
#define FILETYPE_MASK 0x4
#define TIFFTAG_OSUBFILETYPE 255
#define TIFFTAG_IMAGEWIDTH 256
#define TIFFTAG_IMAGELENGTH 257
#define TIFFTAG_BITSPERSAMPLE 258
#define TIFFTAG_COMPRESSION 259
#define COMPRESSION_NONE 1
#define COMPRESSION_CCITTRLE 2
#define COMPRESSION_CCITTFAX3 3
#define COMPRESSION_CCITTFAX4 4
#define COMPRESSION_LZW 5
#define COMPRESSION_OJPEG 6
#define COMPRESSION_JPEG 7
#define COMPRESSION_ADOBE_DEFLATE 8
#define COMPRESSION_NEXT 32766
#define COMPRESSION_CCITTRLEW 32771
#define COMPRESSION_PACKBITS 32773
#define COMPRESSION_THUNDERSCAN 32809
#define COMPRESSION_PIXARLOG 32909
#define COMPRESSION_DEFLATE 32946
#define COMPRESSION_JBIG 34661
#define COMPRESSION_VESKALOG 34676
#define COMPRESSION_VESKALOG24 34677
#define TIFFTAG_PHOTOMETRIC 262
#define PHOTOMETRIC_MINISWHITE 0
#define PHOTOMETRIC_MINISBLACK 1
#define PHOTOMETRIC_RGB 2
#define PHOTOMETRIC_PALETTE 3
#define PHOTOMETRIC_MASK 4
#define PHOTOMETRIC_SEPARATED 5
#define PHOTOMETRIC_YCBCR 6
#define PHOTOMETRIC_CIELAB 8
#define PHOTOMETRIC_LOGL 32844
#define PHOTOMETRIC_LOGLUV 32845
#define TIFFTAG_THRESHHOLDING 263
#define TIFFTAG_CELLWIDTH 264
#define TIFFTAG_CELLLENGTH 265
#define TIFFTAG_FILLORDER 266
#define FILLORDER_MSB2LSB 1
#define FILLORDER_LSB2MSB 2
#define TIFFTAG_DOCUMENTNAME 269
#define TIFFTAG_IMAGEDESCRIPTION 270
#define TIFFTAG_MAKE 271
#define TIFFTAG_MODEL 272
#define TIFFTAG_STRIPOFFSETS 273
#define TIFFTAG_ORIENTATION 274
#define ORIENTATION_TOPLEFT 1
#define ORIENTATION_TOPRIGHT 2
#define ORIENTATION_BOTRIGHT 3
#define ORIENTATION_BOTLEFT 4
#define ORIENTATION_LEFTTOP 5
#define ORIENTATION_RIGHTTOP 6
#define ORIENTATION_RIGHTBOT 7
#define ORIENTATION_LEFTBOT 8
#define TIFFTAG_SAMPLESPERPIXEL 277
#define TIFFTAG_ROWSPERSTRIP 278
#define TIFFTAG_STRIPBYTECOUNTS 279
#define TIFFTAG_MINSAMPLEVALUE 280
#define TIFFTAG_MAXSAMPLEVALUE 281
#define TIFFTAG_XRESOLUTION 282
#define TIFFTAG_YRESOLUTION 283
#define TIFFTAG_PLANARCONFIG 284
#define PLANARCONFIG_CONTIG 1
#define PLANARCONFIG_SEPARATE 2
#define TIFFTAG_PAGENAME 285
#define TIFFTAG_XPOSITION 286
#define TIFFTAG_YPOSITION 287
#define TIFFTAG_FREEOFFSETS 288
#define TIFFTAG_FREEBYTECOUNTS 289
#define TIFFTAG_GRAYRESPONSEUNIT 290
#define TIFFTAG_GRAYRESPONSECURVE 291
#define TIFFTAG_RESOLUTIONUNIT 296
#define RESUNIT_NONE 1
#define RESUNIT_INCH 2
#define RESUNIT_CENTIMETER 3
#define TIFFTAG_PAGENUMBER 297
#define TIFFTAG_COLORRESPONSEUNIT 300
#define TIFFTAG_TRANSFERFUNCTION 301
#define TIFFTAG_SOFTWARE 305
#define TIFFTAG_DATETIME 306
#define TIFFTAG_ARTIST 315
#define TIFFTAG_HOSTCOMPUTER 316
#define TIFFTAG_PREDICTOR 317
#define PREDICTOR_NONE 1
#define PREDICTOR_HORIZONTAL 2
#define PREDICTOR_FLOATINGPOINT 3
#define TIFFTAG_WHITEPOINT 318
#define TIFFTAG_PRIMARYCHROMATICITIES 319
#define TIFFTAG_COLORMAP 320
#define TIFFTAG_HALFTONEHINTS 321
#define TIFFTAG_TILEWIDTH 322
#define TIFFTAG_TILELENGTH 323
#define TIFFTAG_TILEOFFSETS 324
#define TIFFTAG_TILEBYTECOUNTS 325
#define TIFFTAG_SUBIFD 330
#define TIFFTAG_INKSET 332
#define INKSET_CMYK 1
#define TIFFTAG_INKNAMES 333
#define TIFFTAG_NUMBEROFINKS 334
#define TIFFTAG_DOTRANGE 336
#define TIFFTAG_TARGETPRINTER 337
#define TIFFTAG_EXTRASAMPLES 338
#define EXTRASAMPLE_UNSPECIFIED 0
#define EXTRASAMPLE_ASSOCALPHA 1
#define EXTRASAMPLE_UNASSALPHA 2
#define TIFFTAG_SAMPLEFORMAT 339
#define SAMPLEFORMAT_UINT 1
#define SAMPLEFORMAT_INT 2
#define SAMPLEFORMAT_IEEEFP 3
#define SAMPLEFORMAT_VOID 4
#define SAMPLEFORMAT_COMPLEXINT 5
#define SAMPLEFORMAT_COMPLEXIEEEFP 6
#define TIFFTAG_SMINSAMPLEVALUE 340
#define TIFFTAG_SMAXSAMPLEVALUE 341
#define TIFFTAG_CLIPPATH 343
#define TIFFTAG_XCLIPPATHUNITS 344
#define TIFFTAG_YCLIPPATHUNITS 345
#define TIFFTAG_YCBCRCOEFFICIENTS 529
#define TIFFTAG_YCBCRSUBSAMPLING 530
#define TIFFTAG_YCBCRPOSITIONING 531
#define TIFFTAG_REFERENCEBLACKWHITE 532
#define TIFFTAG_XMLPACKET 700
#define TIFFTAG_MATTEING 32995
#define TIFFTAG_DATATYPE 32996
#define TIFFTAG_IMAGEDEPTH 32997
#define TIFFTAG_TILEDEPTH 32998
#define TIFFTAG_COPYRIGHT 33432
#define TIFFTAG_RICHTIFFIPTC 33723
#define TIFFTAG_PHOTOSHOP 34377
#define TIFFTAG_EXIFIFD 34665
#define TIFFTAG_ICCPROFILE 34675
#define TIFFTAG_GPSIFD 34853
#define TIFFTAG_STONITS 37439
#define TIFFTAG_INTEROPERABILITYIFD 40965

/* EXIF tags (read with TIFFReadEXIFDirectory). */
#define EXIFTAG_EXPOSURETIME 33434
#define EXIFTAG_FNUMBER 33437
#define EXIFTAG_ISOSPEEDRATINGS 34855
#define EXIFTAG_EXIFVERSION 36864
#define EXIFTAG_DATETIMEORIGINAL 36867
#define EXIFTAG_FLASH 37385
#define EXIFTAG_FOCALLENGTH 37386
#define EXIFTAG_MAKERNOTE 37500
#define EXIFTAG_USERCOMMENT 37510
#define EXIFTAG_PIXELXDIMENSION 40962
#define EXIFTAG_PIXELYDIMENSION 40963

/* Fax codecs: their tags and values. */
#define TIFFTAG_GROUP3OPTIONS 292
#define GROUP3OPT_2DENCODING 0x1
#define GROUP3OPT_UNCOMPRESSED 0x2
#define GROUP3OPT_FILLBITS 0x4
#define TIFFTAG_GROUP4OPTIONS 293
#define GROUP4OPT_UNCOMPRESSED 0x2
#define TIFFTAG_BADFAXLINES 326
#define TIFFTAG_CLEANFAXDATA 327
#define CLEANFAXDATA_CLEAN 0
#define CLEANFAXDATA_REGENERATED 1
#define CLEANFAXDATA_UNCLEAN 2
#define TIFFTAG_CONSECUTIVEBADFAXLINES 328
#define TIFFTAG_FAXRECVPARAMS 34908
#define TIFFTAG_FAXSUBADDRESS 34909
#define TIFFTAG_FAXRECVTIME 34910
#define TIFFTAG_FAXDCS 34911
/* The JPEG codec (scheme 7): quantization and Huffman tables shared by
   every strip or tile. */
#define TIFFTAG_JPEGTABLES 347

/* Pseudo-tags (codec settings, never written to files). */
/* The JPEG codec: the quality of the quantization tables, whether YCbCr
   data passes raw (down-sampled clumps) or as RGB through the JPEG colour
   conversion, and which tables go into JPEGTables. */
#define TIFFTAG_JPEGQUALITY 65537
#define TIFFTAG_JPEGCOLORMODE 65538
#define JPEGCOLORMODE_RAW 0
#define JPEGCOLORMODE_RGB 1
#define TIFFTAG_JPEGTABLESMODE 65539
#define JPEGTABLESMODE_QUANT 0x1
#define JPEGTABLESMODE_HUFF 0x2
#define TIFFTAG_ZIPQUALITY 65557
#define TIFFTAG_FAXMODE 65536
#define FAXMODE_CLASSIC 0x0000
#define FAXMODE_NORTC 0x0001
#define FAXMODE_NOEOL 0x0002
#define FAXMODE_BYTEALIGN 0x0004
#define FAXMODE_WORDALIGN 0x0008
#define FAXMODE_CLASSF FAXMODE_NORTC
#define TIFFTAG_FAXFILLFUNC 65540
/* The log-luminance codecs (schemes 34676 and 34677): the application's
   data format and the encoder's rounding. */
#define TIFFTAG_VESKALOGDATAFMT 65560
#define VESKALOGDATAFMT_FLOAT 0 /* Y or X, Y, Z as floats */
#define VESKALOGDATAFMT_16BIT 1 /* 16-bit log luminance (and u, v x 32768) */
#define VESKALOGDATAFMT_RAW 2   /* the file's 32-bit pixel codes */
#define VESKALOGDATAFMT_8BIT 3  /* display grey or R, G, B bytes */
#define TIFFTAG_VESKALOGENCODE 65561
#define VESKALOGENCODE_TRUNCATE 0
#define VESKALOGENCODE_DITHER 1
/* The PixarLog codec (scheme 32909): the application's data format and the
   Deflate level. */
#define TIFFTAG_PIXARLOGDATAFMT 65549
#define PIXARLOGDATAFMT_8BIT 0     /* 8-bit linear */
#define PIXARLOGDATAFMT_8BITABGR 1 /* 8-bit linear, A, B, G, R per pixel (decoding) */
#define PIXARLOGDATAFMT_11BITLOG 2 /* the 11-bit codes in 16-bit words (decoding) */
#define PIXARLOGDATAFMT_12BIT 3    /* 12-bit linear, 2048 meaning 1.0 (decoding) */
#define PIXARLOGDATAFMT_16BIT 4    /* 16-bit linear */
#define PIXARLOGDATAFMT_FLOAT 5    /* 32-bit float linear */
#define TIFFTAG_PIXARLOGQUALITY 65558

/* The fax decoders' row filler (TIFFTAG_FAXFILLFUNC): turns alternating
   white and black runs (white first) into a row of bits, white 0 and black
   1: (row, first run, end of runs, row width in pixels). */
typedef void (*TIFFFaxFillFunc)(unsigned char *, uint32_t *, uint32_t *, uint32_t);

/* Flags of TIFFPrintDirectory. */
#define TIFFPRINT_NONE 0x0
#define TIFFPRINT_STRIPS 0x1
#define TIFFPRINT_CURVES 0x2
#define TIFFPRINT_COLORMAP 0x4

/* ---- Opening and closing ------------------------------------------------ */

TAGRIM_EXPORT TIFF *TIFFOpen(const char *name, const char *mode);
TAGRIM_EXPORT TIFF *TIFFOpenW(const wchar_t *name, const char *mode);
TAGRIM_EXPORT TIFF *TIFFFdOpen(int fd, const char *name, const char *mode);
/* The general way to open: the other procedures receive the client value as their first argument,
   so the data may come from memory or any other source that can read, write and seek. */
TAGRIM_EXPORT TIFF *TIFFClientOpen(const char *name, const char *mode, thandle_t client,
                                   TIFFReadWriteProc readproc, TIFFReadWriteProc writeproc,
                                   TIFFSeekProc seekproc, TIFFCloseProc closeproc,
                                   TIFFSizeProc sizeproc, TIFFMapFileProc mapproc,
                                   TIFFUnmapFileProc unmapproc);
/* Releases the handle but leaves the client's file open, whereas TIFFClose also calls the close
   procedure. The handle must not be used after either. */
TAGRIM_EXPORT void TIFFCleanup(TIFF *);
TAGRIM_EXPORT void TIFFClose(TIFF *);

/* ---- Accessors ------------------------------------------------------------ */

TAGRIM_EXPORT const char *TIFFFileName(TIFF *);
TAGRIM_EXPORT const char *TIFFSetFileName(TIFF *, const char *);
TAGRIM_EXPORT int TIFFFileno(TIFF *);
TAGRIM_EXPORT int TIFFSetFileno(TIFF *, int);
TAGRIM_EXPORT thandle_t TIFFClientdata(TIFF *);
TAGRIM_EXPORT thandle_t TIFFSetClientdata(TIFF *, thandle_t);
TAGRIM_EXPORT int TIFFGetMode(TIFF *);
TAGRIM_EXPORT int TIFFSetMode(TIFF *, int);
TAGRIM_EXPORT int TIFFIsTiled(TIFF *);
TAGRIM_EXPORT int TIFFIsByteSwapped(TIFF *);
TAGRIM_EXPORT int TIFFIsUpSampled(TIFF *);
TAGRIM_EXPORT int TIFFIsMSB2LSB(TIFF *);
TAGRIM_EXPORT int TIFFIsBigEndian(TIFF *);
TAGRIM_EXPORT uint32_t TIFFCurrentRow(TIFF *);
TAGRIM_EXPORT tdir_t TIFFCurrentDirectory(TIFF *);
TAGRIM_EXPORT tstrip_t TIFFCurrentStrip(TIFF *);
TAGRIM_EXPORT ttile_t TIFFCurrentTile(TIFF *);
TAGRIM_EXPORT TIFFReadWriteProc TIFFGetReadProc(TIFF *);
TAGRIM_EXPORT TIFFReadWriteProc TIFFGetWriteProc(TIFF *);
TAGRIM_EXPORT TIFFSeekProc TIFFGetSeekProc(TIFF *);
TAGRIM_EXPORT TIFFCloseProc TIFFGetCloseProc(TIFF *);
TAGRIM_EXPORT TIFFSizeProc TIFFGetSizeProc(TIFF *);
TAGRIM_EXPORT TIFFMapFileProc TIFFGetMapFileProc(TIFF *);
TAGRIM_EXPORT TIFFUnmapFileProc TIFFGetUnmapFileProc(TIFF *);
/* The version banner of the library. */
TAGRIM_EXPORT const char *TIFFGetVersion(void);

/* Finds a pointer that TIFFSetClientInfo stored under the same name. This lets independent modules
   attach their own data to one handle. */
TAGRIM_EXPORT void *TIFFGetClientInfo(TIFF *, const char *name);
TAGRIM_EXPORT void TIFFSetClientInfo(TIFF *, void *data, const char *name);

/* ---- Messages ------------------------------------------------------------- */

TAGRIM_EXPORT TIFFErrorHandler TIFFSetErrorHandler(TIFFErrorHandler);
/* Returns the handler that was in place, so a caller can restore it. The setting belongs to the
   library and not to a single handle. */
TAGRIM_EXPORT TIFFErrorHandlerExt TIFFSetErrorHandlerExt(TIFFErrorHandlerExt);
TAGRIM_EXPORT TIFFErrorHandler TIFFSetWarningHandler(TIFFErrorHandler);
TAGRIM_EXPORT TIFFErrorHandlerExt TIFFSetWarningHandlerExt(TIFFErrorHandlerExt);
/* The attribute makes the compiler check the arguments against the format, counting parameters
   from 1: the format is the second, its values start at the third. The Ext forms have one more
   leading parameter, hence 3 and 4. */
TAGRIM_EXPORT void TIFFError(const char *module, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
TAGRIM_EXPORT void TIFFWarning(const char *module, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
TAGRIM_EXPORT void TIFFErrorExt(thandle_t client, const char *module, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
TAGRIM_EXPORT void TIFFWarningExt(thandle_t client, const char *module, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* ---- Byte order, bits and memory ---------------------------------------- */

TAGRIM_EXPORT void TIFFSwabShort(uint16_t *);
TAGRIM_EXPORT void TIFFSwabLong(uint32_t *);
TAGRIM_EXPORT void TIFFSwabDouble(double *);
/* In this and the other array forms n counts values, not bytes; for triples it covers 3 * n bytes. */
TAGRIM_EXPORT void TIFFSwabArrayOfShort(uint16_t *, unsigned long n);
TAGRIM_EXPORT void TIFFSwabArrayOfTriples(uint8_t *, unsigned long n);
TAGRIM_EXPORT void TIFFSwabArrayOfLong(uint32_t *, unsigned long n);
TAGRIM_EXPORT void TIFFSwabArrayOfDouble(double *, unsigned long n);
/* Points to a shared constant table of 256 bytes, which must not be freed. Nonzero selects the
   reversed values, zero the identity. */
TAGRIM_EXPORT const unsigned char *TIFFGetBitRevTable(int reversed);
TAGRIM_EXPORT void TIFFReverseBits(unsigned char *, unsigned long n);

TAGRIM_EXPORT tdata_t _TIFFmalloc(tsize_t);
TAGRIM_EXPORT tdata_t _TIFFrealloc(tdata_t, tsize_t);
/* Releases memory from _TIFFmalloc and _TIFFrealloc; do not mix these with another allocator. */
TAGRIM_EXPORT void _TIFFfree(tdata_t);
TAGRIM_EXPORT void _TIFFmemset(tdata_t, int, tsize_t);
TAGRIM_EXPORT void _TIFFmemcpy(tdata_t, const void *, tsize_t);
TAGRIM_EXPORT int _TIFFmemcmp(const void *, const void *, tsize_t);

/* ---- Fields --------------------------------------------------------------- */

TAGRIM_EXPORT int TIFFSetField(TIFF *, uint32_t tag, ...);
TAGRIM_EXPORT int TIFFVSetField(TIFF *, uint32_t tag, va_list);
TAGRIM_EXPORT int TIFFGetField(TIFF *, uint32_t tag, ...);
TAGRIM_EXPORT int TIFFVGetField(TIFF *, uint32_t tag, va_list);
/* Works like TIFFGetField but supplies the standard default for tags that have one and were not
   set. */
TAGRIM_EXPORT int TIFFGetFieldDefaulted(TIFF *, uint32_t tag, ...);
TAGRIM_EXPORT int TIFFVGetFieldDefaulted(TIFF *, uint32_t tag, va_list);
TAGRIM_EXPORT void TIFFMergeFieldInfo(TIFF *, const TIFFFieldInfo[], int n);
TAGRIM_EXPORT const TIFFFieldInfo *TIFFFindFieldInfo(TIFF *, uint32_t tag, TIFFDataType);
TAGRIM_EXPORT const TIFFFieldInfo *TIFFFindFieldInfoByName(TIFF *, const char *, TIFFDataType);
TAGRIM_EXPORT const TIFFFieldInfo *TIFFFieldWithTag(TIFF *, uint32_t tag);
TAGRIM_EXPORT const TIFFFieldInfo *TIFFFieldWithName(TIFF *, const char *name);
TAGRIM_EXPORT int TIFFDataWidth(TIFFDataType);
TAGRIM_EXPORT TIFFExtendProc TIFFSetTagExtender(TIFFExtendProc);
TAGRIM_EXPORT TIFFTagMethods *TIFFAccessTagMethods(TIFF *);
TAGRIM_EXPORT int TIFFGetTagListCount(TIFF *);
TAGRIM_EXPORT uint32_t TIFFGetTagListEntry(TIFF *, int index);
TAGRIM_EXPORT int TIFFReassignTagToIgnore(int task, int tag);
/* Values for the task argument of TIFFReassignTagToIgnore: add a tag to the ignore list, ask
   whether it is there, or empty the list. */
#define TIS_STORE 0
#define TIS_EXTRACT 1
#define TIS_EMPTY 2
TAGRIM_EXPORT int TIFFCreateDirectory(TIFF *);
TAGRIM_EXPORT void TIFFFreeDirectory(TIFF *);

/* ---- Directories ---------------------------------------------------------- */

TAGRIM_EXPORT int TIFFReadDirectory(TIFF *);
TAGRIM_EXPORT int TIFFReadCustomDirectory(TIFF *, toff_t offset, const TIFFFieldInfo[],
                                          size_t n);
TAGRIM_EXPORT int TIFFReadEXIFDirectory(TIFF *, toff_t offset);
TAGRIM_EXPORT tdir_t TIFFNumberOfDirectories(TIFF *);
TAGRIM_EXPORT int TIFFSetDirectory(TIFF *, tdir_t n);
/* Takes a file offset, such as one from TIFFTAG_SUBIFD, while TIFFSetDirectory takes a position in
   the main chain. */
TAGRIM_EXPORT int TIFFSetSubDirectory(TIFF *, uint32_t offset);
TAGRIM_EXPORT uint32_t TIFFCurrentDirOffset(TIFF *);
TAGRIM_EXPORT int TIFFLastDirectory(TIFF *);
TAGRIM_EXPORT int TIFFUnlinkDirectory(TIFF *, tdir_t n);
TAGRIM_EXPORT int TIFFWriteDirectory(TIFF *);
TAGRIM_EXPORT int TIFFCheckpointDirectory(TIFF *);
TAGRIM_EXPORT int TIFFRewriteDirectory(TIFF *);
TAGRIM_EXPORT void TIFFPrintDirectory(TIFF *, FILE *, long flags);

/* ---- Strips and tiles ----------------------------------------------------- */

TAGRIM_EXPORT tstrip_t TIFFComputeStrip(TIFF *, uint32_t row, tsample_t sample);
TAGRIM_EXPORT tstrip_t TIFFNumberOfStrips(TIFF *);
TAGRIM_EXPORT tsize_t TIFFScanlineSize(TIFF *);
TAGRIM_EXPORT tsize_t TIFFRasterScanlineSize(TIFF *);
TAGRIM_EXPORT tsize_t TIFFStripSize(TIFF *);
TAGRIM_EXPORT tsize_t TIFFVStripSize(TIFF *, uint32_t nrows);
/* Gives the stored, possibly compressed size, where TIFFStripSize gives the decoded one; -1 means
   failure. */
TAGRIM_EXPORT tsize_t TIFFRawStripSize(TIFF *, tstrip_t);
TAGRIM_EXPORT uint32_t TIFFDefaultStripSize(TIFF *, uint32_t request);
TAGRIM_EXPORT ttile_t TIFFComputeTile(TIFF *, uint32_t x, uint32_t y, uint32_t z, tsample_t s);
/* Call this before TIFFComputeTile, which does not check its coordinates. */
TAGRIM_EXPORT int TIFFCheckTile(TIFF *, uint32_t x, uint32_t y, uint32_t z, tsample_t s);
TAGRIM_EXPORT ttile_t TIFFNumberOfTiles(TIFF *);
TAGRIM_EXPORT tsize_t TIFFTileRowSize(TIFF *);
TAGRIM_EXPORT tsize_t TIFFTileSize(TIFF *);
TAGRIM_EXPORT tsize_t TIFFVTileSize(TIFF *, uint32_t nrows);
/* Both pointers are input and output: put in the wanted size, or 0 for the default, and read back
   the size to use. */
TAGRIM_EXPORT void TIFFDefaultTileSize(TIFF *, uint32_t *width, uint32_t *length);

TAGRIM_EXPORT int TIFFReadScanline(TIFF *, tdata_t buf, uint32_t row, tsample_t sample);
TAGRIM_EXPORT tsize_t TIFFReadEncodedStrip(TIFF *, tstrip_t, tdata_t buf, tsize_t size);
/* Raw calls move the stored bytes without running the codec, so buffers are sized with
   TIFFRawStripSize and not TIFFStripSize. */
TAGRIM_EXPORT tsize_t TIFFReadRawStrip(TIFF *, tstrip_t, tdata_t buf, tsize_t size);
TAGRIM_EXPORT tsize_t TIFFReadEncodedTile(TIFF *, ttile_t, tdata_t buf, tsize_t size);
TAGRIM_EXPORT tsize_t TIFFReadRawTile(TIFF *, ttile_t, tdata_t buf, tsize_t size);
/* Takes pixel coordinates inside the tile where TIFFReadEncodedTile takes a tile number. */
TAGRIM_EXPORT tsize_t TIFFReadTile(TIFF *, tdata_t buf, uint32_t x, uint32_t y, uint32_t z,
                                   tsample_t s);
TAGRIM_EXPORT int TIFFReadBufferSetup(TIFF *, tdata_t buf, tsize_t size);

TAGRIM_EXPORT int TIFFWriteCheck(TIFF *, int tiles, const char *module);
TAGRIM_EXPORT int TIFFSetupStrips(TIFF *);
TAGRIM_EXPORT int TIFFWriteBufferSetup(TIFF *, tdata_t buf, tsize_t size);
TAGRIM_EXPORT int TIFFWriteScanline(TIFF *, tdata_t buf, uint32_t row, tsample_t sample);
TAGRIM_EXPORT tsize_t TIFFWriteEncodedStrip(TIFF *, tstrip_t, tdata_t data, tsize_t cc);
TAGRIM_EXPORT tsize_t TIFFWriteRawStrip(TIFF *, tstrip_t, tdata_t data, tsize_t cc);
TAGRIM_EXPORT tsize_t TIFFWriteEncodedTile(TIFF *, ttile_t, tdata_t data, tsize_t cc);
TAGRIM_EXPORT tsize_t TIFFWriteRawTile(TIFF *, ttile_t, tdata_t data, tsize_t cc);
TAGRIM_EXPORT tsize_t TIFFWriteTile(TIFF *, tdata_t buf, uint32_t x, uint32_t y, uint32_t z,
                                    tsample_t s);
TAGRIM_EXPORT void TIFFSetWriteOffset(TIFF *, toff_t offset);
TAGRIM_EXPORT int TIFFFlushData(TIFF *);
TAGRIM_EXPORT int TIFFFlush(TIFF *);

/* ---- RGBA image reading -------------------------------------------------- */

/* Packed pixels: R | G << 8 | B << 16 | A << 24. */
#define TIFFGetR(abgr) ((abgr) & 0xff)
/* For 0xFF112233 the macros give R = 0x33, G = 0x22, B = 0x11 and A = 0xFF. They work on the
   value, so the result does not depend on the host's byte order. */
#define TIFFGetG(abgr) (((abgr) >> 8) & 0xff)
#define TIFFGetB(abgr) (((abgr) >> 16) & 0xff)
#define TIFFGetA(abgr) (((abgr) >> 24) & 0xff)

/* Describes the output display of the CIE L*a*b* conversion. */
typedef struct {
  float matrix[3][3];      /* rows for red, green, blue: X, Y, Z to channel luminance */
  float max_luminance[3];  /* luminance at full output */
  uint32_t white_code[3];  /* output value at full output */
  float min_luminance[3];  /* luminance at zero output */
  float gamma[3];
} TIFFDisplayModel;

/* YCbCr conversion tables (16 fraction bits). */
typedef struct {
  unsigned char *clamp_table; /* valid for indices -256 ... 767 */
  int32_t *red_from_cr;
  int32_t *blue_from_cb;
  int32_t *green_from_cr;
  int32_t *green_from_cb;
  int32_t *luma_values;
  /* Exactly the 1024 entries that indices -256 to 767 need: 256 below zero and 768 from zero up.
     Out-of-range sums can thus be clamped by lookup without comparisons. */
  unsigned char clamp_storage[1024];
  /* Room for the five integer tables above, with one entry for each 8-bit sample value. */
  int32_t table_storage[5 * 256];
} TIFFYCbCrToRGB;

#define CIELABTORGB_TABLE_RANGE 1500

/* CIE L*a*b* conversion state. */
typedef struct {
  int32_t steps;
  float red_step, green_step, blue_step;
  float white_x, white_y, white_z;
  TIFFDisplayModel display_model;
  /* One more entry than the range, so that both end points, 0 and 1500, are valid indices. */
  float red_table[CIELABTORGB_TABLE_RANGE + 1];
  float green_table[CIELABTORGB_TABLE_RANGE + 1];
  float blue_table[CIELABTORGB_TABLE_RANGE + 1];
} TIFFCIELabToRGB;

typedef struct TIFFRGBAImage TIFFRGBAImage;

/* Conversion of h rows of w pixels from samples held together ... */
typedef void (*TIFFRGBAContigPut)(TIFFRGBAImage *, uint32_t *dst, uint32_t x, uint32_t y, uint32_t w,
                                  uint32_t h, int32_t src_skip, int32_t dst_skip, unsigned char *src);
/* ... and from separate red, green, blue and alpha planes. */
typedef void (*TIFFRGBASeparatePut)(TIFFRGBAImage *, uint32_t *dst, uint32_t x, uint32_t y, uint32_t w,
                                    uint32_t h, int32_t src_skip, int32_t dst_skip, unsigned char *r,
                                    unsigned char *g, unsigned char *b, unsigned char *a);

/* Conversion state that the caller allocates: fill it with TIFFRGBAImageBegin, convert with
   TIFFRGBAImageGet and release what it holds with TIFFRGBAImageEnd. Its layout is public, so
   moving or resizing a member breaks programs already compiled against it. */
struct TIFFRGBAImage {
  TIFF *handle;
  int stop_on_error;
  int contiguous;
  int alpha; /* 0 none, EXTRASAMPLE_ASSOCALPHA, EXTRASAMPLE_UNASSALPHA */
  uint32_t width, height;
  uint16_t bits_per_sample, samples_per_pixel;
  uint16_t orientation;
  uint16_t requested_orientation;
  uint16_t photometric;
  uint16_t *red_map, *green_map, *blue_map;
  int (*get)(TIFFRGBAImage *, uint32_t *raster, uint32_t w, uint32_t h);
  /* The two real members have different parameter lists, so a call must use the one that matches
     the sample layout: contig for samples held together, separate for planes. */
  union {
    void (*any)(TIFFRGBAImage *);
    TIFFRGBAContigPut contig;
    TIFFRGBASeparatePut separate;
  } put;
  unsigned char *value_map;
  uint32_t **grey_map;
  uint32_t **palette_map;
  TIFFYCbCrToRGB *ycbcr_state;
  TIFFCIELabToRGB *cielab_state;
  int start_row, start_col;
};

/* The message buffer must really hold 1024 characters; C treats the parameter as a plain pointer
   and does not enforce the size. */
TAGRIM_EXPORT int TIFFRGBAImageOK(TIFF *, char message[1024]);
TAGRIM_EXPORT int TIFFRGBAImageBegin(TIFFRGBAImage *, TIFF *, int stop_on_error, char message[1024]);
TAGRIM_EXPORT int TIFFRGBAImageGet(TIFFRGBAImage *, uint32_t *raster, uint32_t w, uint32_t h);
TAGRIM_EXPORT void TIFFRGBAImageEnd(TIFFRGBAImage *);
/* The raster needs room for w * h pixels of 32 bits each, provided by the caller. */
TAGRIM_EXPORT int TIFFReadRGBAImage(TIFF *, uint32_t w, uint32_t h, uint32_t *raster, int stop_on_error);
TAGRIM_EXPORT int TIFFReadRGBAImageOriented(TIFF *, uint32_t w, uint32_t h, uint32_t *raster, int orientation,
                                            int stop_on_error);
TAGRIM_EXPORT int TIFFReadRGBAStrip(TIFF *, uint32_t row, uint32_t *raster);
/* The column and row must be the corner of a tile, and the raster must hold a full tile even at
   the image edge. */
TAGRIM_EXPORT int TIFFReadRGBATile(TIFF *, uint32_t col, uint32_t row, uint32_t *raster);
TAGRIM_EXPORT int TIFFYCbCrToRGBInit(TIFFYCbCrToRGB *, float *luma, float *reference_black_white);
TAGRIM_EXPORT void TIFFYCbCrtoRGB(TIFFYCbCrToRGB *, uint32_t Y, int32_t Cb, int32_t Cr, uint32_t *r,
                                  uint32_t *g, uint32_t *b);
TAGRIM_EXPORT int TIFFCIELabToRGBInit(TIFFCIELabToRGB *, TIFFDisplayModel *, float *reference_white);
TAGRIM_EXPORT void TIFFCIELabToXYZ(TIFFCIELabToRGB *, uint32_t L, int32_t a, int32_t b, float *X, float *Y,
                                   float *Z);
TAGRIM_EXPORT void TIFFXYZToRGB(TIFFCIELabToRGB *, float X, float Y, float Z, uint32_t *r, uint32_t *g,
                                uint32_t *b);

/* ---- Codec registry ------------------------------------------------------- */

TAGRIM_EXPORT const TIFFCodec *TIFFFindCODEC(uint16_t scheme);
/* The returned entry identifies the registration; keep it to pass to TIFFUnRegisterCODEC. */
TAGRIM_EXPORT TIFFCodec *TIFFRegisterCODEC(uint16_t scheme, const char *name, TIFFInitMethod);
TAGRIM_EXPORT void TIFFUnRegisterCODEC(TIFFCodec *);
/* Returns a newly allocated array ended by an entry with a null name; the caller frees it with
   _TIFFfree. */
TAGRIM_EXPORT TIFFCodec *TIFFGetConfiguredCODECs(void);
TAGRIM_EXPORT int TIFFIsCODECConfigured(uint16_t scheme);

#ifdef __cplusplus
}
#endif

#endif
