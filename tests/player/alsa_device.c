// SPDX-License-Identifier: GPL-3.0-or-later
// A sound card for the tests, as an alsa-lib PCM plugin: it plays in real
// time, on the monotonic clock, and records what it plays where a listener
// would hear it. Sample k of the recording (raw, the device's rate and
// channels, 16-bit little-endian) sounds at t0 + k / rate, t0 read from the
// file named by `file` with ".t0" after it (CLOCK_MONOTONIC seconds); where
// nothing played the recording holds zeros. Like a card's DMA it reads the
// buffer as its pointer passes, so a rewind and a new write are heard as a
// card would play them, and it runs dry (an underrun) when nothing is left.
//
//   pcm.card { type tavtest  file PATH  rate N  channels N
//              pause 0|1  stall PATH }
//
// pause 0 makes a card that cannot pause; while the file named by stall
// exists the card takes no more sound, as one that hangs.

#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

struct card
{
    snd_pcm_ioplug_t io;
    int out;
    char *stall;
    double t0;
    unsigned rate;
    unsigned channels;
    pthread_mutex_t lock;
    pthread_t clock;
    int quit;
    int running;
    int dry;
    snd_pcm_uframes_t hw; // frames played since the last prepare
    snd_pcm_uframes_t base_hw; // the pointer at base_time, from which it runs on
    double base_time;
};

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void record(struct card *card, snd_pcm_uframes_t from, snd_pcm_uframes_t to)
{
    const snd_pcm_channel_area_t *areas = snd_pcm_ioplug_mmap_areas(&card->io);
    const size_t frame = 2 * card->channels;
    const snd_pcm_uframes_t size = card->io.buffer_size;
    while (areas && from < to) {
        const snd_pcm_uframes_t at = from % size;
        snd_pcm_uframes_t count = to - from;
        if (count > size - at)
            count = size - at;
        const char *data = (const char *)areas[0].addr + areas[0].first / 8 + at * frame;
        const double when = card->base_time + (double)(from - card->base_hw) / card->rate;
        const long long index = llround((when - card->t0) * card->rate);
        if (index >= 0
            && pwrite(card->out, data, count * frame, (off_t)(index * (long long)frame)) < 0)
            perror("tavtest: recording");
        from += count;
    }
}

// Under the card's lock: plays what time has played since the last look.
static void advance(struct card *card)
{
    if (!card->running || card->dry)
        return;
    const double t = now();
    if (card->stall && access(card->stall, F_OK) == 0) {
        card->base_hw = card->hw;
        card->base_time = t;
        return;
    }
    snd_pcm_uframes_t target
        = card->base_hw + (snd_pcm_uframes_t)((t - card->base_time) * card->rate);
    const snd_pcm_uframes_t appl = card->io.appl_ptr;
    if (target > appl) {
        target = appl;
        card->dry = 1;
    }
    if (target > card->hw) {
        record(card, card->hw, target);
        card->hw = target;
    }
}

static void *run_clock(void *data)
{
    struct card *card = data;
    for (;;) {
        pthread_mutex_lock(&card->lock);
        if (card->quit) {
            pthread_mutex_unlock(&card->lock);
            return NULL;
        }
        advance(card);
        pthread_mutex_unlock(&card->lock);
        usleep(5000);
    }
}

static void restart_clock(struct card *card)
{
    card->base_hw = card->hw;
    card->base_time = now();
}

static int card_start(snd_pcm_ioplug_t *io)
{
    struct card *card = io->private_data;
    pthread_mutex_lock(&card->lock);
    card->running = 1;
    card->dry = 0;
    restart_clock(card);
    pthread_mutex_unlock(&card->lock);
    return 0;
}

static int card_stop(snd_pcm_ioplug_t *io)
{
    struct card *card = io->private_data;
    pthread_mutex_lock(&card->lock);
    advance(card);
    card->running = 0;
    pthread_mutex_unlock(&card->lock);
    return 0;
}

static snd_pcm_sframes_t card_pointer(snd_pcm_ioplug_t *io)
{
    struct card *card = io->private_data;
    pthread_mutex_lock(&card->lock);
    advance(card);
    const snd_pcm_sframes_t position = card->dry ? -EPIPE : (snd_pcm_sframes_t)card->hw;
    pthread_mutex_unlock(&card->lock);
    return position;
}

static int card_prepare(snd_pcm_ioplug_t *io)
{
    struct card *card = io->private_data;
    pthread_mutex_lock(&card->lock);
    card->running = 0;
    card->dry = 0;
    card->hw = 0;
    restart_clock(card);
    pthread_mutex_unlock(&card->lock);
    return 0;
}

static int card_pause(snd_pcm_ioplug_t *io, int enable)
{
    struct card *card = io->private_data;
    pthread_mutex_lock(&card->lock);
    advance(card);
    card->running = !enable;
    restart_clock(card);
    pthread_mutex_unlock(&card->lock);
    return 0;
}

