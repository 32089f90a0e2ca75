// A test program: writes its own path as the base library reads it, whole and limited to the number
// of characters given, one a line (UTF-8), to the file given (a Windows path).
//   modulepath.exe <file> <longest>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <windows.h>

#include "jxbase/files.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"

int main() {
    const std::vector<std::u16string> args = jxplat::SplitCommandLine(GetCommandLineW());
    if (args.size() < 3) {
        jxplat::WriteExitCode(2);
        return 2;
    }
    const size_t longest = std::strtoull(jxtext::N(args[2]).c_str(), nullptr, 10);
    std::ofstream out(jxplat::WindowsToHostPath(args[1]), std::ios::binary);
    out << jxtext::Utf16ToUtf8(GetExecutablePath() + u"\n" + GetModuleFilePath(nullptr, longest) + u"\n");
    const DWORD code = out ? 0 : 1;
    jxplat::WriteExitCode(code);
    return static_cast<int>(code);
}
