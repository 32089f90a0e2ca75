#include <algorithm>
#include <climits>
#include <cstring>

#include <libxml/parser.h>

#include "jxbase/trace.h"
#include "jxplat/text.h"
#include "xml_state.h"

namespace jxxml {

namespace {

// What the parse running on this thread reported: the first error, and whether an entity that
// names a file or URL was asked for.
struct ParseCapture {
    ParseErrorInfo error;
    bool failed = false;
    // The document's own parser: an external entity is asked for from a parser of its own that has
    // not read anything yet, so the position of the reference is this one's.
    xmlParserCtxtPtr document = nullptr;
};

thread_local ParseCapture* t_capture = nullptr;

void _parse_Record(ParseCapture& capture, LONG code, LONG line, LONG column, std::u16string reason) {
    if (capture.failed)
        return; // the first error explains the document best; later ones follow from it
    while (!reason.empty() && (reason.back() == u'\n' || reason.back() == u'\r'))
        reason.pop_back();
    capture.error = ParseErrorInfo{code, line, column, std::move(reason)};
    capture.failed = true;
}

void _parse_OnError(void*, xmlErrorPtr error) {
    if (!t_capture || !error || error->level < XML_ERR_ERROR)
        return;
    _parse_Record(*t_capture, JX_XML_E_PARSE_BASE + error->code, error->line, error->int2,
                  FromXml(reinterpret_cast<const xmlChar*>(error->message)));
}

// Where the parser stands, 1-based: on the reference that it has just read ("&name;" or
// "%name;") when its text is still in the input, else just after what it has read.
void _parse_Position(xmlParserCtxtPtr context, LONG& line, LONG& column) {
    line = 1;
    column = 1;
    const xmlParserInputPtr input = context ? context->input : nullptr;
    if (!input)
        return;
    line = std::max(input->line, 1);
    column = std::max(input->col, 1);
    if (!input->cur || !input->base || input->cur <= input->base || input->cur[-1] != ';')
        return;
    LONG characters = 0; // from the reference's first character to where the parser stands
    for (const xmlChar* p = input->cur; p > input->base && p[-1] != '\n'; --p) {
        if ((p[-1] & 0xC0) != 0x80)
            ++characters;
        if (p[-1] == '&' || p[-1] == '%') {
            column = std::max<LONG>(column - characters, 1);
            return;
        }
    }
}

xmlParserInputPtr _parse_RefuseEntity(const char* url, const char*, xmlParserCtxtPtr context) {
    if (t_capture) {
        LONG line = 0, column = 0;
        _parse_Position(context && context->input ? context : t_capture->document, line, column);
        _parse_Record(*t_capture, E_ACCESSDENIED, line, column,
                      u"External entity refused: " + jxtext::Utf8ToUtf16(url ? url : ""));
    }
    return nullptr;
}

// Network access off; internal entities substituted (external ones reach the loader that
// refuses them); no DTD loading; libxml2's limits against entity expansion stay in force.
const int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOENT;

// The document's bytes as libxml2 reads them, a few kilobytes at a time, into its own buffer that
// drops what it has parsed: a whole copy of a large document beside its tree would cost as much
// as the document again. Without `text` the bytes are `data` as they are; with it, the bytes are
// its UTF-8 form, made one piece at a time.
struct CParseSource {
    std::string_view data;
    std::u16string_view text;
    std::string piece; // made from `text`, not yet handed over
    size_t pieceAt = 0;
};

int _parse_Read(void* context, char* buffer, int length) {
    CParseSource& source = *static_cast<CParseSource*>(context);
    if (length <= 0)
        return 0;
    const size_t wanted = static_cast<size_t>(length);
    if (source.text.empty() && source.pieceAt == source.piece.size()) {
        const size_t count = std::min(wanted, source.data.size());
        if (count == 0)
            return 0;
        std::memcpy(buffer, source.data.data(), count);
        source.data.remove_prefix(count);
        return static_cast<int>(count);
    }
    if (source.pieceAt == source.piece.size()) {
        // A high surrogate waits for the next piece when its pair may follow there, so that each
        // piece converts as the whole text would.
        size_t units = std::min(source.text.size(), std::max<size_t>(wanted / 3, 2));
        if (units < source.text.size() && source.text[units - 1] >= 0xD800 &&
            source.text[units - 1] <= 0xDBFF)
            --units;
        source.piece.clear();
        jxtext::AppendUtf16ToUtf8(source.piece, source.text.substr(0, units));
        source.text.remove_prefix(units);
        source.pieceAt = 0;
    }
    const size_t count = std::min(wanted, source.piece.size() - source.pieceAt);
    std::memcpy(buffer, source.piece.data() + source.pieceAt, count);
    source.pieceAt += count;
    return static_cast<int>(count);
}

ParseResult _parse_Run(CParseSource source, const char* encoding, int options) {
    XmlInit();
    ParseResult result;
    if (source.data.size() > static_cast<size_t>(INT_MAX)) {
        result.error = ParseErrorInfo{E_OUTOFMEMORY, 0, 0, u"The document is too large."};
        return result;
    }
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context) {
        result.error = ParseErrorInfo{E_OUTOFMEMORY, 0, 0, u"Out of memory."};
        return result;
    }
    context->sax->serror = _parse_OnError;
    ParseCapture capture;
    capture.document = context;
    QuietXmlErrors quiet;
    t_capture = &capture;
    xmlDocPtr doc = xmlCtxtReadIO(context, _parse_Read, nullptr, &source, nullptr, encoding, options);
    t_capture = nullptr;
    const bool wellFormed = context->wellFormed && context->nsWellFormed;
    xmlFreeParserCtxt(context);

