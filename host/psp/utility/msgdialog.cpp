// The message dialog's work: shows the text (a message box over the
// window, else the console) and writes back the button pressed.
#include <cstdio>
#include <cstring>
#include <string>

#include "backend/video.h"
#include "psp/psp_internal.h"
#include "utility_internal.h"

namespace psp::host::utility {

void msgDialogWork(void* params) {
    auto& p = *static_cast<SceUtilityMsgDialogParam*>(params);
    std::string text;
    if (p.mode == SCE_UTILITY_MSGDIALOG_MODE_TEXT) {
        text.assign(p.message, strnlen(p.message, sizeof p.message));
    } else {
        char code[32];
        std::snprintf(code, sizeof code, "error 0x%08X", static_cast<unsigned>(p.errorValue));
        text = code;
    }
    std::string line = "sceUtilityMsgDialog: " + text + "\n";
    consoleWrite(line.data(), line.size());

    const bool yesNo = (p.options & SCE_UTILITY_MSGDIALOG_OPTION_YESNO) != 0;
    const bool defaultNo = (p.options & SCE_UTILITY_MSGDIALOG_OPTION_DEFAULT_NO) != 0;
    p.common.result = 0;
    int shown = backend::videoMessageBox(text, yesNo, defaultNo);
    if (shown > 0) {
        p.buttonPressed = shown;
        return;
    }
    Answer a = nextAnswer();
    switch (a.type) {
        case Answer::Yes: p.buttonPressed = SCE_UTILITY_MSGDIALOG_BUTTON_YES; break;
        case Answer::No: p.buttonPressed = SCE_UTILITY_MSGDIALOG_BUTTON_NO; break;
        case Answer::Cancel: p.buttonPressed = SCE_UTILITY_MSGDIALOG_BUTTON_ESC; break;
        case Answer::Code:
            p.buttonPressed = 0;
            p.common.result = a.code;
            break;
    }
}

}  // namespace psp::host::utility
