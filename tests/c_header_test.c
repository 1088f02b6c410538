/* The public header used from plain C: it compiles as C99 with every
 * warning an error, links, and the calls behave as documented. */
#include <math.h>
#include <stdio.h>

#include "velmora.h"

#if VELMORA_VERSION_NUMBER != VELMORA_VERSION_MAJOR * 10000 + VELMORA_VERSION_MINOR * 100 + VELMORA_VERSION_PATCH
#error "inconsistent version macros"
#endif

static int failures = 0;

/* Counts a failure and carries on instead of stopping, so one run reports every broken
   expectation. The calls after a failed check therefore still run, and must cope with a null
   result themselves. */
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
    /* Starting values that no correct call reports, so a size or count left unwritten fails its
       check. */
    int gridSize[2] = {-7, -7};
    int count = -7;

    double *map = GDOP_Matrix_2X1D(platform1, platform2, station, reference, area, 1.0, 1.0e-7,
                                   100.0, gridSize);
    expect(map != NULL, "2X1D map returned");
    /* Both ends of the area are nodes: latitudes 30 and 31 and longitudes 110 and 111 at a step of
       1 degree give 2 by 2. */
    expect(gridSize[0] == 2 && gridSize[1] == 2, "2X1D grid size");
    /* The null test is repeated because the earlier expectation does not stop the program, and
       map[0] would be read through a null pointer. */
    expect(map != NULL && fabs(map[0] - 219.819236) < 1e-6, "2X1D first node");
    freeBuff(map);

    double *outline = Error_Ellipse_2X1D(platform1, platform2, station, reference, emitter,
                                         1.0e-7, 100.0, 0.5, &count);
    expect(outline != NULL && count == 1258, "2X1D outline and count");
    freeBuff(outline);

    /* Position (m) and then velocity (m/s) in one array of six, where the 2X1D calls take a
       position alone. */
    const double state1[6] = {-7321702, 41523434, 0, 3, -1.5, 2};
    const double state2[6] = {-14766144, 39493846, 0, -2.5, 1, -3};
    map = GDOP_Matrix_DTFO(state1, state2, reference, area, 1.0, 1.0e-6, 0.01, 1000.0, 0.01, 1.0e9,
                           1.0e9, gridSize);
    expect(map != NULL && fabs(map[0] - 40850.398) < 1e-3, "DTFO first node");
    freeBuff(map);
    /* Reset because the previous outline left 1258 here, which would let a call that never writes
       the count pass. */
    count = -7;
    outline = Error_Ellipse_DTFO(state1, state2, reference, emitter, 1.0e-6, 0.01, 1000.0, 0.01,
                                 1.0e9, 1.0e9, 0.5, &count);
    expect(outline != NULL && count == 1258, "DTFO outline and count");
    freeBuff(outline);

    const double leo1[6] = {0, 7378137.4, 0, 7000, 0, 0};
    const double leo2[6] = {500000, 7300000, 300000, 0, 0, 7000};
    const double leo3[6] = {-400000, 7350000, -500000, 6000, 0, 3000};
    const double equator[4] = {0, 1, 90, 91};
    map = GDOP_Matrix_2DFO(leo1, leo2, leo3, equator, 1.0, 1.0, 10.0, 0.1, 1.0e9, gridSize);
    expect(map != NULL && fabs(map[0] - 723.759269) < 1e-6, "2DFO first node");
    freeBuff(map);
    count = -7;
    outline = Error_Ellipse_2DFO(leo1, leo2, leo3, emitter, 1.0, 10.0, 0.1, 1.0e9, 0.5, &count);
    expect(outline != NULL && count == 1258, "2DFO outline and count");
    freeBuff(outline);

    /* Releasing a null pointer must do nothing. No expectation follows, since a crash here is
       itself the failure. */
    freeBuff(NULL);
    return failures == 0 ? 0 : 1;
}
