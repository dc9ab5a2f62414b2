// The tag dictionary: the built-in and EXIF tables, merging, lookup and the
// records made on the spot for tags the library does not know.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tagrim/tiffint.h"

namespace {

// Keeps the dictionary that maps a tag number and data type to the record saying how its values
// are counted and stored. Each handle has its own array of record pointers, tif->field_info, held
// in field_less order: setup fills it from a table, merging adds to it and restores the order, and
// the index search depends on that order. Table records are borrowed, while records made for
// unknown tags are heap blocks that the dictionary frees. The finders share tif->found_field, a
// one-entry cache that has to be cleared whenever the array changes. A separate process-wide list
// holds tags to be ignored.
constexpr int16_t V = TIFF_VARIABLE, S = TIFF_SPP, V32 = TIFF_VARIABLE2;
// Records with this bit have no slot of their own in the directory. fetch_normal in the directory
// reader branches on it and stores such values through _TIFFSetCustomValue, while the other bits
// lead to TIFFSetField or to special handling there.
constexpr uint16_t C = FIELD_CUSTOM;

// The argument order has to match the member order of TIFFFieldInfo, because this is plain
// aggregate initialisation. The name member is a non-const pointer, hence the cast; the names are
// string literals, so writing through it is undefined behaviour.
#define FI(tag, rc, wc, type, bit, ok, pass, name) \
  { tag, rc, wc, type, bit, ok, pass, const_cast<char *>(name) }

// A tag has one row per data type it accepts, so ImageWidth (256) appears once as LONG and once as
// SHORT. Rows need not be in order (50780 stands before 50719), since the pointers are sorted
// before use. Several tags may share one bit, as width and length do with FIELD_IMAGEDIMENSIONS,
// so that bit alone does not tell which of them was present. Rows with FIELD_IGNORE make a tag
// known, so there is no unknown-tag warning, but the reader drops the value.
const TIFFFieldInfo kFieldInfo[] = {
    FI(254, 1, 1, TIFF_LONG, FIELD_SUBFILETYPE, 1, 0, "SubfileType"),
    FI(254, 1, 1, TIFF_SHORT, FIELD_SUBFILETYPE, 1, 0, "SubfileType"),
    FI(255, 1, 1, TIFF_SHORT, FIELD_SUBFILETYPE, 1, 0, "OldSubfileType"),
    FI(256, 1, 1, TIFF_LONG, FIELD_IMAGEDIMENSIONS, 0, 0, "ImageWidth"),
    FI(256, 1, 1, TIFF_SHORT, FIELD_IMAGEDIMENSIONS, 0, 0, "ImageWidth"),
    FI(257, 1, 1, TIFF_LONG, FIELD_IMAGEDIMENSIONS, 1, 0, "ImageLength"),
    FI(257, 1, 1, TIFF_SHORT, FIELD_IMAGEDIMENSIONS, 1, 0, "ImageLength"),
    FI(258, V, V, TIFF_SHORT, FIELD_BITSPERSAMPLE, 0, 0, "BitsPerSample"),
    FI(258, V, V, TIFF_LONG, FIELD_BITSPERSAMPLE, 0, 0, "BitsPerSample"),
    FI(259, V, 1, TIFF_SHORT, FIELD_COMPRESSION, 0, 0, "Compression"),
    FI(259, V, 1, TIFF_LONG, FIELD_COMPRESSION, 0, 0, "Compression"),
    FI(262, 1, 1, TIFF_SHORT, FIELD_PHOTOMETRIC, 0, 0, "PhotometricInterpretation"),
    FI(262, 1, 1, TIFF_LONG, FIELD_PHOTOMETRIC, 0, 0, "PhotometricInterpretation"),
    FI(263, 1, 1, TIFF_SHORT, FIELD_THRESHHOLDING, 1, 0, "Threshholding"),
    FI(264, 1, 1, TIFF_SHORT, FIELD_IGNORE, 1, 0, "CellWidth"),
    FI(265, 1, 1, TIFF_SHORT, FIELD_IGNORE, 1, 0, "CellLength"),
    FI(266, 1, 1, TIFF_SHORT, FIELD_FILLORDER, 0, 0, "FillOrder"),
    FI(269, V, V, TIFF_ASCII, C, 1, 0, "DocumentName"),
    FI(270, V, V, TIFF_ASCII, C, 1, 0, "ImageDescription"),
    FI(271, V, V, TIFF_ASCII, C, 1, 0, "Make"),
    FI(272, V, V, TIFF_ASCII, C, 1, 0, "Model"),
    FI(273, V, V, TIFF_LONG, FIELD_STRIPOFFSETS, 0, 0, "StripOffsets"),
    FI(273, V, V, TIFF_SHORT, FIELD_STRIPOFFSETS, 0, 0, "StripOffsets"),
    FI(274, 1, 1, TIFF_SHORT, FIELD_ORIENTATION, 0, 0, "Orientation"),
    FI(277, 1, 1, TIFF_SHORT, FIELD_SAMPLESPERPIXEL, 0, 0, "SamplesPerPixel"),
    FI(278, 1, 1, TIFF_LONG, FIELD_ROWSPERSTRIP, 0, 0, "RowsPerStrip"),
    FI(278, 1, 1, TIFF_SHORT, FIELD_ROWSPERSTRIP, 0, 0, "RowsPerStrip"),
    FI(279, V, V, TIFF_LONG, FIELD_STRIPBYTECOUNTS, 0, 0, "StripByteCounts"),
    FI(279, V, V, TIFF_SHORT, FIELD_STRIPBYTECOUNTS, 0, 0, "StripByteCounts"),
    FI(280, S, V, TIFF_SHORT, FIELD_MINSAMPLEVALUE, 1, 0, "MinSampleValue"),
    FI(281, S, V, TIFF_SHORT, FIELD_MAXSAMPLEVALUE, 1, 0, "MaxSampleValue"),
    FI(282, 1, 1, TIFF_RATIONAL, FIELD_RESOLUTION, 1, 0, "XResolution"),
    FI(283, 1, 1, TIFF_RATIONAL, FIELD_RESOLUTION, 1, 0, "YResolution"),
    FI(284, 1, 1, TIFF_SHORT, FIELD_PLANARCONFIG, 0, 0, "PlanarConfiguration"),
    FI(285, V, V, TIFF_ASCII, C, 1, 0, "PageName"),
    FI(286, 1, 1, TIFF_RATIONAL, FIELD_POSITION, 1, 0, "XPosition"),
    FI(287, 1, 1, TIFF_RATIONAL, FIELD_POSITION, 1, 0, "YPosition"),
    FI(288, V, V, TIFF_LONG, FIELD_IGNORE, 0, 0, "FreeOffsets"),
    FI(289, V, V, TIFF_LONG, FIELD_IGNORE, 0, 0, "FreeByteCounts"),
    FI(290, 1, 1, TIFF_SHORT, FIELD_IGNORE, 1, 0, "GrayResponseUnit"),
    FI(291, V, V, TIFF_SHORT, FIELD_IGNORE, 1, 0, "GrayResponseCurve"),
    FI(296, 1, 1, TIFF_SHORT, FIELD_RESOLUTIONUNIT, 1, 0, "ResolutionUnit"),
    FI(297, 2, 2, TIFF_SHORT, FIELD_PAGENUMBER, 1, 0, "PageNumber"),
    FI(300, 1, 1, TIFF_SHORT, FIELD_IGNORE, 1, 0, "ColorResponseUnit"),
    FI(301, V, V, TIFF_SHORT, FIELD_TRANSFERFUNCTION, 1, 0, "TransferFunction"),
    FI(305, V, V, TIFF_ASCII, C, 1, 0, "Software"),
    FI(306, 20, 20, TIFF_ASCII, C, 1, 0, "DateTime"),
    FI(315, V, V, TIFF_ASCII, C, 1, 0, "Artist"),
    FI(316, V, V, TIFF_ASCII, C, 1, 0, "HostComputer"),
    FI(318, 2, 2, TIFF_RATIONAL, C, 1, 0, "WhitePoint"),
    FI(319, 6, 6, TIFF_RATIONAL, C, 1, 0, "PrimaryChromaticities"),
    FI(320, V, V, TIFF_SHORT, FIELD_COLORMAP, 1, 0, "ColorMap"),
    FI(321, 2, 2, TIFF_SHORT, FIELD_HALFTONEHINTS, 1, 0, "HalftoneHints"),
    FI(322, 1, 1, TIFF_LONG, FIELD_TILEDIMENSIONS, 0, 0, "TileWidth"),
    FI(322, 1, 1, TIFF_SHORT, FIELD_TILEDIMENSIONS, 0, 0, "TileWidth"),
    FI(323, 1, 1, TIFF_LONG, FIELD_TILEDIMENSIONS, 0, 0, "TileLength"),
    FI(323, 1, 1, TIFF_SHORT, FIELD_TILEDIMENSIONS, 0, 0, "TileLength"),
    FI(324, V, 1, TIFF_LONG, FIELD_STRIPOFFSETS, 0, 0, "TileOffsets"),
    FI(325, V, 1, TIFF_LONG, FIELD_STRIPBYTECOUNTS, 0, 0, "TileByteCounts"),
    FI(325, V, 1, TIFF_SHORT, FIELD_STRIPBYTECOUNTS, 0, 0, "TileByteCounts"),
    FI(330, V, V, TIFF_IFD, FIELD_SUBIFD, 1, 1, "SubIFD"),
    FI(330, V, V, TIFF_LONG, FIELD_SUBIFD, 1, 1, "SubIFD"),
    FI(332, 1, 1, TIFF_SHORT, C, 0, 0, "InkSet"),
    FI(333, V, V, TIFF_ASCII, FIELD_INKNAMES, 1, 1, "InkNames"),
    FI(334, 1, 1, TIFF_SHORT, C, 1, 0, "NumberOfInks"),
    FI(336, 2, 2, TIFF_SHORT, C, 0, 0, "DotRange"),
    FI(336, 2, 2, TIFF_BYTE, C, 0, 0, "DotRange"),
    FI(337, V, V, TIFF_ASCII, C, 1, 0, "TargetPrinter"),
    FI(338, V, V, TIFF_SHORT, FIELD_EXTRASAMPLES, 0, 1, "ExtraSamples"),
    FI(338, V, V, TIFF_BYTE, FIELD_EXTRASAMPLES, 0, 1, "ExtraSamples"),
    FI(339, V, V, TIFF_SHORT, FIELD_SAMPLEFORMAT, 0, 0, "SampleFormat"),
    FI(340, S, V, TIFF_NOTYPE, FIELD_SMINSAMPLEVALUE, 1, 0, "SMinSampleValue"),
    FI(341, S, V, TIFF_NOTYPE, FIELD_SMAXSAMPLEVALUE, 1, 0, "SMaxSampleValue"),
    FI(343, V, V32, TIFF_BYTE, C, 0, 1, "ClipPath"),
    FI(344, 1, 1, TIFF_SLONG, C, 0, 0, "XClipPathUnits"),
    FI(344, 1, 1, TIFF_SSHORT, C, 0, 0, "XClipPathUnits"),
    FI(344, 1, 1, TIFF_SBYTE, C, 0, 0, "XClipPathUnits"),
    FI(345, 1, 1, TIFF_SLONG, C, 0, 0, "YClipPathUnits"),
    FI(345, 1, 1, TIFF_SSHORT, C, 0, 0, "YClipPathUnits"),
    FI(345, 1, 1, TIFF_SBYTE, C, 0, 0, "YClipPathUnits"),
    FI(529, 3, 3, TIFF_RATIONAL, C, 0, 0, "YCbCrCoefficients"),
    FI(530, 2, 2, TIFF_SHORT, FIELD_YCBCRSUBSAMPLING, 0, 0, "YCbCrSubsampling"),
    FI(531, 1, 1, TIFF_SHORT, FIELD_YCBCRPOSITIONING, 0, 0, "YCbCrPositioning"),
    FI(532, 6, 6, TIFF_RATIONAL, C, 1, 0, "ReferenceBlackWhite"),
    FI(532, 6, 6, TIFF_LONG, C, 1, 0, "ReferenceBlackWhite"),
    FI(700, V32, V32, TIFF_BYTE, C, 0, 1, "XMLPacket"),
    FI(32995, 1, 1, TIFF_SHORT, FIELD_EXTRASAMPLES, 0, 0, "Matteing"),
    FI(32996, S, V, TIFF_SHORT, FIELD_SAMPLEFORMAT, 0, 0, "DataType"),
    FI(32997, 1, 1, TIFF_LONG, FIELD_IMAGEDEPTH, 0, 0, "ImageDepth"),
    FI(32997, 1, 1, TIFF_SHORT, FIELD_IMAGEDEPTH, 0, 0, "ImageDepth"),
    FI(32998, 1, 1, TIFF_LONG, FIELD_TILEDEPTH, 0, 0, "TileDepth"),
    FI(32998, 1, 1, TIFF_SHORT, FIELD_TILEDEPTH, 0, 0, "TileDepth"),
    FI(33300, 1, 1, TIFF_LONG, C, 1, 0, "ImageFullWidth"),
    FI(33301, 1, 1, TIFF_LONG, C, 1, 0, "ImageFullLength"),
    FI(33302, V, V, TIFF_ASCII, C, 1, 0, "TextureFormat"),
    FI(33303, V, V, TIFF_ASCII, C, 1, 0, "TextureWrapModes"),
    FI(33304, 1, 1, TIFF_FLOAT, C, 1, 0, "FieldOfViewCotangent"),
    FI(33305, 16, 16, TIFF_FLOAT, C, 1, 0, "MatrixWorldToScreen"),
    FI(33306, 16, 16, TIFF_FLOAT, C, 1, 0, "MatrixWorldToCamera"),
    FI(33432, V, V, TIFF_ASCII, C, 1, 0, "Copyright"),
    FI(33723, V32, V32, TIFF_LONG, C, 0, 1, "RichTIFFIPTC"),
    FI(34377, V32, V32, TIFF_BYTE, C, 0, 1, "Photoshop"),
    FI(34665, 1, 1, TIFF_LONG, C, 0, 0, "EXIFIFDOffset"),
    FI(34675, V32, V32, TIFF_UNDEFINED, C, 0, 1, "ICC Profile"),
    FI(34853, 1, 1, TIFF_LONG, C, 0, 0, "GPSIFDOffset"),
    FI(37439, 1, 1, TIFF_DOUBLE, C, 0, 0, "StoNits"),
    FI(40965, 1, 1, TIFF_LONG, C, 0, 0, "InteroperabilityIFDOffset"),
    FI(50706, 4, 4, TIFF_BYTE, C, 0, 0, "DNGVersion"),
    FI(50707, 4, 4, TIFF_BYTE, C, 0, 0, "DNGBackwardVersion"),
    FI(50708, V, V, TIFF_ASCII, C, 1, 0, "UniqueCameraModel"),
    FI(50709, V, V, TIFF_ASCII, C, 1, 0, "LocalizedCameraModel"),
    FI(50709, V, V, TIFF_BYTE, C, 1, 1, "LocalizedCameraModel"),
    FI(50710, V, V, TIFF_BYTE, C, 0, 1, "CFAPlaneColor"),
    FI(50711, 1, 1, TIFF_SHORT, C, 0, 0, "CFALayout"),
    FI(50712, V, V, TIFF_SHORT, C, 0, 1, "LinearizationTable"),
    FI(50713, 2, 2, TIFF_SHORT, C, 0, 0, "BlackLevelRepeatDim"),
    FI(50714, V, V, TIFF_LONG, C, 0, 1, "BlackLevel"),
    FI(50714, V, V, TIFF_SHORT, C, 0, 1, "BlackLevel"),
    FI(50714, V, V, TIFF_RATIONAL, C, 0, 1, "BlackLevel"),
    FI(50715, V, V, TIFF_SRATIONAL, C, 0, 1, "BlackLevelDeltaH"),
    FI(50716, V, V, TIFF_SRATIONAL, C, 0, 1, "BlackLevelDeltaV"),
    FI(50717, S, S, TIFF_LONG, C, 0, 0, "WhiteLevel"),
    FI(50717, S, S, TIFF_SHORT, C, 0, 0, "WhiteLevel"),
    FI(50718, 2, 2, TIFF_RATIONAL, C, 0, 0, "DefaultScale"),
    FI(50780, 1, 1, TIFF_RATIONAL, C, 0, 0, "BestQualityScale"),
    FI(50719, 2, 2, TIFF_LONG, C, 0, 0, "DefaultCropOrigin"),
    FI(50719, 2, 2, TIFF_SHORT, C, 0, 0, "DefaultCropOrigin"),
    FI(50719, 2, 2, TIFF_RATIONAL, C, 0, 0, "DefaultCropOrigin"),
    FI(50720, 2, 2, TIFF_LONG, C, 0, 0, "DefaultCropSize"),
    FI(50720, 2, 2, TIFF_SHORT, C, 0, 0, "DefaultCropSize"),
    FI(50720, 2, 2, TIFF_RATIONAL, C, 0, 0, "DefaultCropSize"),
    FI(50721, V, V, TIFF_SRATIONAL, C, 0, 1, "ColorMatrix1"),
    FI(50722, V, V, TIFF_SRATIONAL, C, 0, 1, "ColorMatrix2"),
    FI(50723, V, V, TIFF_SRATIONAL, C, 0, 1, "CameraCalibration1"),
    FI(50724, V, V, TIFF_SRATIONAL, C, 0, 1, "CameraCalibration2"),
    FI(50725, V, V, TIFF_SRATIONAL, C, 0, 1, "ReductionMatrix1"),
    FI(50726, V, V, TIFF_SRATIONAL, C, 0, 1, "ReductionMatrix2"),
    FI(50727, V, V, TIFF_RATIONAL, C, 0, 1, "AnalogBalance"),
    FI(50728, V, V, TIFF_SHORT, C, 0, 1, "AsShotNeutral"),
    FI(50728, V, V, TIFF_RATIONAL, C, 0, 1, "AsShotNeutral"),
    FI(50729, 2, 2, TIFF_RATIONAL, C, 0, 0, "AsShotWhiteXY"),
    FI(50730, 1, 1, TIFF_SRATIONAL, C, 0, 0, "BaselineExposure"),
    FI(50731, 1, 1, TIFF_RATIONAL, C, 0, 0, "BaselineNoise"),
    FI(50732, 1, 1, TIFF_RATIONAL, C, 0, 0, "BaselineSharpness"),
    FI(50733, 1, 1, TIFF_LONG, C, 0, 0, "BayerGreenSplit"),
    FI(50734, 1, 1, TIFF_RATIONAL, C, 0, 0, "LinearResponseLimit"),
    FI(50735, V, V, TIFF_ASCII, C, 1, 0, "CameraSerialNumber"),
    FI(50736, 4, 4, TIFF_RATIONAL, C, 0, 0, "LensInfo"),
    FI(50737, 1, 1, TIFF_RATIONAL, C, 0, 0, "ChromaBlurRadius"),
    FI(50738, 1, 1, TIFF_RATIONAL, C, 0, 0, "AntiAliasStrength"),
    FI(50739, 1, 1, TIFF_RATIONAL, C, 0, 0, "ShadowScale"),
    FI(50740, V, V, TIFF_BYTE, C, 0, 1, "DNGPrivateData"),
    FI(50741, 1, 1, TIFF_SHORT, C, 0, 0, "MakerNoteSafety"),
    FI(50778, 1, 1, TIFF_SHORT, C, 0, 0, "CalibrationIlluminant1"),
    FI(50779, 1, 1, TIFF_SHORT, C, 0, 0, "CalibrationIlluminant2"),
    FI(50781, 16, 16, TIFF_BYTE, C, 0, 0, "RawDataUniqueID"),
    FI(50827, V, V, TIFF_ASCII, C, 1, 0, "OriginalRawFileName"),
    FI(50827, V, V, TIFF_BYTE, C, 1, 1, "OriginalRawFileName"),
    FI(50828, V, V, TIFF_UNDEFINED, C, 0, 1, "OriginalRawFileData"),
    FI(50829, 4, 4, TIFF_LONG, C, 0, 0, "ActiveArea"),
    FI(50829, 4, 4, TIFF_SHORT, C, 0, 0, "ActiveArea"),
    FI(50830, V, V, TIFF_LONG, C, 0, 1, "MaskedAreas"),
    FI(50831, V, V, TIFF_UNDEFINED, C, 0, 1, "AsShotICCProfile"),
    FI(50832, V, V, TIFF_SRATIONAL, C, 0, 1, "AsShotPreProfileMatrix"),
    FI(50833, V, V, TIFF_UNDEFINED, C, 0, 1, "CurrentICCProfile"),
    FI(50834, V, V, TIFF_SRATIONAL, C, 0, 1, "CurrentPreProfileMatrix"),
};

// These rows serve only a dictionary set up for an EXIF directory and are not part of the built-in
// table. They all use the custom bit, so their values go to custom storage. Fixed text lengths
// include the terminator: a date such as "2001:02:03 04:05:06" has 19 characters and is declared
// as 20.
const TIFFFieldInfo kExifFieldInfo[] = {
    FI(33434, 1, 1, TIFF_RATIONAL, C, 1, 0, "ExposureTime"),
    FI(33437, 1, 1, TIFF_RATIONAL, C, 1, 0, "FNumber"),
    FI(34850, 1, 1, TIFF_SHORT, C, 1, 0, "ExposureProgram"),
    FI(34852, V, V, TIFF_ASCII, C, 1, 0, "SpectralSensitivity"),
    FI(34855, V, V, TIFF_SHORT, C, 1, 1, "ISOSpeedRatings"),
    FI(34856, V, V, TIFF_UNDEFINED, C, 1, 1, "OptoelectricConversionFactor"),
    FI(36864, 4, 4, TIFF_UNDEFINED, C, 1, 0, "ExifVersion"),
    FI(36867, 20, 20, TIFF_ASCII, C, 1, 0, "DateTimeOriginal"),
    FI(36868, 20, 20, TIFF_ASCII, C, 1, 0, "DateTimeDigitized"),
    FI(37121, 4, 4, TIFF_UNDEFINED, C, 1, 0, "ComponentsConfiguration"),
    FI(37122, 1, 1, TIFF_RATIONAL, C, 1, 0, "CompressedBitsPerPixel"),
    FI(37377, 1, 1, TIFF_SRATIONAL, C, 1, 0, "ShutterSpeedValue"),
    FI(37378, 1, 1, TIFF_RATIONAL, C, 1, 0, "ApertureValue"),
    FI(37379, 1, 1, TIFF_SRATIONAL, C, 1, 0, "BrightnessValue"),
    FI(37380, 1, 1, TIFF_SRATIONAL, C, 1, 0, "ExposureBiasValue"),
    FI(37381, 1, 1, TIFF_RATIONAL, C, 1, 0, "MaxApertureValue"),
    FI(37382, 1, 1, TIFF_RATIONAL, C, 1, 0, "SubjectDistance"),
    FI(37383, 1, 1, TIFF_SHORT, C, 1, 0, "MeteringMode"),
    FI(37384, 1, 1, TIFF_SHORT, C, 1, 0, "LightSource"),
    FI(37385, 1, 1, TIFF_SHORT, C, 1, 0, "Flash"),
    FI(37386, 1, 1, TIFF_RATIONAL, C, 1, 0, "FocalLength"),
    FI(37396, V, V, TIFF_SHORT, C, 1, 1, "SubjectArea"),
    FI(37500, V, V, TIFF_UNDEFINED, C, 1, 1, "MakerNote"),
    FI(37510, V, V, TIFF_UNDEFINED, C, 1, 1, "UserComment"),
    FI(37520, V, V, TIFF_ASCII, C, 1, 0, "SubSecTime"),
    FI(37521, V, V, TIFF_ASCII, C, 1, 0, "SubSecTimeOriginal"),
    FI(37522, V, V, TIFF_ASCII, C, 1, 0, "SubSecTimeDigitized"),
    FI(40960, 4, 4, TIFF_UNDEFINED, C, 1, 0, "FlashpixVersion"),
    FI(40962, 1, 1, TIFF_LONG, C, 1, 0, "PixelXDimension"),
    FI(40962, 1, 1, TIFF_SHORT, C, 1, 0, "PixelXDimension"),
    FI(40963, 1, 1, TIFF_LONG, C, 1, 0, "PixelYDimension"),
    FI(40963, 1, 1, TIFF_SHORT, C, 1, 0, "PixelYDimension"),
    FI(40964, 13, 13, TIFF_ASCII, C, 1, 0, "RelatedSoundFile"),
    FI(41483, 1, 1, TIFF_RATIONAL, C, 1, 0, "FlashEnergy"),
    FI(41484, V, V, TIFF_UNDEFINED, C, 1, 1, "SpatialFrequencyResponse"),
    FI(41486, 1, 1, TIFF_RATIONAL, C, 1, 0, "FocalPlaneXResolution"),
    FI(41487, 1, 1, TIFF_RATIONAL, C, 1, 0, "FocalPlaneYResolution"),
    FI(41488, 1, 1, TIFF_SHORT, C, 1, 0, "FocalPlaneResolutionUnit"),
    FI(41492, 2, 2, TIFF_SHORT, C, 1, 0, "SubjectLocation"),
    FI(41493, 1, 1, TIFF_RATIONAL, C, 1, 0, "ExposureIndex"),
    FI(41495, 1, 1, TIFF_SHORT, C, 1, 0, "SensingMethod"),
    FI(41728, 1, 1, TIFF_UNDEFINED, C, 1, 0, "FileSource"),
    FI(41729, 1, 1, TIFF_UNDEFINED, C, 1, 0, "SceneType"),
    FI(41730, V, V, TIFF_UNDEFINED, C, 1, 1, "CFAPattern"),
    FI(41985, 1, 1, TIFF_SHORT, C, 1, 0, "CustomRendered"),
    FI(41986, 1, 1, TIFF_SHORT, C, 1, 0, "ExposureMode"),
    FI(41987, 1, 1, TIFF_SHORT, C, 1, 0, "WhiteBalance"),
    FI(41988, 1, 1, TIFF_RATIONAL, C, 1, 0, "DigitalZoomRatio"),
    FI(41989, 1, 1, TIFF_SHORT, C, 1, 0, "FocalLengthIn35mmFilm"),
    FI(41990, 1, 1, TIFF_SHORT, C, 1, 0, "SceneCaptureType"),
    FI(41991, 1, 1, TIFF_RATIONAL, C, 1, 0, "GainControl"),
    FI(41992, 1, 1, TIFF_SHORT, C, 1, 0, "Contrast"),
    FI(41993, 1, 1, TIFF_SHORT, C, 1, 0, "Saturation"),
    FI(41994, 1, 1, TIFF_SHORT, C, 1, 0, "Sharpness"),
    FI(41995, V, V, TIFF_UNDEFINED, C, 1, 1, "DeviceSettingDescription"),
    FI(41996, 1, 1, TIFF_SHORT, C, 1, 0, "SubjectDistanceRange"),
    FI(42016, 33, 33, TIFF_ASCII, C, 1, 0, "ImageUniqueID"),
};

#undef FI

// Sort order of the dictionary: tag ascending, then type descending.
bool field_less(const TIFFFieldInfo *a, const TIFFFieldInfo *b) {
  // Only tag and type take part in the order. Two records with the same tag and type therefore
  // count as equal, and the stable sort and upper_bound used below keep the older one in front.
  if (a->tag != b->tag) return a->tag < b->tag;
  // Higher type numbers come first, so for tag 256 the LONG record (4) precedes the SHORT one (3),
  // and a lookup without a type lands on LONG when nothing is cached. TIFF_NOTYPE is 0 and sorts
  // last, so a scan by type meets an exact match before a record that takes whatever type comes.
  return a->type > b->type;
}

// Four characters including the space. The strncmp length in _TIFFIsAnonFieldInfo depends on this,
// so both must change together.
const char kAnonPrefix[] = "Tag ";

}  // namespace

