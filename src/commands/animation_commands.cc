// The animation commands: each reads its arguments by its table row, turns
// the object name into a full name with the block's object prefix, starts
// the animation on every matching object with the process id as owner and,
// when its wait argument asks, waits for the started animations.
#include "commands/animation_commands.h"

#include <algorithm>
#include <string>

#include "core/sync.h"
#include "scene/scene_animations.h"
#include "commands/command_handlers.h"
#include "core/script_text.h"
#include "scene/animation_waits.h"
#include "script/waits.h"

namespace vm {
namespace {

std::string Word(const char* value) {
  if (!value) return {};
  std::string s(value);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  return s.substr(b);
}

int Integer(const char* value) { return value ? ReadInteger(value) : 0; }

struct Command : NamedCommand {
  using NamedCommand::NamedCommand;

  // The wait argument after a start that reached some object.
  void WaitAfter(int started, int time, const char* wait_value, int slot) {
    if (!started) return;
    const AnimationWaitArgument w = ReadAnimationWait(wait_value, time);
    if (w.wait) WaitForAnimations(context.process, context.block, full_name, slot, w.timeout_ms, false);
  }
};

const char* WaitCommand(CommandContext& context, int filter, bool keep_rendering) {
  Command c(context);
  if (c.ready()) {
    WaitForAnimations(context.process, context.block, c.full_name, filter, ReadWaitTimeout(c[1]), keep_rendering);
  }
  return c.arguments.next;
}

}  // namespace

AnimationWaitArgument ReadAnimationWait(const char* value, int time) {
  const std::string w = Word(value);
  if (EqualsNoCase(w.c_str(), "TRUE")) return {time != 0, kInfinite};
  if (!w.empty() && IsNumericArgument(w.c_str())) {
    const int n = ReadInteger(w.c_str());
    if (n > 0) return {true, static_cast<uint32_t>(n)};
  }
  return {};
}

uint32_t ReadWaitTimeout(const char* value) {
  const std::string w = Word(value);
  if (w.empty() || EqualsNoCase(w.c_str(), "TRUE") || EqualsNoCase(w.c_str(), "NULL")) return kInfinite;
  if (!IsNumericArgument(w.c_str())) return kInfinite;
  return static_cast<uint32_t>(std::max(0, ReadInteger(w.c_str())));
}

// Fade(name, time, alpha, accel, wait)
const char* CommandFade(CommandContext& context) {
  Command c(context);
  if (!c.ready()) return c.arguments.next;
  const int time = Integer(c[1]);
  c.WaitAfter(FadeObjects(c.owner(), c.full_name, time, c[2], c[3]), time, c[4], kSlotFade);
  return c.arguments.next;
}

// Move(name, time, x, y, accel, wait)
const char* CommandMove(CommandContext& context) {
  Command c(context);
  if (!c.ready()) return c.arguments.next;
  const int time = Integer(c[1]);
  c.WaitAfter(MoveObjects(c.owner(), c.full_name, time, c[2], c[3], nullptr, c[4]), time, c[5], kSlotMove);
  return c.arguments.next;
}

// MoveCamera(name, time, x, y, z, accel, wait)
const char* CommandMoveCamera(CommandContext& context) {
  Command c(context);
  if (!c.ready()) return c.arguments.next;
  const int time = Integer(c[1]);
  c.WaitAfter(MoveObjects(c.owner(), c.full_name, time, c[2], c[3], c[4] ? c[4] : "", c[5]), time, c[6],
              kSlotMove);
  return c.arguments.next;
}

// BezierMove(name, time, path, accel, wait)
const char* CommandBezierMove(CommandContext& context) {
  Command c(context);
  if (!c.ready()) return c.arguments.next;
  const int time = Integer(c[1]);
  c.WaitAfter(BezierMoveObjects(c.owner(), c.full_name, time, c[2], c[3]), time, c[4], kSlotMove);
  return c.arguments.next;
}

// Zoom(name, time, zoomX, zoomY, accel, wait)
const char* CommandZoom(CommandContext& context) {
  Command c(context);
  if (!c.ready()) return c.arguments.next;
  const int time = Integer(c[1]);
  c.WaitAfter(ZoomObjects(c.owner(), c.full_name, time, c[2], c[3], c[4]), time, c[5], kSlotZoom);
  return c.arguments.next;
}

// Rotate(name, time, angleX, angleY, angleZ, accel, wait)
const char* CommandRotate(CommandContext& context) {
  Command c(context);
  if (!c.ready()) return c.arguments.next;
  const int time = Integer(c[1]);
  c.WaitAfter(RotateObjects(c.owner(), c.full_name, time, c[2], c[3], c[4], c[5]), time, c[6], kSlotRotate);
  return c.arguments.next;
}

// Shake(name, time, startX, startY, endX, endY, frequency, accel, wait)
const char* CommandShake(CommandContext& context) {
  Command c(context);
  if (!c.ready()) return c.arguments.next;
  const int time = Integer(c[1]);
  const int frequency = Integer(c[6]);
  if (frequency > kMaxShakeFrequency) {
    ReportRefusedArgument(context, 6, c[6], "frequency above 1000");
    return c.arguments.next;
  }
  c.WaitAfter(ShakeObjects(c.owner(), c.full_name, time, Integer(c[2]), Integer(c[3]), Integer(c[4]), Integer(c[5]),
                           frequency, c[7]),
              time, c[8], kSlotShake);
  return c.arguments.next;
}

// DrawTransition(name, time, from, to, vague, accel, rule, wait)
const char* CommandDrawTransition(CommandContext& context) {
  Command c(context);
  if (!c.ready()) return c.arguments.next;
  const int time = Integer(c[1]);
  const int vague = Integer(c[4]);
  if (vague < 0 || vague > kMaxTransitionVague) {
    ReportRefusedArgument(context, 4, c[4], "vague outside 0..1000");
    return c.arguments.next;
  }
  c.WaitAfter(TransitionObjects(c.owner(), c.full_name, time, Integer(c[2]), Integer(c[3]), vague, c[5], c[6]), time,
              c[7], kSlotTransition);
  return c.arguments.next;
}

const char* CommandWaitMove(CommandContext& context) { return WaitCommand(context, kSlotMove, false); }
const char* CommandWaitFade(CommandContext& context) { return WaitCommand(context, kSlotFade, false); }
const char* CommandWaitZoom(CommandContext& context) { return WaitCommand(context, kSlotZoom, false); }
const char* CommandWaitRotate(CommandContext& context) { return WaitCommand(context, kSlotRotate, false); }
const char* CommandWaitShake(CommandContext& context) { return WaitCommand(context, kSlotShake, false); }
const char* CommandWaitAction(CommandContext& context) { return WaitCommand(context, kBusyAll, false); }
const char* CommandWaitPlay(CommandContext& context) { return WaitCommand(context, kBusyAll, true); }

// Draw(): one frame drawn with the clocks running.
const char* CommandDraw(CommandContext& context) {
  CommandArguments arguments;
  if (ReadCommandArguments(context, &arguments)) DrawOnce(context.block);
  return arguments.next;
}

}  // namespace vm
