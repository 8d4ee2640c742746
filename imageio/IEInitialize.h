#pragma once

// Start-up of the input/output unit, once per process before any load or
// save: the LZW routines go into the settings object, then the format
// registry and the codec bindings are built, then the fax decoding tables.
// A second call changes nothing.
void IEInitialize();
