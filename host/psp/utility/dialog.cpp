// The status machine every utility dialog shares, and the dialogs' answers.
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>

#include "pspcontrol/control_utility.h"
#include "psp/psp_internal.h"
#include "utility_internal.h"

namespace psp::host::utility {
namespace {

// Takes the one utility dialog that may be open through INITIALIZE, RUNNING, FINISHED, SHUTDOWN
// and back to NONE. Polling with getStatus makes the first and last of these moves, update the one
// to FINISHED and shutdownStart the one to SHUTDOWN, so a caller has to keep polling. The state
// sits behind its own mutex, apart from the kernel's. Answers come from a queue filled by the
// control side, then from a setting.
struct Machine {
    std::mutex m;
    Kind kind = Kind::None;
    int status = SCE_UTILITY_STATUS_NONE;
    int framesLeft = 0;
    void* params = nullptr;
    int frames = 1;
    std::deque<std::string> answers;
    long stopInSave = -1;
};

Machine& machine() {
    static Machine* m = new Machine;
    return *m;
}

}  // namespace

// Keeps the caller's pointer rather than a copy, so params must stay valid until the dialog has
// closed. One dialog of whatever kind blocks all others.
int initStart(Kind kind, void* params, SceSize size, SceSize expected) {
    if (!params) return SCE_UTILITY_ERROR_INVALID_PARAM_ADDR;
    if (size != expected) return SCE_UTILITY_ERROR_INVALID_PARAM_SIZE;
    auto& m = machine();
    std::lock_guard g(m.m);
    if (m.kind != Kind::None) return SCE_UTILITY_ERROR_INVALID_STATUS;
    m.kind = kind;
    m.status = SCE_UTILITY_STATUS_INITIALIZE;
    m.params = params;
    // Taken over at opening, so setDialogFrames affects the next dialog, not one already open.
    m.framesLeft = m.frames;
    return 0;
}

// Returns the status from before the step: the first poll after opening says INITIALIZE, the
// second RUNNING. Asking for a kind that is not open gives NONE and moves nothing.
int getStatus(Kind kind) {
    auto& m = machine();
    std::lock_guard g(m.m);
    if (m.kind != kind) return SCE_UTILITY_STATUS_NONE;
    int status = m.status;
    if (status == SCE_UTILITY_STATUS_INITIALIZE) {
        m.status = SCE_UTILITY_STATUS_RUNNING;
    } else if (status == SCE_UTILITY_STATUS_SHUTDOWN) {
        // SHUTDOWN is reported once; this poll also frees the machine for the next dialog.
        m.status = SCE_UTILITY_STATUS_NONE;
        m.kind = Kind::None;
        m.params = nullptr;
    }
    return status;
}

int update(Kind kind, void (*work)(void*), bool (*answered)(void*)) {
    auto& m = machine();
    void* params = nullptr;
    {
        std::lock_guard g(m.m);
        if (m.kind != kind || m.status != SCE_UTILITY_STATUS_RUNNING) return SCE_UTILITY_ERROR_INVALID_STATUS;
        // With 3 frames the first two updates only count down to 1, and the third goes on to the
        // work.
        if (m.framesLeft > 1) {
            --m.framesLeft;
            return 0;
        }
        params = m.params;
    }
    // Runs without the lock, as the work below does, because givenAnswer and nextAnswer take the
    // same mutex. While there is no answer the dialog stays RUNNING and asks again on the next
    // update.
    if (answered && !answered(params)) return 0;
    work(params);
    std::lock_guard g(m.m);
    // Set after the work, so whoever sees FINISHED finds the work done.
    m.status = SCE_UTILITY_STATUS_FINISHED;
    return 0;
}

// Leaves the kind set, so the machine stays taken until getStatus has reported SHUTDOWN.
int shutdownStart(Kind kind) {
    auto& m = machine();
    std::lock_guard g(m.m);
    if (m.kind != kind || m.status != SCE_UTILITY_STATUS_FINISHED) return SCE_UTILITY_ERROR_INVALID_STATUS;
    m.status = SCE_UTILITY_STATUS_SHUTDOWN;
    return 0;
}

// Empty text, "yes" and text that cannot be read all give the default Answer.
Answer parseAnswer(std::string_view text) {
    Answer a;
    if (text.empty() || text == "yes") return a;
    if (text == "no") {
        a.type = Answer::No;
    } else if (text == "cancel") {
        a.type = Answer::Cancel;
    } else {
        std::string s(text);
        char* end = nullptr;
        // Base 0 follows the prefix: "0x10" is 16 and "010" is 8. The whole text must be a number,
        // so "12x" is not taken as 12.
        unsigned long v = std::strtoul(s.c_str(), &end, 0);
        if (end != s.c_str() && *end == '\0') {
            a.type = Answer::Code;
            // Codes with the top bit set turn negative: "0x80000000" becomes -2147483648.
            a.code = static_cast<int>(v);
        }
    }
    return a;
}

// A queued answer is used up by one call, while the setting answers again each time. Empty text in
// the queue still counts as an answer; an empty setting means there is none.
std::optional<Answer> givenAnswer() {
    auto& m = machine();
    {
        std::lock_guard g(m.m);
        if (!m.answers.empty()) {
            std::string text = m.answers.front();
            m.answers.pop_front();
            return parseAnswer(text);
        }
    }
    std::string setting = psp::host::setting("VANTOR_DIALOG", "");
    if (setting.empty()) return std::nullopt;
    return parseAnswer(setting);
}

Answer nextAnswer() { return givenAnswer().value_or(Answer{}); }

// Hands the value out once and puts back -1, which stands for no stop requested.
long takeStopInSave() {
    auto& m = machine();
    std::lock_guard g(m.m);
    long bytes = m.stopInSave;
    m.stopInSave = -1;
    return bytes;
}

}  // namespace psp::host::utility

