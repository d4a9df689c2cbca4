// SPDX-License-Identifier: GPL-3.0-or-later
/* Preloaded into the program by one shutdown scenario: the sound engine
 * cannot start, as when the process may start no more threads and libpulse's
 * loop thread fails. That is how a user meets the program's error report;
 * the program itself is unchanged. */
#include <pulse/thread-mainloop.h>

int pa_threaded_mainloop_start(pa_threaded_mainloop *m)
{
    (void)m;
    return -1;
}
