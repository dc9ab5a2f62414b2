/* Dereferences a null pointer: the Windows test runner must report this
   program failed within seconds (no debugger, no dialog, no success). */
#include <stdio.h>

int main(void) {
  volatile int *volatile p = NULL;
  puts("crash_probe: reading through a null pointer");
  fflush(stdout);
  return *p;
}
