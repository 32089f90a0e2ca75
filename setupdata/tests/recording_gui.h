// A GUI object for the tests of the data object: it writes down the progress calls it gets and
// answers the cancel and busy questions from lists the test gives it.
#pragma once

#include <string>
#include <vector>

#include "jxplat/text.h"
#include "jxsetupdata/IJxExternalGUI.h"

namespace jxdatatest {

class CRecordingGui final : public IJxExternalGUI {
public:
    std::vector<std::string> m_Calls; // the progress calls, one text each
    std::vector<int> m_CancelAnswers; // the answers of IsCancelRequested, in turn; then 0
    std::vector<int> m_BusyStates;    // the answers of GetBusyState, in turn; then 0

    // The first of the answers, taken off the list; 0 once it is empty.
    static int Next(std::vector<int>& answers) {
        if (answers.empty())
            return 0;
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }

    void SetProgress(int position, const std::u16string& text) override {
        m_Calls.push_back("SetProgress " + std::to_string(position) + " " + jxtext::N(text));
    }
    void SetProgressRange(int maximum) override {
        m_Calls.push_back("SetProgressRange " + std::to_string(maximum));
    }

    void NotCalled1() override {}
    int GetState() override { return 0; }
    void Finish(int) override {}
    void Close(int, int) override {}
    bool GetBoolProperty(const std::u16string&) override { return false; }
    void Release() override {}
    JxSetup::Data::IJxSetupData* GetDataObject() override { return nullptr; }
    HWND GetWindowHandle() override { return nullptr; }
    void CloseWindow() override {}
    void ShowInstallProgressPage() override {}
    int Initialize(JxSetup::Data::IJxSetupData*, VirtualFS*, bool) override { return 1; }
    int InitializeUi() override { return 1; }
    int RunSelftest(int) override { return 0; }
    void SetCancelDisabled(int) override {}
    void NotCalled15() override {}
    void SetControlFlags(DWORD, DWORD) override {}
    void NotCalled17() override {}
    void NotCalled18() override {}
    int GetBusyState() override { return Next(m_BusyStates); }
    void Show(int) override {}
    void PreparePostInstall() override {}
    int IsCancelRequested() override { return Next(m_CancelAnswers); }
    void NotCalled23() override {}
    void NotCalled24() override {}
    void PrepareMessageBox(int) override {}
    int MessageBox(const std::u16string&, const std::u16string&, UINT) override { return 1; }
    int MessageBoxWithButtons(const std::u16string&, const std::u16string&, UINT, const std::u16string&,
                              const std::u16string&) override {
        return 1;
    }
    void NotCalled30() override {}
    void NotCalled31() override {}
    void SetWatchProcessList(const std::vector<const JxSetup::Data::JxFile*>&) override {}
    int RunProcessWatch() override { return 0; }
    int RunPageSequence(const std::u16string&) override { return 0; }
};

} // namespace jxdatatest
