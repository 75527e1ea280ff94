/* A sensor library that exports only the opening and closing functions: the
 * binding must report every other function as missing instead of crashing.
 * The contract's names are given as symbol labels, so no reserved identifier
 * is defined here. */
#include "quarn_api.h"

#define EXPORT __attribute__((visibility("default")))

EXPORT quarn_Open_fn partial_open __asm__("_Open");
EXPORT quarn_Close_fn partial_close __asm__("_Close");
EXPORT quarn_SetQuarnApiLoggingEnabled_fn partial_logging __asm__("_SetQuarnApiLoggingEnabled");

static char kId[] = "partial-1";
static char* kIds[] = {kId};

int partial_open(int32_t* count, char*** idArray, int timeoutMsec) {
  (void)timeoutMsec;
  *count = 1;
  *idArray = kIds;
  return 0;
}

int partial_close(void) { return 0; }

int partial_logging(int enabled) {
  (void)enabled;
  return 0;
}