// The caller gets the static array itself, not a copy. _TIFFSetupFieldInfo compares this address
// and count to recognise the built-in table and take its presorted path.
const TIFFFieldInfo *_TIFFGetFieldInfo(size_t *n) {
  *n = sizeof(kFieldInfo) / sizeof(kFieldInfo[0]);
  return kFieldInfo;
}

// Hands out the static EXIF rows in the same way; they go through the general merge in
// _TIFFSetupFieldInfo, because the presorted copy exists for the built-in table alone.
const TIFFFieldInfo *_TIFFGetExifFieldInfo(size_t *n) {
  *n = sizeof(kExifFieldInfo) / sizeof(kExifFieldInfo[0]);
  return kExifFieldInfo;
}

// Decides whether a record may be passed to _TIFFfree. A wrong yes would free part of a static
// table, so three signs must agree: the name starts directly behind the record, the bit is custom
// and the name has the generated prefix.
bool _TIFFIsAnonFieldInfo(const TIFFFieldInfo *fi) {
  // The pointer test comes first and is the strong one: a table record's name points at a string
  // literal, not at the byte after the record.
  return fi->name == (const char *)(fi + 1) && fi->set_bit == FIELD_CUSTOM &&
         std::strncmp(fi->name, kAnonPrefix, 4) == 0;
}

