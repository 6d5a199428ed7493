// The scene operations behind the object and property commands. Names are
// full names (already prefixed with the calling block's object prefix);
// owner is the calling process's id. Each operation holds the SceneLock for
// its whole duration.
#pragma once

#include <cstdint>
#include <memory>

#include "scene/scene_object.h"

namespace vm {

class MovieStream;

// What every Create and Load command hands over.
struct CreateContext {
  int owner = -1;
  const char* full_name = nullptr;
  const char* base_path = "";  // the block's object prefix
  const char* command = "";    // the command rebuilt from its resolved arguments
};

// A picture argument: the object of that name when there is one with a
// picture, else the picture file.
struct PictureSource {
  const char* object_name = nullptr;  // full name ('@' names as written)
  const char* file = nullptr;
};

// What the next object this thread makes from a source object takes
// instead of what its source names: a slot load rebuilds an object whose
// source went, was never saved, or shows another picture now, by its saved
// command. Either a picture the object takes as its own, or one it borrows
// from the holder. A kind that shows the source's picture (CreateTexture,
// CreateAnimation, CreateScrollbar) shows the one borrowed, or the own one;
// a kind that copies it at creation (CreateClipTexture, CreateFrame,
// CreateMask, LoadImage, LoadClipImage) makes its picture from the one
// borrowed, or takes the own one whole as the picture it made. Taken by the
// first such creation; a scope's end drops what was not taken.
class SourcePictureStandIn {
 public:
  explicit SourcePictureStandIn(PicturePtr own);
  SourcePictureStandIn(Picture* borrowed, SceneObject* holder);
  ~SourcePictureStandIn();
  SourcePictureStandIn(const SourcePictureStandIn&) = delete;
  SourcePictureStandIn& operator=(const SourcePictureStandIn&) = delete;
  // Whether a creation took it.
  bool taken() const;
};

// --- kinds -------------------------------------------------------------------
bool CreateNameObject(const CreateContext& c);
// The backlog view: its draw slot shows the backlog's lines.
bool CreateBacklogObject(const CreateContext& c, int priority);
// SetScrollbar: the scrollbar (a CreateScrollbar object) drives the view.
bool ConnectScrollbarToBacklog(int owner, const char* scrollbar_name, const char* backlog_name);
bool CreateChoiceObject(const CreateContext& c);
enum class PictureKind { kTexture, kAnimation };
bool CreateTextureObject(const CreateContext& c, PictureKind kind, int priority, const char* x, const char* y,
                         const PictureSource& source);
bool CreateColorObject(const CreateContext& c, int priority, const char* x, const char* y, int width, int height,
                       uint32_t colour, int alpha);
bool CreateClipTextureObject(const CreateContext& c, int priority, const char* x, const char* y, int clip_x,
                             int clip_y, int clip_width, int clip_height, const PictureSource& source);
bool CreateFrameObject(const CreateContext& c, int priority, const char* x, const char* y, uint32_t colour,
                       const PictureSource& source);
bool LoadImageObject(const CreateContext& c, const PictureSource& source);
bool LoadClipImageObject(const CreateContext& c, int x, int y, int width, int height, const PictureSource& source);
bool LoadColorObject(const CreateContext& c, int width, int height, uint32_t colour, int alpha);
// The font holder of LoadFont takes the glyph set; when the object cannot be
// made the set goes with its glyphs.
bool LoadFontObject(const CreateContext& c, std::unique_ptr<FontSet> glyphs);
bool CreateWindowObject(const CreateContext& c, int priority, const char* x, const char* y, int width, int height,
                        bool keep_cascade);
bool CreateMaskObject(const CreateContext& c, int priority, const char* x, const char* y,
                      const PictureSource& source, bool keep_cascade);
bool CreateScrollbarObject(const CreateContext& c, int priority, int x1, int y1, int x2, int y2, int initial,
                           const char* orientation, const PictureSource& knob);
// The stream comes opened and playing (OpenObjectMovie, scene_movie.h).
bool CreateMovieObject(const CreateContext& c, int priority, const char* x, const char* y,
                       std::unique_ptr<MovieStream> stream);
bool CreateCameraObject(const CreateContext& c, int x, int y, int z);
// A text window showing picture, with the text's kind data (released with
// the object, or at once when the object cannot be made). A negative
// priority takes the parent's.
bool CreateTextObject(const CreateContext& c, int priority, const char* x, const char* y, PicturePtr picture,
                      ForeignKind text);
// The process object of a block that runs on a thread of its own; the
// priority and position come from the rebuilt command.
bool CreateProcessObject(const CreateContext& c, ScriptProcess* process, ScriptBlock* block);

// --- properties (each reaches every matching object) -----------------------------
int DeleteObjects(int owner, const char* pattern);
int DisableObjects(int owner, const char* pattern);
int RequestObjects(int owner, const char* pattern, const char* word);
int SetAliasObjects(int owner, const char* pattern, const char* alias);
int SetChipObjects(int owner, const char* pattern, const char* x, const char* y, const char* width,
                   const char* height);
int SetVertexObjects(int owner, const char* pattern, const char* horizontal, const char* vertical);
int SetShadeObjects(int owner, const char* pattern, const char* level);
int SetToneObjects(int owner, const char* pattern, const char* tone);
int SetImageObjects(int owner, const char* pattern, const char* source_name);
int SetCompositeObjects(int owner, const char* pattern, int x, int y, const char* source_name);
int SetBlurObjects(int owner, const char* pattern, bool on, int count, int strength, int lag);
// Not a matching walk: name and target each name one object.
int SetNextFocus(int owner, const char* name, const char* direction, const char* target);

// --- filters on one picture (SetShade and SetTone) ---------------------------------
// The level and tone texts reduce to a byte sum in which codes 90 and above
// count 32 less; see the tables in scene_filters.cc.
uint32_t FilterSum(const char* text);
// One 3 x 3 box pass over the picture's inner pixels, in place.
void BoxFilterPass(Picture* picture);
// Copies the outermost rows and columns from their inner neighbours.
void CopyEdgesFromInner(Picture* picture);

}  // namespace vm
