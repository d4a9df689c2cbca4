// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The engine the program plays through, chosen when it is built
// (TAVILOR_ENGINE: mpv or ffmpeg).
#if TAVILOR_ENGINE_FFMPEG
#include "FfmpegEngine.h"
using BuiltInEngine = FfmpegEngine;
#else
#include "MpvEngine.h"
using BuiltInEngine = MpvEngine;
#endif
