// A stand-in of the package store for a data object: the packaged files a test names are what the
// object reads from its packages, and every other path is not found there (header only).
#pragma once

#include <map>
#include <string>

#include "jxsetupdata/JxData.h"

namespace jxtest {

class CPackagedFiles {
public:
    // Attaches the stand-in to data for the life of this object; at most one lives at a time.
    explicit CPackagedFiles(JxSetup::Data::JxData& data) {
        Files().clear();
        data.m_Vfs = reinterpret_cast<::VirtualFS*>(&Files()); // never dereferenced by the reader
        data.m_ReadPackagedFile = &Read;
    }
    ~CPackagedFiles() { Files().clear(); }
    CPackagedFiles(const CPackagedFiles&) = delete;
    CPackagedFiles& operator=(const CPackagedFiles&) = delete;

    // The bytes of the packaged file at path (as the packages name it, "\\$CONFIG\\...").
    void Put(const std::u16string& path, const std::string& bytes) { Files()[path] = bytes; }

private:
    static std::map<std::u16string, std::string>& Files() {
        static std::map<std::u16string, std::string> files;
        return files;
    }
    static JxSetup::Data::JxData::JxPackagedRead Read(::VirtualFS&, const std::u16string& path,
                                                      std::string& bytes) {
        const auto found = Files().find(path);
        if (found == Files().end())
            return JxSetup::Data::JxData::JxPackagedRead::NotFound;
        bytes = found->second;
        return JxSetup::Data::JxData::JxPackagedRead::Ok;
    }
};

} // namespace jxtest
