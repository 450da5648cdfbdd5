// What a user's shell gives a program it starts: every signal at its
// default action and none blocked. A harness that ignores SIGPIPE or masks
// signals for itself (umockdev's testbed ignores SIGPIPE, a shell script's
// background job ignores SIGINT) would otherwise hand that on to the
// program under test, and hide how the program behaves for its users.
#pragma once

// Call in the child between fork and exec; async-signal-safe.
void restore_default_signals();
