/* A renderer that takes its time: it waits until the test lets it go, by making a file named
 * "renderer.go" in $TMPDIR (five seconds at most), and then renders with the real library. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int PrintBufferToImage(const char* zpl, const char* path) {
  const char* folder = getenv("TMPDIR");
  char go[4096];
  snprintf(go, sizeof go, "%s/renderer.go", folder ? folder : "/tmp");
  for (int waited = 0; waited < 5000 && access(go, F_OK) != 0; waited += 2) {
    const struct timespec pause = {0, 2000000};
    nanosleep(&pause, NULL);
  }
  void* real = dlopen(REAL_RENDERER, RTLD_NOW | RTLD_LOCAL);
  if (!real) return 0;
  int (*render)(const char*, const char*) =
      (int (*)(const char*, const char*))dlsym(real, "PrintBufferToImage");
  const int rendered = render ? render(zpl, path) : 0;
  dlclose(real);
  return rendered;
}
