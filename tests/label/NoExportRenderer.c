/* A renderer library of the wrong version: it loads, but has no PrintBufferToImage. */
int RenderLabelBuffer(const char* zpl, const char* path) {
  return zpl && path;
}
