/* Loads the eight libraries through their C interfaces: a link or load
   failure of any one of them fails this program. */
#include <stdio.h>
#include <string.h>

#include "pagra/pagra.h"
#include "sonav/sonav.h"
#include "sonavfile/sonavfile.h"
#include "zyn/zyn.h"
#include "pictal/pictal.h"
#include "tagrim/tagrim.h"
#include "zyndraw/zyndraw.h"
#include "aulix/aulix.h"

/* Defined in headers_cxx.cpp with C linkage; calling it pulls that C++ unit into the link. */
int headers_compile_as_cxx(void);

/* Compares just the start of the text, so the version after the prefix may change. Returns 1 for a
   failure, which main adds up. */
static int check(const char *what, const char *text, const char *prefix) {
  if (text == NULL || strncmp(text, prefix, strlen(prefix)) != 0) {
    printf("FAIL %s: %s\n", what, text ? text : "(null)");
    return 1;
  }
  printf("ok   %s\n", text);
  return 0;
}

int main(void) {
  int bad = 0;
  bad += check("pagra", ogg_version_string(), "pagra ");
  bad += check("sonav", vorbis_version_string(), "sonav ");
  bad += check("sonavfile", ov_version_string(), "sonavfile ");
  bad += check("zyn", ZYN_VersionString(), "zyn ");
  bad += check("pictal", jpeg_version_string(), "pictal ");
  bad += check("tagrim", TIFFGetVersion(), "");
  bad += check("zyndraw", ZYN_DrawVersionString(), "zyndraw ");
  bad += check("aulix", alutVersionString(), "aulix ");
  /* This one returns 1 for success, so the result is turned round before it is added. */
  bad += headers_compile_as_cxx() ? 0 : 1;
  printf("%s\n", bad ? "FAILED" : "all eight libraries loaded");
  /* The exit status is 1 however many checks failed. */
  return bad ? 1 : 0;
}
