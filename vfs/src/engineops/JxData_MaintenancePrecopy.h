// The maintenance copy's packages written ahead: while the run copies the product's files, the
// packages that share their carrier with others (appended to the program) are copied out of it into
// their partial files on a thread of their own, and judged on the way, so that the long byte copy
// does not wait for the step that stores the maintenance copy. That step takes each finished copy
// in place of writing it then; it logs what it would have logged, the copy's failure included.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

namespace JxSetup::Data {

class CMaintPrecopy {
public:
    // One package to write: its name, the carrier file it lies in (opened anew, so that the run's
    // own reads of the carrier go on beside it), where in it, and its partial and waiting files.
    struct Job {
        std::u16string name;
        std::u16string carrier;
        ULONGLONG start = 0;
        ULONGLONG end = 0;    // the end of the package's own bytes
        ULONGLONG length = 0; // the bytes a repack writes
        std::u16string partial;
        std::u16string waiting;
        // Filled by the copy.
        bool written = false;
        DWORD error = 0;
        std::u16string reasons; // why a copy that was written is not sound
        bool taken = false;
    };

    // Starts writing the jobs, in order, into `folder` (made when missing) on a thread of its own;
    // without a thread nothing is written ahead.
    CMaintPrecopy(std::u16string folder, std::vector<Job> jobs);
    // Waits for the copy, then removes every partial file nobody took, and the folder when the copy
    // made it and it is empty: a run that ends before its maintenance copy leaves nothing of it.
    ~CMaintPrecopy();
    CMaintPrecopy(const CMaintPrecopy&) = delete;
    CMaintPrecopy& operator=(const CMaintPrecopy&) = delete;

    // The copy of the package `name` into `partial`, once it is done: nullptr when it was not
    // written ahead there, or not from that carrier at that start (the caller writes it now). A job
    // is taken once.
    const Job* Take(const std::u16string& name, const std::u16string& partial, const std::u16string& carrier,
                    ULONGLONG start);

private:
    void _precopy_Run();
    void _precopy_Wait();

    std::u16string m_folder;
    bool m_madeFolder = false;
    std::vector<Job> m_jobs;
    std::thread m_thread;
};

} // namespace JxSetup::Data
