// The shell link test fixture: a fresh link object with its file and property-store interfaces.
#pragma once

#include <cstdint>
#include <string>

#include "file_test_support.h"
#include "jxplat/propkey.h"
#include "jxplat/propvarutil.h"
#include "jxplat/shobjidl.h"

// A little-endian 32-bit number as the bytes of a link file.
inline std::string LinkU32(uint32_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

class ShellLinkRules : public FileTest {
protected:
    void SetUp() override {
        FileTest::SetUp();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&m_link)),
                  S_OK);
        ASSERT_EQ(m_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&m_file)), S_OK);
        ASSERT_EQ(m_link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&m_store)), S_OK);
    }
    void TearDown() override {
        for (IUnknown* object : {static_cast<IUnknown*>(m_store), static_cast<IUnknown*>(m_file),
                                 static_cast<IUnknown*>(m_link)})
            if (object)
                object->Release();
        CoUninitialize();
    }

    // The bytes of a saved link to C:\work\app.exe (a program that is there) up to its terminal block.
    std::string PlainLinkHead() {
        WriteBytes(u"C:\\work\\app.exe", "MZ program");
        EXPECT_EQ(m_link->SetPath(u"C:\\work\\app.exe"), S_OK);
        EXPECT_EQ(m_file->Save(u"C:\\work\\plain.lnk", TRUE), S_OK);
        const std::string plain = ReadBytes(u"C:\\work\\plain.lnk");
        if (plain.size() < 4 || plain.substr(plain.size() - 4) != LinkU32(0)) {
            ADD_FAILURE() << "the extra data ends with its terminal block";
            return plain;
        }
        return plain.substr(0, plain.size() - 4);
    }

    std::u16string CurrentFile(HRESULT expected) {
        LPOLESTR name = nullptr;
        EXPECT_EQ(m_file->GetCurFile(&name), expected);
        std::u16string text = name ? name : u"<none>";
        CoTaskMemFree(name);
        return text;
    }

    IShellLinkW* m_link = nullptr;
    IPersistFile* m_file = nullptr;
    IPropertyStore* m_store = nullptr;
};