// Frees the records made by _TIFFCreateAnonFieldInfo and closes the gaps, leaving borrowed table
// records in place. Pointers to freed records that a caller still holds become invalid.
void _TIFFFreeAnonFieldInfo(TIFF *tif) {
  if (!tif->field_info) return;
  // j is the next slot to keep and never passes i, so the array can be compacted in place. With A,
  // an anonymous record and B, slot 1 is overwritten by B and nfields becomes 2. The relative
  // order is kept, so no new sort is needed.
  size_t j = 0;
  for (size_t i = 0; i < tif->nfields; ++i) {
    TIFFFieldInfo *fi = tif->field_info[i];
    if (_TIFFIsAnonFieldInfo(fi)) _TIFFfree(fi);
    else tif->field_info[j++] = fi;
  }
  tif->nfields = j;
  // The cached record may be one of those just freed, and the next lookup would read its tag.
  tif->found_field = nullptr;
}

namespace {

// The built-in table in dictionary order, sorted once.
struct SortedBuiltin {
  // Pointers into kFieldInfo, one per row. The element type matches what setup copies byte for
  // byte into tif->field_info, apart from const.
  const TIFFFieldInfo *ptrs[sizeof(kFieldInfo) / sizeof(kFieldInfo[0])];
  SortedBuiltin() {
    for (size_t i = 0; i < sizeof(kFieldInfo) / sizeof(kFieldInfo[0]); ++i) ptrs[i] = &kFieldInfo[i];
    const size_t n = sizeof(ptrs) / sizeof(ptrs[0]);
    // Uses the same comparison as the merge, so a dictionary copied from here is in the same order
    // as one built by merging the same rows.
    std::stable_sort(ptrs, ptrs + n, field_less);
  }
};

}  // namespace

