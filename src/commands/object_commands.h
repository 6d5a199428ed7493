// Handlers of the object and property commands: the Create and Load
// commands of the scene's kinds, Delete, Disable, Request and the Set...
// commands that change objects.
#pragma once

namespace vm {

// Gives the command handlers one common shape: each takes the CommandContext of the running
// command by reference and returns a pointer into text as its result. The forward declaration is
// enough because the context is only passed by reference here; code that reads its members needs
// the full definition. Handlers of the same shape, such as CommandLoadText and CommandSave, return
// arguments.next, the place of the statement after the command, also when they refuse an argument,
// so one bad command does not stop the script.
struct CommandContext;

// The parameter and result types match throughout the list, so pointers to these handlers have one
// type. A handler with another signature could not be stored or called through that pointer type.
const char* CommandCreateName(CommandContext& context);
const char* CommandCreateChoice(CommandContext& context);
const char* CommandCreateColor(CommandContext& context);
const char* CommandCreateTexture(CommandContext& context);
const char* CommandCreateClipTexture(CommandContext& context);
const char* CommandCreateAnimation(CommandContext& context);
const char* CommandCreateFrame(CommandContext& context);
const char* CommandCreateMask(CommandContext& context);
const char* CommandCreateWindow(CommandContext& context);
const char* CommandCreateScrollbar(CommandContext& context);
const char* CommandCreateBacklog(CommandContext& context);
const char* CommandCreateCamera(CommandContext& context);
const char* CommandCreateMovie(CommandContext& context);
const char* CommandLoadImage(CommandContext& context);
const char* CommandLoadClipImage(CommandContext& context);
const char* CommandLoadColor(CommandContext& context);
const char* CommandLoadFont(CommandContext& context);
const char* CommandDelete(CommandContext& context);
const char* CommandDisable(CommandContext& context);
const char* CommandRequest(CommandContext& context);
const char* CommandSetAlias(CommandContext& context);
const char* CommandSetChip(CommandContext& context);
const char* CommandSetVertex(CommandContext& context);
const char* CommandSetShade(CommandContext& context);
const char* CommandSetTone(CommandContext& context);
const char* CommandSetImage(CommandContext& context);
const char* CommandSetComposite(CommandContext& context);
const char* CommandSetBlur(CommandContext& context);
const char* CommandSetStream(CommandContext& context);
const char* CommandSetNextFocus(CommandContext& context);
const char* CommandSetScrollbar(CommandContext& context);
const char* CommandCreateSound(CommandContext& context);
const char* CommandSetVolume(CommandContext& context);
const char* CommandSetPan(CommandContext& context);
const char* CommandSetFrequency(CommandContext& context);
const char* CommandSetLoop(CommandContext& context);

}  // namespace vm
