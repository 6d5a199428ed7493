// The object and property commands: each reads its arguments by its table
// row, turns object names into full names with the block's object prefix
// and hands the values to the scene with the process id as owner.
#include "commands/object_commands.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "scene/scene_commands.h"
#include "scene/scene_sound.h"
#include "script/variables.h"
#include "commands/command_handlers.h"
#include "core/script_text.h"
#include "scene/scene_movie.h"
#include "script/script_io.h"
#include "text/font_commands.h"

namespace vm {
namespace {

// A value without the blanks an argument keeps after it.
class Word {
 public:
  // A null value leaves the buffer empty, so a missing argument and an empty one look alike
  // through this class. Blanks are cut only at the end: "TRUE \r\n" becomes "TRUE", while a blank
  // in front stays.
  explicit Word(const char* value) {
    size_t n = value ? CopyText(text_, sizeof text_, value) : 0;
    // The test on n comes first so that a text of nothing but blanks stops at length 0 instead of
    // reading before the buffer.
    while (n > 0 && (text_[n - 1] == ' ' || text_[n - 1] == '\t' || text_[n - 1] == '\r' || text_[n - 1] == '\n')) {
      text_[--n] = 0;
    }
  }
  // Points into this object. A temporary Word lives until the end of the full expression, so
  // Word(x).c_str() may be passed straight into a call, but a pointer kept longer needs a named
  // Word.
  const char* c_str() const { return text_; }

 private:
  // Zero-filled, since the constructor writes nothing here for a null value and c_str() must still
  // give a terminated text.
  char text_[kArgumentBufferSize] = {};
};

// "true" in any case.
bool IsTrue(const char* value) { return EqualsNoCase(Word(value).c_str(), "TRUE"); }
// On unless "false" in any case (a missing argument is on).
bool OnUnlessFalse(const char* value) { return !value || !EqualsNoCase(Word(value).c_str(), "FALSE"); }

// A missing number counts as 0, so handlers can pass optional numeric arguments on without a test
// of their own.
int Integer(const char* value) { return value ? ReadInteger(value) : 0; }

// The calling block's view of an object name.
class ObjectName {
 public:
  // Turns the argument into a full name once, at construction, and remembers whether that worked.
  // Callers must test the object before using c_str(). A true result means that the name resolved,
  // not that an object of that name exists.
  ObjectName(const CommandContext& context, const char* value) {
    const char* prefix = context.block ? context.block->object_prefix : "";
    // The order matters: a missing process or argument ends the test before ResolveObjectName sees
    // the value. Requiring a process here is also what keeps the owner id of -1 away from the
    // scene.
    ok_ = context.process && ArgumentGiven(value) && ResolveObjectName(value, prefix, full_);
  }
  explicit operator bool() const { return ok_; }
  const char* c_str() const { return full_; }

 private:
  // Holds the resolved name itself, so the argument text need not outlive the constructor.
  char full_[kObjectNameSize] = {};
  bool ok_ = false;
};

// A name argument that reads in bare mode keeps its quotes; the name is
// what lies between them.
const char* Unquoted(const char* value, char (&buffer)[kArgumentBufferSize]) {
  // Null stays null, which ObjectName then takes as no name. Otherwise the result points into the
  // caller's buffer, which must live as long as the result is used. For the text "box" in quotes
  // with a blank after it, Word drops the blank, n is 5, the closing quote at index 4 becomes the
  // terminator and the result starts at index 1: box without quotes.
  if (!value) return nullptr;
  const size_t n = CopyText(buffer, sizeof buffer, Word(value).c_str());
  // At least two characters are needed, or a lone quote would count as both the opening and the
  // closing one.
  if (n >= 2 && buffer[0] == '"' && buffer[n - 1] == '"') {
    buffer[n - 1] = 0;
    return buffer + 1;
  }
  return buffer;
}

// Reads the arguments; false (nothing to do) when they were refused or
// the command has no process to own its objects.
struct Command {
  // Reading happens on construction, so a handler must build this before anything that looks at an
  // argument. arguments.next is what each handler here returns, whether or not the arguments were
  // accepted.
  explicit Command(CommandContext& c) : context(c) { accepted = ReadCommandArguments(c, &arguments); }
  // The index counts from 0 and is not checked against the command's table row. An entry may be
  // null, so handlers either test it or pass it through a helper that takes null, such as Integer
  // or Word.
  const char* operator[](int i) const { return arguments.values[i]; }
  // The -1 stands for no process. It goes no further than this file, because without a process no
  // ObjectName tests true and the scene calls are skipped.
  int owner() const { return context.process ? context.process->id : -1; }

