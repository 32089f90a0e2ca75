// The Windows command line of the process: handed over whole in JX_COMMAND_LINE by a starting
// process of the stand-in, or rebuilt from the host's argv with Windows quoting.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/faults.h"
#include "jxplat/machine.h"
#include "jxplat/processenv.h"
#include "jxplat/text.h"

namespace jxplat {

std::u16string QuoteArgument(std::u16string_view argument) {
    if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string_view::npos)
        return std::u16string(argument);
    std::u16string out = u"\"";
    size_t backslashes = 0;
    for (char16_t c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') // backslashes before a quote are doubled, and the quote escaped
            out.append(backslashes * 2 + 1, u'\\');
        else
            out.append(backslashes, u'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, u'\\'); // before the closing quote
    out += u'"';
    return out;
}

namespace {

// "/NAME=value" with a value that needs quotes: the switch's name stays bare and the value goes
// between quotes as it is, the form in which setup switches are written and read (the value is
// what lies between the first and the last quote, a trailing backslash of a folder included).
std::u16string QuoteShellArgument(std::u16string_view argument) {
    const size_t equals = argument.find(u'=');
    if (argument.size() < 2 || argument[0] != u'/' || equals == std::u16string_view::npos || equals < 2)
        return QuoteArgument(argument);
    const std::u16string_view name = argument.substr(0, equals + 1);
    const std::u16string_view value = argument.substr(equals + 1);
    if (name.find_first_of(u" \t\n\v\"") != std::u16string_view::npos)
        return QuoteArgument(argument);
    // A value the caller quoted already ('/NAME="a b"' from a shell) is in that form.
    if (value.find(u'"') != std::u16string_view::npos)
        return std::u16string(argument);
    if (value.find_first_of(u" \t\n\v") == std::u16string_view::npos)
        return QuoteArgument(argument);
    return std::u16string(name) + u'"' + std::u16string(value) + u'"';
}

} // namespace

std::u16string CommandLineFromArguments(const std::vector<std::string>& arguments) {
    std::u16string line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            line += u' ';
        // The program is named by its Windows path, as Windows shows it.
        line += i == 0 ? QuoteArgument(HostToWindowsPath(arguments[i]))
                       : QuoteShellArgument(jxtext::Utf8ToUtf16(arguments[i]));
    }
    return line;
}

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
    std::vector<std::u16string> args;
    size_t i = 0;
    const size_t n = line.size();
    // The program name ends at the next blank, or at its closing quote; no escapes in it.
    while (i < n && (line[i] == u' ' || line[i] == u'\t'))
        ++i;
    if (i >= n)
        return args;
    std::u16string program;
    if (line[i] == u'"') {
        ++i;
        while (i < n && line[i] != u'"')
            program += line[i++];
        if (i < n)
            ++i;
    } else {
        while (i < n && line[i] != u' ' && line[i] != u'\t')
            program += line[i++];
    }
    args.push_back(program);
    for (;;) {
        while (i < n && (line[i] == u' ' || line[i] == u'\t'))
            ++i;
        if (i >= n)
            break;
        std::u16string arg;
        bool quoted = false;
        while (i < n) {
            char16_t c = line[i];
            if (c == u'\\') {
                size_t count = 0;
                while (i < n && line[i] == u'\\') {
                    ++count;
                    ++i;
                }
                if (i < n && line[i] == u'"') {
                    arg.append(count / 2, u'\\');
                    if (count % 2) {
                        arg += u'"';
                        ++i;
                    }
                } else {
                    arg.append(count, u'\\');
                }
                continue;
            }
            if (c == u'"') {
                if (quoted && i + 1 < n && line[i + 1] == u'"') { // "" inside quotes is one quote
                    arg += u'"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && (c == u' ' || c == u'\t'))
                break;
            arg += c;
            ++i;
        }
        args.push_back(arg);
    }
    return args;
}

} // namespace jxplat

namespace {

std::u16string BuildCommandLine() {
    if (const char* given = std::getenv("JX_COMMAND_LINE"))
        return jxtext::Utf8ToUtf16(given);
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    for (size_t start = 0; start < raw.size();) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos)
            end = raw.size();
        arguments.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return jxplat::CommandLineFromArguments(arguments);
}

} // namespace

LPWSTR GetCommandLineW() {
    static std::u16string* line = [] {
        jxplat::KillPointAtStart(); // the program's first call
        return new std::u16string(BuildCommandLine());
    }();
    return line->data();
}
