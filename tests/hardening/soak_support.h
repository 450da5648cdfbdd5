// What a long-lived soak process watches about itself: open descriptors
// and heap in use, sampled after a warm-up and again at the end.
#pragma once

#include <cstddef>

size_t open_descriptors();   // entries of /proc/self/fd
// The fewest entries of /proc/self/fd over about 100 ms: the emulated bus's
// own threads (umockdev, libusb's event handling) open descriptors for short
// moments, which one sample may catch; a leaked descriptor stays in every one.
size_t steady_open_descriptors();
size_t heap_in_use();        // bytes the C heap holds for the program (0 where it cannot tell)
void quiet_standard_input(); // the pause step must never wait for a key here
