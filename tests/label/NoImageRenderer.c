/* A renderer that reports success but writes a file that is no image. */
#include <stdio.h>

int PrintBufferToImage(const char* zpl, const char* path) {
  FILE* file = fopen(path, "wb");
  if (!file) return 0;
  fputs(zpl, file);
  fclose(file);
  return 1;
}
