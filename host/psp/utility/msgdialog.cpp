// The message dialog: writes its text on the console and takes its answer
// as given (test control, VANTOR_DIALOG) or, when the pad has a source, from
// the pad as the console's dialog does, one look per update, while the game
// goes on drawing; an open window's title shows the text and the cursor.
// With neither, the answer is yes, and so it is in a headless run once the
// VANTOR_PAD script has no line left that could answer.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "backend/video.h"
#include "psp/psp_internal.h"
#include "sce_ctrl.h"
#include "utility_internal.h"

namespace psp::host::utility {
namespace {

struct Asking {
    std::mutex m;
    bool shown = false;     // the text was written and the answer's source chosen
    bool waiting = false;   // the pad answers
    bool onNo = false;      // the cursor of a yes/no dialog
    std::uint32_t held = 0;  // buttons down at the last look: a press is a new one
    std::string text;
    Answer answer;
};

Asking& asking() {
    static Asking* a = new Asking;
    return *a;
}

std::string textOf(const SceUtilityMsgDialogParam& p) {
    if (p.mode == SCE_UTILITY_MSGDIALOG_MODE_TEXT) return std::string(p.message, strnlen(p.message, sizeof p.message));
    char code[32];
    std::snprintf(code, sizeof code, "error 0x%08X", static_cast<unsigned>(p.errorValue));
    return code;
}

void showTitle(const Asking& a, bool yesNo) {
    std::string title = "vantor: ";
    for (char c : a.text) title += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    title += !yesNo ? "   [OK]" : a.onNo ? "   Yes  [No]" : "   [Yes]  No";
    backend::videoSetTitle(title);
}

void say(const char* line) { consoleWrite(line, std::strlen(line)); }

// A pad script that has ended can answer no more: headless, the dialog takes
// the default answer. In a window the player still can answer.
bool padScriptOver(Asking& a, bool ended) {
    if (!ended || backend::videoActiveMode() != "headless") return false;
    say("sceUtilityMsgDialog: the pad script (VANTOR_PAD) has no more lines: answering yes, "
        "VANTOR_DIALOG's default\n");
    a.answer = Answer{};
    return true;
}

}  // namespace

void msgDialogStart() {
    auto& a = asking();
    std::lock_guard g(a.m);
    a.shown = false;
    a.waiting = false;
    a.answer = Answer{};
}

bool msgDialogAnswered(void* params) {
    auto& p = *static_cast<SceUtilityMsgDialogParam*>(params);
    const bool yesNo = (p.options & SCE_UTILITY_MSGDIALOG_OPTION_YESNO) != 0;
    auto& a = asking();
    std::lock_guard g(a.m);
    if (!a.shown) {
        a.shown = true;
        a.text = textOf(p);
        std::string line = "sceUtilityMsgDialog: " + a.text + "\n";
        consoleWrite(line.data(), line.size());
        std::optional<Answer> given = givenAnswer();
        if (given || !padDriven()) {
            a.answer = given.value_or(Answer{});
            return true;
        }
        // A button already down when the dialog opens counts once pressed again.
        bool ended = false;
        a.held = padButtons(&ended);
        if (padScriptOver(a, ended)) return true;
        say("sceUtilityMsgDialog: waiting for the pad's answer (VANTOR_DIALOG is unset)\n");
        a.waiting = true;
        a.onNo = (p.options & SCE_UTILITY_MSGDIALOG_OPTION_DEFAULT_NO) != 0;
        showTitle(a, yesNo);
        return false;
    }
    if (!a.waiting) return true;
    bool ended = false;
    const std::uint32_t now = padButtons(&ended);
    const std::uint32_t pressed = now & ~a.held;
    a.held = now;
    // Button swap 1: cross confirms and circle backs out; 0: the other way round.
    const std::uint32_t confirm = p.common.buttonSwap == 1 ? SCE_CTRL_CROSS : SCE_CTRL_CIRCLE;
    const std::uint32_t back = p.common.buttonSwap == 1 ? SCE_CTRL_CIRCLE : SCE_CTRL_CROSS;
    if (pressed & confirm) {
        a.answer.type = yesNo && a.onNo ? Answer::No : Answer::Yes;
    } else if (pressed & back) {
        a.answer.type = Answer::Cancel;
    } else {
        const bool onNo = (pressed & (SCE_CTRL_RIGHT | SCE_CTRL_DOWN))  ? true
                          : (pressed & (SCE_CTRL_LEFT | SCE_CTRL_UP)) ? false
                                                                        : a.onNo;
        if (yesNo && onNo != a.onNo) {
            a.onNo = onNo;
            showTitle(a, yesNo);
        }
        if (!padScriptOver(a, ended)) return false;
    }
    a.waiting = false;
    backend::videoSetTitle("vantor");
    return true;
}

void msgDialogWork(void* params) {
    auto& p = *static_cast<SceUtilityMsgDialogParam*>(params);
    Answer answer;
    {
        auto& a = asking();
        std::lock_guard g(a.m);
        answer = a.answer;
    }
    p.common.result = 0;
    switch (answer.type) {
        case Answer::Yes: p.buttonPressed = SCE_UTILITY_MSGDIALOG_BUTTON_YES; break;
        case Answer::No: p.buttonPressed = SCE_UTILITY_MSGDIALOG_BUTTON_NO; break;
        case Answer::Cancel: p.buttonPressed = SCE_UTILITY_MSGDIALOG_BUTTON_ESC; break;
        case Answer::Code:
            p.buttonPressed = 0;
            p.common.result = answer.code;
            break;
    }
}

}  // namespace psp::host::utility