namespace psp::host {

// Drops an open dialog without running its work. framesLeft can stay, as initStart sets it anew.
void resetDialogs() {
    auto& m = utility::machine();
    std::lock_guard g(m.m);
    m.kind = utility::Kind::None;
    m.status = SCE_UTILITY_STATUS_NONE;
    m.params = nullptr;
    m.frames = 1;
    m.answers.clear();
    m.stopInSave = -1;
}

}  // namespace psp::host

namespace psp::control {

void answerDialog(std::string_view answer) {
    auto& m = psp::host::utility::machine();
    std::lock_guard g(m.m);
    m.answers.emplace_back(answer);
}

void setDialogFrames(int frames) {
    auto& m = psp::host::utility::machine();
    std::lock_guard g(m.m);
    // Values below 1 count as 1, which lets the first update do the work.
    m.frames = frames < 1 ? 1 : frames;
}

// Only looks: unlike getStatus it does not move the dialog on.
int dialogStatus() {
    auto& m = psp::host::utility::machine();
    std::lock_guard g(m.m);
    return m.status;
}

// Kept until takeStopInSave collects it; a later call replaces the value.
void stopProcessInSave(long bytes) {
    auto& m = psp::host::utility::machine();
    std::lock_guard g(m.m);
    m.stopInSave = bytes;
}

}  // namespace psp::control

using namespace psp::host;
using psp::host::utility::Kind;

extern "C" {

int sceUtilitySavedataInitStart(SceUtilitySavedataParam* params) {
    if (int c = enter("sceUtilitySavedataInitStart")) return c;
    // The size is read only from a non-null params; for null, initStart reports the bad address
    // before it looks at the size.
    return utility::initStart(Kind::Savedata, params, params ? params->common.size : 0,
                              SCE_UTILITY_SAVEDATA_PARAM_SIZE);
}

int sceUtilitySavedataGetStatus(void) {
    if (int c = enter("sceUtilitySavedataGetStatus")) return c;
    return utility::getStatus(Kind::Savedata);
}

int sceUtilitySavedataUpdate(int) {
    if (int c = enter("sceUtilitySavedataUpdate")) return c;
    return utility::update(Kind::Savedata, utility::saveDataWork);
}

int sceUtilitySavedataShutdownStart(void) {
    if (int c = enter("sceUtilitySavedataShutdownStart")) return c;
    return utility::shutdownStart(Kind::Savedata);
}

int sceUtilityMsgDialogInitStart(SceUtilityMsgDialogParam* params) {
    if (int c = enter("sceUtilityMsgDialogInitStart")) return c;
    int result = utility::initStart(Kind::MsgDialog, params, params ? params->common.size : 0,
                                    SCE_UTILITY_MSGDIALOG_PARAM_SIZE);
    // Only after the dialog was accepted, so a refused call does not disturb one already open.
    if (result == 0) utility::msgDialogStart();
    return result;
}

int sceUtilityMsgDialogGetStatus(void) {
    if (int c = enter("sceUtilityMsgDialogGetStatus")) return c;
    return utility::getStatus(Kind::MsgDialog);
}

int sceUtilityMsgDialogUpdate(int) {
    if (int c = enter("sceUtilityMsgDialogUpdate")) return c;
    // The extra check keeps the message dialog RUNNING until msgDialogAnswered returns true.
    return utility::update(Kind::MsgDialog, utility::msgDialogWork, utility::msgDialogAnswered);
}

int sceUtilityMsgDialogShutdownStart(void) {
    if (int c = enter("sceUtilityMsgDialogShutdownStart")) return c;
    return utility::shutdownStart(Kind::MsgDialog);
}

}  // extern "C"