// Replaces the whole dictionary of the handle with one table. The records are referenced, not
// copied, so info must live as long as the handle uses it. There is no return value: if memory
// runs out, the dictionary is left empty and lookups find nothing.
void _TIFFSetupFieldInfo(TIFF *tif, const TIFFFieldInfo info[], size_t n) {
  // Has to run while nfields still describes the old contents. Once the count is zeroed, the heap
  // records could no longer be found and would leak.
  _TIFFFreeAnonFieldInfo(tif);
  tif->nfields = 0;
  tif->found_field = nullptr;
  // Both pointer and count are compared, so a caller passing just the first part of the built-in
  // table takes the general path and gets only those rows.
  if (info == kFieldInfo && n == sizeof(kFieldInfo) / sizeof(kFieldInfo[0])) {
    // Every fresh directory starts from this table: copy it presorted.
    static const SortedBuiltin sorted;
    // The array is reused between directories and grows only when too small. nfields is already 0
    // here, so a failed allocation leaves a consistent empty dictionary and the old block still
    // attached.
    if (tif->field_alloc < n) {
      void *p = _TIFFCheckRealloc(tif, tif->field_info, n, sizeof(TIFFFieldInfo *), "for field info array");
      if (!p) return;
      tif->field_info = (TIFFFieldInfo **)p;
      tif->field_alloc = n;
    }
    // The size comes from the presorted array, whose length equals n because of the test above;
    // the capacity check just made room for that many pointers.
    std::memcpy(tif->field_info, sorted.ptrs, sizeof(sorted.ptrs));
    tif->nfields = n;
    return;
  }
  _TIFFMergeFieldInfo(tif, info, n);
}

