// The files that describe a setup's files for later runs and for the preparation of updates: the
// target state, a plain file list, the download list of a retail update, the product's languages,
// two one-line pages; and the reader of such a list. All lie in the program's folder.
#include "jxbase/newfile.h"
#include "jxbase/xml/xmldom.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxsetupdata/JxFile.h"

namespace JxSetup::Data {
namespace {

// Module tag passed with every log line of this file.
const WCHAR* const kModule = u"lib";
// Prepended by _lists_Compose; the UTF-16 it names matches the char16_t text that is later handed
// to LoadXml.
const WCHAR* const kDeclaration = u"<?xml version=\"1.0\" encoding=\"utf-16\" standalone=\"yes\"?>";

// Turns a value into text that can stand inside a double-quoted attribute. The five XML specials
// become entities, and tab, line feed and carriage return become character references, so a
// parser's attribute normalization does not turn them into blanks. Every other code unit is copied
// as it is. Example: a"b&c becomes a&quot;b&amp;c, and a line feed becomes &#10;. The reserve is
// only a lower bound, because each escape lengthens the text.
std::u16string _lists_Escape(const std::u16string& raw) {
    std::u16string out;
    out.reserve(raw.size());
    for (char16_t c : raw) {
        switch (c) {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        case u'"':
            out += u"&quot;";
            break;
        case u'\'':
            out += u"&apos;";
            break;
        case u'\t':
            out += u"&#9;";
            break;
        case u'\n':
            out += u"&#10;";
            break;
        case u'\r':
            out += u"&#13;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// One attribute, always written.
std::u16string _lists_Attribute(const WCHAR* name, const std::u16string& value) {
    // Only the value is escaped; the name goes in as given, so callers pass fixed names. The
    // leading blank separates the attribute from the tag or from the previous attribute: ("name",
    // "x<y") gives name="x&lt;y" preceded by one blank.
    return std::u16string(u" ") + name + u"=\"" + _lists_Escape(value) + u"\"";
}

// One attribute written only when its value is not empty.
std::u16string _lists_Optional(const WCHAR* name, const std::u16string& value) {
    // An empty value yields an empty string, so a file without a sha gets no sha attribute at all
    // rather than sha="".
    return value.empty() ? std::u16string() : _lists_Attribute(name, value);
}

// The declaration, the root on a new line, each entry on a new line indented by four blanks and the
// closing root tag on a new line.
std::u16string _lists_Compose(const std::u16string& rootOpen, const std::u16string& rootName,
                              const std::vector<std::u16string>& entries) {
    // Lines are joined with CRLF. Because rootOpen may carry attributes, the closing tag is built
    // from rootName instead. With no entries the root opens and closes on consecutive lines, which
    // still forms a well-formed document.
    std::u16string text = std::u16string(kDeclaration) + u"\r\n" + rootOpen;
    for (const std::u16string& entry : entries)
        text += u"\r\n    " + entry;
    text += u"\r\n</" + rootName + u">";
    return text;
}

// The text of an 8-bit page in the ANSI code page (Windows-1252 here: ASCII and Latin-1 stand as
// they are, anything else becomes "?"); a target that cannot be created gets nothing.
void _lists_WritePage(const std::u16string& path, const std::u16string& text) {
    std::string bytes;
    bytes.reserve(text.size());
    // Code units 0x80 to 0x9F also become "?". A character outside the BMP gives two "?", since
    // each surrogate is mapped on its own. Example: é (0xE9) stays byte 0xE9, while the euro sign
    // (0x20AC) becomes "?".
    for (char16_t c : text)
        bytes.push_back(c < 0x80 || (c >= 0xA0 && c <= 0xFF) ? static_cast<char>(c) : '?');
    WriteFileAnew(path, bytes); // never through a link in the target's place
}

} // namespace

// Parses the composed text with the XML document and saves it to the program's folder.
bool JxData::_lists_SaveComposed(const WCHAR* context, const std::u16string& name,
                                 const std::u16string& text) {
    // Checked before COM is touched, so an empty folder fails without any initialization and is
    // logged under the caller's context.
    if (m_appDir.empty()) {
        GetLog()->Log(LP_ERROR, kModule, context, u"AppDir is empty.");
        return false;
    }
    const std::u16string path = JxFile::CombinePath(m_appDir, name);
    // COM is balanced per call: CoUninitialize runs only if this call's CoInitializeEx succeeded,
    // and success includes S_FALSE for an apartment that is already set up. A failed call, such as
    // one made in a different apartment mode, is not undone.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool saved = false;
    {
        CXMLDOMDocument document;
        // Because the composed text is parsed before saving, text that is not well formed is never
        // written. The && chain stops at the first failing step: no document, no root after
        // parsing, or a failed save.
        saved = document.Create() && !document.LoadXml(text.c_str()).IsEmpty() && document.Save(path.c_str());
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    // One message covers all three failures of the chain.
    if (!saved)
        GetLog()->Log(LP_ERROR, kModule, context, u"Failed to write file %s", path.c_str());
    return saved;
}

// Writes the target state as one File entry per given file. Componentid, name, language and
// version are always present, even when empty, and sha appears only when known. The lock is held
// over composing and saving, and the result is that of the save.
bool JxData::WriteTargetStateXml(const std::u16string& name, const std::vector<JxFile>& files) {
    CJxDataLock lock(*this);
    const WCHAR* context = u"JxSetup::Data::JxData::WriteTargetStateXml";
    GetLog()->Log(LOG_BEGIN, kModule, context, u"%s", name.c_str());
    std::vector<std::u16string> entries;
    for (const JxFile& file : files)
        entries.push_back(
            u"<File" + _lists_Attribute(u"componentid", file.componentid) +
            _lists_Attribute(u"name", file.name) + _lists_Attribute(u"language", file.language) +
            _lists_Attribute(u"version", file.version) + _lists_Optional(u"sha", file.sha) + u"/>");
    // The root is a bare <Files>, so the opening text and the root name are the same word.
    const bool saved = _lists_SaveComposed(context, name, _lists_Compose(u"<Files>", u"Files", entries));
    GetLog()->Log(LOG_END, kModule, context, u"%s", saved ? u"true" : u"false");
    return saved;
}

// Writes a plain list with name, size and an optional sha per file, under the same root as the
// target state. Size is always written, so an unknown size appears as size="".
bool JxData::WriteFileListToXml(const std::u16string& name, const std::vector<JxFile>& files) {
    CJxDataLock lock(*this);
    const WCHAR* context = u"JxSetup::Data::JxData::WriteFileListToXml";
    GetLog()->Log(LOG_BEGIN, kModule, context, u"%s", name.c_str());
    std::vector<std::u16string> entries;
    for (const JxFile& file : files)
        entries.push_back(u"<File" + _lists_Attribute(u"name", file.name) +
                          _lists_Attribute(u"size", file.size) + _lists_Optional(u"sha", file.sha) + u"/>");
    const bool saved = _lists_SaveComposed(context, name, _lists_Compose(u"<Files>", u"Files", entries));
    GetLog()->Log(LOG_END, kModule, context, u"%s", saved ? u"true" : u"false");
    return saved;
}

// downloads is read only after _addRetailUpdateFiles has been given it along with packageFiles.
// The entries written are therefore those present after that call, and the caller sees that same
// list afterward.
bool JxData::WriteRetailUpdateFileListToXml(const std::u16string& name,
                                            const std::vector<JxFile>& packageFiles,
                                            std::vector<JxFile>& downloads) {
    CJxDataLock lock(*this);
    const WCHAR* context = u"JxSetup::Data::JxData::WriteRetailUpdateFileListToXml";
    GetLog()->Log(LOG_BEGIN, kModule, context, u"%s", name.c_str());
    _addRetailUpdateFiles(packageFiles, downloads);
    // The install conditions are checked once and m_SequenceData.m_bFailure is read straight
    // after; that one result decides for every entry below.
    CheckInstallConditions();
    const bool requirementsMet = !m_SequenceData.m_bFailure;
    std::vector<std::u16string> entries;
    for (const JxFile& file : downloads) {
        // A component package is a name that opens with a brace and ends in "}.wpk", in any case.
        // Example: "{A1}.wpk" and "{a}.WPK" count, "data.wpk" does not. With at least six units
        // the opening brace and the five-unit ending never overlap, so "{}.wpk" is the shortest
        // name that counts.
        const bool component = !file.name.empty() && file.name.front() == u'{' && file.name.size() >= 6 &&
                               jxtext::EqualsNoCase(file.name.substr(file.name.size() - 5), u"}.wpk");
        // When requirements fail, only component packages are dropped; every other file stays in
        // the list.
        if (!requirementsMet && component) {
            GetLog()->Log(LP_INFO, kModule, context,
                          u"System requirements not met. Don't add file to download list: %s",
                          file.name.c_str());
            continue;
        }
        // The size goes into an attribute named length. LoadFileListFromXml falls back to length
        // when fullsize and size are empty, so this list reads back with its sizes.
        entries.push_back(u"<Updatefile" + _lists_Attribute(u"name", file.name) +
                          _lists_Attribute(u"length", file.size) + _lists_Optional(u"sha", file.sha) +
                          _lists_Optional(u"crc", file.crc) + u"/>");
    }
    // The root carries a fixed run attribute, so the opening text differs from the root name used
    // for the closing tag.
    const bool saved = _lists_SaveComposed(
        context, name, _lists_Compose(u"<Updatefiles run=\"setup.exe\">", u"Updatefiles", entries));
    GetLog()->Log(LOG_END, kModule, context, u"%s", saved ? u"true" : u"false");
    return saved;
}

// Builds the document node by node instead of composing text. With no product languages it returns
// true without writing, so any file already at the path stays as it is.
bool JxData::WriteSettingsToXml(const std::u16string& name) {
    CJxDataLock lock(*this);
    const WCHAR* context = u"JxSetup::Data::JxData::WriteSettingsToXml";
    GetLog()->Log(LOG_BEGIN, kModule, context, u"%s", name.c_str());
    if (m_appDir.empty()) {
        GetLog()->Log(LP_ERROR, kModule, context, u"AppDir is empty.");
        GetLog()->Log(LOG_END, kModule, context, u"false");
        return false;
    }
    if (m_ProductInfo.languages.empty()) {
        GetLog()->Log(LOG_END, kModule, context, u"true");
        return true;
    }
    const std::u16string path = m_appDir + name;
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool saved = false;
    {
        CXMLDOMDocument document;
        if (document.Create()) {
            CXMLDOMElement settings = document.CreateElement(u"Settings");
            document.AppendChild(settings);
            CXMLDOMElement languages = document.CreateElement(u"Languages");
            settings.AppendChild(languages);
            // The product's languages form a comma-separated list, and each piece becomes one
            // Language element. Example: "de,en" gives two elements, iso="de" and iso="en".
            for (const std::u16string& code : jxtext::Split(m_ProductInfo.languages, u',')) {
                CXMLDOMElement language = document.CreateElement(u"Language");
                language.SetAttribute(u"iso", code.c_str());
                languages.AppendChild(language);
            }
            // The document is reformatted before saving, so the file is indented and declared
            // standalone in UTF-8, unlike the composed lists.
            CXMLDOMDocument::FormatOptions options;
            options.standalone = true;
            options.indent = true;
            options.escapeOutput = true;
            options.encoding = u"UTF-8";
            saved = document.Reformat(options) && document.Save(path.c_str());
            // Logged only when the document was created; a failed Create leaves just the LOG_END
            // false.
            if (!saved)
                GetLog()->Log(LP_ERROR, kModule, context, u"Failed to write file %s", path.c_str());
        }
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    GetLog()->Log(LOG_END, kModule, context, u"%s", saved ? u"true" : u"false");
    return saved;
}

// Writes one paragraph line per file as F="name||size|checksum", with an empty field between the
// two bars. The checksum comes from the file of that name in the program's folder and is empty
// when that file does not exist. Example: a missing a.wpk of size 100 gives <p>F="a.wpk||100|".
// Once the folder is known the method returns true, whatever the write did.
bool JxData::WriteUpfilesHtm(const std::u16string& name, const std::vector<JxFile>& files) {
    CJxDataLock lock(*this);
    const WCHAR* context = u"JxSetup::Data::JxData::WriteUpfilesHtm";
    GetLog()->Log(LOG_BEGIN, kModule, context, u"%s", name.c_str());
    if (m_appDir.empty()) {
        GetLog()->Log(LP_ERROR, kModule, context, u"AppDir is empty.");
        GetLog()->Log(LOG_END, kModule, context, u"false");
        return false;
    }
    std::u16string text = u"<html><h1><body>";
    for (const JxFile& file : files) {
        const std::u16string path = JxFile::CombinePath(m_appDir, file.name);
        const std::u16string checksum = JxFile::FileExists(path) ? JxFile::CalcChecksum(path) : u"";
        text += u"\r\n<p>F=\"" + file.name + u"||" + file.size + u"|" + checksum + u"\"";
    }
    text += u"\r\n</h1></body></html>";
    // The page goes through the 8-bit mapping, so names outside Latin-1 show as "?".
    _lists_WritePage(JxFile::CombinePath(m_appDir, name), text);
    GetLog()->Log(LOG_END, kModule, context, u"true");
    return true;
}

// Reads Version and Created from the root of versionXml and writes a one-line page
// V="version_(DD.MM.YYYY)". It returns true in every case. The page is written only if the version
// is non-empty, Created is longer than eight characters and the program folder is known.
bool JxData::WriteUpVersionHtm(const std::u16string& name, const std::u16string& versionXml) {
    CJxDataLock lock(*this);
    const WCHAR* context = u"JxSetup::Data::JxData::WriteUpVersionHtm";
    GetLog()->Log(LOG_BEGIN, kModule, context, u"");
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        CXMLDOMDocument document;
        std::u16string content;
        // Without a document there is nothing to read the version from: nothing is written.
        if (!document.Create()) {
            GetLog()->Log(LP_ERROR, kModule, context, u"Failed to init XML: %d", GetLastError());
        } else if (GetXMLContentFromFile(content, versionXml, true)) {
            // LoadXml gives the root element, which tests false when parsing fails. Both children
            // are then looked up only directly under that root.
            const CXMLDOMElement root = document.LoadXml(content.c_str());
            const CXMLDOMNode versionNode = root ? root.GetFirstChildByName(u"Version") : CXMLDOMNode();
            const CXMLDOMNode createdNode = root ? root.GetFirstChildByName(u"Created") : CXMLDOMNode();
            const std::u16string version = versionNode ? versionNode.GetText() : u"";
            const std::u16string created = createdNode ? createdNode.GetText() : u"";
            // Created is read as YYYYMMDD followed by more text, and is reordered to day, month,
            // year. Example: version "7.2" with Created "YYYYMMDDhhmm" gives V="7.2_(DD.MM.YYYY)".
            // Because the test is strictly greater than eight, exactly eight characters are not
            // enough.
            if (!version.empty() && created.size() > 8 && !m_appDir.empty())
                _lists_WritePage(JxFile::CombinePath(m_appDir, name),
                                 u"<html><h1><body>V=\"" + version + u"_(" + created.substr(6, 2) + u"." +
                                     created.substr(4, 2) + u"." + created.substr(0, 4) +
                                     u")\"</h1></body></html>");
        }
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    GetLog()->Log(LOG_END, kModule, context, u"true");
    return true;
}

// Reads a file list from the program's folder, or from prefix + name when the folder is unknown or
// holds no such file. On empty content or a failed parse it returns false and leaves files
// untouched.
bool JxData::LoadFileListFromXml(const std::u16string& name, std::vector<JxFile>& files,
                                 const std::u16string& prefix) {
    CJxDataLock lock(*this);
    const WCHAR* context = u"JxSetup::Data::JxData::LoadFileListFromXml";
    GetLog()->Log(LOG_BEGIN, kModule, context, u"%s", name.c_str());
    std::u16string content;
    const std::u16string path = JxFile::CombinePath(m_appDir, name);
    if (!m_appDir.empty() && JxFile::FileExists(path))
        GetXMLContentFromFile(content, path, false);
    else
        GetXMLContentFromFile(content, prefix + name, true);
    CXMLDOMDocument document;
    CXMLDOMElement root;
    if (!content.empty() && document.Create())
        root = document.LoadXml(content.c_str());
    if (!root) {
        // A list that does not parse whole (damaged, cut short) is not taken in part.
        GetLog()->Log(LP_WARNING, kModule, context, u"No valid file list in %s.", name.c_str());
        GetLog()->Log(LOG_END, kModule, context, u"false");
        return false;
    }
    std::vector<JxFile> read;
    // Every element child of the root is read whatever its tag, so lists with File entries and
    // lists with Updatefile entries are both taken. Text and other non-element nodes are skipped.
    for (CXMLDOMNode node = root.GetFirstChild(); node; node = node.GetNextSibling()) {
        if (node.GetNodeType() != NODE_ELEMENT)
            continue;
        JxFile file;
        file.componentid = node.GetAttribute(u"componentid");
        file.name = node.GetAttribute(u"name");
        file.language = node.GetAttribute(u"language");
        file.lastwritetime = node.GetAttribute(u"lastwritetime");
        // Size comes from the first non-empty of fullsize, size and length, which covers the
        // attributes the writers above use. Example: an Updatefile with only length="100" gets
        // size "100".
        file.size = node.GetAttribute(u"fullsize");
        if (file.size.empty())
            file.size = node.GetAttribute(u"size");
        if (file.size.empty())
            file.size = node.GetAttribute(u"length");
        file.sha = node.GetAttribute(u"sha");
        file.crc = node.GetAttribute(u"crc");
        file.version = node.GetAttribute(u"version");
        read.push_back(std::move(file));
    }
    // The list read replaces the caller's list; the file metadata of the setup stays as it is.
    files = std::move(read);
    GetLog()->Log(LOG_END, kModule, context, u"true");
    return true;
}

} // namespace JxSetup::Data
