/*
 * Declares a C interface in which drawing calls take the destination surface first, then int16_t
 * coordinates, then a colour. Apart from texturedPolygon, each shape or text call comes as a pair:
 * a Color form taking one packed value and an RGBA form taking four separate bytes. The rotate,
 * zoom and shrink calls build new surfaces, and their Size companions only work out dimensions.
 * The frame-rate calls keep their state in a structure the caller supplies, which has to be
 * initialised first. The filters use no surfaces at all: they run over plain byte arrays with an
 * explicit length. The selected font and the MMX switch belong to no surface or handle, so those
 * settings are shared between callers.
 */
#ifndef ZYNDRAW_ZYNDRAW_H
#define ZYNDRAW_ZYNDRAW_H

/* 2D drawing on zyn surfaces: pixels, lines, rectangles, circles, ellipses,
   text, anti-aliased shapes, polygons, pies and curves; rotated and zoomed
   copies of surfaces; a frame-rate manager; byte-image filters.

   Colours are 0xRRGGBBAA (alpha in the low byte, 255 = opaque). Drawing
   functions return 0 on success and -1 on failure.

   Example: examples/draw_shapes.c draws shapes and text and rotozooms a surface. */

#include <stddef.h>
#include <stdint.h>

#include "zyn/zyn.h"

#if defined(_WIN32)
#  if defined(ZYNDRAW_BUILD)
/* Define ZYNDRAW_BUILD only while compiling the library itself. A program that defines it would
   mark these functions as its own exports instead of importing them. */
#    define ZYNDRAW_EXPORT __declspec(dllexport)
#  elif defined(ZYN_NO_DLLIMPORT)
#    define ZYNDRAW_EXPORT
#  else
/* This is the default for Windows programs that use the DLL. A static link needs ZYN_NO_DLLIMPORT
   defined instead, because dllimport makes the compiler refer to import-table symbols that a
   static library does not provide. */
#    define ZYNDRAW_EXPORT __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
/* Keeps the functions exported even when the library is compiled with -fvisibility=hidden. The
   _WIN32 test has to come first, since MinGW defines both _WIN32 and __GNUC__ and needs the DLL
   attributes. */
#  define ZYNDRAW_EXPORT __attribute__((visibility("default")))
#else
#  define ZYNDRAW_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version text of this library, "zyndraw X.Y.Z". */
ZYNDRAW_EXPORT const char *ZYN_DrawVersionString(void);

/* ------------------------------------------------------------------ */
/* Drawing primitives                                                  */
/* ------------------------------------------------------------------ */

ZYNDRAW_EXPORT int pixelColor(ZYN_Surface *dst, int16_t x, int16_t y, uint32_t color);
/* The four bytes stand for the same colour as the packed form: r = 255, g = 128, b = 0, a = 255
   corresponds to 0xFF8000FF. Values outside 0 to 255 are reduced modulo 256 on conversion, so
   passing 256 for a channel means 0. */
ZYNDRAW_EXPORT int pixelRGBA(ZYN_Surface *dst, int16_t x, int16_t y, uint8_t r, uint8_t g,
                             uint8_t b, uint8_t a);

/* Both x ends come before the single y. All three are int16_t, so a call written in the order x1,
   y, x2 still compiles and describes a different line. */
ZYNDRAW_EXPORT int hlineColor(ZYN_Surface *dst, int16_t x1, int16_t x2, int16_t y,
                              uint32_t color);
ZYNDRAW_EXPORT int hlineRGBA(ZYN_Surface *dst, int16_t x1, int16_t x2, int16_t y, uint8_t r,
                             uint8_t g, uint8_t b, uint8_t a);
/* Here the single x comes first and the two y ends follow, the reverse of the grouping in
   hlineColor. Turning one call into the other means reordering the arguments as well as changing
   the name. */
ZYNDRAW_EXPORT int vlineColor(ZYN_Surface *dst, int16_t x, int16_t y1, int16_t y2,
                              uint32_t color);
ZYNDRAW_EXPORT int vlineRGBA(ZYN_Surface *dst, int16_t x, int16_t y1, int16_t y2, uint8_t r,
                             uint8_t g, uint8_t b, uint8_t a);

