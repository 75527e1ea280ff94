/* Compiling this file is the check: the contract's layout assertions hold in C. */
#include "quarn_api.h"

_Static_assert(QUARN_API_FUNCTION_COUNT == 35, "the contract has 35 functions");
