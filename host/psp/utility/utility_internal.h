// Shared internals of the system utility dialogs (not for the engine).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sce_utility_dialogs.h"

namespace psp::host::utility {

enum class Kind { None, Savedata, MsgDialog };

// The status machine shared by the dialogs: one utility at a time.
int initStart(Kind kind, void* params, SceSize size, SceSize expected);
int getStatus(Kind kind);
// Counts a frame in the running status; after the set number of frames,
// once `answered` (when given) returns true, runs `work` (both without the
// machine's lock) and moves to finished.
int update(Kind kind, void (*work)(void* params), bool (*answered)(void* params) = nullptr);
int shutdownStart(Kind kind);

struct Answer {
    enum Type { Yes, No, Cancel, Code } type = Yes;
    int code = 0;
};
// The queued answer, else VANTOR_DIALOG's when it is set.
std::optional<Answer> givenAnswer();
// The given answer, else yes.
Answer nextAnswer();
Answer parseAnswer(std::string_view text);

// Bytes of a save's data file after which the process ends (< 0: never).
long takeStopInSave();

void saveDataWork(void* params);
// The message dialog: started, asked once per update whether it has its
// answer (a given one, else the pad's, as the console's dialog reads it),
// then its work writes the answer back.
void msgDialogStart();
bool msgDialogAnswered(void* params);
void msgDialogWork(void* params);

// The save folder's private file: titles and which files are secure.
struct ParamFile {
    std::string title;
    std::string savedataTitle;
    std::string detail;
    int parentalLevel = 0;
    std::vector<std::string> secure;
    std::vector<std::string> normal;
};
extern const char* const kParamFileName;
// Lines "KEY=value" ("\\n" and "\\\\" escaped). Unknown keys, malformed
// lines and file names that are not one path component are skipped; texts
// are cut to their fields; at most 99 secure and 8192 normal names are kept.
ParamFile parseParamFile(std::string_view bytes);
std::string formatParamFile(const ParamFile& file);

}  // namespace psp::host::utility
