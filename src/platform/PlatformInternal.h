#pragma once
// What each operating-system back end supplies to the shared part of the platform layer.
#include "platform/Platform.h"

namespace platform::detail {
void systemMessageBox(const char* text, const char* caption);
void systemBusyCursor(bool busy);
// True when the system clipboard took the text.
bool systemClipboard(const char* text);
bool systemFileDialog(const FileDialogRequest& request, char* chosen);
} // namespace platform::detail
