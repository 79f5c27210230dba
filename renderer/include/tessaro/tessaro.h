#ifndef TESSARO_TESSARO_H
#define TESSARO_TESSARO_H

#if defined(TESSARO_BUILDING)
#define TESSARO_EXPORT __attribute__((visibility("default")))
#else
#define TESSARO_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Renders the ZPL II text `zpl` (NUL-terminated, 8-bit) at 8 dots per mm and writes
 * the label as a PNG image to `path`, replacing any file there. The label is the
 * first ^XA…^XZ format that draws anything. Returns non-zero when the image was
 * written, 0 when there was nothing to draw, the label needs more work than one label
 * may take (whatever it asks for, it then draws nothing), or the file could not be
 * written. */
TESSARO_EXPORT int PrintBufferToImage(const char* zpl, const char* path);

#ifdef __cplusplus
}
#endif

#endif
