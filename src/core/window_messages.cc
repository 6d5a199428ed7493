/*
 * Routes one window message at a time to whatever acts on it. Message box and raise requests end
 * here; the rest is offered to the installed translator, and what that leaves goes to the
 * installed procedure or the default one. Both installed pointers are atomics, so they can be
 * replaced between messages without a lock.
 */
#include "core/window_messages.h"

#include <atomic>

#include "core/engine_state.h"
#include "core/message_box.h"

namespace vm {
namespace {
std::atomic<AcceleratorTranslator> g_translator{nullptr};
std::atomic<WindowProcedure> g_procedure{nullptr};
}  // namespace

void SetAcceleratorTranslator(AcceleratorTranslator translator) { g_translator.store(translator); }
void SetWindowProcedure(WindowProcedure procedure) { g_procedure.store(procedure); }

void DispatchWindowMessage(const WindowMessage& message) {
  if (message.type == MessageType::None) return;  // a wake-up only
  if (message.type == MessageType::User) {
    if (message.code == kMsgMessageBoxRequest) {
      HandleMessageBoxRequest(message);
      return;
    }
    if (message.code == kMsgRaiseWindow) {
      if (Platform* p = CurrentPlatform()) p->RaiseWindow();
      return;
    }
  }
  // Loaded once into a local, so a null stored between the test and the call cannot be called.
  if (AcceleratorTranslator translate = g_translator.load(); translate && translate(message)) return;
  WindowProcedure procedure = g_procedure.load();
  (procedure ? procedure : DefaultWindowProcedure)(message);
}

void DefaultWindowProcedure(const WindowMessage& message) {
  Platform* platform = CurrentPlatform();
  switch (message.type) {
    case MessageType::Close:
      RequestQuit();
      break;
    case MessageType::User:
      // Checked only here, because a close request needs no platform.
      if (!platform) break;
      if (message.code == kMsgShowCursor) platform->ShowCursor(true);
      if (message.code == kMsgHideCursor) platform->ShowCursor(false);
      break;
    default:
      break;
  }
}

}  // namespace vm
