/*
 * Holds the destructor body that destroying any implementation of the interface needs.
 */
#include "PlayerControls.h"

PlayerControls::~PlayerControls() = default;
