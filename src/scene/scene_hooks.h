// What the scene asks of the subsystems whose kinds it holds (text windows,
// the backlog view, sounds, movies) and of the processes that run blocks
// for process objects. Each entry is empty until its owner registers it; an
// empty entry means the kind is not there (a text is never revealing, no
// sound word is understood, ...).
#pragma once

#include <functional>

#include "platform/platform.h"

namespace vm {

struct SceneObject;
struct ScriptBlock;

struct SceneKindHooks {
  // --- text windows ---
  // Request words of the text handler beyond Erase and Enter ("NoLog",
  // "NoIcon", "PushText", ...); 1 when the word was taken.
  int (*text_request)(SceneObject* object, const char* word) = nullptr;
  // The text of the window is still being revealed.
  bool (*text_revealing)(SceneObject* object) = nullptr;
  // Request "Enter": the text timer starts again.
  void (*text_restart_timer)(SceneObject* object) = nullptr;
  // The confirm key or click, offered to the text windows before buttons:
  // a revealing text completes at once and takes it.
  bool (*text_take_confirm)() = nullptr;

  // --- sounds: "Play", "Pause", "Resume", "Stop", ... ---
  int (*sound_request)(SceneObject* object, const char* word) = nullptr;

  // --- after a saved scene was rebuilt ---
  // A sound that was playing or paused resumes; a text window that was
  // revealing restarts its reveal.
  void (*sound_after_load)(SceneObject* object) = nullptr;
  void (*text_after_load)(SceneObject* object) = nullptr;

  // --- the backlog view ---
  int (*draw_backlog)(SceneObject* object) = nullptr;
  void (*close_backlog)() = nullptr;

  // --- the window ---
  // The pointer's shape (hovering a button shows the hand); empty: the
  // platform's cursor is left alone.
  void (*set_cursor)(CursorShape shape) = nullptr;
  // The main window is the foreground window; empty counts as yes.
  bool (*window_foreground)() = nullptr;

  // --- process objects ---
  // Deleting a process object: the block stops and its thread is waited for
  // (called without the SceneLock).
  void (*stop_block)(ScriptBlock* block) = nullptr;
  // "Open", "Start", "Stop", "Pause", "Resume" on the block; 1 when the word
  // was one of them. alive tells whether the object still exists.
  int (*request_block)(ScriptBlock* block, const char* word, const std::function<bool()>& alive) = nullptr;
};

SceneKindHooks& SceneHooks();

}  // namespace vm