/* The shape is given by two corners, not by a position and a size. A caller that holds a width and
   a height has to turn them into a second corner first. */
ZYNDRAW_EXPORT int rectangleColor(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2,
                                  int16_t y2, uint32_t color);
ZYNDRAW_EXPORT int rectangleRGBA(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2,
                                 int16_t y2, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
/* Takes the same argument list as rectangleColor, so one can replace the other without touching
   the arguments. */
ZYNDRAW_EXPORT int boxColor(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                            uint32_t color);
ZYNDRAW_EXPORT int boxRGBA(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                           uint8_t r, uint8_t g, uint8_t b, uint8_t a);

/* Coordinates are 16-bit, from -32768 to 32767. Larger int values are narrowed at the call without
   an error: on the usual two's complement platforms 40000 arrives as -25536. Clip or range-check
   computed end points before passing them. */
ZYNDRAW_EXPORT int lineColor(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                             uint32_t color);
ZYNDRAW_EXPORT int lineRGBA(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                            uint8_t r, uint8_t g, uint8_t b, uint8_t a);

ZYNDRAW_EXPORT int circleColor(ZYN_Surface *dst, int16_t x, int16_t y, int16_t r,
                               uint32_t color);
/* The radius is called rad here because r is already the red channel. In circleColor the name r
   means the radius, so take care when copying arguments between the two forms. */
ZYNDRAW_EXPORT int circleRGBA(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rad, uint8_t r,
                              uint8_t g, uint8_t b, uint8_t a);
ZYNDRAW_EXPORT int filledCircleColor(ZYN_Surface *dst, int16_t x, int16_t y, int16_t r,
                                     uint32_t color);
ZYNDRAW_EXPORT int filledCircleRGBA(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rad,
                                    uint8_t r, uint8_t g, uint8_t b, uint8_t a);

/* The horizontal and vertical radii are separate, and equal values describe a circle. They are
   radii, not diameters: a shape about 100 pixels wide needs rx near 50. */
ZYNDRAW_EXPORT int ellipseColor(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rx, int16_t ry,
                                uint32_t color);
ZYNDRAW_EXPORT int ellipseRGBA(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rx, int16_t ry,
                               uint8_t r, uint8_t g, uint8_t b, uint8_t a);
ZYNDRAW_EXPORT int filledEllipseColor(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rx,
                                      int16_t ry, uint32_t color);
ZYNDRAW_EXPORT int filledEllipseRGBA(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rx,
                                     int16_t ry, uint8_t r, uint8_t g, uint8_t b, uint8_t a);

/* Text with the current font (the built-in 8x8 font unless another is set). */
ZYNDRAW_EXPORT int characterColor(ZYN_Surface *dst, int16_t x, int16_t y, char c,
                                  uint32_t color);
/* Plain char is signed on many platforms, so codes 128 to 255 can arrive as negative numbers. Code
   that picks one of the 256 glyphs has to convert to unsigned char before using the value as an
   index. */
ZYNDRAW_EXPORT int characterRGBA(ZYN_Surface *dst, int16_t x, int16_t y, char c, uint8_t r,
                                 uint8_t g, uint8_t b, uint8_t a);
/* No length is passed, so the text has to end with a zero byte, and a zero inside it cannot be
   told from the end. */
ZYNDRAW_EXPORT int stringColor(ZYN_Surface *dst, int16_t x, int16_t y, const char *text,
                               uint32_t color);
/* The row formula given for gfxPrimitivesSetFont fixes how much data a font needs. An 8x8 font has
   (8 + 7) / 8 = 1 byte per row, 8 per glyph and 2048 in all. A 10x12 font has (10 + 7) / 8 = 2
   bytes per row, 24 per glyph and 6144 in all. The function receives no data size, so a table that
   is too short cannot be detected from its arguments. */
ZYNDRAW_EXPORT int stringRGBA(ZYN_Surface *dst, int16_t x, int16_t y, const char *text,
                              uint8_t r, uint8_t g, uint8_t b, uint8_t a);
/* Selects a font of 256 glyphs (rows of (width + 7) / 8 bytes, top to bottom,
   most significant bit leftmost), or the built-in font when `fontdata` is null.
   The data must stay valid while the font is selected. */
ZYNDRAW_EXPORT void gfxPrimitivesSetFont(const void *fontdata, int width, int height);

/* ------------------------------------------------------------------ */
/* Anti-aliased shapes, polygons, pies and curves                      */
/* ------------------------------------------------------------------ */

ZYNDRAW_EXPORT int aalineColor(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                               uint32_t color);
/* Has the same parameters as lineRGBA, so a caller can switch between the plain and the
   anti-aliased line by changing only the function name. */
ZYNDRAW_EXPORT int aalineRGBA(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                              uint8_t r, uint8_t g, uint8_t b, uint8_t a);
ZYNDRAW_EXPORT int aacircleColor(ZYN_Surface *dst, int16_t x, int16_t y, int16_t r,
                                 uint32_t color);
ZYNDRAW_EXPORT int aacircleRGBA(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rad, uint8_t r,
                                uint8_t g, uint8_t b, uint8_t a);
/* Matches ellipseColor in parameters and order; as there, rx belongs to the x axis and ry to the y
   axis. */
ZYNDRAW_EXPORT int aaellipseColor(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rx,
                                  int16_t ry, uint32_t color);
ZYNDRAW_EXPORT int aaellipseRGBA(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rx, int16_t ry,
                                 uint8_t r, uint8_t g, uint8_t b, uint8_t a);

/* vx and vy are parallel arrays: point i is (vx[i], vy[i]), and n counts points, not array
   elements in total. The triangle (0,0), (10,0), (5,8) is vx = {0, 10, 5}, vy = {0, 0, 8}, n = 3.
   Both arrays need at least n entries, because the function gets no other size to check against. */
ZYNDRAW_EXPORT int polygonColor(ZYN_Surface *dst, const int16_t *vx, const int16_t *vy, int n,
                                uint32_t color);
ZYNDRAW_EXPORT int polygonRGBA(ZYN_Surface *dst, const int16_t *vx, const int16_t *vy, int n,
                               uint8_t r, uint8_t g, uint8_t b, uint8_t a);
ZYNDRAW_EXPORT int aapolygonColor(ZYN_Surface *dst, const int16_t *vx, const int16_t *vy, int n,
                                  uint32_t color);
ZYNDRAW_EXPORT int aapolygonRGBA(ZYN_Surface *dst, const int16_t *vx, const int16_t *vy, int n,
                                 uint8_t r, uint8_t g, uint8_t b, uint8_t a);
/* Shares the array layout of polygonColor, so the same vertices can be passed to both, for example
   to put an outline over a fill. The arrays are const and are not meant to change between the
   calls. */
ZYNDRAW_EXPORT int filledPolygonColor(ZYN_Surface *dst, const int16_t *vx, const int16_t *vy,
                                      int n, uint32_t color);
ZYNDRAW_EXPORT int filledPolygonRGBA(ZYN_Surface *dst, const int16_t *vx, const int16_t *vy,
                                     int n, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
/* Fills the polygon with copies of `texture`, offset by (dx, dy). */
ZYNDRAW_EXPORT int texturedPolygon(ZYN_Surface *dst, const int16_t *vx, const int16_t *vy, int n,
                                   ZYN_Surface *texture, int texture_dx, int texture_dy);

/* A three-point shape passed as plain coordinates, which spares the caller from building the
   vertex arrays that polygonColor needs. Each x is followed by its own y, unlike the separate x
   and y arrays there. */
ZYNDRAW_EXPORT int trigonColor(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                               int16_t x3, int16_t y3, uint32_t color);
ZYNDRAW_EXPORT int trigonRGBA(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                              int16_t x3, int16_t y3, uint8_t r, uint8_t g, uint8_t b,
                              uint8_t a);
ZYNDRAW_EXPORT int aatrigonColor(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2,
                                 int16_t y2, int16_t x3, int16_t y3, uint32_t color);
ZYNDRAW_EXPORT int aatrigonRGBA(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                                int16_t x3, int16_t y3, uint8_t r, uint8_t g, uint8_t b,
                                uint8_t a);
/* Uses the coordinate order of trigonColor, so the plain, anti-aliased and filled forms accept
   identical arguments. */
ZYNDRAW_EXPORT int filledTrigonColor(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2,
                                     int16_t y2, int16_t x3, int16_t y3, uint32_t color);
ZYNDRAW_EXPORT int filledTrigonRGBA(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2,
                                    int16_t y2, int16_t x3, int16_t y3, uint8_t r, uint8_t g,
                                    uint8_t b, uint8_t a);

/* Pies between two angles in degrees (0 = along +x, growing clockwise on screen). */
ZYNDRAW_EXPORT int pieColor(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rad, int16_t start,
                            int16_t end, uint32_t color);
/* Angles are whole degrees. Because they grow clockwise, 90 points down the screen, 180 to the
   left and 270 up, so start = 0 and end = 90 describe the lower right quarter. Code using the
   mathematical convention, where angles grow anticlockwise, has to negate them. */
ZYNDRAW_EXPORT int pieRGBA(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rad, int16_t start,
                           int16_t end, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
/* The angle order matters: 0 to 90 names a quarter, while 90 to 0 names different limits and is
   not the same request. */
ZYNDRAW_EXPORT int filledPieColor(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rad,
                                  int16_t start, int16_t end, uint32_t color);
ZYNDRAW_EXPORT int filledPieRGBA(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rad,
                                 int16_t start, int16_t end, uint8_t r, uint8_t g, uint8_t b,
                                 uint8_t a);

/* A Bezier curve through n control points, drawn as n * s line segments. */
ZYNDRAW_EXPORT int bezierColor(ZYN_Surface *dst, const int16_t *vx, const int16_t *vy, int n,
                               int s, uint32_t color);
/* s multiplies the number of control points, so detail and cost grow with both: n = 4 and s = 5
   give 20 segments. The int s comes right after the int n, and swapping them compiles while
   changing how many array entries are read. */
ZYNDRAW_EXPORT int bezierRGBA(ZYN_Surface *dst, const int16_t *vx, const int16_t *vy, int n,
                              int s, uint8_t r, uint8_t g, uint8_t b, uint8_t a);

/* ------------------------------------------------------------------ */
/* Rotation and zoom: each returns a new surface owned by the caller,  */
/* or null.                                                            */
/* ------------------------------------------------------------------ */

ZYNDRAW_EXPORT ZYN_Surface *rotozoomSurface(ZYN_Surface *src, double angle, double zoom,
                                            int smooth);
/* Takes a separate factor for each axis, where rotozoomSurface uses one for both. Test the result
   for null before drawing from it, and release it when done; since it is a new surface, src still
   has to be released separately. */
ZYNDRAW_EXPORT ZYN_Surface *rotozoomSurfaceXY(ZYN_Surface *src, double angle, double zoomx,
                                              double zoomy, int smooth);
/* Reports the size through the two pointers and needs only dimensions, so a caller can plan a
   layout before any surface exists. It returns void and so has no status to signal a failure. */
ZYNDRAW_EXPORT void rotozoomSurfaceSize(int width, int height, double angle, double zoom,
                                        int *dstwidth, int *dstheight);
/* Pass the same angle and factors that will go to rotozoomSurfaceXY, since the size depends on all
   of them. */
ZYNDRAW_EXPORT void rotozoomSurfaceSizeXY(int width, int height, double angle, double zoomx,
                                          double zoomy, int *dstwidth, int *dstheight);
/* There is no angle here, so use it when only the scale changes. Assigning the result straight
   over the src pointer loses the only reference to the old surface, so keep that pointer until it
   has been released. */
ZYNDRAW_EXPORT ZYN_Surface *zoomSurface(ZYN_Surface *src, double zoomx, double zoomy,
                                        int smooth);
ZYNDRAW_EXPORT void zoomSurfaceSize(int width, int height, double zoomx, double zoomy,
                                    int *dstwidth, int *dstheight);
/* The factors are integers, unlike the double factors of zoomSurface. Passing 1.5 converts it to 1
   without an error, so fractional scaling has to go through zoomSurface. */
ZYNDRAW_EXPORT ZYN_Surface *shrinkSurface(ZYN_Surface *src, int factorx, int factory);

/* ------------------------------------------------------------------ */
/* Frame-rate manager                                                  */
/* ------------------------------------------------------------------ */

#define ZYN_FPS_UPPER_LIMIT 200
/* Between the two limits a frame lasts from 1000 ms (1 per second) down to 5 ms (200 per second).
   Keeping the lower limit above zero also keeps 1000 / rate defined. */
#define ZYN_FPS_LOWER_LIMIT 1
/* Has to stay within the two limits above. At 30 frames per second a frame lasts about 33.33 ms. */
#define ZYN_FPS_DEFAULT 30

/* Callers allocate this structure themselves, so its size and field order are part of the binary
   interface. Adding or moving a field means recompiling every program that uses it. */
typedef struct ZYN_FramerateManager {
  uint32_t frames_done;
  /* A fractional type matters here, because most rates do not divide 1000 evenly. With 30 frames
     per second, a whole 33 ms per frame would total only 990 ms and run 10 ms short each second. */
  float ms_per_frame;
  /* Being unsigned, tick differences stay right when the counter wraps: a later reading of 5 minus
     an earlier 4294967290 gives 11. */
  uint32_t base_ticks;
  /* Stored unsigned although ZYN_setFramerate takes an int. A range check has to happen before the
     conversion, since -1 would become 4294967295. */
  uint32_t rate;
} ZYN_FramerateManager;

/* Call this before the other frame-rate functions. A manager declared as a local variable starts
   with indeterminate fields. */
ZYNDRAW_EXPORT void ZYN_initFramerate(ZYN_FramerateManager *manager);
ZYNDRAW_EXPORT int ZYN_setFramerate(ZYN_FramerateManager *manager, int rate);
/* The parameter is not const, so code holding a const manager cannot call this without a cast. */
ZYNDRAW_EXPORT int ZYN_getFramerate(ZYN_FramerateManager *manager);
/* Pass the same manager on each pass of a loop, since the timing state lives in it and not in the
   caller. Loops that run at their own pace need a manager each. */
ZYNDRAW_EXPORT void ZYN_framerateDelay(ZYN_FramerateManager *manager);

/* ------------------------------------------------------------------ */
/* Byte-image filters: 0 on success, -1 on invalid parameters. The     */
/* destination may be one of the sources.                              */
/* ------------------------------------------------------------------ */

ZYNDRAW_EXPORT int ZYN_imageFilterMMXdetect(void);
/* Takes no handle, so the choice cannot be limited to one image or one caller. Code that switches
   it off for a single job affects later filter calls made elsewhere too. */
ZYNDRAW_EXPORT void ZYN_imageFilterMMXoff(void);
ZYNDRAW_EXPORT void ZYN_imageFilterMMXon(void);
ZYNDRAW_EXPORT void ZYN_imageFilterAlignStack(void);
ZYNDRAW_EXPORT void ZYN_imageFilterRestoreStack(void);

/* length counts bytes, not pixels: a 640 x 480 image with 4 bytes per pixel needs 640 * 480 * 4 =
   1228800. Both sources and dest must hold that many bytes. In-place use means passing exactly the
   same pointer; buffers that overlap at an offset are a different case, which the rule above does
   not cover. */
ZYNDRAW_EXPORT int ZYN_imageFilterAdd(const uint8_t *src1, const uint8_t *src2, uint8_t *dest,
                                      uint32_t length);
ZYNDRAW_EXPORT int ZYN_imageFilterMean(const uint8_t *src1, const uint8_t *src2, uint8_t *dest,
                                       uint32_t length);
/* The two sources are not interchangeable in a subtraction, unlike in an addition, so keep their
   order when editing calls. */
ZYNDRAW_EXPORT int ZYN_imageFilterSub(const uint8_t *src1, const uint8_t *src2, uint8_t *dest,
                                      uint32_t length);
ZYNDRAW_EXPORT int ZYN_imageFilterAbsDiff(const uint8_t *src1, const uint8_t *src2,
                                          uint8_t *dest, uint32_t length);
ZYNDRAW_EXPORT int ZYN_imageFilterMult(const uint8_t *src1, const uint8_t *src2, uint8_t *dest,
                                       uint32_t length);
ZYNDRAW_EXPORT int ZYN_imageFilterMultNor(const uint8_t *src1, const uint8_t *src2,
                                          uint8_t *dest, uint32_t length);
ZYNDRAW_EXPORT int ZYN_imageFilterMultDivby2(const uint8_t *src1, const uint8_t *src2,
                                             uint8_t *dest, uint32_t length);
ZYNDRAW_EXPORT int ZYN_imageFilterMultDivby4(const uint8_t *src1, const uint8_t *src2,
                                             uint8_t *dest, uint32_t length);
ZYNDRAW_EXPORT int ZYN_imageFilterBitAnd(const uint8_t *src1, const uint8_t *src2,
                                         uint8_t *dest, uint32_t length);
ZYNDRAW_EXPORT int ZYN_imageFilterBitOr(const uint8_t *src1, const uint8_t *src2, uint8_t *dest,
                                        uint32_t length);
/* A zero divisor byte gives 255. */
ZYNDRAW_EXPORT int ZYN_imageFilterDiv(const uint8_t *src1, const uint8_t *src2, uint8_t *dest,
                                      uint32_t length);

/* The single-source filters drop src2, so dest becomes the second argument. Shortening a
   two-source call by removing the wrong pointer still compiles if that pointer is writable. */
ZYNDRAW_EXPORT int ZYN_imageFilterBitNegation(const uint8_t *src1, uint8_t *dest,
                                              uint32_t length);
/* The constant follows the length. Swapping them compiles, and the length is then cut to its low
   byte: 307200 would become 0. */
ZYNDRAW_EXPORT int ZYN_imageFilterAddByte(const uint8_t *src1, uint8_t *dest, uint32_t length,
                                          uint8_t c);
/* The constant is 32 bits wide, so 0x01020304 arrives whole, whereas the byte parameter of
   ZYN_imageFilterAddByte would keep only 0x04. */
ZYNDRAW_EXPORT int ZYN_imageFilterAddUint(const uint8_t *src1, uint8_t *dest, uint32_t length,
                                          uint32_t c);
ZYNDRAW_EXPORT int ZYN_imageFilterAddByteToHalf(const uint8_t *src1, uint8_t *dest,
                                                uint32_t length, uint8_t c);
ZYNDRAW_EXPORT int ZYN_imageFilterSubByte(const uint8_t *src1, uint8_t *dest, uint32_t length,
                                          uint8_t c);
ZYNDRAW_EXPORT int ZYN_imageFilterSubUint(const uint8_t *src1, uint8_t *dest, uint32_t length,
                                          uint32_t c);
/* n is a number of bits. A byte has only eight, so a count of 8 or more leaves nothing of it: 255
   >> 8 is 0. */
ZYNDRAW_EXPORT int ZYN_imageFilterShiftRight(const uint8_t *src1, uint8_t *dest,
                                             uint32_t length, uint8_t n);
ZYNDRAW_EXPORT int ZYN_imageFilterShiftRightUint(const uint8_t *src1, uint8_t *dest,
                                                 uint32_t length, uint8_t n);
ZYNDRAW_EXPORT int ZYN_imageFilterMultByByte(const uint8_t *src1, uint8_t *dest,
                                             uint32_t length, uint8_t c);
/* n is the shift and c the factor, both uint8_t, so swapping them goes unnoticed by the compiler.
   Shifting 100 right by 2 and multiplying by 3 gives 75; with the two swapped it gives 24. */
ZYNDRAW_EXPORT int ZYN_imageFilterShiftRightAndMultByByte(const uint8_t *src1, uint8_t *dest,
                                                          uint32_t length, uint8_t n,
                                                          uint8_t c);
ZYNDRAW_EXPORT int ZYN_imageFilterShiftLeftByte(const uint8_t *src1, uint8_t *dest,
                                                uint32_t length, uint8_t n);
ZYNDRAW_EXPORT int ZYN_imageFilterShiftLeftUint(const uint8_t *src1, uint8_t *dest,
                                                uint32_t length, uint8_t n);
ZYNDRAW_EXPORT int ZYN_imageFilterShiftLeft(const uint8_t *src1, uint8_t *dest, uint32_t length,
                                            uint8_t n);
ZYNDRAW_EXPORT int ZYN_imageFilterBinarizeUsingThreshold(const uint8_t *src1, uint8_t *dest,
                                                         uint32_t length, uint8_t t);
/* The limits are bytes, so they wrap before the function sees them: -1 arrives as 255 and 300 as
   44. Clamp computed limits first. */
ZYNDRAW_EXPORT int ZYN_imageFilterClipToRange(const uint8_t *src1, uint8_t *dest,
                                              uint32_t length, uint8_t tmin, uint8_t tmax);
/* The ranges are signed 32-bit values, so they can lie outside 0 to 255, unlike the byte limits of
   ZYN_imageFilterClipToRange. The c pair comes before the n pair. In the usual linear mapping,
   stretching 50..150 to 0..255 puts 100 at about 127, and the source range needs a width other
   than zero. */
ZYNDRAW_EXPORT int ZYN_imageFilterNormalizeLinear(const uint8_t *src, uint8_t *dest,
                                                  uint32_t length, int32_t cmin, int32_t cmax,
                                                  int32_t nmin, int32_t nmax);

/* Convolution and Sobel entry points: they check their parameters and
   always refuse with -1, writing nothing. */
ZYNDRAW_EXPORT int ZYN_imageFilterConvolveKernel3x3Divide(const uint8_t *src, uint8_t *dest,
                                                          int rows, int columns,
                                                          const int16_t *kernel,
                                                          uint8_t divisor);
/* The kernel is a bare pointer, so the compiler cannot check its size: 5x5 means 25 int16_t
   values, against 9 for 3x3, 49 for 7x7 and 81 for 9x9. Since the call refuses, dest keeps its
   earlier contents, and a caller that ignores the result would go on with old pixels. */
ZYNDRAW_EXPORT int ZYN_imageFilterConvolveKernel5x5Divide(const uint8_t *src, uint8_t *dest,
                                                          int rows, int columns,
                                                          const int16_t *kernel,
                                                          uint8_t divisor);
ZYNDRAW_EXPORT int ZYN_imageFilterConvolveKernel7x7Divide(const uint8_t *src, uint8_t *dest,
                                                          int rows, int columns,
                                                          const int16_t *kernel,
                                                          uint8_t divisor);
ZYNDRAW_EXPORT int ZYN_imageFilterConvolveKernel9x9Divide(const uint8_t *src, uint8_t *dest,
                                                          int rows, int columns,
                                                          const int16_t *kernel,
                                                          uint8_t divisor);
/* The ShiftRight forms take a bit count where the Divide forms take a divisor: a shift of 4
   corresponds to dividing by 16. Passing a divisor unchanged compiles, because both are uint8_t. */
ZYNDRAW_EXPORT int ZYN_imageFilterConvolveKernel3x3ShiftRight(const uint8_t *src, uint8_t *dest,
                                                              int rows, int columns,
                                                              const int16_t *kernel,
                                                              uint8_t nright_shift);
ZYNDRAW_EXPORT int ZYN_imageFilterConvolveKernel5x5ShiftRight(const uint8_t *src, uint8_t *dest,
                                                              int rows, int columns,
                                                              const int16_t *kernel,
                                                              uint8_t nright_shift);
ZYNDRAW_EXPORT int ZYN_imageFilterConvolveKernel7x7ShiftRight(const uint8_t *src, uint8_t *dest,
                                                              int rows, int columns,
                                                              const int16_t *kernel,
                                                              uint8_t nright_shift);
ZYNDRAW_EXPORT int ZYN_imageFilterConvolveKernel9x9ShiftRight(const uint8_t *src, uint8_t *dest,
                                                              int rows, int columns,
                                                              const int16_t *kernel,
                                                              uint8_t nright_shift);
/* Takes no kernel, but the result still has to be checked as for the convolutions. rows comes
   before columns, so a caller thinking in width and height passes the height first. */
ZYNDRAW_EXPORT int ZYN_imageFilterSobelX(const uint8_t *src, uint8_t *dest, int rows,
                                         int columns);
ZYNDRAW_EXPORT int ZYN_imageFilterSobelXShiftRight(const uint8_t *src, uint8_t *dest, int rows,
                                                   int columns, uint8_t nright_shift);

#ifdef __cplusplus
}
#endif

#endif
