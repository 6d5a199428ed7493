// SDL key codes to Windows virtual-key codes, which the engine's key tables use.
#pragma once

#include <SDL.h>

namespace vm {
int VirtualKeyFromSdl(SDL_Keycode key);
}
