#pragma once
// Start-up: binds the codecs linked into this program to the load and save
// front. It sits above the front and the codecs, which know nothing of each
// other.

// Once per process before any load or save: the format registry, the codec
// bindings (with the TIFF LZW routines every record takes), then the fax
// decoding tables. A second call changes nothing.
void IEInitialize();

// Registers the JPEG and TIFF rows with the front and fills the codecs'
// table; safe to call more than once.
void IERegisterBuiltinCodecs();
