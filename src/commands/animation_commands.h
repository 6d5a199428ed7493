// Handlers of the animation commands (Fade, Move, MoveCamera, BezierMove,
// Zoom, Rotate, Shake, DrawTransition), the waits on animations and Draw.
#pragma once

#include <cstdint>

namespace vm {

struct CommandContext;

const char* CommandFade(CommandContext& context);
const char* CommandMove(CommandContext& context);
const char* CommandMoveCamera(CommandContext& context);
const char* CommandBezierMove(CommandContext& context);
const char* CommandZoom(CommandContext& context);
const char* CommandRotate(CommandContext& context);
const char* CommandShake(CommandContext& context);
const char* CommandDrawTransition(CommandContext& context);
const char* CommandWaitMove(CommandContext& context);
const char* CommandWaitFade(CommandContext& context);
const char* CommandWaitZoom(CommandContext& context);
const char* CommandWaitRotate(CommandContext& context);
const char* CommandWaitShake(CommandContext& context);
const char* CommandWaitAction(CommandContext& context);
const char* CommandWaitPlay(CommandContext& context);
const char* CommandDraw(CommandContext& context);

// How long an animation command waits after its start.
struct AnimationWaitArgument {
  bool wait = false;
  uint32_t timeout_ms = 0;  // kInfinite: until the animations end
};
// "true" (any case) waits without a limit, but only when time is not 0; a
// positive number n waits at most n ms of scaled time; anything else
// (missing, "null", 0) does not wait.
AnimationWaitArgument ReadAnimationWait(const char* value, int time);
// The time-out of WaitMove ... WaitPlay: "true", "null" (any case) or
// missing mean no limit (kInfinite); a number is the limit (below 0: 0).
uint32_t ReadWaitTimeout(const char* value);

}  // namespace vm
