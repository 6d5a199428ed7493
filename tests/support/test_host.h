// What the tests install in place of the start-up: the command handlers the
// real start-up installs, and the scene's kinds with single ones replaced.
#pragma once

#include <deque>
#include <mutex>

#include "commands/command_table.h"
#include "scene/scene_host.h"
#include "script/dispatch.h"

namespace vm {

inline void InstallTestHost() { InstallCommandHandlers(&CommandHandlers()); }

// The stand-ins of every kind, but for the ones given. Every set stays
// alive, so that a thread still reading an earlier one is safe.
inline void InstallKinds(TextKind* text = nullptr, SoundKind* sound = nullptr, MovieKind* movie = nullptr,
                         BacklogKind* backlog = nullptr, EffectKind* effect = nullptr) {
  static NoTextKind no_text;
  static NoSoundKind no_sound;
  static NoMovieKind no_movie;
  static NoBacklogKind no_backlog;
  static NoEffectKind no_effect;
  static std::mutex mutex;
  static std::deque<SceneKinds> sets;
  std::lock_guard lock(mutex);
  sets.emplace_back(text ? *text : no_text, sound ? *sound : no_sound, movie ? *movie : no_movie,
                    backlog ? *backlog : no_backlog, effect ? *effect : no_effect);
  InstallSceneKinds(&sets.back());
}

}  // namespace vm
