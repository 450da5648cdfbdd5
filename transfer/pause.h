// Holds the console until a key is pressed, so the job's output stays
// readable when the tool was started from a window of its own.
#pragma once

void pause_for_key();
