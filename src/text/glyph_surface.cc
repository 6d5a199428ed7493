#include "text/glyph_surface.h"

#include "text/glyph_cache.h"

namespace vm {

SurfacePtr GlyphSurface(TextFont* font, uint16_t code) {
  std::optional<GlyphSprite> sprite = MakeGlyphSprite(code, font);
  if (!sprite || !sprite->picture) return nullptr;
  SurfacePtr surface = SurfaceForPicture(sprite->picture.get());
  if (!surface) return nullptr;
  // A cached picture is shown, not owned; the shared holder keeps it alive
  // if the cache lets it go first. A picture of its own lives as long.
  surface->shared_picture = std::move(sprite->picture);
  return surface;
}

}  // namespace vm
