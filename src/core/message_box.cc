/*
 * Shows a message box on the one registered thread, whichever thread asks. A call from another
 * thread stores a shared Request under an id, posts that id as a window message and sleeps until
 * the answer or a quit request. HandleMessageBoxRequest looks the id up, shows the box and signals
 * done. SetMessageBoxThread must run on the showing thread beforehand, or its own calls would be
 * queued too.
 */
#include "core/message_box.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/engine_state.h"
#include "core/strings.h"
#include "core/sync.h"
#include "core/window_messages.h"

namespace vm {
namespace {

struct Request {
  std::string caption, text;  // UTF-8
  MessageBoxButtons buttons;
  MessageBoxIcon icon;
  MessageBoxResult answer = MessageBoxResult::No;
  Event done;
};

std::atomic<std::thread::id> g_box_thread{};
// Requests in flight, by id, so that a waiter that gives up (quit) never
// leaves the main thread holding a dangling pointer.
std::mutex g_requests_mutex;
std::unordered_map<intptr_t, std::shared_ptr<Request>> g_requests;
intptr_t g_next_request = 1;

// The answer used when no box can be shown or quit cuts the wait short: the declining choice where
// there is one, otherwise Ok.
MessageBoxResult NeutralAnswer(MessageBoxButtons buttons) {
  switch (buttons) {
    case MessageBoxButtons::YesNo: return MessageBoxResult::No;
    case MessageBoxButtons::OkCancel: return MessageBoxResult::Cancel;
    default: return MessageBoxResult::Ok;
  }
}
}  // namespace

void SetMessageBoxThread() { g_box_thread.store(std::this_thread::get_id()); }

MessageBoxResult EngineMessageBox(std::string_view text, std::string_view caption, MessageBoxButtons buttons,
                                  MessageBoxIcon icon) {
  Platform* platform = CurrentPlatform();
  if (!platform) return NeutralAnswer(buttons);
  std::string caption_utf8 = Cp932ToUtf8Edge(caption.empty() ? std::string_view(EngineString(kStringTitle)) : caption);
  std::string text_utf8 = Cp932ToUtf8Edge(text);
  // The registered thread must show the box directly; queued, it would wait for a message that it
  // has to handle itself.
  if (std::this_thread::get_id() == g_box_thread.load())
    return platform->ShowMessageBox(caption_utf8, text_utf8, buttons, icon);

  auto request = std::make_shared<Request>();
  request->caption = std::move(caption_utf8);
  request->text = std::move(text_utf8);
  request->buttons = buttons;
  request->icon = icon;
  intptr_t id;
  {
    std::lock_guard lock(g_requests_mutex);
    id = g_next_request++;
    // Stored before the message is posted, so the handler can't look for an id that isn't there
    // yet.
    g_requests[id] = request;
  }
  WindowMessage message;
  message.type = MessageType::User;
  message.code = kMsgMessageBoxRequest;
  message.lparam = id;
  platform->PostMessage(message);
  while (!request->done.IsSet() && !QuitRequested()) WaitAny({&request->done, &QuitEvent()}, kInfinite);
  {
    std::lock_guard lock(g_requests_mutex);
    // A handler already showing the box holds its own shared_ptr, so the request outlives this
    // removal.
    g_requests.erase(id);
  }
  return request->done.IsSet() ? request->answer : NeutralAnswer(buttons);
}

void HandleMessageBoxRequest(const WindowMessage& message) {
  std::shared_ptr<Request> request;
  {
    std::lock_guard lock(g_requests_mutex);
    auto it = g_requests.find(message.lparam);
    // The waiter has given up, so no box appears for it.
    if (it == g_requests.end()) return;
    request = it->second;
  }
  Platform* platform = CurrentPlatform();
  request->answer = platform ? platform->ShowMessageBox(request->caption, request->text, request->buttons, request->icon)
                             : NeutralAnswer(request->buttons);
  // Set only after the answer is written, because the waiter reads it as soon as done is set.
  request->done.Set();
}

}  // namespace vm
