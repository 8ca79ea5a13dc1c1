// Pixel sizes and copies between pixel-store layouts, bitmaps, and image dumps for debugging.
//
// Formats and types are GL enumerants (GLenum is unsigned int); this header does not pull in
// the GL types so that it stays cheap to include.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/**
 * One side's glPixelStore parameters; the field order is shared with the state tracker's
 * pack and unpack state. A null pointer in the copies stands for the default: everything 0,
 * alignment 1.
 */
typedef struct CRPixelStoreState
{
    int rowLength;      /**< pixels per row in memory; 0 or less: the image width */
    int skipRows;
    int skipPixels;
    int alignment;      /**< row alignment in bytes: 1, 2, 4 or 8 */
    int imageHeight;    /**< not used by these helpers */
    int skipImages;     /**< not used by these helpers */
    unsigned char swapBytes;
    unsigned char lsbFirst;
} CRPixelStoreState;

/** Bytes of one component of an array or element type (GL_BYTE ... GL_DOUBLE); 0 for others. */
int crComponentSize(unsigned int type);
/** Bytes per pixel; 0 for GL_BITMAP and, after a warning, for unknown combinations. */
int crPixelSize(unsigned int format, unsigned int type);
/** Bytes of a tightly packed 2D image (depth images get room for the widest reply). */
unsigned int crImageSize(unsigned int format, unsigned int type, int width, int height);
/** Bytes of a tightly packed 3D image. */
unsigned int crTextureSize(unsigned int format, unsigned int type, int width, int height, int depth);

/**
 * Copies width x height pixels from src laid out by srcPacking to dst laid out by dstPacking,
 * converting between format/type pairs by way of float RGBA rows. Unsupported pairs and
 * lsbFirst are fatal.
 */
void crPixelCopy2D(int width, int height,
                   void *dstPtr, unsigned int dstFormat, unsigned int dstType, const CRPixelStoreState *dstPacking,
                   const void *srcPtr, unsigned int srcFormat, unsigned int srcType, const CRPixelStoreState *srcPacking);
/** One row of crPixelCopy2D into a tightly packed destination. */
void crPixelCopy1D(void *dstPtr, unsigned int dstFormat, unsigned int dstType,
                   const void *srcPtr, unsigned int srcFormat, unsigned int srcType,
                   int width, const CRPixelStoreState *srcPacking);
/** A plain byte copy of the smaller of the two images; packing is ignored. */
void crPixelCopy3D(int width, int height, int depth,
                   void *dstPtr, unsigned int dstFormat, unsigned int dstType, const CRPixelStoreState *dstPacking,
                   const void *srcPtr, unsigned int srcFormat, unsigned int srcType, const CRPixelStoreState *srcPacking);
/** Unpacks a 1-bit bitmap into tightly packed, most-significant-bit-first rows. */
void crBitmapCopy(int width, int height, unsigned char *dstPtr, const unsigned char *srcPtr,
                  const CRPixelStoreState *unpack);

/** Writes a 32-bit uncompressed TGA file of width x height BGRA pixels, bottom row first. */
void crDumpNamedTGA(const char *filename, int width, int height, const void *data);
/** crDumpNamedTGA to "tex<n>.tga" with a process-wide counter; nothing for an empty image. */
void crDumpTGA(int width, int height, const void *data);

#ifdef __cplusplus
}
#endif