// Adds records and restores the order; returns 1 on success, also for n of 0, and 0 when the array
// cannot grow, in which case the dictionary is unchanged. Duplicates are kept, with the older
// record first. Only pointers are stored, so info must outlive its use by the handle.
int _TIFFMergeFieldInfo(TIFF *tif, const TIFFFieldInfo info[], size_t n) {
  tif->found_field = nullptr;
  if (n == 0) return 1;
  size_t need = tif->nfields + n;
  if (need > tif->field_alloc) {
    // Doubling keeps a run of single insertions from reallocating each time. With 200 slots in use
    // and one more needed, the new size is max(201, 400) = 400.
    size_t alloc = std::max(need, tif->field_alloc * 2);
    void *p = _TIFFCheckRealloc(tif, tif->field_info, alloc, sizeof(TIFFFieldInfo *),
                                "for field info array");
    if (!p) return 0;
    tif->field_info = (TIFFFieldInfo **)p;
    tif->field_alloc = alloc;
  }
  TIFFFieldInfo **base = tif->field_info;
  size_t old = tif->nfields;
  // The new pointers go behind the old ones for the moment; the array is out of order until one of
  // the two branches below has run, so no lookup may happen in between.
  for (size_t i = 0; i < n; ++i) base[old + i] = const_cast<TIFFFieldInfo *>(&info[i]);
  tif->nfields = need;
  if (n == 1 && old > 0) {
    // Insert one record in place (the common case for unknown tags).
    TIFFFieldInfo *fi = base[old];
    // Searches just the old, sorted part. upper_bound gives the place after equal records, which
    // matches what the stable sort would do.
    TIFFFieldInfo **pos = std::upper_bound(base, base + old, fi, field_less);
    // Moves the tail up by one slot over base[old], whose pointer is already held in fi. If the
    // new record belongs at the end, pos equals base + old and nothing is moved.
    std::memmove(pos + 1, pos, (size_t)(base + old - pos) * sizeof(*pos));
    *pos = fi;
  } else {
    std::stable_sort(base, base + need, field_less);
  }
  return 1;
}

