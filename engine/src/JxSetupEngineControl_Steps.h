// Small helpers of the engine-control steps: the log context of a step, a property test and the
// removal of the services' repair entry.
#pragma once

#include <string>

#include "jxbase/reg.h"
#include "jxplat/text.h"
#include "jxvfs/CJxSetupWrap.h"
#include "jxsetupdata/JxData.h"

namespace JxSetup::Data::EngineSteps {

inline std::u16string Context(const WCHAR* step) {
    return std::u16string(u"JxSetup::Data::JxSetupEngineControl::") + step;
}

// The property's value is "true", ignoring case.
inline bool IsTrue(JxData& data, const WCHAR* property) {
    return jxtext::EqualsNoCase(data.GetPropertyValue(property), u"true");
}

// The text of a message box: the expanded text, or, when that is empty (a message key the
// definition does not define), the fallback, so that no box is ever shown without a text.
inline std::u16string BoxText(JxData& data, const std::u16string& text, const std::u16string& fallback) {
    const std::u16string expanded = data.ExpandProperties(text);
    return jxtext::Trim(expanded).empty() ? fallback : expanded;
}

// The text that shows a warning or error record: its message, else the reason the log gives, else
// the action that failed.
inline std::u16string RecordText(JxData& data, const JxErrorInfo& record) {
    std::u16string fallback = record.m_Description;
    if (jxtext::Trim(fallback).empty())
        fallback = record.m_ActionName.empty() ? std::u16string(u"The setup did not complete.")
                                               : u"The action " + record.m_ActionName + u" did not complete.";
    return BoxText(data, record.m_Message, fallback);
}

// The end of a run with self-check options: the check's result, each finding of a failed check
// (naming its package or file) in the log.
bool SelfcheckPassed(CJxSetupWrap& wrap);

// Removes the RunOnce value ("<product id>_FixSvc") that would start this setup program quietly at
// the next boot to bring the product's services back: once the run has ended normally, or once the
// services are back, nothing is left to repair, and a program in a download folder must not be
// started from there later.
inline void RemoveServiceRepairEntry(JxData& data) {
    const std::u16string productId = data.ExpandProperties(u"[_PRODUCTID]");
    if (!productId.empty())
        CReg::DeleteValueFromRegistry(HKEY_LOCAL_MACHINE,
                                      u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                                      (productId + u"_FixSvc").c_str(), 0);
}

} // namespace JxSetup::Data::EngineSteps
