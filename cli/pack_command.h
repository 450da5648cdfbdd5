// The "c" keyword of the five-word form: dapload c IN OUT TAG.
#pragma once

// Packs input_path into output_path as a masked single-stream image whose
// header carries tag_text as its 32-bit tag. The tag is read like the
// element size of "b2c" (base 0: 0x.. hex, 0.. octal, else decimal), but
// the whole text must be one unsigned 32-bit number; anything else is
// reported and nothing is packed. Returns true when the packed file is
// complete.
bool pack_command(const char* input_path, const char* output_path, const char* tag_text);
