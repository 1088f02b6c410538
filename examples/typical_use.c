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

int main(void) {
    const double area[4] = {30, 31, 110, 111}; /* latitudes, then longitudes */
    const double emitter[2] = {110, 30};        /* longitude, latitude */
    int gridSize[2];
    int count;

    /* 2X1D: two geostationary relays, a ground station and a reference. */
    const double relay1[3] = {-7321702, 41523434, 0};
    const double relay2[3] = {-14766144, 39493846, 0};
    const double station[3] = {116.3, 39.9, 50};
    const double reference[3] = {121.5, 31.2, 10};
    double *map = GDOP_Matrix_2X1D(relay1, relay2, station, reference, area, 1.0, 1.0e-7, 100.0,
                                   gridSize);
    double *outline = Error_Ellipse_2X1D(relay1, relay2, station, reference, emitter, 1.0e-7,
                                         100.0, 0.5, &count);
    if (map == NULL || outline == NULL) {
        fprintf(stderr, "out of memory\n");
        freeBuff(map);
        freeBuff(outline);
        return 1;
    }
    printMap("2X1D", map, gridSize);
    printOutline("2X1D", outline, count);
    freeBuff(map);
    freeBuff(outline);
    return 0;
}
