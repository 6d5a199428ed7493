// Message boxes from any thread: the main thread shows them; another thread
// posts its request to the main loop and waits for the answer.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace vm {

// Texts are CP932. The caption defaults to the title text (string 103).
// Returns the answer; when the program is quitting or no platform exists,
// the answer that changes nothing (No, Cancel or Ok).
MessageBoxResult EngineMessageBox(std::string_view text_cp932, std::string_view caption_cp932,
                                  MessageBoxButtons buttons, MessageBoxIcon icon);

// Marks the calling thread as the one that shows message boxes.
void SetMessageBoxThread();
// The main thread's side: shows a posted request (lparam of the message).
void HandleMessageBoxRequest(const WindowMessage& message);

}  // namespace vm