  CommandContext& context;
  CommandArguments arguments;
  // Separate from the name test: a handler needs both this and a resolved name before it touches
  // the scene.
  bool accepted = false;
};

// Gathers what the scene's creation functions take: owner, full name, the block's prefix and the
// rebuilt command text. Argument 0 is the new object's name in each command that uses this.
class Creation {
 public:
  // Built even when the arguments were refused, so its own truth only speaks for the name. That is
  // why handlers test command.accepted as well.
  explicit Creation(const Command& command) : name_(command.context, command[0]) {
    c_.owner = command.owner();
    c_.full_name = name_.c_str();
    c_.base_path = command.context.block ? command.context.block->object_prefix : "";
    c_.command = command.arguments.rebuilt.text();
  }
  explicit operator bool() const { return static_cast<bool>(name_); }
  const CreateContext& context() const { return c_; }

 private:
  // Kept beside the context so that the text given to c_.full_name lives as long as the context
  // does.
  ObjectName name_;
  CreateContext c_;
};

// A picture argument: an object of that name when there is one, else a file.
class Source {
 public:
  // The same argument is offered in both readings, as an object name and as a file. Which one
  // applies is settled by the scene, not here.
  Source(const CommandContext& context, const char* value) : name_(context, value) {
    // Null when the text does not resolve as an object name, which leaves only the file reading.
    source_.object_name = name_ ? name_.c_str() : nullptr;
    source_.file = value;
  }
  // The reference, and the object name behind it, belong to this Source. Handlers therefore keep
  // it in a named local until the scene call has returned.
  const PictureSource& get() const { return source_; }

