// The script of the scripted GUI module: where it is and how it reads.
#include "scripted_gui.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace jxgui {
namespace {

// An unopened file streams nothing, so a missing or unreadable path gives an empty string rather
// than an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only ASCII A to Z are lowered, so other letters match only in the same case: "É" and "é" stay
// different.
std::u16string Fold(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return text;
}

} // namespace

// The lead byte alone picks the length, and continuation bytes are masked without being checked. A
// lead byte whose sequence would run past the end is kept as one unit of its own value. Example:
// C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
std::u16string FromUtf8(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t code = c;
        size_t length = 1;
        if (c >= 0xF0 && i + 3 < text.size()) {
            code = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) |
                   (text[i + 3] & 0x3Fu);
            length = 4;
        } else if (c >= 0xE0 && i + 2 < text.size()) {
            code = ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
            length = 3;
        } else if (c >= 0xC0 && i + 1 < text.size()) {
            code = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
            length = 2;
        }
        // Code points above 0xFFFF become a surrogate pair. Example: U+1F600 less 0x10000 is
        // 0xF600, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return out;
}

// This reverses FromUtf8 for well-formed text. A unit in D800 to DBFF is joined with the next unit
// without checking that it lies in DC00 to DFFF. A lone one at the end is written as three bytes.
std::string ToUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size()) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is written
            // as F0 9F 98 80.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

bool ContainsNoCase(const std::u16string& text, const std::u16string& part) {
    return Fold(text).find(Fold(part)) != std::u16string::npos;
}

// Page, call and box rules pile up in file order. The single-valued commands (cancel progress,
// cancel text, busy, state) keep the last line that sets them. Unknown commands and lines with too
// few words are skipped without notice.
Script ParseScript(const std::string& text) {
    Script script;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // A "#" anywhere ends the line, so no name, value or box text can hold one.
        if (const size_t hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        // Words split on whitespace, so page names, box texts and values cannot contain spaces.
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty())
            continue;
        if (w[0] == "page" && w.size() >= 2) {
            PageRule rule;
            rule.page = FromUtf8(w[1]);
            for (size_t i = 2; i < w.size(); ++i) {
                if (w[i] == "cancel") {
                    rule.cancel = true;
                } else if (w[i] == "set" || w[i] == "next") {
                    continue;
                } else if (const size_t eq = w[i].find('='); eq != std::string::npos) {
                    rule.sets.emplace_back(FromUtf8(w[i].substr(0, eq)), FromUtf8(w[i].substr(eq + 1)));
                }
            }
            script.pages.push_back(std::move(rule));
        } else if (w[0] == "call" && w.size() >= 3) {
            CallRule call;
            call.page = FromUtf8(w[1]);
            call.operation = w[2];
            for (size_t i = 3; i < w.size(); ++i) {
                const size_t eq = w[i].find('=');
                const std::string name = w[i].substr(0, eq);
                // A word without "=" becomes a name with an empty value, so a bare "windows"
                // leaves windows false.
                const std::u16string value = eq == std::string::npos ? u"" : FromUtf8(w[i].substr(eq + 1));
                if (name == "server")
                    call.server = value;
                else if (name == "database")
                    call.database = value;
                else if (name == "user")
                    call.user = value;
                else if (name == "password")
                    call.password = value;
                else if (name == "windows")
                    call.windows = value == u"true";
                else if (name == "target")
                    call.targets.push_back(value);
                else if (name == "package")
                    call.packages.push_back(value);
            }
            script.calls.push_back(std::move(call));
        } else if (w[0] == "box" && w.size() >= 3) {
            // atoi gives 0 for an answer that is not a number.
            script.boxes.push_back({FromUtf8(w[1]), std::atoi(w[2].c_str())});
        } else if (w[0] == "cancel" && w.size() >= 3 && w[1] == "progress") {
            script.cancelAtProgress = std::atoi(w[2].c_str());
        } else if (w[0] == "cancel" && w.size() >= 3 && w[1] == "text") {
            script.cancelAtText = FromUtf8(w[2]);
        } else if (w[0] == "initialize" && w.size() >= 2 && w[1] == "fail") {
            script.failInitialize = true;
        } else if (w[0] == "restart" && w.size() >= 2 && w[1] == "true") {
            script.performRestart = true;
        } else if (w[0] == "busy" && w.size() >= 2) {
            script.busyAnswers = std::atoi(w[1].c_str());
        } else if (w[0] == "state" && w.size() >= 2) {
            script.state = std::atoi(w[1].c_str());
        }
    }
    return script;
}

Script LoadScript() {
    std::string path;
    // The environment variable wins over machine.json, even when the file it names is missing.
    if (const char* named = std::getenv("JX_GUI_SCRIPT"); named && *named) {
        path = named;
    } else if (const char* root = std::getenv("JX_MACHINE_ROOT"); root && *root) {
        // A missing or malformed machine.json, or a guiScript that is not a string, throws. The
        // throw is caught, so the script ends up empty instead of the process failing.
        try {
            const nlohmann::json machine =
                nlohmann::json::parse(ReadFile(std::string(root) + "/machine.json"));
            if (machine.contains("guiScript"))
                path = machine["guiScript"].get<std::string>();
        } catch (const std::exception&) {
            path.clear();
        }
        // A path not starting with "/" is taken relative to the machine root. Example: "gui.txt"
        // becomes ROOT/gui.txt.
        if (!path.empty() && path[0] != '/')
            path = std::string(root) + "/" + path;
    }
    // A named file that cannot be read parses as empty text, which gives the same empty script as
    // no name at all.
    return path.empty() ? Script() : ParseScript(ReadFile(path));
}

} // namespace jxgui
