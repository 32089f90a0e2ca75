// Message boxes without a screen: each is recorded in the machine root and answered from the
// machine's configured answers, or with its default button.
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "jxplat/machine.h"
#include "jxplat/machinefiles.h"
#include "jxplat/text.h"
#include "jxplat/winuser.h"

namespace {

// The buttons of a box type, in their order on screen.
std::vector<int> Buttons(UINT type) {
    // The low four bits choose the button set. Any value not listed gets the single OK button.
    switch (type & 0xF) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE:
        return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default:
        return {IDOK};
    }
}

int Answer(const std::string& caption, const std::string& text, UINT type) {
    // Configured answers are tried in order and the first match wins. Both substrings must occur,
    // and an empty one matches anything. The answer is not checked against the box's buttons.
    for (const auto& configured : jxplat::Machine().messageBoxAnswers) {
        if (text.find(configured.textContains) != std::string::npos &&
            caption.find(configured.captionContains) != std::string::npos)
            return configured.answer;
    }
    std::vector<int> buttons = Buttons(type);
    // Bits 8..11 give the default button's index. For example, MB_DEFBUTTON2 (0x100) gives 1. An
    // index past the set falls back to the first button, so MB_YESNO with index 2 answers IDYES.
    size_t index = (type & 0xF00) >> 8;
    return buttons[index < buttons.size() ? index : 0];
}

} // namespace

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    // A null text is recorded as empty.
    std::string textUtf8 = jxtext::Utf16ToUtf8(text ? text : u"");
    // Windows shows "Error" when no caption is given.
    std::string captionUtf8 = caption ? jxtext::Utf16ToUtf8(caption) : "Error";
    int answer = Answer(captionUtf8, textUtf8, type);
    nlohmann::json line = {{"caption", captionUtf8}, {"text", textUtf8}, {"type", type}, {"answer", answer}};
    // The replace handler makes dump substitute ill-formed UTF-8 instead of throwing.
    std::string record = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // One JSON object per line, which is the form ReadRecordedMessageBoxes reads back.
    jxplat::AppendOwnFile(jxplat::MachinePath("messageboxes.jsonl"), record);
    return answer;
}

namespace jxplat {

std::vector<RecordedMessageBox> ReadRecordedMessageBoxes() {
    std::vector<RecordedMessageBox> boxes;
    std::ifstream in(MachinePath("messageboxes.jsonl"));
    std::string line;
    while (std::getline(in, line)) {
        // Lines that do not parse come back discarded rather than throwing, and are skipped.
        // Missing fields take the defaults below.
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded())
            continue;
        RecordedMessageBox box;
        box.caption = jxtext::Utf8ToUtf16(j.value("caption", ""));
        box.text = jxtext::Utf8ToUtf16(j.value("text", ""));
        box.type = j.value("type", 0u);
        box.answer = j.value("answer", 0);
        boxes.push_back(box);
    }
    return boxes;
}

} // namespace jxplat
