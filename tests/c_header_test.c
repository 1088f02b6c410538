/* The public header used from plain C: it compiles as C99 with every
 * warning an error, links, and the calls behave as documented. */
#include <math.h>
#include <stdio.h>

#include "velmora.h"

#if VELMORA_VERSION_NUMBER != VELMORA_VERSION_MAJOR * 10000 + VELMORA_VERSION_MINOR * 100 + VELMORA_VERSION_PATCH
#error "inconsistent version macros"
#endif

static int failures = 0;

static void expect(int condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    const double platform1[3] = {-7321702, 41523434, 0};
    const double platform2[3] = {-14766144, 39493846, 0};
    const double station[3] = {116.3, 39.9, 50};
    const double reference[3] = {121.5, 31.2, 10};
    const double area[4] = {30, 31, 110, 111};
    const double emitter[2] = {110, 30};
    int gridSize[2] = {-7, -7};
    int count = -7;

    double *map = GDOP_Matrix_2X1D(platform1, platform2, station, reference, area, 1.0, 1.0e-7,
                                   100.0, gridSize);
    expect(map != NULL, "2X1D map returned");
    expect(gridSize[0] == 2 && gridSize[1] == 2, "2X1D grid size");
    expect(map != NULL && fabs(map[0] - 219.819236) < 1e-6, "2X1D first node");
    freeBuff(map);

    double *outline = Error_Ellipse_2X1D(platform1, platform2, station, reference, emitter,
                                         1.0e-7, 100.0, 0.5, &count);
    expect(outline != NULL && count == 1258, "2X1D outline and count");
    freeBuff(outline);

    freeBuff(NULL);
    return failures == 0 ? 0 : 1;
}