static int card_close(snd_pcm_ioplug_t *io)
{
    struct card *card = io->private_data;
    pthread_mutex_lock(&card->lock);
    card->quit = 1;
    pthread_mutex_unlock(&card->lock);
    pthread_join(card->clock, NULL);
    close(card->out);
    close(io->poll_fd);
    free(card->stall);
    free(card);
    return 0;
}

static const snd_pcm_ioplug_callback_t with_pause = {
    .start = card_start,
    .stop = card_stop,
    .pointer = card_pointer,
    .prepare = card_prepare,
    .pause = card_pause,
    .close = card_close,
};

static const snd_pcm_ioplug_callback_t without_pause = {
    .start = card_start,
    .stop = card_stop,
    .pointer = card_pointer,
    .prepare = card_prepare,
    .close = card_close,
};

static int constrain(struct card *card)
{
    static const unsigned access[]
        = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
    static const unsigned format[] = {SND_PCM_FORMAT_S16_LE};
    const unsigned frame = 2 * card->channels;
    int error = snd_pcm_ioplug_set_param_list(&card->io, SND_PCM_IOPLUG_HW_ACCESS, 2, access);
    if (error >= 0)
        error = snd_pcm_ioplug_set_param_list(&card->io, SND_PCM_IOPLUG_HW_FORMAT, 1, format);
    if (error >= 0)
        error = snd_pcm_ioplug_set_param_list(&card->io, SND_PCM_IOPLUG_HW_CHANNELS, 1,
                                              &card->channels);
    if (error >= 0)
        error = snd_pcm_ioplug_set_param_list(&card->io, SND_PCM_IOPLUG_HW_RATE, 1, &card->rate);
    if (error >= 0)
        error = snd_pcm_ioplug_set_param_minmax(&card->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES,
                                                64 * frame, 4 * card->rate * frame);
    if (error >= 0)
        error = snd_pcm_ioplug_set_param_minmax(&card->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
    return error;
}

static int read_t0(struct card *card, const char *file)
{
    char path[4096];
    snprintf(path, sizeof path, "%s.t0", file);
    FILE *f = fopen(path, "r");
    if (!f)
        return -errno;
    const int read = fscanf(f, "%lf", &card->t0);
    fclose(f);
    return read == 1 ? 0 : -EINVAL;
}

static int parse(struct card *card, snd_config_t *conf, const char **file, int *pause)
{
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t *entry = snd_config_iterator_entry(i);
        const char *id = NULL;
        long value = 0;
        const char *text = NULL;
        if (snd_config_get_id(entry, &id) < 0)
            continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint"))
            continue;
        if (!strcmp(id, "file") && snd_config_get_string(entry, &text) >= 0)
            *file = text;
        else if (!strcmp(id, "stall") && snd_config_get_string(entry, &text) >= 0)
            card->stall = strdup(text);
        else if (!strcmp(id, "rate") && snd_config_get_integer(entry, &value) >= 0)
            card->rate = (unsigned)value;
        else if (!strcmp(id, "channels") && snd_config_get_integer(entry, &value) >= 0)
            card->channels = (unsigned)value;
        else if (!strcmp(id, "pause") && snd_config_get_integer(entry, &value) >= 0)
            *pause = value != 0;
        else
            return -EINVAL;
    }
    return *file ? 0 : -EINVAL;
}

SND_PCM_PLUGIN_DEFINE_FUNC(tavtest)
{
    (void)root;
    if (stream != SND_PCM_STREAM_PLAYBACK)
        return -EINVAL;
    struct card *card = calloc(1, sizeof *card);
    if (!card)
        return -ENOMEM;
    card->rate = 44100;
    card->channels = 2;
    const char *file = NULL;
    int pause = 1;
    int error = parse(card, conf, &file, &pause);
    if (error >= 0)
        error = read_t0(card, file);
    if (error < 0) {
        free(card->stall);
        free(card);
        return error;
    }
    card->out = open(file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    pthread_mutex_init(&card->lock, NULL);
    card->io.version = SND_PCM_IOPLUG_VERSION;
    card->io.name = "Tavilor test card";
    card->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA | SND_PCM_IOPLUG_FLAG_MONOTONIC;
    card->io.mmap_rw = 1;
    // Always ready: the card wakes nobody, as a timer-driven card might not.
    card->io.poll_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    card->io.poll_events = POLLOUT;
    card->io.callback = pause ? &with_pause : &without_pause;
    card->io.private_data = card;
    error = snd_pcm_ioplug_create(&card->io, name, stream, mode);
    if (error < 0) {
        close(card->out);
        close(card->io.poll_fd);
        free(card->stall);
        free(card);
        return error;
    }
    // Its close, which a failure below calls too, ends this thread.
    pthread_create(&card->clock, NULL, run_clock, card);
    // Named, so that a measure of the player's wake-ups can leave it out.
    pthread_setname_np(card->clock, "tavtest-card");
    error = constrain(card);
    if (error < 0) {
        snd_pcm_ioplug_delete(&card->io);
        return error;
    }
    *pcmp = card->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(tavtest);