 private:
  ObjectName name_;
  PictureSource source_;
};

// Under --verbose a creation that made nothing says so, naming the picture
// when there was one to load.
void Created(const Command& command, bool made, int source_index = -1) {
  // source_index is the position of the picture argument, counted from 0: CreateTexture passes 4
  // for its fifth argument. The default of -1 means that the command has no picture to name.
  if (made) return;
  const char* source = source_index >= 0 ? command[source_index] : nullptr;
  // A missing or empty picture argument falls through to the plain message, which quotes no file.
  if (source && *source) {
    ScriptDiagnostic(command.context.process, command.context.name,
                     "%s: nothing was made: \"%s\" is neither an object nor a picture file that loads",
                     command.context.command->name, source);
  } else {
    ScriptDiagnostic(command.context.process, command.context.name, "%s: nothing was made",
                     command.context.command->name);
  }
}

// Reports a refused colour itself, so a caller only has to stop. Callers test it after the
// accepted flag and the name, so a command already dropped for those reasons gives no colour
// message.
bool Colour(const Command& command, int index, uint32_t* colour, int* alpha) {
  if (ColorValue(command[index], colour, alpha)) return true;
  ReportRefusedArgument(command.context, index, command[index], "is no colour");
  return false;
}

}  // namespace

// --- kinds -----------------------------------------------------------------------

// CreateName(name)
const char* CommandCreateName(CommandContext& context) {
  Command command(context);
  Creation make(command);
  // A refused argument list or an unresolved name ends here without a message from Created, which
  // speaks only for a creation the scene was asked for and did not make.
  if (command.accepted && make) Created(command, CreateNameObject(make.context()));
  return command.arguments.next;
}

// CreateChoice(name)
const char* CommandCreateChoice(CommandContext& context) {
  Command command(context);
  Creation make(command);
  if (command.accepted && make) Created(command, CreateChoiceObject(make.context()));
  return command.arguments.next;
}

// CreateColor(name, priority, x, y, width, height, colour)
const char* CommandCreateColor(CommandContext& context) {
  Command command(context);
  Creation make(command);
  uint32_t colour = 0;
  int alpha = 0;
  if (command.accepted && make && Colour(command, 6, &colour, &alpha)) {
    // x and y go to the scene as the script's text, while priority, width and height are read as
    // numbers here. The same split holds for the other kinds that take a position as x and y,
    // except the camera.
    Created(command, CreateColorObject(make.context(), Integer(command[1]), command[2], command[3],
                     Integer(command[4]), Integer(command[5]), colour, alpha));
  }
  return command.arguments.next;
}

// CreateTexture(name, priority, x, y, source)
const char* CommandCreateTexture(CommandContext& context) {
  Command command(context);
  Creation make(command);
  if (command.accepted && make) {
    Source source(context, command[4]);
    // The 4 is the index of the source argument, for the message when nothing is made. It must
    // follow the argument if the order in the table row changes.
    Created(command, CreateTextureObject(make.context(), PictureKind::kTexture, Integer(command[1]),
                     command[2], command[3], source.get()), 4);
  }
  return command.arguments.next;
}

// CreateAnimation(name, priority, x, y, source)
const char* CommandCreateAnimation(CommandContext& context) {
  Command command(context);
  Creation make(command);
  if (command.accepted && make) {
    Source source(context, command[4]);
    // The same scene call as CreateTexture, told apart only by the picture kind.
    Created(command, CreateTextureObject(make.context(), PictureKind::kAnimation, Integer(command[1]),
                     command[2], command[3], source.get()), 4);
  }
  return command.arguments.next;
}

// CreateMovie(name, priority, x, y, loop, alpha, file)
const char* CommandCreateMovie(CommandContext& context) {
  Command command(context);
  Creation make(command);
  if (command.accepted && make) {
    const char* file = command[6];
    std::string why;
    // The stream is opened before any object is made, so a file that fails leaves no object
    // behind. Loop and alpha count as on when missing; only the word FALSE turns them off.
    std::unique_ptr<MovieStream> stream = OpenObjectMovie(file, OnUnlessFalse(command[4]), OnUnlessFalse(command[5]), &why);
    if (!stream) {
      // The file may be null here, and a null pointer must not reach a %s.
      ScriptDiagnostic(context.process, context.name, "CreateMovie: movie \"%s\" %s; no object is made",
                       file ? file : "", why.c_str());
    } else {
      // The stream moves into the call, so this handler no longer owns it afterwards.
      CreateMovieObject(make.context(), Integer(command[1]), command[2], command[3], std::move(stream));
    }
  }
  return command.arguments.next;
}

// CreateClipTexture(name, priority, x, y, clipX, clipY, clipWidth, clipHeight, source)
const char* CommandCreateClipTexture(CommandContext& context) {
  Command command(context);
  Creation make(command);
  if (command.accepted && make) {
    Source source(context, command[8]);
    // The four clip values are read as numbers, with 0 for a missing one. The source sits behind
    // them, hence index 8.
    Created(command, CreateClipTextureObject(make.context(), Integer(command[1]), command[2], command[3],
                     Integer(command[4]), Integer(command[5]), Integer(command[6]), Integer(command[7]),
                     source.get()), 8);
  }
  return command.arguments.next;
}

// CreateFrame(name, priority, x, y, colour, source)
const char* CommandCreateFrame(CommandContext& context) {
  Command command(context);
  Creation make(command);
  uint32_t colour = 0;
  int alpha = 0;
  // alpha is there because Colour needs a place to store it; only the colour is handed to the
  // frame.
  if (command.accepted && make && Colour(command, 4, &colour, &alpha)) {
    Source source(context, command[5]);
    Created(command, CreateFrameObject(make.context(), Integer(command[1]), command[2], command[3], colour,
                     source.get()), 5);
  }
  return command.arguments.next;
}

// CreateMask(name, priority, x, y, source, keepCascade)
const char* CommandCreateMask(CommandContext& context) {
  Command command(context);
  Creation make(command);
  if (command.accepted && make) {
    Source source(context, command[4]);
    // keepCascade is off unless the word is TRUE, so a missing argument means off, the opposite of
    // the movie's loop and alpha flags.
    Created(command, CreateMaskObject(make.context(), Integer(command[1]), command[2], command[3],
                     source.get(), IsTrue(command[5])), 4);
  }
  return command.arguments.next;
}

// CreateWindow(name, priority, x, y, width, height, keepCascade)
const char* CommandCreateWindow(CommandContext& context) {
  Command command(context);
  Creation make(command);
  if (command.accepted && make) {
    Created(command, CreateWindowObject(make.context(), Integer(command[1]), command[2], command[3],
                     Integer(command[4]), Integer(command[5]), IsTrue(command[6])));
  }
  return command.arguments.next;
}

// CreateScrollbar(name, priority, x1, y1, x2, y2, initial, orientation, knob)
const char* CommandCreateScrollbar(CommandContext& context) {
  Command command(context);
  Creation make(command);
  if (command.accepted && make) {
    Source knob(context, command[8]);
    // All coordinates are numbers here, not text. The temporary Word for the orientation lives
    // until the whole statement ends, so its pointer holds through the scene call.
    Created(command, CreateScrollbarObject(make.context(), Integer(command[1]), Integer(command[2]),
                     Integer(command[3]), Integer(command[4]), Integer(command[5]), Integer(command[6]),
                     Word(command[7]).c_str(), knob.get()));
  }
  return command.arguments.next;
}

// CreateBacklog(name, priority)
const char* CommandCreateBacklog(CommandContext& context) {
  Command command(context);
  Creation make(command);
  if (command.accepted && make) Created(command, CreateBacklogObject(make.context(), Integer(command[1])));
  return command.arguments.next;
}

// CreateCamera(name, x, y, z)
const char* CommandCreateCamera(CommandContext& context) {
  Command command(context);
  Creation make(command);
  if (command.accepted && make) {
    // Unlike the drawn kinds, a camera takes no priority, so its numbers begin at index 1, and all
    // three are read as integers.
    Created(command, CreateCameraObject(make.context(), Integer(command[1]), Integer(command[2]),
                     Integer(command[3])));
  }
  return command.arguments.next;
}

// LoadImage(name, source)
const char* CommandLoadImage(CommandContext& context) {
  Command command(context);
  Creation make(command);
  if (command.accepted && make) {
    Source source(context, command[1]);
    // The source follows the name directly, hence index 1.
    Created(command, LoadImageObject(make.context(), source.get()), 1);
  }
  return command.arguments.next;
}

// LoadClipImage(name, x, y, width, height, source)
const char* CommandLoadClipImage(CommandContext& context) {
  Command command(context);
  Creation make(command);
  if (command.accepted && make) {
    Source source(context, command[5]);
    Created(command, LoadClipImageObject(make.context(), Integer(command[1]), Integer(command[2]),
                     Integer(command[3]), Integer(command[4]), source.get()), 5);
  }
  return command.arguments.next;
}

// LoadColor(name, width, height, colour)
const char* CommandLoadColor(CommandContext& context) {
  Command command(context);
  Creation make(command);
  uint32_t colour = 0;
  int alpha = 0;
  if (command.accepted && make && Colour(command, 3, &colour, &alpha)) {
    // Here the alpha read with the colour is passed on too, as in CreateColor.
    Created(command, LoadColorObject(make.context(), Integer(command[1]), Integer(command[2]), colour, alpha));
  }
  return command.arguments.next;
}

// LoadFont(name, face, size, fill, outline, weight, direction, characters): the
// glyphs are made first, then the font holder that owns them. A bad size or
// colour makes nothing.
const char* CommandLoadFont(CommandContext& context) {
  Command command(context);
  Creation make(command);
  if (!command.accepted || !make) return command.arguments.next;
  uint32_t fill = 0, outline = 0;
  int alpha = 0;
  // Both calls write the same alpha, and neither result is used further; only the two colours
  // matter. A refused fill ends the test, so the outline is not looked at and one message is
  // given, not two.
  if (!Colour(command, 3, &fill, &alpha) || !Colour(command, 4, &outline, &alpha)) return command.arguments.next;
  // Named locals, not temporaries, so the trimmed texts stay valid for the font call below.
  Word size(command[2]), weight(command[5]), direction(command[6]);
  // Face and characters go on untrimmed, with an empty text in place of a missing one.
  std::optional<FontSet> glyphs = LoadFontCommand(command[1] ? command[1] : "", size.c_str(), fill, outline,
                                                  weight.c_str(), direction.c_str(), command[7] ? command[7] : "");
  // Both colours have been read by now, so the refusal is put down to the size argument, index 2.
  if (!glyphs) {
    ReportRefusedArgument(context, 2, command[2], "makes no font");
    return command.arguments.next;
  }
  // The glyph set moves to the heap and its ownership passes to the scene with the pointer. This
  // comes last so that a failed font leaves no holder object.
  LoadFontObject(make.context(), std::make_unique<FontSet>(std::move(*glyphs)));
  return command.arguments.next;
}

// --- properties ----------------------------------------------------------------

// Delete(name): always reported as done.
const char* CommandDelete(CommandContext& context) {
  Command command(context);
  ObjectName name(context, command[0]);
  // The owner id goes along with the name, as in the other property commands, so the scene knows
  // whose object is meant.
  if (command.accepted && name) DeleteObjects(command.owner(), name.c_str());
  return command.arguments.next;
}

// Disable(name)
const char* CommandDisable(CommandContext& context) {
  Command command(context);
  ObjectName name(context, command[0]);
  if (command.accepted && name) DisableObjects(command.owner(), name.c_str());
  return command.arguments.next;
}

// Request(name, word)
const char* CommandRequest(CommandContext& context) {
  Command command(context);
  ObjectName name(context, command[0]);
  // A missing word drops the request. The word goes on as it was read, without the trimming that
  // SetShade and SetTone apply.
  if (command.accepted && name && command[1]) RequestObjects(command.owner(), name.c_str(), command[1]);
  return command.arguments.next;
}

// SetAlias(name, alias)
const char* CommandSetAlias(CommandContext& context) {
  Command command(context);
  ObjectName name(context, command[0]);
  // A missing alias does not drop the command; it is passed on as an empty text.
  if (command.accepted && name) SetAliasObjects(command.owner(), name.c_str(), command[1] ? command[1] : "");
  return command.arguments.next;
}

// SetChip(name, x, y, width, height): all four digits and signs.
const char* CommandSetChip(CommandContext& context) {
  Command command(context);
  ObjectName name(context, command[0]);
  if (command.accepted && name) {
    // The four values stay text and are not read as numbers here; a missing one is handed on as it
    // is.
    SetChipObjects(command.owner(), name.c_str(), command[1], command[2], command[3], command[4]);
  }
  return command.arguments.next;
}

// SetVertex(name, horizontal, vertical)
const char* CommandSetVertex(CommandContext& context) {
  Command command(context);
  ObjectName name(context, command[0]);
  // Both words must be present. Word would turn a missing one into an empty text, and the scene
  // could no longer tell the difference.
  if (command.accepted && name && command[1] && command[2]) {
    SetVertexObjects(command.owner(), name.c_str(), Word(command[1]).c_str(), Word(command[2]).c_str());
  }
  return command.arguments.next;
}

// SetShade(name, level)
const char* CommandSetShade(CommandContext& context) {
  Command command(context);
  ObjectName name(context, command[0]);
  if (command.accepted && name && command[1]) SetShadeObjects(command.owner(), name.c_str(), Word(command[1]).c_str());
  return command.arguments.next;
}

// SetTone(name, tone)
const char* CommandSetTone(CommandContext& context) {
  Command command(context);
  ObjectName name(context, command[0]);
  if (command.accepted && name && command[1]) SetToneObjects(command.owner(), name.c_str(), Word(command[1]).c_str());
  return command.arguments.next;
}

// SetImage(name, source)
const char* CommandSetImage(CommandContext& context) {
  Command command(context);
  ObjectName name(context, command[0]);
  ObjectName source(context, command[1]);
  // The source must resolve as an object name. There is no reading as a file here, unlike the
  // creation commands that use Source.
  if (command.accepted && name && source) SetImageObjects(command.owner(), name.c_str(), source.c_str());
  return command.arguments.next;
}

// SetComposite(name, x, y, source)
const char* CommandSetComposite(CommandContext& context) {
  Command command(context);
  ObjectName name(context, command[0]);
  ObjectName source(context, command[3]);
  if (command.accepted && name && source) {
    // As in SetImage the source is an object name only; missing x or y count as 0.
    SetCompositeObjects(command.owner(), name.c_str(), Integer(command[1]), Integer(command[2]), source.c_str());
  }
  return command.arguments.next;
}

// SetBlur(name, on, count, strength, lag)
const char* CommandSetBlur(CommandContext& context) {
  Command command(context);
  ObjectName name(context, command[0]);
  if (command.accepted && name) {
    // Blur is on only for the word TRUE. Any other word, or none, passes it as off, together with
    // the three numbers.
    SetBlurObjects(command.owner(), name.c_str(), IsTrue(command[1]), Integer(command[2]), Integer(command[3]),
                   Integer(command[4]));
  }
  return command.arguments.next;
}

// SetStream(name, milliseconds)
const char* CommandSetStream(CommandContext& context) {
  Command command(context);
  ObjectName name(context, command[0]);
  if (command.accepted && name) SetStreamObjects(command.owner(), name.c_str(), Integer(command[1]));
  return command.arguments.next;
}

// SetNextFocus(name, direction, target)
const char* CommandSetNextFocus(CommandContext& context) {
  Command command(context);
  // Must be declared before target, which is built from a pointer into it.
  char target_text[kArgumentBufferSize];
  ObjectName name(context, command[0]);
  // ObjectName copies the resolved name into its own buffer, so target_text is needed only while
  // this line runs.
  ObjectName target(context, Unquoted(command[2], target_text));
  if (command.accepted && name && target && command[1]) {
    SetNextFocus(command.owner(), name.c_str(), command[1], target.c_str());
  }
  return command.arguments.next;
}

// --- sounds -------------------------------------------------------------------------

namespace {

// A number variable's value; a text variable's text read as a number.
std::optional<double> VariableAsNumber(const char* name) {
  VariableValue value;
  // An empty result keeps a missing variable apart from one whose value is 0.
  if (!FindVariable(name, &value)) return std::nullopt;
  // Text goes through ReadInteger and so yields a whole number, while a number variable keeps its
  // fraction.
  if (value.IsString()) return static_cast<double>(ReadInteger(value.text));
  return value.number;
}

// A number; "@" and a number; "@" and a '#' or '$' variable (nothing when
// the variable is missing).
std::optional<SoundValue> ReadSoundValue(const char* text) {
  // A named local, because p walks through its buffer until the function returns.
  const Word word(text);
  const char* p = word.c_str();
  SoundValue value;
  // The "@" marks the amount as relative and is stepped over: "@-100" gives relative with amount
  // -100. For "@#vol" the '#' is left in place, since the lookup takes the variable's name with
  // its sign.
  if (*p == '@') {
    value.relative = true;
    ++p;
    if (*p == '#' || *p == '$') {
      const std::optional<double> number = VariableAsNumber(p);
      if (!number) return std::nullopt;
      value.amount = *number;
      return value;
    }
  }
  value.amount = ReadInteger(p);
  return value;
}

using SoundSetter = int (*)(int owner, const char* pattern, int time, SoundValue value, const char* curve);

// SetVolume / SetPan / SetFrequency(name, time, value, curve)
const char* SoundChangeCommand(CommandContext& context, SoundSetter setter) {
  // The shared body of the three sound commands, which differ only in the setter. The script gives
  // the time at index 1 before the value at index 2.
  Command command(context);
  ObjectName name(context, command[0]);
  if (command.accepted && name) {
    const std::optional<SoundValue> value = ReadSoundValue(command[2]);
    // Without a value, that is when a relative variable is missing, the setter is not called and
    // the sound keeps its setting.
    if (value) setter(command.owner(), name.c_str(), Integer(command[1]), *value, Word(command[3]).c_str());
  }
  return command.arguments.next;
}

}  // namespace

// CreateSound(name, class, file)
const char* CommandCreateSound(CommandContext& context) {
  Command command(context);
  Creation make(command);
  // The class word is trimmed, while the file goes on exactly as it was read and may be null.
  if (command.accepted && make) CreateSoundObject(make.context(), Word(command[1]).c_str(), command[2]);
  return command.arguments.next;
}

// The three commands share one argument order; a change to SoundChangeCommand changes them all.
const char* CommandSetVolume(CommandContext& context) { return SoundChangeCommand(context, SetVolumeObjects); }
const char* CommandSetPan(CommandContext& context) { return SoundChangeCommand(context, SetPanObjects); }
const char* CommandSetFrequency(CommandContext& context) { return SoundChangeCommand(context, SetFrequencyObjects); }

// SetLoop(name, count): TRUE plays forever, FALSE once, a '#' or '$'
// variable gives its value (a missing one leaves the count as it is).
const char* CommandSetLoop(CommandContext& context) {
  Command command(context);
  ObjectName name(context, command[0]);
  if (command.accepted && name) {
    const Word word(command[1]);
    // Stays empty only when a named variable is missing, and then the scene is not called.
    std::optional<int> count;
    if (EqualsNoCase(word.c_str(), "TRUE")) {
      count = kSoundPlayForever;
    } else if (EqualsNoCase(word.c_str(), "FALSE")) {
      // A count of 0 therefore means one play, not silence.
      count = 0;
    } else if (word.c_str()[0] == '#' || word.c_str()[0] == '$') {
      // The cast cuts the fraction, so 2.9 gives 2. A text variable is read as a number as well,
      // so the words TRUE and FALSE inside a variable have no special meaning.
      if (const std::optional<double> number = VariableAsNumber(word.c_str())) count = static_cast<int>(*number);
    } else {
      // Also reached by a missing argument, which Word has turned into an empty text.
      count = ReadInteger(word.c_str());
    }
    if (count) SetLoopObjects(command.owner(), name.c_str(), *count);
  }
  return command.arguments.next;
}

// SetScrollbar(name, backlogName)
const char* CommandSetScrollbar(CommandContext& context) {
  Command command(context);
  ObjectName bar(context, command[0]);
  ObjectName view(context, command[1]);
  // The connection is tried only when both names resolve, so the message is about two names the
  // scene could not pair. An unresolved name skips the command without this message.
  if (command.accepted && bar && view && !ConnectScrollbarToBacklog(command.owner(), bar.c_str(), view.c_str())) {
    ReportRefusedArgument(context, 1, command[1], "is no scrollbar and backlog view pair");
  }
  return command.arguments.next;
}

}  // namespace vm