// The count is tested before the cast, because a negative one would turn into a huge size_t. Zero
// and negative counts do nothing, and the result of the merge is not passed on.
extern "C" void TIFFMergeFieldInfo(TIFF *tif, const TIFFFieldInfo info[], int n) {
  if (n > 0) _TIFFMergeFieldInfo(tif, info, (size_t)n);
}

// Binary search for the first record of a tag, or -1. Callers that care about the type walk
// forward from there while the tag stays the same, which works because the records of a tag are
// neighbours.
long _TIFFFindFieldIndex(TIFF *tif, uint32_t tag) {
  size_t lo = 0, hi = tif->nfields;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    // A record with the wanted tag also moves hi down, so the search ends on the first of several.
    // If indexes 4 and 5 both hold tag 256, the result is 4.
    if (tif->field_info[mid]->tag < tag) lo = mid + 1;
    else hi = mid;
  }
  if (lo < tif->nfields && tif->field_info[lo]->tag == tag) return (long)lo;
  return -1;
}

// Finds a record by tag and type, where TIFF_NOTYPE as the argument accepts whatever type is
// there. A record whose own type is TIFF_NOTYPE is not matched by a concrete dt; check_type in the
// directory reader handles that case.
extern "C" const TIFFFieldInfo *TIFFFindFieldInfo(TIFF *tif, uint32_t tag, TIFFDataType dt) {
  const TIFFFieldInfo *last = tif->found_field;
  // The cache answers first. For TIFF_NOTYPE this means the record found last for that tag is
  // returned: after a lookup of 256 as SHORT, a lookup of 256 without a type gives the SHORT
  // record and not the LONG one that sorts first.
  if (last && last->tag == tag && (dt == TIFF_NOTYPE || dt == last->type)) return last;
  long i = _TIFFFindFieldIndex(tif, tag);
  if (i < 0) return nullptr;
  for (size_t k = (size_t)i; k < tif->nfields && tif->field_info[k]->tag == tag; ++k) {
    if (dt == TIFF_NOTYPE || tif->field_info[k]->type == dt) {
      tif->found_field = tif->field_info[k];
      return tif->found_field;
    }
  }
  return nullptr;
}

