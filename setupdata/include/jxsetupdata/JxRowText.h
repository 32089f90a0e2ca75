// A text field of a record that is empty on most rows: one pointer wide instead of a whole string,
// so that a row pays for such a field only when it has a text in it. It reads as the text it holds
// (a const std::u16string&, a view) and takes any text by assignment; copies copy the text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace JxSetup::Data {

class JxRowText {
public:
    JxRowText() = default;
    JxRowText(const JxRowText& other) { *this = other.str(); }
    JxRowText(JxRowText&&) noexcept = default;
    JxRowText(const std::u16string& text) { *this = text; }
    JxRowText(std::u16string&& text) { *this = std::move(text); }
    JxRowText(const char16_t* text) { *this = std::u16string_view(text); }
    JxRowText& operator=(const JxRowText& other) { return *this = other.str(); }
    JxRowText& operator=(JxRowText&&) noexcept = default;
    JxRowText& operator=(const std::u16string& text) { return *this = std::u16string(text); }
    JxRowText& operator=(std::u16string&& text) {
        // An empty text holds nothing.
        m_Text = text.empty() ? nullptr : std::make_unique<std::u16string>(std::move(text));
        return *this;
    }
    JxRowText& operator=(std::u16string_view text) { return *this = std::u16string(text); }
    JxRowText& operator=(const char16_t* text) { return *this = std::u16string_view(text); }
    ~JxRowText() = default;

    const std::u16string& str() const { return m_Text ? *m_Text : Empty(); }
    operator const std::u16string&() const { return str(); }
    operator std::u16string_view() const { return str(); }
    bool empty() const { return !m_Text; }
    void clear() { m_Text.reset(); }
    size_t size() const { return str().size(); }
    const char16_t* c_str() const { return str().c_str(); }

    friend bool operator==(const JxRowText& a, const JxRowText& b) { return a.str() == b.str(); }
    friend bool operator==(const JxRowText& a, const std::u16string& b) { return a.str() == b; }
    friend bool operator==(const JxRowText& a, const char16_t* b) { return a.str() == b; }
    friend std::u16string operator+(const std::u16string& a, const JxRowText& b) { return a + b.str(); }
    friend std::u16string operator+(const char16_t* a, const JxRowText& b) { return a + b.str(); }
    friend std::u16string operator+(const JxRowText& a, const std::u16string& b) { return a.str() + b; }
    friend std::u16string operator+(const JxRowText& a, const char16_t* b) { return a.str() + b; }

private:
    static const std::u16string& Empty() {
        static const std::u16string empty;
        return empty;
    }
    std::unique_ptr<std::u16string> m_Text; // null for the empty text
};

} // namespace JxSetup::Data
