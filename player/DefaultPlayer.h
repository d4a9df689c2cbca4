// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

class MediaPlayer;
class QObject;

// Starts the default sound engine now, on its own thread, and returns what
// makes a player from its owner alone, as the window makes its own: the
// first player made gets that engine, later ones new engines. The program
// calls it before building its window, so that the first station waits for
// neither one after the other.
std::function<MediaPlayer *(QObject *owner)> startDefaultPlayer();