// The name lookup shares found_field with the tag lookup, so either can satisfy or replace the
// other's cached record. The comparison is exact, including case.
extern "C" const TIFFFieldInfo *TIFFFindFieldInfoByName(TIFF *tif, const char *name,
                                                        TIFFDataType dt) {
  const TIFFFieldInfo *last = tif->found_field;
  if (last && last->name && std::strcmp(last->name, name) == 0 &&
      (dt == TIFF_NOTYPE || dt == last->type))
    return last;
  // The array is ordered by tag, not by name, so this has to be a linear scan. Of several records
  // with the same name and an accepted type, the one with the lowest tag wins.
  for (size_t k = 0; k < tif->nfields; ++k) {
    const TIFFFieldInfo *fi = tif->field_info[k];
    if (fi->name && std::strcmp(fi->name, name) == 0 && (dt == TIFF_NOTYPE || fi->type == dt)) {
      tif->found_field = fi;
      return fi;
    }
  }
  return nullptr;
}

// For callers that expect the tag to be known: it reports a missing one as an error but still
// returns null, so the result must be checked. Use TIFFFindFieldInfo where an unknown tag is
// normal.
extern "C" const TIFFFieldInfo *TIFFFieldWithTag(TIFF *tif, uint32_t tag) {
  const TIFFFieldInfo *fi = TIFFFindFieldInfo(tif, tag, TIFF_NOTYPE);
  if (!fi) TIFFErrorExt(tif->client_data, "TIFFFieldWithTag", "Internal error, unknown tag 0x%x", (unsigned)tag);
  return fi;
}

