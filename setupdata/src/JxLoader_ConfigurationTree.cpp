// The parsed tree of the definition costs several times its text (a node and attributes for each
// row): the load frees it once every section is read, and a module that asks for the root element
// gets a tree made again from the text that was loaded, which is kept deflated.
#include "jxsetupdata/JxData.h"

#include "jxbase/packedtext.h"
#include "jxplat/heapapi.h"

namespace JxSetup::Data {

void JxData::_load_ReleaseTree() {
    m_ConfigRoot = CXMLDOMElement();
    m_ConfigDocument = CXMLDOMDocument();
    // The tree was parsed apart from the rows (see the load): its pages go back whole.
    HeapCompact(GetProcessHeap(), 0);
}

CXMLDOMElement JxData::GetConfigurationRootElement() const {
    CJxDataLock lock(const_cast<JxData&>(*this));
    if (m_ConfigRoot.IsEmpty() && m_bConfigurationParsed && m_ConfigDocument.Create())
        m_ConfigRoot = m_ConfigDocument.LoadXml(GetConfigurationXml().c_str());
    return m_ConfigRoot;
}

std::u16string JxData::GetConfigurationXml() const {
    std::u16string text;
    if (!Zippy::UnpackText(m_ConfigurationXml, text))
        const_cast<JxData*>(this)->GetLog()->Log(
            LP_ERROR, u"lib", u"JxSetup::Data::JxData::GetConfigurationXml",
            u"The kept text of the setup definition cannot be read back.");
    return text;
}

} // namespace JxSetup::Data
