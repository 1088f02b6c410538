/*
 * The typical use of velmora from C: a GDOP map of a one-degree square
 * and the 50% error ellipse of an emitter in it, printed, then released.
 */
#include <stdio.h>

#include "velmora.h"

static void printMap(const char *model, const double *map, const int *gridSize) {
    printf("%s GDOP map, %d x %d nodes [m]:\n", model, gridSize[0], gridSize[1]);
    for (int row = 0; row < gridSize[0]; ++row) {
        for (int column = 0; column < gridSize[1]; ++column) {
            printf("  %14.9g", map[row * gridSize[1] + column]);
        }
        printf("\n");
    }
}

static void printOutline(const char *model, const double *outline, int count) {
    printf("%s 50%% error ellipse, %d doubles; every 100th point (lon, lat) [deg]:\n", model,
           count);
    for (int point = 0; point < count / 2; point += 100) {
        printf("  %3d  %.9f  %.9f\n", point, outline[2 * point], outline[2 * point + 1]);
    }
}

/* Prints a model's map and outline and releases both; 1 if either is
 * missing (out of memory). */
static int report(const char *model, double *map, const int *gridSize, double *outline,
                  int count) {
    int failed = map == NULL || outline == NULL;
    if (failed) {
        fprintf(stderr, "%s: out of memory\n", model);
    } else {
        printMap(model, map, gridSize);
        printOutline(model, outline, count);
    }
    freeBuff(map);
    freeBuff(outline);
    return failed;
}

int main(void) {
    const double area[4] = {30, 31, 110, 111}; /* latitudes, then longitudes */
    const double emitter[2] = {110, 30};        /* longitude, latitude */
    int gridSize[2];
    int count;
    int failures = 0;

    /* 2X1D: two geostationary relays, a ground station and a reference. */
    const double relay1[3] = {-7321702, 41523434, 0};
    const double relay2[3] = {-14766144, 39493846, 0};
    const double station[3] = {116.3, 39.9, 50};
    const double reference[3] = {121.5, 31.2, 10};
    double *map = GDOP_Matrix_2X1D(relay1, relay2, station, reference, area, 1.0, 1.0e-7, 100.0,
                                   gridSize);
    double *outline = Error_Ellipse_2X1D(relay1, relay2, station, reference, emitter, 1.0e-7,
                                         100.0, 0.5, &count);
    failures += report("2X1D", map, gridSize, outline, count);

    /* DTFO: the same relays drifting slowly, calibrated by the reference
     * station's own 1 GHz carrier. */
    const double drifting1[6] = {-7321702, 41523434, 0, 3, -1.5, 2};
    const double drifting2[6] = {-14766144, 39493846, 0, -2.5, 1, -3};
    map = GDOP_Matrix_DTFO(drifting1, drifting2, reference, area, 1.0, 1.0e-6, 0.01, 1000.0, 0.01,
                           1.0e9, 1.0e9, gridSize);
    outline = Error_Ellipse_DTFO(drifting1, drifting2, reference, emitter, 1.0e-6, 0.01, 1000.0,
                                 0.01, 1.0e9, 1.0e9, 0.5, &count);
    failures += report("DTFO", map, gridSize, outline, count);

    /* 2DFO: three low-orbit platforms over the equator at 90 E. */
    const double leo1[6] = {0, 7378137.4, 0, 7000, 0, 0};
    const double leo2[6] = {500000, 7300000, 300000, 0, 0, 7000};
    const double leo3[6] = {-400000, 7350000, -500000, 6000, 0, 3000};
    const double equatorArea[4] = {0, 1, 90, 91};
    const double equatorEmitter[2] = {90, 0};
    map = GDOP_Matrix_2DFO(leo1, leo2, leo3, equatorArea, 1.0, 1.0, 10.0, 0.1, 1.0e9, gridSize);
    outline = Error_Ellipse_2DFO(leo1, leo2, leo3, equatorEmitter, 1.0, 10.0, 0.1, 1.0e9, 0.5,
                                 &count);
    failures += report("2DFO", map, gridSize, outline, count);
    return failures == 0 ? 0 : 1;
}
