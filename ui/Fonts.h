// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Makes the window's designed typeface available. Debian ships a font with
// Tahoma's metrics in fonts-wine, in a folder fontconfig does not scan; it is
// registered with the application so that the designed sizes hold. Without
// it, "Tahoma" falls back to the system's sans-serif. Safe to call often.
void registerDesignFonts();
