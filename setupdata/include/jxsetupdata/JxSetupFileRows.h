// The SetupFile rows as the definition gave them, for the removal of files. m_Files holds the same
// rows in the same order, and the run may change a few fields there (the copy mode of an update,
// the languages of a resource row) that the removal must see as they were loaded. Instead of a
// second copy of every row, this list counts the loaded rows of m_Files and keeps a copy only of a
// row that is about to change.
#pragma once

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "jxsetupdata/JxFile.h"

namespace JxSetup::Data {

class JxSetupFileRows {
public:
    // The loader appended one more row to m_Files.
    void AddLoaded() { ++m_Count; }
    // The first count rows of m_Files are the loaded ones (for tests that set m_Files themselves).
    void AssignLoaded(size_t count) {
        m_Count = count;
        m_Kept.clear();
    }
    void clear() { AssignLoaded(0); }
    // The number of loaded rows that m_Files still holds.
    size_t Count(const std::vector<JxFile>& files) const { return std::min(m_Count, files.size()); }
    // Called before the row at this position of m_Files changes: keeps it as loaded (only the
    // first change of a row is kept, so the copy stays the loaded one).
    void KeepBeforeChange(size_t position, const JxFile& row) {
        if (position < m_Count)
            m_Kept.try_emplace(position, row);
    }
    // The row at the position as loaded; position < Count(files).
    const JxFile& Loaded(const std::vector<JxFile>& files, size_t position) const {
        const auto kept = m_Kept.find(position);
        return kept != m_Kept.end() ? kept->second : files[position];
    }

private:
    size_t m_Count = 0;
    std::unordered_map<size_t, JxFile> m_Kept; // position in m_Files -> the row as loaded
};

} // namespace JxSetup::Data
