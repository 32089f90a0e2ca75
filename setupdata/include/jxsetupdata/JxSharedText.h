// A text field that many records repeat word for word (a file row's component id, feature name
// and copy mode): copies share one unchangeable text instead of each holding a string of its own,
// and a load hands the rows that read the same text one text through a JxSharedTextPool. It reads
// as the text it holds (a const std::u16string&, a view) and takes any text by assignment, which
// gives the field a text of its own and leaves every copy with the text it had.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace JxSetup::Data {

class JxSharedText {
public:
    JxSharedText() = default;
    JxSharedText(const std::u16string& text) { *this = std::u16string(text); }
    JxSharedText(std::u16string&& text) { *this = std::move(text); }
    JxSharedText(std::u16string_view text) { *this = std::u16string(text); }
    JxSharedText(const char16_t* text) { *this = std::u16string(text); }
    JxSharedText& operator=(std::u16string&& text) {
        // An empty text holds nothing.
        m_Text = text.empty() ? nullptr : std::make_shared<const std::u16string>(std::move(text));
        return *this;
    }
    JxSharedText& operator=(const std::u16string& text) { return *this = std::u16string(text); }
    JxSharedText& operator=(std::u16string_view text) { return *this = std::u16string(text); }
    JxSharedText& operator=(const char16_t* text) { return *this = std::u16string(text); }

    const std::u16string& str() const { return m_Text ? *m_Text : Empty(); }
    operator const std::u16string&() const { return str(); }
    operator std::u16string_view() const { return str(); }
    bool empty() const { return !m_Text; }
    void clear() { m_Text.reset(); }
    size_t size() const { return str().size(); }
    const char16_t* c_str() const { return str().c_str(); }
    // Both hold the one text (or both none): what a pool's sharing gives.
    bool SharesTextWith(const JxSharedText& other) const { return m_Text == other.m_Text; }

    friend bool operator==(const JxSharedText& a, const JxSharedText& b) { return a.str() == b.str(); }
    friend bool operator==(const JxSharedText& a, const std::u16string& b) { return a.str() == b; }
    friend bool operator==(const JxSharedText& a, std::u16string_view b) { return a.str() == b; }
    friend bool operator==(const JxSharedText& a, const char16_t* b) { return a.str() == b; }
    friend std::u16string operator+(const std::u16string& a, const JxSharedText& b) { return a + b.str(); }
    friend std::u16string operator+(const char16_t* a, const JxSharedText& b) { return a + b.str(); }
    friend std::u16string operator+(const JxSharedText& a, const std::u16string& b) { return a.str() + b; }
    friend std::u16string operator+(const JxSharedText& a, const char16_t* b) { return a.str() + b; }

private:
    static const std::u16string& Empty() {
        static const std::u16string empty;
        return empty;
    }
    std::shared_ptr<const std::u16string> m_Text; // null for the empty text
};

// The texts one load gave out, by their exact text: the next field that reads the same text gets
// the one already given. Owned by one load (not shared between threads); the texts it gave out
// outlive it.
class JxSharedTextPool {
public:
    JxSharedText Take(std::u16string text) {
        if (text.empty())
            return {};
        if (const auto found = m_Given.find(text); found != m_Given.end())
            return found->second;
        JxSharedText shared(std::move(text));
        // The key views the text the field holds, which lives as long as the entry.
        m_Given.emplace(std::u16string_view(shared.str()), shared);
        return shared;
    }

private:
    std::unordered_map<std::u16string_view, JxSharedText> m_Given;
};

} // namespace JxSetup::Data
