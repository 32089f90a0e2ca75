// The file actions' lists of rows by component: pointers to the loaded rows, and the bounds of
// their addresses, by which a row is known to be one of them.
#include <functional>

#include "jxsetupdata/JxFileActionState.h"

namespace JxSetup::Data {

void JxDefinitionRowList::push_back(const JxFile& row) {
    const std::less<const JxFile*> before; // a total order, also for unrelated pointers
    if (m_Rows.empty() || before(&row, m_Lowest))
        m_Lowest = &row;
    if (m_Rows.empty() || before(m_Highest, &row))
        m_Highest = &row;
    m_Rows.push_back(&row);
}

std::shared_ptr<const JxFile> JxDefinitionRowList::Share(const JxFile& row) const {
    const std::less_equal<const JxFile*> held;
    if (!m_Rows.empty() && held(m_Lowest, &row) && held(&row, m_Highest))
        return std::shared_ptr<const JxFile>(std::shared_ptr<const JxFile>(), &row);
    return std::make_shared<const JxFile>(row);
}

} // namespace JxSetup::Data
