#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "jxpack.h"
#include "jxpack_carrier.h"
#include "jxbase/guards.h"
#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxvfs/container/CPackageWriter.h"
#include "jxvfs/container/CarrierImage.h"
#include "jxvfs/container/CPkgAccessor.h"
#include "jxvfs/container/HostFiles.h"
#include "jxvfs/selfcheck/CCarrierCheck.h"
#include "jxvfs/selfcheck/CSelfcheck.h"

namespace jxpack {

namespace {

bool _append_Knows(const std::vector<std::u16string>& names, const std::u16string& name) {
    for (const std::u16string& known : names)
        if (jxtext::EqualsNoCase(known, name))
            return true;
    return false;
}

// The carrier's list of the packages appended after it: one top directory holding an empty
// directory per package name.
bool _append_MakeList(const std::vector<std::u16string>& names, std::vector<BYTE>& out, std::string* error) {
    PACKAGE_WRITER_OPTIONS options;
    options.name = jxtext::N(jxpkg::kCarrierListName);
    CPackageWriter writer(options);
    if (!writer.AddDirectory(jxpkg::kCarrierListName))
        return false;
    for (const std::u16string& name : names)
        if (!writer.AddDirectory(std::u16string(jxpkg::kCarrierListName) + u"\\" + name))
            return false;
    return writer.Build(out, error);
}

} // namespace

bool AppendPackages(const std::string& programPath, const std::vector<std::string>& packagePaths,
                    std::string* error) {
    auto fail = [error](const std::string& text) {
        if (error != nullptr)
            *error = text;
        return false;
    };
    // The names of the packages the program holds already: the engine finds packages by name, so
    // no name may come twice.
    std::vector<std::u16string> names;
    {
        CFilePkgAccessor program(jxplat::HostToWindowsPath(programPath));
        if (!program.Open())
            return fail(CarrierOpenFailure(programPath, program.GetOpenError(), "a program"));
        const jxpkg::CARRIER_LAYOUT layout = jxpkg::LocateCarrierLayout(program);
        program.Close();
        if (layout.kind == jxpkg::CarrierKind::PackageFile || layout.kind == jxpkg::CarrierKind::BadProgram)
            return fail(programPath + " is not a PE or ELF program");
        if (layout.hasCertificate)
            return fail(programPath +
                        " is signed: packages go before its certificate table, which would break it");
        CSelfcheck selfcheck;
        CCarrierCheck check;
        selfcheck.Configure(1, 0, nullptr);
        if (!check.Scan(selfcheck, program) || !selfcheck.FinalizeCheck())
            return fail(CarrierScanFailure(programPath, selfcheck, check));
        // A list of an earlier append names only the packages of that append.
        for (const CCarrierCheck::PACKAGE& package : check.Packages())
            if (!jxtext::EqualsNoCase(package.name, jxpkg::kCarrierListName))
                names.push_back(package.name);
    }
    // Each package file must hold sound packages and nothing else.
    std::vector<std::vector<BYTE>> contents(1);
    std::vector<std::u16string> appended;
    for (const std::string& path : packagePaths) {
        CFilePkgAccessor carrier(jxplat::HostToWindowsPath(path));
        CSelfcheck selfcheck;
        CCarrierCheck check;
        selfcheck.Configure(1, 0, nullptr);
        if (!check.Scan(selfcheck, carrier) || !selfcheck.FinalizeCheck() || check.Packages().empty())
            return fail(CarrierScanFailure(path, selfcheck, check));
        for (const CCarrierCheck::PACKAGE& package : check.Packages()) {
            // The list names each package by an empty directory of its name.
            if (!IsSinglePathSegment(package.name) ||
                jxtext::EqualsNoCase(package.name, jxpkg::kCarrierListName))
                return fail(path + " holds a package named " + jxtext::N(package.name) +
                            ", which a program's list of packages cannot name");
            if (_append_Knows(names, package.name))
                return fail(path + " holds the package " + jxtext::N(package.name) +
                            ", which the program would then hold twice");
            names.push_back(package.name);
            appended.push_back(package.name);
        }
        contents.emplace_back();
        if (!jxpkg::ReadHostFileBytes(path, contents.back()))
            return fail("cannot read " + path);
    }
    // The list goes first, so that a program cut after any package is found.
    if (!_append_MakeList(appended, contents.front(), error))
        return false;
    const int fd = ::open(programPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return fail("cannot open " + programPath + " for writing: " + std::strerror(errno));
    off_t end = ::lseek(fd, 0, SEEK_END);
    static const BYTE kZeros[4] = {};
    bool ok = end >= 0;
    // The first package starts on a 4-byte boundary; every package is padded to the next one.
    if (ok && end % 4 != 0)
        ok = jxpkg::WriteAllToHostFd(fd, kZeros, 4 - static_cast<size_t>(end % 4));
    for (const std::vector<BYTE>& bytes : contents) {
        if (!ok)
            break;
        ok = jxpkg::WriteAllToHostFd(fd, bytes.data(), bytes.size());
        if (ok && bytes.size() % 4 != 0)
            ok = jxpkg::WriteAllToHostFd(fd, kZeros, 4 - bytes.size() % 4);
    }
    if (::close(fd) != 0)
        ok = false;
    return ok ? true : fail("cannot write " + programPath);
}

} // namespace jxpack
