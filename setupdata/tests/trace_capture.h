// Captures the developer trace of the engine library at a chosen level for one test, and gives the
// level and the capture back afterwards.
#pragma once

#include <string>
#include <string_view>

#include "jxbase/trace.h"
#include "jxplat/debugapi.h"
#include "jxplat/text.h"

namespace jxtest {

class CTraceCapture {
public:
    explicit CTraceCapture(int level) : m_Level(g_JxSetupEngineLibDebugLevel) {
        g_JxSetupEngineLibDebugLevel = level;
        jxplat::SetDebugOutputCapture(
            [this](std::u16string_view text) { m_Text += jxtext::N(std::u16string(text)); });
    }
    ~CTraceCapture() {
        jxplat::SetDebugOutputCapture(nullptr);
        g_JxSetupEngineLibDebugLevel = m_Level;
    }
    CTraceCapture(const CTraceCapture&) = delete;
    CTraceCapture& operator=(const CTraceCapture&) = delete;

    const std::string& Text() const { return m_Text; }
    // How many traced lines hold the text.
    size_t Count(const std::string& text) const {
        size_t count = 0;
        for (size_t at = m_Text.find(text); at != std::string::npos; at = m_Text.find(text, at + 1))
            ++count;
        return count;
    }
    void Clear() { m_Text.clear(); }

private:
    int m_Level;
    std::string m_Text;
};

} // namespace jxtest