    if (doc && wellFormed && !capture.failed) {
        DropWhitespaceText(reinterpret_cast<xmlNodePtr>(doc), false);
        // Only a declaration gives the document an encoding of its own.
        if (doc->standalone == -1 && doc->encoding) {
            xmlFree(const_cast<xmlChar*>(doc->encoding));
            doc->encoding = nullptr;
        }
        result.doc = doc;
        return result;
    }
    if (doc)
        xmlFreeDoc(doc);
    result.error =
        capture.failed ? capture.error : ParseErrorInfo{E_FAIL, 0, 0, u"The document could not be parsed."};
    JX_ENGINE_TRACE(1, u"jxxml::Parse", u"Error %08X at line %d (c: %d): %s",
                    static_cast<unsigned>(result.error.code), result.error.line, result.error.linePos,
                    result.error.reason.c_str());
    return result;
}

// The value of encoding="..." in a leading XML declaration, "" when there is none.
std::string _parse_DeclaredEncoding(std::string_view text) {
    if (text.substr(0, 5) != "<?xml" || text.size() < 6 || !strchr(" \t\r\n", text[5]))
        return std::string();
    const std::string_view declaration = text.substr(0, text.find("?>"));
    size_t pos = declaration.find("encoding");
    if (pos == std::string_view::npos)
        return std::string();
    pos += 8;
    auto skipBlanks = [&] {
        while (pos < declaration.size() && strchr(" \t\r\n", declaration[pos]))
            ++pos;
    };
    skipBlanks();
    if (pos >= declaration.size() || declaration[pos] != '=')
        return std::string();
    ++pos;
    skipBlanks();
    if (pos >= declaration.size() || (declaration[pos] != '"' && declaration[pos] != '\''))
        return std::string();
    const char quote = declaration[pos++];
    const size_t end = declaration.find(quote, pos);
    if (end == std::string_view::npos)
        return std::string();
    return std::string(declaration.substr(pos, end - pos));
}

} // namespace

void XmlInit() {
    static const bool initialized = [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(_parse_RefuseEntity);
        return true;
    }();
    (void)initialized;
}

ParseResult ParseBytes(const BYTE* data, size_t size) {
    // libxml2 finds byte-order marks and a UTF-16 declaration itself; UTF-16 without either is
    // recognised here by its first character '<'.
    const char* encoding = nullptr;
    if (size >= 4 && data[0] == '<' && data[1] == 0 && data[2] != '?')
        encoding = "UTF-16LE";
    else if (size >= 4 && data[0] == 0 && data[1] == '<' && data[3] != '?')
        encoding = "UTF-16BE";
    CParseSource source;
    source.data = std::string_view(reinterpret_cast<const char*>(data), size);
    return _parse_Run(std::move(source), encoding, kParseOptions);
}

ParseResult ParseText(std::u16string_view text) {
    if (!text.empty() && text.front() == 0xFEFF)
        text.remove_prefix(1);
    CParseSource source;
    source.text = text;
    // The text's UTF-8 form is read as UTF-8 whatever its declaration says; with no encoding named,
    // libxml2 reads UTF-8 as it comes instead of converting a second copy of it.
    ParseResult result = _parse_Run(std::move(source), nullptr, kParseOptions | XML_PARSE_IGNORE_ENC);
    if (result.doc) {
        // The text is already decoded; the declared name is what a later save writes.
        if (result.doc->encoding)
            xmlFree(const_cast<xmlChar*>(result.doc->encoding));
        const size_t declarationEnd = text.substr(0, 5) == u"<?xml" ? text.find(u"?>") : 0;
        const std::string declared =
            _parse_DeclaredEncoding(jxtext::Utf16ToUtf8(text.substr(0, declarationEnd)));
        result.doc->encoding = declared.empty() ? nullptr : xmlStrdup(BAD_CAST declared.c_str());
    }
    return result;
}

void DropWhitespaceText(xmlNodePtr parent, bool preserve) {
    xmlNodePtr child = parent->children;
    while (child) {
        xmlNodePtr next = child->next;
        if (child->type == XML_TEXT_NODE && !preserve && IsXmlSpace(child->content)) {
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        } else if (child->type == XML_ELEMENT_NODE) {
            bool childPreserve = preserve;
            if (xmlChar* space = xmlGetNsProp(child, BAD_CAST "space", XML_XML_NAMESPACE)) {
                if (xmlStrEqual(space, BAD_CAST "preserve"))
                    childPreserve = true;
                else if (xmlStrEqual(space, BAD_CAST "default"))
                    childPreserve = false;
                xmlFree(space);
            }
            DropWhitespaceText(child, childPreserve);
        }
        child = next;
    }
}

} // namespace jxxml
