// Test control API, utility part: answering the system dialogs.
#pragma once

#include <string_view>

namespace psp::control {

// Queues the answer of the next dialog: "yes", "no", "cancel" or a system
// result code ("0x80110383"). With the queue empty, VANTOR_DIALOG answers
// (default "yes").
void answerDialog(std::string_view answer);
// Update calls in the running status before a dialog does its work (1).
void setDialogFrames(int frames);
// Status of the utility now running (0 when none).
int dialogStatus();
// The next save ends the process (exit status 137) once `bytes` bytes of
// its data file were written, as if the power went.
void stopProcessInSave(long bytes);

}  // namespace psp::control
