// SPDX-License-Identifier: GPL-3.0-or-later
/* Measures how long a window's GUI thread keeps the user waiting.
 *
 *   guiprobe WINDOW SECONDS [INTERVAL_MS [STUCK_MS]]
 *
 * Every INTERVAL_MS (default 10) it sends the window the _NET_WM_PING a
 * window manager sends to tell a hung program from a live one; the toolkit
 * answers it from the GUI thread's event loop, so the time to the answer is
 * the time an input event would wait there. Any X client can do this from
 * outside: the program under test runs unmodified.
 *
 * Prints one line per answer slower than 50 ms ("slow SEQ LATENCY_MS
 * SENT_AT_S", monotonic clock) as it comes, and at the end a summary line:
 *   summary sent N answered N max_ms X p99_ms X median_ms X unanswered N
 * While a ping has waited STUCK_MS (default 250), once per such ping:
 * "stuck SEQ SENT_AT_S".
 * Pings still waiting half a second after the end count as unanswered (a
 * window that stopped answering, or one that closed); if any, a line before
 * the summary gives the oldest one's send time and the end's:
 *   pending SENT_AT_S END_AT_S
 * Ends after SECONDS, on SIGTERM/SIGINT, or when the window goes away.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static volatile sig_atomic_t stop_now = 0;
static int window_gone = 0;

static void on_signal(int sig)
{
    (void)sig;
    stop_now = 1;
}

static int on_x_error(Display *dpy, XErrorEvent *ev)
{
    (void)dpy;
    if (ev->error_code == BadWindow)
        window_gone = 1;
    return 0;
}

static double now_s(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static int cmp_double(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s WINDOW SECONDS [INTERVAL_MS [STUCK_MS]]\n", argv[0]);
        return 2;
    }
    const Window win = (Window)strtoul(argv[1], NULL, 0);
    const double seconds = atof(argv[2]);
    const double interval = (argc > 3 ? atof(argv[3]) : 10.0) / 1000.0;
    const double stuck_after = (argc > 4 ? atof(argv[4]) : 250.0) / 1000.0;

    Display *dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "guiprobe: cannot open display\n");
        return 1;
    }
    XSetErrorHandler(on_x_error);
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);

    const Window root = DefaultRootWindow(dpy);
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
    /* The answer goes to the root window, to whoever selected its structure
     * or substructure events (Qt sends it with the structure mask): that is
     * this probe, and the window manager if there is one. */
    XSelectInput(dpy, root, StructureNotifyMask | SubstructureNotifyMask);
    XSelectInput(dpy, win, StructureNotifyMask);

    const size_t cap = (size_t)(seconds / interval) + 16;
    double *sent_at = calloc(cap, sizeof *sent_at);
    double *latency = calloc(cap, sizeof *latency);
    if (!sent_at || !latency)
        return 1;
    size_t sent = 0, answered = 0;
    size_t oldest = 0, stuck_reported = (size_t)-1;
    /* The ping's time stamp field carries our sequence number + 1. */
    const double start = now_s();
    double next = start;
    const int fd = ConnectionNumber(dpy);

    while (!stop_now && !window_gone) {
        const double t = now_s();
        if (t - start >= seconds)
            break;
        if (t >= next && sent < cap) {
            XEvent ev;
            memset(&ev, 0, sizeof ev);
            ev.xclient.type = ClientMessage;
            ev.xclient.window = win;
            ev.xclient.message_type = protocols;
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = (long)ping;
            ev.xclient.data.l[1] = (long)(sent + 1);
            ev.xclient.data.l[2] = (long)win;
            XSendEvent(dpy, win, False, NoEventMask, &ev);
            XFlush(dpy);
            sent_at[sent++] = t;
            next += interval;
            if (next < t)
                next = t + interval;
        }
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == DestroyNotify && ev.xdestroywindow.window == win) {
                window_gone = 1;
            } else if (ev.type == ClientMessage && ev.xclient.message_type == protocols
                       && (Atom)ev.xclient.data.l[0] == ping
                       && (Window)ev.xclient.data.l[2] == win) {
                const unsigned long seq = (unsigned long)ev.xclient.data.l[1];
                if (seq >= 1 && seq <= sent && latency[seq - 1] == 0) {
                    const double l = now_s() - sent_at[seq - 1];
                    latency[seq - 1] = l > 0 ? l : 1e-9;
                    ++answered;
                    if (l > 0.050) {
                        printf("slow %lu %.1f %.3f\n", seq, l * 1000.0, sent_at[seq - 1]);
                        fflush(stdout);
                    }
                }
            }
        }
        /* Said while it lasts, once per stall, so that whoever watches can
         * look at the program while it is held (a debugger's backtrace). */
        while (oldest < sent && latency[oldest] > 0)
            ++oldest;
        if (oldest < sent && oldest != stuck_reported && now_s() - sent_at[oldest] > stuck_after) {
            printf("stuck %zu %.3f\n", oldest + 1, sent_at[oldest]);
            fflush(stdout);
            stuck_reported = oldest;
        }
        double wait = next - now_s();
        if (wait < 0)
            wait = 0;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, (int)(wait * 1000.0) + 1) < 0 && errno != EINTR)
            break;
    }

    /* The last pings' answers, if the window still stands. */
    const double drain_until = now_s() + 0.5;
    while (!window_gone && answered < sent && now_s() < drain_until) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == ClientMessage && ev.xclient.message_type == protocols
                && (Atom)ev.xclient.data.l[0] == ping && (Window)ev.xclient.data.l[2] == win) {
                const unsigned long seq = (unsigned long)ev.xclient.data.l[1];
                if (seq >= 1 && seq <= sent && latency[seq - 1] == 0) {
                    const double l = now_s() - sent_at[seq - 1];
                    latency[seq - 1] = l > 0 ? l : 1e-9;
                    ++answered;
                    if (l > 0.050)
                        printf("slow %lu %.1f %.3f\n", seq, l * 1000.0, sent_at[seq - 1]);
                }
            }
        }
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 10);
    }

    /* A window that stops answering for good has no slow answer to show: the
     * oldest ping it left waiting tells how long it has not answered. */
    for (size_t i = 0; i < sent; ++i) {
        if (latency[i] == 0) {
            printf("pending %.3f %.3f\n", sent_at[i], now_s());
            break;
        }
    }

    double *got = calloc(answered + 1, sizeof *got);
    size_t n = 0;
    for (size_t i = 0; i < sent; ++i)
        if (latency[i] > 0)
            got[n++] = latency[i];
    qsort(got, n, sizeof *got, cmp_double);
    const double max = n ? got[n - 1] : 0;
    const double p99 = n ? got[(n * 99) / 100] : 0;
    const double median = n ? got[n / 2] : 0;
    printf("summary sent %zu answered %zu max_ms %.1f p99_ms %.1f median_ms %.2f unanswered %zu\n",
           sent, n, max * 1000.0, p99 * 1000.0, median * 1000.0, sent - n);
    fflush(stdout);
    XCloseDisplay(dpy);
    return 0;
}
