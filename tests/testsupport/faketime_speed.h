// The speed of a preloaded faketime clock ("FAKETIME=+0 xN"): N, or 1 without one.
#ifndef FAKETIME_SPEED_H
#define FAKETIME_SPEED_H

#include <stdlib.h>
#include <string.h>

static inline double faketimeSpeed(void)
{
    const char* spec = getenv("FAKETIME");
    const char* x = spec != NULL ? strchr(spec, 'x') : NULL;
    const double s = x != NULL ? atof(x + 1) : 1.0;
    return s > 1.0 ? s : 1.0;
}

#endif
