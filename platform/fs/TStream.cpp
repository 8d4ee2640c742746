/*
 * Default size and exact-count helpers built on the three virtual primitives Read, Write and Seek.
 */
#include "platform/fs/TStream.h"

int64_t TStream::Size() {
    // Size saves the position, seeks to the end and restores the position, so even measuring needs
    // a working Seek.
    int64_t here = Seek(0, soCurrent);
    int64_t end = Seek(0, soEnd);
    Seek(here, soBeginning);
    return end;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    // A zero or negative count does nothing; a short read throws.
    if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}
