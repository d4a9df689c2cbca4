// SPDX-License-Identifier: GPL-3.0-or-later
/* Preloaded into the program by one shutdown scenario: the sound engine
 * refuses to start, as libmpv does when it cannot set itself up. That is
 * how a user meets the program's error report; the program itself is
 * unchanged. */
#include <mpv/client.h>

int mpv_initialize(mpv_handle *ctx)
{
    (void)ctx;
    return MPV_ERROR_UNSUPPORTED;
}
