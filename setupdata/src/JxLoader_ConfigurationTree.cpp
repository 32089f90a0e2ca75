// The parsed tree of the definition costs several times its text (a node and attributes for each
// row): the load frees it once every section is read, and a module that asks for the root element
// gets a tree made again from the text that was loaded, which is kept as UTF-8.
#include "jxsetupdata/JxData.h"

#include "jxplat/text.h"

namespace JxSetup::Data {

void JxData::_load_ReleaseTree() {
    m_ConfigRoot = CXMLDOMElement();
    m_ConfigDocument = CXMLDOMDocument();
}

CXMLDOMElement JxData::GetConfigurationRootElement() const {
    CJxDataLock lock(const_cast<JxData&>(*this));
    if (m_ConfigRoot.IsEmpty() && m_bConfigurationParsed && m_ConfigDocument.Create())
        m_ConfigRoot = m_ConfigDocument.LoadXml(GetConfigurationXml().c_str());
    return m_ConfigRoot;
}

std::u16string JxData::GetConfigurationXml() const {
    return jxtext::Utf8ToUtf16(m_ConfigurationXml);
}

} // namespace JxSetup::Data