extern "C" const TIFFFieldInfo *TIFFFieldWithName(TIFF *tif, const char *name) {
  const TIFFFieldInfo *fi = TIFFFindFieldInfoByName(tif, name, TIFF_NOTYPE);
  if (!fi) TIFFErrorExt(tif->client_data, "TIFFFieldWithName", "Internal error, unknown tag %s", name);
  return fi;
}

// Width of one value as stored in the file. Zero means an unknown type, and callers use it as the
// sign to reject an entry, so it must be tested before dividing by it.
extern "C" int TIFFDataWidth(TIFFDataType type) {
  switch (type) {
    // Type 0 counts as one byte here but has width 0 in _TIFFCustomStorageWidth.
    case 0: case TIFF_BYTE: case TIFF_ASCII: case TIFF_SBYTE: case TIFF_UNDEFINED: return 1;
    case TIFF_SHORT: case TIFF_SSHORT: return 2;
    case TIFF_LONG: case TIFF_SLONG: case TIFF_FLOAT: case TIFF_IFD: return 4;
    case TIFF_RATIONAL: case TIFF_SRATIONAL: case TIFF_DOUBLE: return 8;
    default: return 0;
  }
}

// Width of one value in memory, which differs from the file for rationals: they are kept as one
// float instead of two 32-bit integers. Three rationals take 24 bytes in the file and 12 here.
// Buffers for custom values must be sized with this function and not with TIFFDataWidth.
int _TIFFCustomStorageWidth(TIFFDataType type) {
  switch (type) {
    case TIFF_BYTE: case TIFF_ASCII: case TIFF_SBYTE: case TIFF_UNDEFINED: return 1;
    case TIFF_SHORT: case TIFF_SSHORT: return 2;
    case TIFF_LONG: case TIFF_SLONG: case TIFF_FLOAT: case TIFF_IFD: case TIFF_RATIONAL:
    case TIFF_SRATIONAL: return 4;
    case TIFF_DOUBLE: return 8;
    default: return 0;
  }
}

// A record for a tag met in a file but missing from the dictionary; the
// name lives in the same allocation, which marks the record as made here.
TIFFFieldInfo *_TIFFCreateAnonFieldInfo(TIFF *tif, uint32_t tag, TIFFDataType type) {
  // The extra 32 bytes hold the name. The longest one is the prefix, ten digits and the
  // terminator, 15 bytes in all.
  TIFFFieldInfo *fi = (TIFFFieldInfo *)_TIFFmalloc((tsize_t)(sizeof(TIFFFieldInfo) + 32));
  if (!fi) {
    TIFFErrorExt(tif->client_data, "_TIFFCreateAnonFieldInfo", "No space for field info record");
    return nullptr;
  }
  std::memset(fi, 0, sizeof(*fi));
  fi->tag = tag;
  // An unknown tag has no expected count, so both counts are variable in the wide form and the
  // reader's count check lets the entry through whatever its length.
  fi->read_count = TIFF_VARIABLE2;
  fi->write_count = TIFF_VARIABLE2;
  fi->type = type;
  fi->set_bit = FIELD_CUSTOM;
  fi->changeable = 1;
  fi->count_passed = 1;
  // Points just past the record, inside the same block. _TIFFIsAnonFieldInfo tests for this
  // address, so moving the name elsewhere would stop the record from being freed.
  fi->name = (char *)(fi + 1);
  // Tag 65000 becomes "Tag 65000", the name under which TIFFFindFieldInfoByName can find it.
  std::snprintf(fi->name, 32, "%s%u", kAnonPrefix, (unsigned)tag);
  // On success the dictionary owns the record, and the caller must not free it. On failure nothing
  // refers to it yet, so it is released here.
  if (!_TIFFMergeFieldInfo(tif, fi, 1)) {
    _TIFFfree(fi);
    return nullptr;
  }
  return fi;
}

// ---- Tags to ignore while reading -------------------------------------------

namespace {
constexpr int kIgnoreMax = 126;
// Shared by all handles in the process, without any locking here. Changing the list while another
// thread reads a directory is a data race.
int g_ignore[kIgnoreMax];
int g_ignore_count = 0;
}  // namespace

// One entry point for three operations chosen by task: adding a tag, asking for it and clearing
// the list. The result is 1 for success or present and 0 for full, absent or an unknown task.
extern "C" int TIFFReassignTagToIgnore(int task, int tag) {
  switch (task) {
    case TIS_STORE:
      // A tag already in the list is reported as stored and takes no second slot, so this succeeds
      // even when the list is full.
      for (int i = 0; i < g_ignore_count; ++i)
        if (g_ignore[i] == tag) return 1;
      if (g_ignore_count >= kIgnoreMax) return 0;
      g_ignore[g_ignore_count++] = tag;
      return 1;
    case TIS_EXTRACT:
      for (int i = 0; i < g_ignore_count; ++i)
        if (g_ignore[i] == tag) return 1;
      return 0;
    case TIS_EMPTY:
      // Resetting the count is enough, as the scans stop at g_ignore_count; the old numbers stay
      // in the array until they are overwritten.
      g_ignore_count = 0;
      return 1;
    default:
      return 0;
  }
}

// Form of the query used by the directory reader. An empty list is answered without a scan, and
// tags above 0x7FFFFFFF are answered with 0 because they do not fit the int parameter.
int _TIFFIgnoreTag(uint32_t tag) {
  return g_ignore_count > 0 && tag <= 0x7FFFFFFF && TIFFReassignTagToIgnore(TIS_EXTRACT, (int)tag);
}
