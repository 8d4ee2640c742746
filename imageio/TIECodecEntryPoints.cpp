/*
 * Holds the single process-wide table, built on its first use.
 */
#include "imageio/TIECodecEntryPoints.h"

TIECodecEntryPoints& IECodecEntryPoints() {
    static TIECodecEntryPoints table;
    return table;
}
