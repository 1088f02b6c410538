/* An application of the installed library, built with pkg-config. */
#include <math.h>
#include <stdio.h>
#include <velmora.h>

int main(void) {
    const double relay1[3] = {-7321702, 41523434, 0};
    const double relay2[3] = {-14766144, 39493846, 0};
    const double station[3] = {116.3, 39.9, 50};
    const double reference[3] = {121.5, 31.2, 10};
    const double area[4] = {30, 31, 110, 111};
    int gridSize[2];
    double *map = GDOP_Matrix_2X1D(relay1, relay2, station, reference, area, 1.0, 1.0e-7, 100.0,
                                   gridSize);
    /* The order of these tests matters: gridSize starts uninitialised and is read only once the
       map is known to exist. */
    const int good = map != NULL && gridSize[0] == 2 && gridSize[1] == 2 &&
                     fabs(map[0] - 219.819236) < 1e-6;
    /* Printed on failure too, with NAN standing in for a missing node, before the exit status
       reports the result. */
    printf("velmora %s: first node %.9g m\n", VELMORA_VERSION_STRING, map ? map[0] : NAN);
    freeBuff(map);
    return good ? 0 : 1;
}
